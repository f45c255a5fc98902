/*
 * Holds an ordered list of feature definitions and turns a spike into one number per definition.
 * Definitions are checked when they are set, singly or from a packet. The calculation then picks a
 * route by id: projection on the channel's principal components, a single sample, or sums over the
 * waveform, and may divide by a second feature. Components belong to a supplier and are read under
 * their own lock. Missing components or samples give 0 instead of an error, so callers who must
 * tell the difference ask CanCalcFeature first.
 */
#include "vornlib/features/FeatureSpace.h"

#include "vornlib/features/SpikePCA.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr unsigned kPeak = 1025, kValley = 1026, kPeakValley = 1027, kEnergy = 1028, kSqrtEnergy = 1029,
                   kNLEnergy = 1030, kTimestamp = 2000, kSlice = 4000, kLastSlice = 5023;

bool ValidDefinition(const FeatureDefinition& d) {
  // A ratio id of 0 means there is no divisor, so it is accepted here although 0 is not a
  // computable feature.
  return IsComputableFeature(d.m_wFeature) && (d.m_wRatioFeature == 0 || IsComputableFeature(d.m_wRatioFeature));
}

// A whole VDP's payload as its own length gives it; empty when the bytes are shorter.
std::span<const std::uint8_t> PayloadOf(std::span<const std::uint8_t> vdp) {
  if (vdp.size() < vdp_layout::kHeaderBytes) return {};
  // The length field counts 16-bit words, hence the doubling. The size check above must come
  // first, or the unsigned subtraction below would wrap for a short buffer.
  const std::size_t bytes = 2 * std::size_t(byteorder::loadLe16(vdp.data() + vdp_layout::kLengthWords));
  if (vdp.size() - vdp_layout::kHeaderBytes < bytes) return {};
  return vdp.subspan(vdp_layout::kPayload, bytes);
}

// Running sums of one feature over the samples taken.
struct AmplitudeSums {
  // The extremes start outside -1 to 1 and move with the first sample inside that range. If no
  // sample is taken they stay as they are, which gives a peak of -2 and a peak-to-valley of -4.
  float max = -2.0f, min = 2.0f, squares = 0.0f, teager = 0.0f;
  int count = 0;
};

void AddWaveform(const SpikeEvent& spike, int index, int start, int end, AmplitudeSums& a) {
  end = std::min(end, spike.sampleCount(index));
  for (int i = start; i < end; ++i) {
    const float x = spike.sample(index, i);
    a.max = std::max(a.max, x);
    a.min = std::min(a.min, x);
    a.squares += x * x;
    ++a.count;
    // The last sample taken serves as its own successor, so nothing at or after the end is read.
    const float next = i < end - 1 ? spike.sample(index, i + 1) : spike.sample(index, end - 1);
    const float prev = i >= 2 ? spike.sample(index, i - 1) : x;
    a.teager += x * x - next * prev;
  }
}

}  // namespace

const FeatureDefinition* FeatureSpace::GetFeature(std::size_t index) const {
  // The pointer leads into the vector, so a later SetDefinition that grows the list can invalidate
  // it.
  return index < m_definitions.size() ? &m_definitions[index] : nullptr;
}

bool FeatureSpace::SetDefinition(std::size_t index, const FeatureDefinition& d) {
  if (index >= kMaxDefinitions || !ValidDefinition(d)) return false;
  // Growing past the old end fills any gap with default definitions, whose id 0 ValidDefinition
  // rejects.
  if (m_definitions.size() <= index) m_definitions.resize(index + 1);
  m_definitions[index] = d;
  return true;
}

