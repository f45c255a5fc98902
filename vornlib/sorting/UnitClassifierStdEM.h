#pragma once
// Unit finding from seeds the user placed in the feature plane: one
// two-dimensional Gaussian per seed, fitted to the spikes nearest it, and
// every spike to the unit of highest posterior. Reads definitions 0 and 1.

#include "vornlib/sorting/UnitClassifier.h"

class UnitClassifierStdEM : public UnitClassifier {
 public:
  static constexpr int kMaxSeeds = unit_classifier::ClassifierScratch::kMaxCentres - 1;

  UnitClassifierStdEM() { m_nUnitFindingCode = unit_finding::kStdEM; }
  explicit UnitClassifierStdEM(const UnitClassifierStdEM& prototype) : UnitClassifier(prototype) {
    m_nUnitFindingCode = unit_finding::kStdEM;
  }

  bool Classify(int nSpikes, std::span<std::uint8_t> spikes, int nSeeds, const SeedPoint* seeds,
                int extra) override;
};
