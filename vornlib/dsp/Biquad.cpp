/*
 * Filters blocks of samples through cascades of biquad sections, one channel at a time or a tile
 * of kLanes channels at once. Both paths share the same lane-interleaved taps and delay lines, so
 * a channel may switch between FilterChannel and FilterTile from block to block without breaking
 * its stream. Sections a channel does not use hold identity taps, which lets a tile run as many
 * sections as its longest cascade needs while shorter ones pass finite samples on unchanged.
 * Filtering writes the delay lines back, so the blocks of a channel must come in time order.
 */
#include "vornlib/dsp/Biquad.h"

#include "vornlib/dsp/BiquadKernel.h"
#include "vornlib/dsp/TileKernels.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace dsp {

namespace {

constexpr int kTapsPerSection = 5;
constexpr int kStatePerSection = 2;

template <class T>
void StoreLane(T* block, int lane, int index, T value) {
  // Index 3 of lane 2 lands at 3 * 8 + 2 = 26; the eight lanes of one index are adjacent and load
  // as one vector.
  block[std::size_t(index) * kLanes + std::size_t(lane)] = value;
}

template <class T>
T LoadLane(const T* block, int lane, int index) {
  return block[std::size_t(index) * kLanes + std::size_t(lane)];
}

}  // namespace

template <class T>
void FilterBiquadCascade(T* x, int n, const BiquadTaps<T>* taps, T* state, int sections) {
  for (int k = 0; k < sections; ++k) {
    const T t[kTapsPerSection] = {taps[k].b0, taps[k].b1, taps[k].b2, taps[k].a1, taps[k].a2};
    // Sections run in place, so the output of section k is the input of section k + 1.
    RunBiquadSection(x, n, t, state + kStatePerSection * k);
  }
}

template <class T>
BiquadCascadeSet<T>::BiquadCascadeSet(int channels, int maxSections)
    : m_channels(channels),
      m_maxSections(maxSections),
      m_taps(std::size_t(TileCount(channels)) * std::size_t(maxSections) * kTapsPerSection * kLanes),
      m_state(std::size_t(TileCount(channels)) * std::size_t(maxSections) * kStatePerSection * kLanes),
      m_sections(new int[std::size_t(TileCount(channels)) * kLanes]()),
      m_tileSections(new int[std::size_t(TileCount(channels))]()) {
  // The buffers start zeroed, and all-zero taps would silence a lane instead of passing it
  // through. Counting by whole tiles covers the padding lanes too: 10 channels make 2 tiles, so 16
  // lanes are set.
  for (int c = 0; c < TileCount(channels) * kLanes; ++c) {
    for (int k = 0; k < maxSections; ++k) {
      T* taps = &m_taps[TapIndex(c / kLanes, k)];
      const T identity[kTapsPerSection] = {T(1), T(0), T(0), T(0), T(0)};
      for (int i = 0; i < kTapsPerSection; ++i) StoreLane(taps, c % kLanes, i, identity[i]);
    }
  }
}

template <class T>
std::size_t BiquadCascadeSet<T>::TapIndex(int tile, int section) const {
  // With m_maxSections 4, section 2 of tile 1 starts at (1 * 4 + 2) * 5 * 8 = 240.
  return (std::size_t(tile) * std::size_t(m_maxSections) + std::size_t(section)) * kTapsPerSection * kLanes;
}

template <class T>
std::size_t BiquadCascadeSet<T>::StateIndex(int tile, int section) const {
  return (std::size_t(tile) * std::size_t(m_maxSections) + std::size_t(section)) * kStatePerSection * kLanes;
}

template <class T>
void BiquadCascadeSet<T>::SetChannel(int channel, std::span<const BiquadTaps<T>> sections) {
  assert(channel >= 0 && channel < m_channels && "channel outside the set");
  assert(int(sections.size()) <= m_maxSections && "more sections than the set holds");
  const int tile = channel / kLanes, lane = channel % kLanes;
  // Runs to m_maxSections, not to the new count, so that taps of a longer earlier cascade are
  // overwritten. The state is cleared with them, because an identity section still adds whatever
  // its delay line holds.
  for (int k = 0; k < m_maxSections; ++k) {
    BiquadTaps<T> s{T(1), T(0), T(0), T(0), T(0)};
    if (std::size_t(k) < sections.size()) s = sections[std::size_t(k)];
    T* taps = &m_taps[TapIndex(tile, k)];
    StoreLane(taps, lane, 0, s.b0);
    StoreLane(taps, lane, 1, s.b1);
    StoreLane(taps, lane, 2, s.b2);
    StoreLane(taps, lane, 3, s.a1);
    StoreLane(taps, lane, 4, s.a2);
    T* state = &m_state[StateIndex(tile, k)];
    StoreLane(state, lane, 0, T(0));
    StoreLane(state, lane, 1, T(0));
  }
  m_sections[std::size_t(channel)] = int(sections.size());
  // Has to follow the write of m_sections, which it reads; a shorter cascade can lower the tile's
  // maximum.
  UpdateTileSections(tile);
}

template <class T>
void BiquadCascadeSet<T>::ClearChannel(int channel) {
  // An empty span turns every section into identity and sets the count to zero.
  SetChannel(channel, {});
}