bool FeatureSpace::SetFromVDP(std::span<const std::uint8_t> vdp) {
  const std::span<const std::uint8_t> payload = PayloadOf(vdp);
  if (payload.size() < kFeatureSpaceDefinitions * feature_layout::kBytes) return false;
  FeatureDefinition d[kFeatureSpaceDefinitions];
  // All definitions are loaded and checked before the first is stored, so a refused packet leaves
  // the space as it was.
  for (std::size_t i = 0; i < kFeatureSpaceDefinitions; ++i) {
    d[i] = LoadFeatureDefinition(payload.data() + i * feature_layout::kBytes);
    if (!ValidDefinition(d[i])) return false;
  }
  for (std::size_t i = 0; i < kFeatureSpaceDefinitions; ++i) (void)SetDefinition(i, d[i]);
  return true;
}

bool FeatureSpace::SetTrodalFromVDP(std::span<const std::uint8_t> vdp) {
  const std::span<const std::uint8_t> payload = PayloadOf(vdp);
  // The division rounds down: 60 bytes hold two definitions and the last 12 bytes are ignored.
  const std::size_t n = payload.size() / feature_layout::kBytes;  // m_wLength / 12
  if (n == 0) return false;
  std::vector<FeatureDefinition> d(n);
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = LoadFeatureDefinition(payload.data() + i * feature_layout::kBytes);
    if (!ValidDefinition(d[i])) return false;
  }
  // Only the front of the list is overwritten: three definitions sent to a space of five leave the
  // last two in place.
  for (std::size_t i = 0; i < n; ++i) (void)SetDefinition(i, d[i]);
  return true;
}

float FeatureSpace::PCAFeature(unsigned id, const SpikeEvent& spike) const {
  if (!m_pPCASupplier) {
    VORN_LOG(0, "No PCA supplier in CalcFeature");
    return 0.0f;
  }
  // Channel 0 belongs to no trode; the supplier bounds the rest.
  SpikePCA* pca = spike.channel() == 0 ? nullptr : m_pPCASupplier->GetPCA(spike.channel());
  if (!pca) {
    VORN_LOG(0, "No PCA in CalcFeature");
    return 0.0f;
  }
  // Held from reading the count to the end of the projection, so that code changing the components
  // under the same lock cannot come in between.
  std::lock_guard<std::recursive_mutex> lock(pca->m_lock);
  const std::uint32_t count = pca->GetComponentCount();
  // Having no components at all is passed over without a log line, unlike having too few for the
  // id asked for.
  if (count == 0) return 0.0f;
  if (count < id) {
    VORN_LOG(0, "Not enough PCA components in CalcFeature");
    return 0.0f;
  }
  // Feature ids count components from 1, the projection from 0.
  return pca->ProjectSpike(spike, int(id) - 1);
}

float FeatureSpace::Slice(unsigned s, const SpikeEvent& spike, unsigned param) const {
  const int l = spike.samplesPerElectrode();
  int index = 0, sample = int(s) - 1;
  // With selector 0 the electrodes count as laid end to end. At 32 samples each, slice 40 is
  // sample index 39, which becomes electrode 39 / 32 + 1 = 2 and sample 7. A spike with one
  // electrode ignores the selector.
  if (spike.trodality() > 1 && param == 0) {
    // Zero samples per electrode lay nothing end to end.
    index = l > 0 ? spike.indexOfElectrode(sample / l + 1) : -1;
    sample = l > 0 ? sample % l : 0;
  } else if (spike.trodality() > 1) {
    index = spike.indexOfElectrode(int(param));
  }
  // The index is tested first, so an electrode that was not found is never used to look up a
  // sample count.
  if (index < 0 || sample >= spike.sampleCount(index)) {
    VORN_LOG(0, "Requested slice not present in CalcFeature");
    return 0.0f;
  }
  return spike.sample(index, sample);
}

