/*
 * Derives template waveforms and a tolerance from member spikes, sends them as requests and sorts
 * spikes by squared distance to the templates. Templates and tolerance are held inside command
 * packets, so the values Classify compares are the bytes SendDefinition sends. The distance runs
 * over the electrodes and the sort range for up to four units at once, and Classify then picks the
 * smallest one within its unit's tolerance. Setting a tolerance and classifying take the same unit
 * table lock.
 */
#include "vornlib/sorting/SorterTemplates.h"

#include "vornlib/sorting/MemberSpikes.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The zero payload reads as a tolerance of 0.0, under which only an exact match is accepted.
VdpBuffer MakeTolerance(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit) {
  const std::uint8_t zero[4] = {};
  return vdp::buildCmd({sourceId, vdp_param::UNIT_SORT_TOLERANCE, VDPSUBTYPE_REQ, unit, channel, 0}, zero).value();
}

// Mean per-point standard deviation over the electrodes that count.
float SpreadTolerance(const member_spikes::Table& t, const TemplateUnitInfo& unit) {
  // One spike has no spread to measure.
  if (t.spikes < 2) return 0.0f;
  const std::vector<float> sd = member_spikes::PointDeviations(t);
  double sum = 0;
  for (float v : sd) sum += v;
  int electrodes = t.electrodes;
  // The exclusion flags count only with several electrodes; a single electrode is counted whatever
  // its flag.
  if (t.electrodes > 1) {
    electrodes = 0;
    for (int j = 0; j < t.electrodes; ++j) electrodes += unit.m_abChannelExcluded[std::size_t(j)] ? 0 : 1;
  }
  const double points = double(t.samples) * electrodes;
  // With all electrodes excluded, points is 0 and so is the tolerance. Otherwise, a sum of 600
  // over 2 electrodes of 30 samples with multiplier 2 gives 2 * 600 / 60 = 20.
  return points > 0 ? float(unit.m_fTolMultiplier * sum / points) : 0.0f;
}

// Sends one request per electrode on consecutive channels from the unit's own. The result is that
// of the last request.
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
  // Keeps the electrode loops within the slots of m_templates; a trodality of 0 becomes 1.
  m_nTrodality = std::clamp(trodality, 1, ElectrodeVdps::kElectrodes);
}

// The packet payload is the only place the tolerance is stored. It is copied out bytewise because
// the buffer does not promise float alignment.
float TemplateUnitInfo::GetTolerance() const {
  float f;
  std::memcpy(&f, m_tolerance.data() + vdp_layout::kPayload, sizeof f);
  return f;
}

void TemplateUnitInfo::SetToleranceValue(float tolerance) {
  std::memcpy(m_tolerance.data() + vdp_layout::kPayload, &tolerance, sizeof tolerance);
}

void TemplateUnitInfo::SetSamplesPerSpike(int samples) {
  // The count and the template sizes change together, since ComputeFromSpikes slices its waveforms
  // by this count.
  m_nSamplesPerSpike = samples;
  m_templates.Resize(samples);
}

bool TemplateUnitInfo::ComputeFromSpikes() {
  if (m_spikes.empty()) return false;
  int sps = m_nSamplesPerSpike;
  // Without a configured length the first member spike decides it.
  if (sps == 0) sps = member_spikes::SampleCount(m_spikes.front());
  const member_spikes::Table t = member_spikes::Gather(m_spikes, m_nTrodality, sps);
  // Leaves before the first change, so an earlier template and tolerance survive when nothing
  // could be gathered.
  if (t.spikes == 0) return false;
  SetSamplesPerSpike(sps);
  const std::vector<float> centre =
      m_bTemplateMedian ? member_spikes::PointMedians(t) : member_spikes::PointMeans(t);
  // The centre waveform holds the electrodes one after another. With 30 samples per spike,
  // electrode 2 starts at index 60 and ends at 89.
  for (int j = 0; j < m_nTrodality; ++j)
    m_templates.Set(j, std::span(centre).subspan(std::size_t(j) * std::size_t(sps), std::size_t(sps)));
  SetToleranceValue(m_bFixedTolerance ? m_fFixedTolerance : SpreadTolerance(t, *this));
  return true;
}

int TemplateUnitInfo::SendDefinition(RequestSender& requester) const {
  requester.BeginTransaction(m_cSourceId, m_wChannel);
  const int result = SendAll(requester, m_templates, *this);
  requester.EndTransaction(m_cSourceId, m_wChannel);
  // The tolerance is sent only after a result of 0 for the templates.
  if (result != 0) return result;
  // Works on a copy because the method is const. Source, unit and channel are stamped from the
  // record's present fields, since the stored packet still has those it was built with.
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
  return SetElectrodeWaveform(ch, u, payload);
}

bool SorterTemplates::SetTolerance(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return false;
  float tol;
  std::memcpy(&tol, payload.data(), sizeof tol);
  // Held from the lookup to the write: the record lives in the shared table, and Classify reads
  // its tolerance under this lock.
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  TemplateUnitInfo* r = Find(ch, u);
  if (!r) return false;
  r->SetToleranceValue(tol);
  return true;
}