template <class T>
bool BiquadCascadeSet<T>::HasChannel(int channel) const {
  return m_sections[std::size_t(channel)] > 0;
}

template <class T>
void BiquadCascadeSet<T>::UpdateTileSections(int tile) {
  const int* s = &m_sections[std::size_t(tile) * kLanes];
  // Padding lanes keep the count zero from construction, so scanning the whole tile is in bounds
  // and does not raise the maximum.
  m_tileSections[std::size_t(tile)] = *std::max_element(s, s + kLanes);
}

template <class T>
void BiquadCascadeSet<T>::FilterChannel(int channel, T* x, int n) {
  assert(channel >= 0 && channel < m_channels && "channel outside the set");
  const int tile = channel / kLanes, lane = channel % kLanes;
  const int sections = m_sections[std::size_t(channel)];
  // Stops at the channel's own count, since the sections after it are identity. Taps and state are
  // gathered from their lane into small arrays because the kernel expects them contiguous.
  for (int k = 0; k < sections; ++k) {
    const T* taps = &m_taps[TapIndex(tile, k)];
    T t[kTapsPerSection];
    for (int i = 0; i < kTapsPerSection; ++i) t[i] = LoadLane(taps, lane, i);
    T* state = &m_state[StateIndex(tile, k)];
    T s[kStatePerSection] = {LoadLane(state, lane, 0), LoadLane(state, lane, 1)};
    RunBiquadSection(x, n, t, s);
    // Only this lane is written back; the other channels of the tile keep their delay lines.
    StoreLane(state, lane, 0, s[0]);
    StoreLane(state, lane, 1, s[1]);
  }
}

template <class T>
void BiquadCascadeSet<T>::FilterTile(int tile, T* x, int n) {
  using V = LaneVector<T>;
  const int sections = m_tileSections[std::size_t(tile)];
  // No channel of the tile has a cascade, so the samples are already the result.
  if (sections == 0) return;
  assert(reinterpret_cast<std::uintptr_t>(x) % sizeof(V) == 0 && "tile rows must be whole vectors apart from an aligned start");
  // Taps and state of a tile lie section after section, lanes innermost: as
  // vectors they are [section][coefficient] and [section][s1 s2].
  const V* taps = reinterpret_cast<const V*>(&m_taps[TapIndex(tile, 0)]);
  V* state = reinterpret_cast<V*>(&m_state[StateIndex(tile, 0)]);
  RunTileSections(reinterpret_cast<V*>(x), n, taps, state, sections);
}

template <class T>
void BiquadCascadeSet<T>::FilterTile(int tile, T* x, int n, BiquadCascadeSet& then) {
  using V = LaneVector<T>;
  const int first = m_tileSections[std::size_t(tile)], second = then.m_tileSections[std::size_t(tile)];
  // With one side empty there is nothing to join, and the plain overload returns at once for the
  // empty set.
  if (first == 0 || second == 0) {
    FilterTile(tile, x, n);
    then.FilterTile(tile, x, n);
    return;
  }
  assert(first + second <= kMaxJoinedSections && "joined cascade too long");
  // One cascade of both, so that their sections overlap in the pipeline.
  alignas(kTileAlignment) V taps[kMaxJoinedSections * kTapsPerSection];
  alignas(kTileAlignment) V state[kMaxJoinedSections * kStatePerSection];
  V* ownState = reinterpret_cast<V*>(&m_state[StateIndex(tile, 0)]);
  V* thenState = reinterpret_cast<V*>(&then.m_state[then.StateIndex(tile, 0)]);
  // The sections in use are the first ones of the tile and lie back to back, so one copy takes
  // them all. With 5 and 7 sections the second set's taps start at vector 25.
  std::memcpy(taps, &m_taps[TapIndex(tile, 0)], sizeof(V) * kTapsPerSection * std::size_t(first));
  std::memcpy(taps + kTapsPerSection * first, &then.m_taps[then.TapIndex(tile, 0)],
              sizeof(V) * kTapsPerSection * std::size_t(second));
  std::memcpy(state, ownState, sizeof(V) * kStatePerSection * std::size_t(first));
  std::memcpy(state + kStatePerSection * first, thenState, sizeof(V) * kStatePerSection * std::size_t(second));
  assert(reinterpret_cast<std::uintptr_t>(x) % sizeof(V) == 0 && "tile rows must be whole vectors apart from an aligned start");
  RunTileSections(reinterpret_cast<V*>(x), n, taps, state, first + second);
  // The run advanced only the joined copy of the state; without these copies the next block would
  // resume from old delay lines.
  std::memcpy(ownState, state, sizeof(V) * kStatePerSection * std::size_t(first));
  std::memcpy(thenState, state + kStatePerSection * first, sizeof(V) * kStatePerSection * std::size_t(second));
}

template void FilterBiquadCascade<float>(float*, int, const BiquadTaps<float>*, float*, int);
template void FilterBiquadCascade<double>(double*, int, const BiquadTaps<double>*, double*, int);
template class BiquadCascadeSet<float>;
template class BiquadCascadeSet<double>;

}  // namespace dsp
