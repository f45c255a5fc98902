#pragma once
// Channel tiles: the filters run kLanes channels side by side, one vector
// lane each, because an IIR filter is recursive in time and only the channel
// axis leaves room for vector instructions.

#include <cstddef>
#include <memory>
#include <new>

namespace dsp {

constexpr int kLanes = 8;

// Samples of a tile are channel-interleaved: sample t of lane l sits at
// t * kLanes + l.
constexpr std::size_t TileIndex(int t, int lane) { return std::size_t(t) * kLanes + std::size_t(lane); }

constexpr int TileCount(int channels) { return (channels + kLanes - 1) / kLanes; }

// Tile buffers start on a cache line, so that every sample row of a tile is
// one aligned vector.
constexpr std::size_t kTileAlignment = 64;

struct AlignedDelete {
  void operator()(void* p) const { ::operator delete[](p, std::align_val_t(kTileAlignment)); }
};

template <class T>
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(std::size_t n)
      : m_data(static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t(kTileAlignment)))), m_size(n) {
    for (std::size_t i = 0; i < n; ++i) m_data.get()[i] = T(0);
  }
  T* data() const { return m_data.get(); }
  std::size_t size() const { return m_size; }
  T& operator[](std::size_t i) const { return m_data.get()[i]; }

 private:
  std::unique_ptr<T[], AlignedDelete> m_data;
  std::size_t m_size = 0;
};

}  // namespace dsp