namespace {

// Up to four units compared in lockstep. Each unit's sum keeps its own order
// of additions, so it is exactly the one-unit-at-a-time value; the four
// chains of dependent additions overlap and take about the time of one.
constexpr int kLanes = 4;

// The sums carry over from electrode to electrode; units at index count and above are null.
struct Lanes {
  std::array<const TemplateUnitInfo*, kLanes> units{};
  std::array<double, kLanes> sums{};
  int count = 0;
};

// Finishes one lane alone, adding to the sum it already has. It does nothing when k is past last.
void AddSquares(const FloatBytes& x, const FloatBytes& t, int k, int last, double& d) {
  for (; k <= last; ++k) {
    const double e = double(x[k]) - t[k];
    d += e * e;
  }
}

// Squared distances of every lane's templates to the spike over the range.
void SumLanes(Lanes& lanes, const SpikeEvent& event, int electrodes, int start, int end) {
  for (int j = 0; j < electrodes; ++j) {
    const FloatBytes x = event.samples(j);
    std::array<FloatBytes, kLanes> t;
    std::array<int, kLanes> last{};
    // The last sample that the spike and all four templates hold. If the range ends at 29 and the
    // templates end at 29, 29, 19 and 29, the lockstep loop stops at 19 and the other three lanes
    // get samples 20 to 29 from AddSquares.
    int common = std::min(end, x.size() - 1);
    for (int b = 0; b < kLanes; ++b) {
      // Lanes past the count repeat lane 0 and are ignored.
      t[b] = lanes.units[b < lanes.count ? b : 0]->m_templates.Floats(j);
      // Only samples both the spike and the template hold.
      last[b] = std::min({end, x.size() - 1, t[b].size() - 1});
      common = std::min(common, last[b]);
    }
    std::array<double, kLanes> d = lanes.sums;
    for (int k = start; k <= common; ++k) {
      const double v = x[k];
      for (int b = 0; b < kLanes; ++b) {
        const double e = v - t[b][k];
        d[b] += e * e;
      }
    }
    // The larger of the two starts matters when the range begins beyond the common end: samples
    // before start must stay out of the sum.
    for (int b = 0; b < kLanes; ++b) AddSquares(x, t[b], std::max(start, common + 1), last[b], d[b]);
    lanes.sums = d;
  }
}

}  // namespace

int SorterTemplates::Classify(std::span<std::uint8_t> spike) {
  if (spike.size() < vdp_layout::kHeaderBytes) return 0;
  spike[vdp_layout::kUnit] = 0;
  const SpikeEvent event(spike);
  if (!m_bActive || !event.ok()) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  // Unit records are filed under the trode's first channel, whichever of its electrodes the spike
  // names.
  const std::uint16_t first = FirstChannel(event.channel());
  const std::span<const TemplateUnitInfo> records = m_units.Records(first);
  // Record 0 is not a unit, hence one less than the size.
  const int n = std::min(int(records.size()) - 1, kMaxUnits);
  if (n < 1) return 0;
  // A record of another kind anywhere among the enabled ones aborts, as it
  // would when reached in unit order.
  for (int u = 1; u <= n; ++u) {
    const TemplateUnitInfo& r = records[std::size_t(u)];
    if (r.m_bEnabled && (r.m_cUnit != u || r.m_wSortMethod != sort_method::kTemplate)) return 0;
  }
  const SampleRange range = CompareRange();
  // Compares only electrodes that both the sorter and the spike have.
  const int electrodes = std::min(m_nTrodality, event.trodality());
  // Counts the samples of the whole spike, not just those in the sort range. The tolerance is per
  // point, so its square is scaled by this: 20 with 4 electrodes of 30 samples allows 400 * 120 =
  // 48000.
  const double points = double(event.samplesPerElectrode()) * event.trodality();
  // Nothing to compare: every distance would be 0 and the first unit would
  // take a spike that carries no waveform at all.
  if (points <= 0.0) return 0;
  // Also an upper limit: a distance of 1e9 or more matches no unit, however wide its tolerance.
  double best = 1e9;
  int result = 0;
  for (int u = 1; u <= n;) {
    Lanes lanes;
    std::array<int, kLanes> unitOf{};
    // Fills the lanes with the next enabled units. Disabled ones take no lane, so unitOf records
    // which unit each lane stands for.
    for (; u <= n && lanes.count < kLanes; ++u) {
      if (!records[std::size_t(u)].m_bEnabled) continue;
      unitOf[std::size_t(lanes.count)] = u;
      lanes.units[std::size_t(lanes.count++)] = &records[std::size_t(u)];
    }
    // The remaining units were all disabled; SumLanes needs at least lane 0 filled.
    if (lanes.count == 0) break;
    SumLanes(lanes, event, electrodes, range.start, range.last);
    for (int b = 0; b < lanes.count; ++b) {
      const double d = lanes.sums[std::size_t(b)], tol = lanes.units[std::size_t(b)]->GetTolerance();
      // A distance exactly at the limit is accepted. The strict comparison with best leaves a tie
      // to the lower unit, and squaring makes the sign of the tolerance irrelevant.
      if (d <= tol * tol * points && d < best) {
        best = d;
        result = unitOf[std::size_t(b)];
      }
    }
  }
  spike[vdp_layout::kUnit] = std::uint8_t(result);
  return result;
}
