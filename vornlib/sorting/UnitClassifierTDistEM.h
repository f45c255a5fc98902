#pragma once
// Unit finding without seeds by a mixture of Student t-distributions with one
// shared number of degrees of freedom: eight components from k-means++
// seeds, a minimum-message-length weight rule that lets components die, and
// refits after removing the weakest one while the message length improves.
// Spikes no component explains well stay unsorted.

#include "vornlib/sorting/UnitClassifier.h"

class UnitClassifierTDistEM : public UnitClassifier {
 public:
  static constexpr int kMaxSpikes = unit_classifier::ClassifierScratch::kMaxLabelled;

  UnitClassifierTDistEM() { m_nUnitFindingCode = unit_finding::kTDistEM; }
  explicit UnitClassifierTDistEM(const UnitClassifierTDistEM& prototype)
      : UnitClassifier(prototype), m_fDOFMult(prototype.m_fDOFMult) {
    m_nUnitFindingCode = unit_finding::kTDistEM;
  }

  bool Classify(int nSpikes, std::span<std::uint8_t> spikes, int nSeeds, const SeedPoint* seeds,
                int extra) override;

  float m_fDOFMult = 5.0f;
};
