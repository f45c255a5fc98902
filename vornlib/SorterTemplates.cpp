/*
 * Sorts spikes by comparing them with a mean or median waveform per unit. A unit's template and
 * tolerance come either from its member spikes through ComputeFromSpikes or from payloads passed
 * to SetTemplate and SetTolerance; SendDefinition passes them on through a requester. Classify
 * picks the enabled unit with the smallest squared distance within its tolerance. The sorter works
 * on its units under m_units.m_lock. SetTemplate can add a missing unit, while SetTolerance needs
 * it to exist, so the template goes first.
 */
#include "vornlib/SorterTemplates.h"

#include "vornlib/MemberSpikes.h"
#include "vornlib/VDPParameterIds.h"
#include "vornlib/VdpParams.h"

#include <algorithm>
#include <cstring>

namespace {

// Four zero bytes are the float 0, so until a tolerance is set the unit takes only spikes at
// distance 0 from its template.
VdpBuffer MakeTolerance(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit) {
  const std::uint8_t zero[4] = {};
  return vdp::buildCmd({sourceId, vdp_param::UNIT_SORT_TOLERANCE, VDPSUBTYPE_REQ, unit, channel, 0}, zero).value();
}

// Mean per-point standard deviation over the electrodes that count.
float SpreadTolerance(const member_spikes::Table& t, const TemplateUnitInfo& unit) {
  // One spike has no spread. With one electrode, deviations 1, 2, 3, 2 and a multiplier of 2, the
  // result is 2 x 8 / 4 = 4.
  if (t.spikes < 2) return 0.0f;
  const std::vector<float> sd = member_spikes::PointDeviations(t);
  double sum = 0;
  for (float v : sd) sum += v;
  int electrodes = t.electrodes;
  // A lone electrode counts even when marked excluded; with several, excluding all leaves no
  // points and gives 0.
  if (t.electrodes > 1) {
    electrodes = 0;
    for (int j = 0; j < t.electrodes; ++j) electrodes += unit.m_abChannelExcluded[std::size_t(j)] ? 0 : 1;
  }
  const double points = double(t.samples) * electrodes;
  return points > 0 ? float(unit.m_fTolMultiplier * sum / points) : 0.0f;
}

int SendAll(RequestSender& requester, const ElectrodeVdps& vdps, const UnitInfo& unit) {
  int result = 0;
  for (int j = 0; j < unit.m_nTrodality; ++j) {
    const VdpBuffer v = vdps.Request(j, unit.m_cSourceId, std::uint16_t(unit.m_wChannel + j), unit.m_cUnit);
    result = requester.SendRequest(reinterpret_cast<const VDPHeader*>(v.data()));
  }
  return result;
}

}  // namespace

TemplateUnitInfo::TemplateUnitInfo(std::uint8_t sourceId, std::uint16_t firstChannel, std::uint8_t unit,
                                   int trodality, int samplesPerSpike)
    : UnitInfo(sourceId, firstChannel, unit),
      m_templates(vdp_param::UNIT_TEMPLATE, sourceId, firstChannel, unit, samplesPerSpike),
      m_tolerance(MakeTolerance(sourceId, firstChannel, unit)),
      m_nSamplesPerSpike(samplesPerSpike) {
  m_wSortMethod = sort_method::kTemplate;
  m_nTrodality = std::clamp(trodality, 1, ElectrodeVdps::kElectrodes);
}

float TemplateUnitInfo::GetTolerance() const {
  float f;
  // Copied bytewise because the float sits inside a byte buffer, where a cast pointer could break
  // alignment and aliasing rules.
  std::memcpy(&f, m_tolerance.data() + vdp_layout::kPayload, sizeof f);
  return f;
}

void TemplateUnitInfo::SetToleranceValue(float tolerance) {
  std::memcpy(m_tolerance.data() + vdp_layout::kPayload, &tolerance, sizeof tolerance);
}

void TemplateUnitInfo::SetSamplesPerSpike(int samples) {
  m_nSamplesPerSpike = samples;
  m_templates.Resize(samples);
}

bool TemplateUnitInfo::ComputeFromSpikes() {
  if (m_spikes.empty()) return false;
  int sps = m_nSamplesPerSpike;
  if (sps == 0) sps = member_spikes::SampleCount(m_spikes.front());
  const member_spikes::Table t = member_spikes::Gather(m_spikes, m_nTrodality, sps);
  // Both early returns leave the old template and tolerance as they were.
  if (t.spikes == 0) return false;
  SetSamplesPerSpike(sps);
  const std::vector<float> centre =
      m_bTemplateMedian ? member_spikes::PointMedians(t) : member_spikes::PointMeans(t);
  // The centre holds one electrode after another: with 32 samples, electrode 1 is at 32 to 63. The
  // templates were resized above to take them.
  for (int j = 0; j < m_nTrodality; ++j)
    m_templates.Set(j, std::span(centre).subspan(std::size_t(j) * std::size_t(sps), std::size_t(sps)));
  SetToleranceValue(m_bFixedTolerance ? m_fFixedTolerance : SpreadTolerance(t, *this));
  return true;
}