float FeatureSpace::Amplitude(unsigned id, const SpikeEvent& spike, unsigned param) const {
  const int start = m_wSortRangeStart;
  // A sort range end of 0 means up to the end of the waveform.
  const int end = m_wSortRangeEnd != 0 ? m_wSortRangeEnd : spike.samplesPerElectrode();
  AmplitudeSums a;
  if (spike.trodality() == 1) {
    AddWaveform(spike, 0, start, end, a);
  } else if (param == 0) {
    // One set of sums runs across all electrodes, so the peak is the highest of any of them and
    // the valley may come from another one.
    for (int j = 0; j < spike.trodality(); ++j) AddWaveform(spike, j, start, end, a);
  } else {
    // An electrode the spike does not have gives no feature.
    const int index = spike.indexOfElectrode(int(param));
    if (index < 0) return 0.0f;
    AddWaveform(spike, index, start, end, a);
  }
  switch (id) {
    case kPeak: return a.max;
    case kValley: return a.min;
    case kPeakValley: return a.max - a.min;
    // This is 100 times the mean square: samples 0.5 and -0.5 give 100 / 2 * 0.5 = 25. The square
    // root variant below uses the plain sum, without mean or factor.
    case kEnergy: return a.count > 0 ? 100.0f / float(a.count) * a.squares : 0.0f;
    case kSqrtEnergy: return std::sqrt(a.squares);
    default: return 10.0f * a.teager;  // kNLEnergy
  }
}

float FeatureSpace::CalcFeature(unsigned id, const SpikeEvent& spike, unsigned param) const {
  if (IsPCAFeature(id)) return PCAFeature(id, spike);
  if (id > kSlice && id <= kLastSlice) return Slice(id - kSlice, spike, param);
  // Template ids, like the 3000 to 3006 range below, are accepted in definitions but yield 0 here.
  if (id > 6000 && id <= 6254) return 0.0f;
  if (id == kTimestamp) return float(double(spike.timestamp() / 1000));
  if (id >= kPeak && id <= kNLEnergy) return Amplitude(id, spike, param);
  if (id >= 3000 && id <= 3006) return 0.0f;
  // Reached only by ids that IsComputableFeature refuses, such as 0 or 1024.
  VORN_ASSERT(false);
  return 0.0f;
}

float FeatureSpace::ValueOf(const FeatureDefinition& d, const SpikeEvent& spike) const {
  const float v = CalcFeature(d.m_wFeature, spike, d.m_wParam);
  if (d.m_wRatioFeature == 0) return v;
  float divisor = CalcFeature(d.m_wRatioFeature, spike, d.m_wRatioParam);
  // Small divisors are moved out to 0.1 with their sign kept, which bounds the ratio: 6 / 0.03
  // becomes 6 / 0.1 = 60. An exact 0 becomes 1, so the undivided value is returned.
  if (divisor > 0.0f && divisor < 0.1f) divisor = 0.1f;
  else if (divisor > -0.1f && divisor < 0.0f) divisor = -0.1f;
  else if (divisor == 0.0f) divisor = 1.0f;
  return v / divisor;
}

float FeatureSpace::CalcFeatureValue(const FeatureDefinition* pFD, std::span<const std::uint8_t> spike) const {
  const std::uint8_t* pSpike = spike.data();
  VORN_ASSERT(pFD);
  VORN_ASSERT(pSpike);
  return CalcFeatureValue(*pFD, SpikeEvent(spike));
}

float FeatureSpace::CalcFeatureValue(const FeatureDefinition& d, const SpikeEvent& spike) const {
  if (!spike.ok() || !ValidDefinition(d)) return 0.0f;
  return ValueOf(d, spike);
}

bool FeatureSpace::CalcPCAPair(const FeatureDefinition& a, const FeatureDefinition& b, const SpikeEvent& spike,
                               float& va, float& vb) const {
  // Each early return leaves va and vb untouched and logs nothing, so a caller can fall back to
  // computing the two features singly. Both must be plain components without a divisor, because
  // one lock and one projection call serve the pair.
  if (!spike.ok() || !ValidDefinition(a) || !ValidDefinition(b)) return false;
  if (!IsPCAFeature(a.m_wFeature) || !IsPCAFeature(b.m_wFeature)) return false;
  if (a.m_wRatioFeature != 0 || b.m_wRatioFeature != 0) return false;
  if (!m_pPCASupplier || spike.channel() == 0) return false;
  SpikePCA* pca = m_pPCASupplier->GetPCA(spike.channel());
  if (!pca) return false;
  std::lock_guard<std::recursive_mutex> lock(pca->m_lock);
  const std::uint32_t count = pca->GetComponentCount();
  if (count == 0 || count < a.m_wFeature || count < b.m_wFeature) return false;
  pca->ProjectSpikePair(spike, int(a.m_wFeature) - 1, int(b.m_wFeature) - 1, va, vb);
  return true;
}

