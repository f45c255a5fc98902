/*
 * Fits a template and per-point tolerances to a unit's member spikes, sends both as requests, and
 * labels live spikes by testing them against the stored bands. The fit works on a copy gathered
 * from the spikes and fills two per-electrode waveform sets, the same ones that SendDefinition
 * transmits and Distance compares with a spike. Classify holds the unit lock while it walks the
 * trode's records and keeps the unit with the smallest Distance. SetPointTolerances changes a unit
 * that already exists and creates none, so the unit has to be added before its tolerances arrive.
 */
#include "vornlib/sorting/SorterBands.h"

#include "vornlib/sorting/MemberSpikes.h"
#include "vornlib/packets/VDPParameterIds.h"

#include <algorithm>
#include <cmath>

namespace {

// Sends one request per electrode inside a single transaction, on consecutive channels: a unit of
// trodality 4 with first channel 5 goes out on 5, 6, 7 and 8.
int SendAll(RequestSender& requester, const ElectrodeVdps& vdps, const UnitInfo& unit) {
  int result = 0;
  requester.BeginTransaction(unit.m_cSourceId, unit.m_wChannel);
  for (int j = 0; j < unit.m_nTrodality; ++j) {
    const VdpBuffer v = vdps.Request(j, unit.m_cSourceId, std::uint16_t(unit.m_wChannel + j), unit.m_cUnit);
    result = requester.SendRequest(reinterpret_cast<const VDPHeader*>(v.data()));
  }
  requester.EndTransaction(unit.m_cSourceId, unit.m_wChannel);
  return result;
}

// A fixed tolerance takes precedence over the spread settings, and with neither the point
// envelopes are used as they come. The multiplier scales only the spread: a deviation of 10 with a
// multiplier of 3 gives a tolerance of 30.
std::vector<float> Tolerances(const member_spikes::Table& t, const BandsUnitInfo& unit) {
  if (unit.m_bFixedTolerance) return std::vector<float>(std::size_t(t.electrodes * t.samples), unit.m_fFixedTolerance);
  if (!unit.m_bBandFromSpread) return member_spikes::PointEnvelopes(t);
  std::vector<float> tol = unit.m_bBandRobust ? member_spikes::PointMads(t) : member_spikes::PointDeviations(t);
  for (float& v : tol) v *= unit.m_fBandMultiplier;
  return tol;
}

}  // namespace

BandsUnitInfo::BandsUnitInfo(std::uint8_t sourceId, std::uint16_t firstChannel, std::uint8_t unit, int trodality,
                             int samplesPerSpike)
    : UnitInfo(sourceId, firstChannel, unit),
      m_templates(vdp_param::UNIT_TEMPLATE, sourceId, firstChannel, unit, samplesPerSpike),
      m_pointTolerances(vdp_param::UNIT_SORT_POINT_TOLERANCES, sourceId, firstChannel, unit, samplesPerSpike),
      m_nSamplesPerSpike(samplesPerSpike) {
  m_wSortMethod = sort_method::kBand;
  // SendAll and ComputeFromSpikes use this count as the bound of their electrode index, so it must
  // stay within what ElectrodeVdps holds.
  m_nTrodality = std::clamp(trodality, 1, ElectrodeVdps::kElectrodes);
}

void BandsUnitInfo::SetSamplesPerSpike(int samples) {
  m_nSamplesPerSpike = samples;
  m_templates.Resize(samples);
  m_pointTolerances.Resize(samples);
}

bool BandsUnitInfo::ComputeFromSpikes() {
  if (m_spikes.empty()) return false;
  // Zero means no length has been set, so the first member spike decides it.
  int sps = m_nSamplesPerSpike;
  if (sps == 0) sps = member_spikes::SampleCount(m_spikes.front());
  const member_spikes::Table t = member_spikes::Gather(m_spikes, m_nTrodality, sps);
  if (t.spikes == 0) return false;
  // The unit is resized only once Gather has yielded usable spikes, so a failed fit leaves the old
  // band and length in place.
  SetSamplesPerSpike(sps);
  const std::vector<float> centre = m_bBandRobust ? member_spikes::PointMedians(t) : member_spikes::PointMeans(t);
  const std::vector<float> tol = Tolerances(t, *this);
  for (int j = 0; j < m_nTrodality; ++j) {
    // The tables lay the electrodes end to end: with 32 samples, electrode 2 starts at value 64.
    const std::size_t at = std::size_t(j) * std::size_t(sps);
    m_templates.Set(j, std::span(centre).subspan(at, std::size_t(sps)));
    m_pointTolerances.Set(j, std::span(tol).subspan(at, std::size_t(sps)));
  }
  return true;
}