int TemplateUnitInfo::SendDefinition(RequestSender& requester) const {
  requester.BeginTransaction(m_cSourceId, m_wChannel);
  const int result = SendAll(requester, m_templates, *this);
  requester.EndTransaction(m_cSourceId, m_wChannel);
  if (result != 0) return result;
  // Patched in a copy, so the stored VDP stays as built, and addressed from the unit's present
  // fields in case they have changed since.
  VdpBuffer tol = m_tolerance;
  tol.data()[vdp_layout::kSourceId] = m_cSourceId;
  tol.data()[vdp_layout::kExtra] = m_cUnit;
  byteorder::storeLe16(tol.data() + vdp_layout::kParamChannel, m_wChannel);
  requester.BeginTransaction(m_cSourceId, m_wChannel);
  const int last = requester.SendRequest(reinterpret_cast<const VDPHeader*>(tol.data()));
  requester.EndTransaction(m_cSourceId, m_wChannel);
  return last;
}

SorterTemplates::SorterTemplates(std::uint8_t sourceId) : UnitSorter(sourceId, sort_method::kTemplate) {}

bool SorterTemplates::SetTemplate(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
  if (ch == 0) return false;
  const int sps = m_nSamplesPerSpike;
  // Nothing to store still counts as success; only channel 0, a short payload or a failed copy
  // reports false.
  if (sps < 1 || !m_bActive || u == 0) return true;
  if (payload.size() < 4 * std::size_t(sps)) return false;
  const std::uint16_t first = FirstChannel(ch);
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  if (GetNumUnits(first) < u && !AddUnit(TemplateUnitInfo(m_cSourceId, first, u, m_nTrodality, sps))) return true;
  TemplateUnitInfo* r = Find(first, u);
  if (!r) return true;
  // Sized from the value in force: it may have grown since the unit was made.
  r->SetSamplesPerSpike(sps);
  return r->m_templates.SetFromPayload(ch - first, payload);
}

bool SorterTemplates::SetTolerance(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return false;
  float tol;
  std::memcpy(&tol, payload.data(), sizeof tol);
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  TemplateUnitInfo* r = Find(ch, u);
  if (!r) return false;
  r->SetToleranceValue(tol);
  return true;
}

int SorterTemplates::Classify(std::span<std::uint8_t> spike) {
  if (spike.size() < vdp_layout::kHeaderBytes) return 0;
  // Cleared first, so every later early return leaves the spike unsorted.
  spike[vdp_layout::kUnit] = 0;
  const SpikeEvent event(spike);
  if (!m_bActive || !event.ok()) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  const int n = std::min(GetNumUnits(event.channel()), kMaxUnits);
  if (n < 1) return 0;
  const SampleRange range = CompareRange();
  const std::uint16_t first = FirstChannel(event.channel());
  const int electrodes = std::min(m_nTrodality, event.trodality());
  const double points = double(event.samplesPerElectrode()) * event.trodality();
  double best = 1e9;
  int result = 0;
  for (int u = 1; u <= n; ++u) {
    const TemplateUnitInfo* r = m_units.GetUnit(first, std::uint8_t(u));
    if (!r || !r->m_bEnabled) continue;
    // A table entry that disagrees with its place ends the whole search, dropping even a match
    // already found.
    if (r->m_cUnit != u || r->m_wSortMethod != sort_method::kTemplate) return 0;
    double d = 0;
    for (int j = 0; j < electrodes; ++j) {
      // Only samples both the spike and the template hold.
      const int last = std::min({range.last, event.sampleCount(j) - 1, r->m_templates.Samples(j) - 1});
      for (int k = range.start; k <= last; ++k) {
        const double x = double(event.sample(j, k)) - r->m_templates.At(j, k);
        d += x * x;
      }
    }
    // The tolerance is per sample while d is a sum of squares: 10 with 32 samples on one electrode
    // allows d up to 100 x 32 = 3200. Equal distances keep the lower unit, and 1e9 or more never
    // matches.
    const double tol = r->GetTolerance();
    if (d <= tol * tol * points && d < best) {
      best = d;
      result = u;
    }
  }
  spike[vdp_layout::kUnit] = std::uint8_t(result);
  return result;
}
