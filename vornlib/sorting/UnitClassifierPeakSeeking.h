#pragma once
// Unit finding by the density peaks of the feature points (fast search of
// density peaks): spikes of both high density and a large distance to any
// denser spike become centres, the others follow their nearest denser
// neighbour. Small clusters dissolve; on request clusters with alike mean
// waveforms merge. Works on a private copy: the caller's spikes change only
// in their unit bytes.

#include "vornlib/sorting/UnitClassifier.h"

class UnitClassifierPeakSeeking : public UnitClassifier {
 public:
  static constexpr int kMinSpikes = 33;
  static constexpr int kMaxSpikes = 1000;

  UnitClassifierPeakSeeking() { m_nUnitFindingCode = unit_finding::kPeakSeeking; }
  explicit UnitClassifierPeakSeeking(const UnitClassifierPeakSeeking& prototype)
      : UnitClassifier(prototype),
        m_peakSigmas(prototype.m_peakSigmas),
        m_bAutoMerge(prototype.m_bAutoMerge),
        m_autoMergeTol(prototype.m_autoMergeTol) {
    m_nUnitFindingCode = unit_finding::kPeakSeeking;
  }

  bool Classify(int nSpikes, std::span<std::uint8_t> spikes, int nSeeds, const SeedPoint* seeds,
                int extra) override;

  float m_peakSigmas = 1.0f;
  std::int32_t m_bAutoMerge = 0;
  float m_autoMergeTol = 0.5f;
};

namespace unit_classifier {
// Merges clusters 0..k-1 whose mean waveforms (waveforms[c], L samples each)
// lie closer than tolerance x 0.01 by scaled DTW distance; relabels labels
// (-1 untouched) and returns the clusters left.
int MergeAlikeClusters(std::vector<std::vector<float>>& waveforms, int L, float tolerance, std::vector<int>& labels);
}  // namespace unit_classifier