int BandsUnitInfo::SendDefinition(RequestSender& requester) const {
  const int result = SendAll(requester, m_templates, *this);
  // A nonzero result from the templates ends the send before the tolerance transaction begins.
  if (result != 0) return result;
  return SendAll(requester, m_pointTolerances, *this);
}

SorterBands::SorterBands(std::uint8_t sourceId) : UnitSorter(sourceId, sort_method::kBand) {}

bool SorterBands::SetBand(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
  return SetElectrodeWaveform(ch, u, payload);
}

bool SorterBands::SetPointTolerances(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
  // Each sample takes 4 bytes, so 32 samples need a payload of at least 128. Channel 0 belongs to
  // no trode and would give no valid electrode index below.
  if (ch == 0 || payload.size() < 4 * std::size_t(std::max(m_nSamplesPerSpike, 0))) return false;
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  BandsUnitInfo* r = Find(FirstChannel(ch), u);
  if (!r) return false;
  r->SetSamplesPerSpike(std::max(m_nSamplesPerSpike, 0));
  // With trodality 4, channel 7 addresses electrode 2 of the trode whose units live under channel
  // 5.
  return r->m_pointTolerances.SetFromPayload((ch - 1) % m_nTrodality, payload);
}

double SorterBands::Distance(const BandsUnitInfo& r, const SpikeEvent& spike, SampleRange range) const {
  double d = 0;
  const int electrodes = std::min(m_nTrodality, spike.trodality());
  for (int j = 0; j < electrodes; ++j) {
    const FloatBytes x = spike.samples(j), t = r.m_templates.Floats(j), tol = r.m_pointTolerances.Floats(j);
    // The shortest of the range, the spike, the template and the tolerances ends the scan, so none
    // of them is read past its end.
    const int last = std::min({range.last, x.size() - 1, t.size() - 1, tol.size() - 1});
    for (int k = range.start; k <= last; ++k) {
      float e = std::abs(x[k] - t[k]);
      // Rounding noise counts as no difference, which lets a tolerance of 0 still accept a
      // matching sample.
      if (e < 1e-6f) e = 0.0f;
      // Written so that a NaN sample or tolerance fails the unit too.
      if (!(e <= tol[k])) return -1.0;
      // Differences of 3 and 4 that stay within their bands add up to 25. A sum of squares cannot
      // be negative, so -1 is free to mean outside.
      d += double(e) * e;
    }
  }
  return d;
}

int SorterBands::Classify(std::span<std::uint8_t> spike) {
  if (!m_bActive || spike.size() < vdp_layout::kHeaderBytes) return 0;
  spike[vdp_layout::kUnit] = 0;
  const SpikeEvent event(spike);
  if (!event.ok()) return 0;
  const std::uint16_t ch = event.channel();
  int result = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
    // Units live under the trode's first channel and answer only a spike
    // whose first VDP is on it.
    const std::uint16_t first = FirstChannel(ch);
    const std::span<const BandsUnitInfo> records = m_units.Records(first);
    // Units are counted from 1, so slot 0 is left out of the count. A spike on channel 6 of a
    // trode starting at 5 gets n = 0 and stays unsorted.
    const int n = first == ch ? std::min(int(records.size()) - 1, kMaxUnits) : 0;
    const SampleRange range = CompareRange();
    double best = 1e9;
    for (int u = 1; u <= n; ++u) {
      const BandsUnitInfo& r = records[std::size_t(u)];
      // A slot takes part only if its record carries the slot's own number, this channel and the
      // band method.
      if (!r.m_bEnabled || r.m_cUnit != u || r.m_wChannel != ch || r.m_wSortMethod != sort_method::kBand) continue;
      const double d = Distance(r, event, range);
      // The strict comparison leaves a tie with the lower unit number.
      if (d >= 0 && d < best) {
        best = d;
        result = u;
      }
    }
  }
  spike[vdp_layout::kUnit] = std::uint8_t(result);
  return result;
}
