/*
 * Gives a spike to the first enabled unit of its channel whose lines are all crossed by the
 * waveform. Classify walks the records under the unit lock, and for each line LineCrossed looks
 * for one crossing on any electrode. AddLine and SetLines edit those records under the same lock,
 * adding a unit when the channel has too few and changing it in place otherwise.
 */
#include "vornlib/sorting/SorterLines.h"

#include "vornlib/features/Geometry.h"

#include <algorithm>
#include <cmath>

SorterLines::SorterLines(std::uint8_t sourceId) : UnitSorter(sourceId, sort_method::kLine) {}

int SorterLines::Classify(std::span<std::uint8_t> spike) {
  if (spike.size() < vdp_layout::kHeaderBytes) return 0;
  spike[vdp_layout::kUnit] = 0;
  const SpikeEvent event(spike);
  if (!event.ok()) return 0;
  const std::uint16_t ch = event.channel();
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  const std::span<const LineUnitInfo> records = m_units.Records(ch);
  for (std::size_t u = 1; u < records.size(); ++u) {
    const LineUnitInfo& r = records[u];
    if (!r.m_bEnabled || r.m_wSortMethod != sort_method::kLine || r.m_wChannel != ch) continue;
    if (!AllLinesCrossed(r, event)) continue;
    spike[vdp_layout::kUnit] = std::uint8_t(u);
    return int(u);
  }
  return 0;
}

// A unit without lines passes, because all_of is true for an empty range.
bool SorterLines::AllLinesCrossed(const LineUnitInfo& unit, const SpikeEvent& spike) const {
  return std::all_of(unit.m_lines.begin(), unit.m_lines.end(),
                     [&](const UnitLine& line) { return LineCrossed(line, spike); });
}

bool SorterLines::LineCrossed(const UnitLine& line, const SpikeEvent& spike) const {
  const int sps = m_nSamplesPerSpike;
  if (sps < 1 || !std::isfinite(line.x1) || !std::isfinite(line.x2) || !std::isfinite(line.y1) ||
      !std::isfinite(line.y2))
    return false;
  double x1 = line.x1, x2 = line.x2;
  // Display positions to sample positions; one sample per electrode has no
  // display width to map from.
  if (m_nTrodality > 1 && sps > 1 && x1 > sps - 1) {
    const double w = sps - 1;
    const double q1 = std::trunc(x1 / w), q2 = std::trunc(x2 / w);
    x1 += q1;
    x2 += q2;
  }
  // Bounded to the samples of the trode: x may be negative or lie past it.
  const double limit = double(sps) * m_nTrodality - 1;
  const double lo = std::max(std::trunc(std::min(x1, x2)), 0.0);
  // Rounds up so that the last segment touched is included: a line from 10.3 to 12.2 covers
  // samples 10 to 13. Clamping while still in double keeps the int conversion below from
  // overflowing on a huge x.
  const double hi = std::min(std::trunc(std::max(x1, x2) + 0.999999), limit);
  if (!(lo < hi)) return false;
  const int first = int(lo), last = int(hi);
  const FloatPoint a{float(x1), line.y1}, b{float(x2), line.y2};
  const int electrodes = std::min(m_nTrodality, spike.trodality());
  for (int j = 0; j < electrodes; ++j) {
    // Skips electrodes the line does not reach: for samples 41 to 44 of 32 each, only electrode 1
    // passes.
    if (!(j * sps < last && first < (j + 1) * sps)) continue;
    const int n = std::min(sps, spike.sampleCount(j));
    for (int k = first; k < last; ++k) {
      const int s0 = k % sps, s1 = (k + 1) % sps;
      // The spike's VDP may hold fewer samples than configured, and a segment needs both ends.
      if (s0 >= n || s1 >= n) continue;
      const FloatPoint p{float(k), spike.sample(j, s0)}, q{float(k + 1), spike.sample(j, s1)};
      if (SegmentsCross(a, b, p, q)) return true;
    }
  }
  return false;
}

bool SorterLines::SetSortRangeStart(std::uint16_t sample) {
  Sorter::SetSortRangeStart(sample);
  return true;
}

bool SorterLines::SetSortRangeEnd(std::uint16_t sample) {
  Sorter::SetSortRangeEnd(sample);
  return true;
}

bool SorterLines::AddLine(std::uint16_t ch, std::uint8_t u, const UnitLine& line) {
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  if (GetNumUnits(ch) < u) {
    LineUnitInfo r(m_cSourceId, ch, u, m_nSamplesPerSpike);
    // The line goes in before the record is added, so the new unit never exists without it.
    r.AddLine(line);
    return AddUnit(r);
  }
  LineUnitInfo* r = Find(ch, u);
  if (!r) return false;
  r->AddLine(line);
  return true;
}

bool SorterLines::SetLines(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
  LineUnitInfo parsed(m_cSourceId, ch, u, m_nSamplesPerSpike);
  if (!parsed.SetLines(payload)) return false;
  if (u == 0) return true;
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  if (GetNumUnits(ch) < u) return AddUnit(parsed);
  if (LineUnitInfo* r = Find(ch, u)) {
    // The lines and their count are replaced together to stay in step.
    r->m_lines = std::move(parsed.m_lines);
    r->m_nLineCount = parsed.m_nLineCount;
  }
  return true;
}
