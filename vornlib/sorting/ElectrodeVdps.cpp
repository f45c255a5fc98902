/*
 * Keeps a unit's floats inside four ready-built command packets, so the sample count is read back
 * from each packet's length word and is not stored separately. The constructor and Resize build
 * zero-filled packets through MakeFloats; SetFromPayload, Set and Fill then write within the
 * length they find there. Request works on a copy, so the numbering in the stored packets stays as
 * built. Callers keep j within 0..3 and k below Samples(j).
 */
#include "vornlib/sorting/ElectrodeVdps.h"

#include "vornlib/packets/VdpParams.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace {

VdpBuffer MakeFloats(std::uint16_t parameterId, std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit,
                     int samples) {
  // One float is two 16-bit length words: 32 samples make 128 payload bytes and 64 words, which
  // Samples() halves back to 32. A negative count gives an empty payload.
  const std::vector<std::uint8_t> zeros(4 * std::size_t(std::max(samples, 0)), 0);
  auto vdp = vdp::buildCmd({sourceId, parameterId, VDPSUBTYPE_REQ, unit, channel, 0}, zeros);
  assert(vdp && "samples per spike beyond what a VDP carries");
  return std::move(vdp).value();
}

}  // namespace

ElectrodeVdps::ElectrodeVdps(std::uint16_t parameterId, std::uint8_t sourceId, std::uint16_t firstChannel,
                             std::uint8_t unit, int samples)
    : m_wParameterId(parameterId) {
  for (int j = 0; j < kElectrodes; ++j)
    m_vdps[std::size_t(j)] = MakeFloats(parameterId, sourceId, std::uint16_t(firstChannel + j), unit, samples);
}

float ElectrodeVdps::At(int j, int k) const {
  float f;
  std::memcpy(&f, m_vdps[std::size_t(j)].data() + vdp_layout::kPayload + 4 * std::size_t(k), sizeof f);
  return f;
}

void ElectrodeVdps::Resize(int samples) {
  for (VdpBuffer& old : m_vdps) {
    if (int(vdp::lengthWords(old.data()) / 2) == samples) continue;
    const VDPHeader h = vdp::loadHeader(old.data());
    // Source, channel and unit come from the old header, so the numbering survives the resize.
    VdpBuffer grown = MakeFloats(m_wParameterId, h.m_cSourceId,
                                 byteorder::loadLe16(old.data() + vdp_layout::kParamChannel), h.m_cExtra, samples);
    // Going from 32 to 40 samples copies 128 bytes and leaves the last eight floats at zero; going
    // from 40 to 32 also copies 128 and drops the tail.
    const std::size_t keep = 4 * std::size_t(std::min(samples, int(h.m_wLength / 2)));
    std::memcpy(grown.data() + vdp_layout::kPayload, old.data() + vdp_layout::kPayload, keep);
    old = std::move(grown);
  }
}

bool ElectrodeVdps::SetFromPayload(int j, std::span<const std::uint8_t> payload) {
  const std::size_t bytes = 4 * std::size_t(Samples(j));
  // A longer payload is accepted and its excess ignored.
  if (payload.size() < bytes) return false;
  std::memcpy(m_vdps[std::size_t(j)].data() + vdp_layout::kPayload, payload.data(), bytes);
  return true;
}

void ElectrodeVdps::Set(int j, std::span<const float> values) {
  // With fewer values than samples, the later samples keep their former contents.
  const std::size_t n = std::min(values.size(), std::size_t(Samples(j)));
  std::memcpy(m_vdps[std::size_t(j)].data() + vdp_layout::kPayload, values.data(), 4 * n);
}

void ElectrodeVdps::Fill(int j, float value) {
  for (int k = 0; k < Samples(j); ++k)
    std::memcpy(m_vdps[std::size_t(j)].data() + vdp_layout::kPayload + 4 * std::size_t(k), &value, 4);
}

VdpBuffer ElectrodeVdps::Request(int j, std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit) const {
  VdpBuffer out = m_vdps[std::size_t(j)];
  out.data()[vdp_layout::kSourceId] = sourceId;
  out.data()[vdp_layout::kExtra] = unit;
  byteorder::storeLe16(out.data() + vdp_layout::kParamChannel, channel);
  return out;
}
