#pragma once
// Cascaded second-order (biquad) IIR sections in transposed direct form II,
// with the delay line kept across calls so that consecutive blocks filter as
// one stream. Float and double precision.

#include "vornlib/dsp/Lanes.h"

#include <memory>
#include <span>

namespace dsp {

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
template <class T>
struct BiquadTaps {
  T b0, b1, b2, a1, a2;
};

// A section given as gain times numerator over a monic denominator: the gain
// goes into the numerator taps.
template <class T>
BiquadTaps<T> MakeBiquadTaps(double gain, double b0, double b1, double b2, double a1, double a2) {
  return {T(gain * b0), T(gain * b1), T(gain * b2), T(a1), T(a2)};
}

// One channel, in place; state holds two values per section.
template <class T>
void FilterBiquadCascade(T* x, int n, const BiquadTaps<T>* taps, T* state, int sections);

// The cascades of many channels, each with taps and a section count of its
// own, stored by tiles of kLanes channels. A channel without a cascade (never
// set, or cleared) passes its samples through unchanged. Not thread-safe: the
// owner guards it.
template <class T>
class BiquadCascadeSet {
 public:
  BiquadCascadeSet(int channels, int maxSections);

  int Channels() const { return m_channels; }
  int MaxSections() const { return m_maxSections; }

  // New taps with a zeroed delay line; at most MaxSections sections.
  void SetChannel(int channel, std::span<const BiquadTaps<T>> sections);
  // Back to pass-through.
  void ClearChannel(int channel);
  bool HasChannel(int channel) const;
  // Whether any channel of the tile has a cascade.
  bool TileActive(int tile) const { return m_tileSections[std::size_t(tile)] > 0; }

  // In place on one channel's contiguous samples.
  void FilterChannel(int channel, T* x, int n);
  // In place on a tile's channel-interleaved samples (see Lanes.h), x aligned
  // to kTileAlignment. Lanes past the last channel pass through.
  void FilterTile(int tile, T* x, int n);
  // This set's cascade and then `then`'s, in one pass; together at most
  // kMaxJoinedSections sections.
  void FilterTile(int tile, T* x, int n, BiquadCascadeSet& then);
  static constexpr int kMaxJoinedSections = 12;

 private:
  std::size_t TapIndex(int tile, int section) const;
  std::size_t StateIndex(int tile, int section) const;
  void UpdateTileSections(int tile);

  int m_channels;
  int m_maxSections;
  // [tile][section][b0 b1 b2 a1 a2][lane] and [tile][section][s1 s2][lane].
  AlignedBuffer<T> m_taps;
  AlignedBuffer<T> m_state;
  std::unique_ptr<int[]> m_sections;      // per channel
  std::unique_ptr<int[]> m_tileSections;  // per tile: the most of its channels
};

extern template class BiquadCascadeSet<float>;
extern template class BiquadCascadeSet<double>;

}  // namespace dsp
