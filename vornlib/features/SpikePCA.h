#pragma once
// Principal components of spike waveforms, one record per trode: computed by
// the client from a snapshot of spikes, loaded by the server's sorters from
// SORT_PCA packets, and projected by both. Every user holds m_lock while it
// computes, loads or projects. Also the discriminant analysis that gives the
// client a second set of projection directions.

#include "vornlib/features/SpikeEvent.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

class SpikePCA {
 public:
  // The longest waveform, and the longest trode waveforms laid end to end,
  // that the eigen solvers take.
  static constexpr int kMaxDimension = 224;
  // Above this many spikes the weighted computation is too slow; the
  // concatenated one reads the spikes in place.
  static constexpr int kMaxWeightedSpikes = 1000;

  SpikePCA() = default;
  SpikePCA(const SpikePCA&) = delete;
  SpikePCA& operator=(const SpikePCA&) = delete;

  void Clear();

  // From nSpikes consecutive spike VDPs in spikes: components of electrode k
  // of the trode (0: all electrodes end to end), each sample position
  // weighted by how far its distribution is from a normal one. 0, or -1 with
  // the record unchanged.
  int Compute(std::span<const std::uint8_t> spikes, int nSpikes, int nComponents, int electrode,
              bool whiten);
  // The same without weights, over whole trode events.
  int ComputeConcatenated(std::span<const std::uint8_t> spikes, int nSpikes, int nComponents,
                          int electrode, bool whiten);
  // From the payload of a SORT_PCA VDP (2 x m_wLength bytes). Refused, the
  // record unchanged, when the payload is shorter than its counts say or a
  // count is 0 or beyond the limits.
  [[nodiscard]] bool SetFromVDP(std::span<const std::uint8_t> payload);

  // Dot product of component i with the waveform (as far as both reach); 0
  // with no components. Throws VornAssertion for i outside the components.
  float Project(int i, std::span<const float> waveform) const;
  // Projection of an n-trode spike on component i with electrode setting k;
  // -1 for a trode event whose VDPs are not spikes of electrodes 1..n in
  // order, or that lacks electrode k. Never reads past a row or a waveform.
  float ProjectSpike(const SpikeEvent& spike, int i, int electrode) const;
  float ProjectSpike(const SpikeEvent& spike, int i) const { return ProjectSpike(spike, i, int(m_nElectrode)); }
  // Components i and j of one spike, the values ProjectSpike gives; on a
  // single electrode the two sums run side by side (each in its own order).
  void ProjectSpikePair(const SpikeEvent& spike, int i, int j, float& a, float& b) const;

  // Fisher discriminant directions of labelled vectors of d floats (labels
  // 1..K): the out.size() directions of largest A v = lambda W v, A the
  // between-class and W the within-class scatter. 0, or -1 for arguments
  // outside d 1..224, K 1..255, labels 1..K or more directions than d.
  static int ComputeLDA(std::span<const float* const> vectors, int d, std::span<const int> labels, int K,
                        std::span<float* const> out, float* eigenvalues);

  // Per sample position: weight by the distance from normality and the
  // shape of its histogram, the largest 1. Used by Compute; table is rows x
  // positions, row-major.
  static std::vector<double> WeightSamples(std::span<const float> table, int rows, int positions);

  std::uint32_t GetComponentCount() const { return m_nComponents; }
  std::uint32_t GetSamplesPerComponent() const { return m_nSamples; }
  std::uint32_t GetElectrode() const { return m_nElectrode; }
  std::span<const float> GetComponent(int i) const {
    return std::span<const float>(m_rows).subspan(std::size_t(i) * m_nSamples, m_nSamples);
  }
  std::span<const float> GetEigenvalues() const { return m_eigenvalues; }

  // Held by every user while computing, loading or projecting; recursive
  // because a feature space projects under it on a thread that may hold it.
  mutable std::recursive_mutex m_lock;

 private:
  float Dot(int i, const SpikeEvent& spike, int index) const;
  bool IsOrderedTrode(const SpikeEvent& spike) const;
  void StoreComponents(class SquareMatrix& vectors, std::vector<double>& values, int nComponents,
                       std::span<const double> weights, bool whiten);

  std::uint32_t m_nComponents = 0;
  std::uint32_t m_nSamples = 0;
  std::uint32_t m_nElectrode = 0;
  std::vector<float> m_rows;
  std::vector<float> m_eigenvalues;
};