bool FeatureSpace::CalcFeatures(std::span<const std::uint8_t> spike, std::span<float> out) const {
  const SpikeEvent event(spike);
  const std::size_t n = std::min(out.size(), m_definitions.size());
  // A short output is zeroed over its whole length. In a longer one the elements beyond the
  // definitions are left alone.
  if (!event.ok() || out.size() < m_definitions.size()) {
    std::fill_n(out.begin(), n, 0.0f);
    return false;
  }
  for (std::size_t j = 0; j < n; ++j) out[j] = ValueOf(m_definitions[j], event);
  return true;
}

bool FeatureSpace::CalcFeaturesForSpikes(int nSpikes, std::span<const std::uint8_t> spikes,
                                         std::span<float> out) const {
  const int nDims = int(m_definitions.size());
  const std::uint8_t* pSpikes = spikes.data();
  const float* pFVs = out.data();
  VORN_ASSERT(nDims>=1);
  VORN_ASSERT(nSpikes>=1);
  VORN_ASSERT(pSpikes);
  VORN_ASSERT(pFVs);
  // Dividing avoids an overflow that multiplying the two counts could cause, but it needs at least
  // one definition.
  if (out.size() / std::size_t(nDims) < std::size_t(nSpikes)) return false;
  std::size_t off = 0;
  for (int i = 0; i < nSpikes; ++i) {
    // Spikes lie back to back, each giving its own size. The minimum keeps the subspan valid if
    // that size leads past the end; what remains is then empty.
    const SpikeEvent event(spikes.subspan(std::min(off, spikes.size())));
    if (!event.ok()) return false;
    // Row by spike, column by feature: with two features, the second one of spike 3 goes to
    // element 7. When a later spike fails, the rows before it stay written.
    for (int j = 0; j < nDims; ++j) out[std::size_t(i) * nDims + j] = ValueOf(m_definitions[j], event);
    off += event.sizeBytes();
  }
  return true;
}

bool FeatureSpace::CanCalcFeature(const FeatureDefinition& d, std::uint16_t channel) const {
  // Other features need no fitted components, so they do not depend on the channel.
  if (!IsPCAFeature(d.m_wFeature)) return true;
  SpikePCA* pca = m_pPCASupplier && channel != 0 ? m_pPCASupplier->GetPCA(channel) : nullptr;
  if (!pca) return false;
  std::lock_guard<std::recursive_mutex> lock(pca->m_lock);
  const std::uint32_t count = pca->GetComponentCount();
  return count >= 1 && count >= d.m_wFeature;
}

bool FeatureSpace::CanCalcFeatures(std::uint16_t channel) const {
  // Needed because all_of is true for an empty list.
  if (m_definitions.empty()) return false;
  return std::all_of(m_definitions.begin(), m_definitions.end(),
                     [&](const FeatureDefinition& d) { return CanCalcFeature(d, channel); });
}

bool FeatureSpace::IsSameAs(const FeatureSpace& other) const {
  // Two spaces match when they have the same feature ids in the same order; electrode selectors
  // and divisors are not compared.
  return std::equal(m_definitions.begin(), m_definitions.end(), other.m_definitions.begin(),
                    other.m_definitions.end(),
                    [](const FeatureDefinition& a, const FeatureDefinition& b) { return a.m_wFeature == b.m_wFeature; });
}
