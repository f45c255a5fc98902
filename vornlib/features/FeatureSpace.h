#pragma once
// Turns one spike into a short vector of features for the cluster displays,
// the polygon and ellipse sorters and the unit classifiers: an ordered list
// of definitions, a sort range (the samples amplitude and energy features
// look at) and the supplier of each channel's principal components. No lock
// of its own: the owner serialises changes against use.
//
// Definitions are checked when they arrive, so the data path never throws:
// an unknown feature id is refused there, and spikes are read only within
// the bytes given and the samples each VDP holds.

#include "vornlib/features/FeatureDefinition.h"
#include "vornlib/features/PCASupplier.h"
#include "vornlib/features/SpikeEvent.h"

#include <cstdint>
#include <span>
#include <vector>

class FeatureSpace {
 public:
  // Definitions one VDP payload can carry.
  static constexpr std::size_t kMaxDefinitions = vdp::kMaxPayloadBytes / feature_layout::kBytes;
  static constexpr std::size_t kFeatureSpaceDefinitions = 3;

  FeatureSpace() = default;

  std::size_t GetNumFeatures() const { return m_definitions.size(); }
  // Null at or beyond the count.
  const FeatureDefinition* GetFeature(std::size_t index) const;
  // Grows the list to index + 1 (new entries zero) and copies d into entry
  // index. Refused (false, nothing changed) for an id CalcFeature does not
  // compute, in the feature or the ratio, or an index past kMaxDefinitions.
  [[nodiscard]] bool SetDefinition(std::size_t index, const FeatureDefinition& d);
  // Entries 0..2 from a whole SORT_FEATURESPACE_DEF VDP; entries 0..n-1, n =
  // m_wLength / 12, from a whole SORT_TRODAL_FEATURESPACE_DEF VDP. Refused,
  // nothing changed, when the VDP is shorter than its length says, the
  // payload holds fewer definitions than that, or one of them is refused.
  [[nodiscard]] bool SetFromVDP(std::span<const std::uint8_t> vdp);
  [[nodiscard]] bool SetTrodalFromVDP(std::span<const std::uint8_t> vdp);

  // One feature of a checked spike; param selects the electrode.
  float CalcFeature(unsigned id, const SpikeEvent& spike, unsigned param) const;
  // The definition's feature, divided by its ratio feature when it has one.
  float CalcFeatureValue(const FeatureDefinition* pFD, std::span<const std::uint8_t> spike) const;
  // The same for a spike already checked, which the sorters parse once for
  // all their features.
  float CalcFeatureValue(const FeatureDefinition& d, const SpikeEvent& spike) const;
  // Two plain PCA features (no ratio) of one spike in one pass: true with
  // the values CalcFeatureValue gives, false (nothing computed) otherwise.
  bool CalcPCAPair(const FeatureDefinition& a, const FeatureDefinition& b, const SpikeEvent& spike, float& va,
                   float& vb) const;
  // One value per definition into out. False, out zero, when the bytes do
  // not hold the whole spike or out is too short.
  bool CalcFeatures(std::span<const std::uint8_t> spike, std::span<float> out) const;
  // nSpikes spikes back to back, each trodality VDPs long (of the first);
  // spike i's values at out[i * nDims + j]. False when the bytes or out end early.
  bool CalcFeaturesForSpikes(int nSpikes, std::span<const std::uint8_t> spikes, std::span<float> out) const;

  bool CanCalcFeatures(std::uint16_t channel) const;
  bool CanCalcFeature(const FeatureDefinition& d, std::uint16_t channel) const;
  // Same count and the same feature id in each position.
  bool IsSameAs(const FeatureSpace& other) const;

  std::uint16_t m_wSortRangeStart = 0;
  std::uint16_t m_wSortRangeEnd = 0;  // 0: to the end of each waveform
  PCASupplier* m_pPCASupplier = nullptr;

 private:
  float ValueOf(const FeatureDefinition& d, const SpikeEvent& spike) const;
  float PCAFeature(unsigned id, const SpikeEvent& spike) const;
  float Slice(unsigned s, const SpikeEvent& spike, unsigned param) const;
  float Amplitude(unsigned id, const SpikeEvent& spike, unsigned param) const;

  std::vector<FeatureDefinition> m_definitions;
};
