#include "vornlib/sorting/SorterBoxes.h"

#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <algorithm>
#include <cstring>

BoxUnitInfo::BoxUnitInfo(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit)
    : UnitInfo(sourceId, channel, unit) {
  m_wSortMethod = sort_method::kBox;
}

bool BoxUnitInfo::SetBoxes(std::span<const std::uint8_t> payload) {
  using namespace box_layout;
  if (payload.size() < kBytes) return false;
  for (std::size_t i = 0; i < m_boxes.size(); ++i) {
    const std::uint8_t* b = payload.data() + i * kBoxBytes;
    std::memcpy(&m_boxes[i].m_fLow, b + kLow, 4);
    m_boxes[i].m_nStart = std::int32_t(byteorder::loadLe32(b + kStart));
    std::memcpy(&m_boxes[i].m_fHigh, b + kHigh, 4);
    m_boxes[i].m_nEnd = std::int32_t(byteorder::loadLe32(b + kEnd));
  }
  return true;
}

int BoxUnitInfo::SendDefinition(RequestSender& requester) const {
  using namespace box_layout;
  std::uint8_t payload[kBytes];
  for (std::size_t i = 0; i < m_boxes.size(); ++i) {
    std::uint8_t* b = payload + i * kBoxBytes;
    std::memcpy(b + kLow, &m_boxes[i].m_fLow, 4);
    byteorder::storeLe32(b + kStart, std::uint32_t(m_boxes[i].m_nStart));
    std::memcpy(b + kHigh, &m_boxes[i].m_fHigh, 4);
    byteorder::storeLe32(b + kEnd, std::uint32_t(m_boxes[i].m_nEnd));
  }
  auto vdp = vdp::buildCmd({m_cSourceId, vdp_param::UNIT_BOXES, VDPSUBTYPE_REQ, m_cUnit, m_wChannel, 0}, payload);
  if (!vdp) return -1;
  return requester.SendRequest(reinterpret_cast<const VDPHeader*>(vdp->data()));
}

SorterBoxes::SorterBoxes(std::uint8_t sourceId) : UnitSorter(sourceId, sort_method::kBox) {}

namespace {

// Whether any of x[first..last] lies in [lo, hi]: blocks of 8 without a
// branch per sample, which the compiler turns into vector compares; an early
// exit per sample mispredicts on almost every sample of a box that misses.
__attribute__((optimize("tree-vectorize"))) bool AnyInRange(const FloatBytes& x, int first, int last, float lo,
                                                          float hi) {
  int k = first;
  for (; k + 8 <= last + 1; k += 8) {
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = x[k + i];
    int hit = 0;
    for (int i = 0; i < 8; ++i) hit |= (lo <= v[i]) & (v[i] <= hi);
    if (hit) return true;
  }
  for (; k <= last; ++k) {
    const float v = x[k];
    if (lo <= v && v <= hi) return true;
  }
  return false;
}

}  // namespace

bool SorterBoxes::BoxHit(const UnitBox& box, const SpikeEvent& spike, int j) const {
  const std::int64_t sps = m_nSamplesPerSpike;
  // start / sps <= j <= end / sps without the two divisions, which cost more
  // than the whole sample scan; an end in -sps..-1 scans nothing either way.
  if (box.m_nStart >= (j + 1) * sps || box.m_nEnd < j * sps) return false;
  const std::int64_t first = std::max<std::int64_t>(box.m_nStart - j * sps, 0);
  // Only the samples the electrode's VDP holds.
  const FloatBytes x = spike.samples(j);
  const std::int64_t last = std::min<std::int64_t>({sps - 1, box.m_nEnd - j * sps, x.size() - 1});
  return AnyInRange(x, int(first), int(last), box.m_fLow, box.m_fHigh);
}

int SorterBoxes::Classify(std::span<std::uint8_t> spike) {
  if (spike.size() < vdp_layout::kHeaderBytes) return 0;
  spike[vdp_layout::kUnit] = 0;
  const SpikeEvent event(spike);
  // No samples per spike yet: no position maps to an electrode.
  if (!event.ok() || m_nSamplesPerSpike < 1) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  const std::span<const BoxUnitInfo> records = m_units.Records(event.channel());
  const int electrodes = std::min(m_nTrodality, event.trodality());
  for (std::size_t u = 1; u < records.size(); ++u) {
    const BoxUnitInfo& r = records[u];
    if (!r.m_bEnabled || r.m_wSortMethod != sort_method::kBox || r.m_cUnit != u) continue;
    bool hit1 = false, hit2 = false;
    for (int j = 0; j < electrodes && !(hit1 && hit2); ++j) {
      hit1 = hit1 || BoxHit(r.m_boxes[0], event, j);
      hit2 = hit2 || BoxHit(r.m_boxes[1], event, j);
    }
    if (!(hit1 && hit2)) continue;
    spike[vdp_layout::kUnit] = std::uint8_t(u);
    return int(u);
  }
  return 0;
}

bool SorterBoxes::SetBoxes(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
  BoxUnitInfo parsed(m_cSourceId, ch, u);
  if (!parsed.SetBoxes(payload)) return false;
  if (u == 0) return true;
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  if (GetNumUnits(ch) < u) return AddUnit(parsed);
  if (BoxUnitInfo* r = Find(ch, u)) r->m_boxes = parsed.m_boxes;
  return true;
}
