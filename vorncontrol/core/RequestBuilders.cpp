/*
 * Builds request packets from current or stored data and words the outcome of a failed set. The
 * reference and feature-space builders assemble a payload and pass it to cmdRequest, which
 * addresses unit 0 and channel 0; BuildRescaledRequest copies a stored record and edits the copy.
 * Nothing is sent from here. A payload that vdp::buildCmd rejects comes back as an empty buffer,
 * so callers have to tell that from a request.
 */
#include "vorncontrol/core/RequestBuilders.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VDPParameterTable.h"
#include "vornlib/packets/VdpParams.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Has to agree with kReferenceDefBytes at four bytes an entry, since the copies below size one by
// the other.
constexpr int kReferenceEntries = 513;
constexpr int kReferenceIndexEntry = 512;

VdpBuffer cmdRequest(std::uint8_t source, std::uint16_t parameterId, std::span<const std::uint8_t> payload) {
  auto built = vdp::buildCmd(
      {.sourceId = source, .parameterId = parameterId, .subtype = VDPSUBTYPE_REQ, .unit = 0, .channel = 0}, payload);
  return built.ok() ? std::move(built.value()) : VdpBuffer();
}

}  // namespace

std::string SetFailureText(int result, std::uint16_t parameterId) {
  if (result == 0) return {};
  const char* what = result == -1 ? "Nack" : result == -2 ? "Timeout" : "Problem";
  const char* name = GetVDPParameterName(parameterId);
  return std::string(what) + " occurred on attempt to set " + (name ? name : "UNKNOWN") + "!";
}

bool ReportSetResult(int result, std::uint16_t parameterId) {
  if (result == 0) return true;
  VORN_LOG(0, "%s", SetFailureText(result, parameterId).c_str());
  return false;
}

std::optional<VdpBuffer> BuildReferenceDefRequest(std::uint8_t source,
                                                  std::span<const std::uint8_t, kReferenceDefBytes> current,
                                                  int index, std::uint16_t value) {
  if (index < 1 || index >= kReferenceIndexEntry) return std::nullopt;
  std::array<std::int32_t, kReferenceEntries> table;
  std::memcpy(table.data(), current.data(), kReferenceDefBytes);
  table[std::size_t(index)] = std::int32_t(value);
  table[kReferenceIndexEntry] = index;
  // Runs after the new value is stored, so that value is raised too: 5 for entry 12 goes out as
  // 69. Values already above 64 stay, so a second pass adds nothing.
  for (std::size_t i = 11; i <= 15; ++i)
    if (table[i] >= 1 && table[i] <= 64) table[i] += 64;
  std::array<std::uint8_t, kReferenceDefBytes> payload;
  for (std::size_t i = 0; i < table.size(); ++i)
    byteorder::storeLe32(payload.data() + 4 * i, std::uint32_t(table[i]));
  return cmdRequest(source, vdp_param::REFERENCE_DEF, payload);
}

VdpBuffer BuildFeatureSpaceRequest(std::uint16_t parameterId, std::uint8_t source, const FeatureSpace& space) {
  std::vector<std::uint8_t> payload(space.GetNumFeatures() * feature_layout::kBytes, 0);
  for (std::size_t i = 0; i < space.GetNumFeatures(); ++i)
    StoreFeatureDefinition(payload.data() + i * feature_layout::kBytes, *space.GetFeature(i));
  return cmdRequest(source, parameterId, payload);
}

// Clamping loses the original: 0.6 doubled is held at 1, and halving that gives 0.5.
float ScaledAmplitude(float value, float ratio) { return std::clamp(value * ratio, -1.0f, 1.0f); }

VdpBuffer BuildRescaledRequest(const VDPHeader& stored, std::size_t first, std::size_t stride, std::size_t floats,
                               float ratio) {
  // The copy keeps the stored header, so the request addresses the same unit and channel; just the
  // subtype changes.
  VdpBuffer request(stored);
  request.data()[vdp_layout::param::kSubType] = VDPSUBTYPE_REQ;
  const std::size_t payloadBytes = std::size_t(stored.m_wLength) * 2;
  for (std::size_t i = 0; i < floats; ++i) {
    const std::size_t at = first + i * stride;
    // With a 40-byte payload, first 8 and stride 16, the floats at 8 and 24 are scaled; one at 40
    // would end at 44, so the loop stops.
    if (at + 4 > payloadBytes) break;
    std::uint8_t* p = request.data() + vdp_layout::kPayload + at;
    float value;
    std::memcpy(&value, p, sizeof value);
    value = ScaledAmplitude(value, ratio);
    std::memcpy(p, &value, sizeof value);
  }
  return request;
}

void RescaleLineAmplitudes(LineUnitInfo& unit, float ratio) {
  for (UnitLine& line : unit.m_lines) {
    line.y1 = ScaledAmplitude(line.y1, ratio);
    line.y2 = ScaledAmplitude(line.y2, ratio);
  }
}
