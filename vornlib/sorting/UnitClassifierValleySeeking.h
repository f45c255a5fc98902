#pragma once
// Unit finding without seeds: a fixed-radius (Parzen) density estimate, its
// local peaks as cluster starts, then neighbour votes until the cluster
// borders lie in the density valleys. The client's default method.

#include "vornlib/sorting/UnitClassifier.h"

class UnitClassifierValleySeeking : public UnitClassifier {
 public:
  UnitClassifierValleySeeking() { m_nUnitFindingCode = unit_finding::kValleySeeking; }
  explicit UnitClassifierValleySeeking(const UnitClassifierValleySeeking& prototype)
      : UnitClassifier(prototype), m_fParzenMult(prototype.m_fParzenMult) {
    m_nUnitFindingCode = unit_finding::kValleySeeking;
  }

  bool Classify(int nSpikes, std::span<std::uint8_t> spikes, int nSeeds, const SeedPoint* seeds,
                int extra) override;

  float m_fParzenMult = 1.0f;
};
