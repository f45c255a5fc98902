/*
 * Transposes between channel rows and the interleaved samples of a tile, converting precision
 * where the types differ. Float to float has its own specializations, which move full tiles in 4 x
 * 4 blocks and leave the remaining samples, or a partly filled tile, to an element-wise loop. The
 * other type pairs use the plain loops throughout.
 */
#include "vornlib/dsp/Interleave.h"

#include "vornlib/dsp/Lanes.h"

#include <cstring>

namespace dsp {

namespace {

typedef float Floats4 __attribute__((vector_size(16)));
typedef int Index4 __attribute__((vector_size(16)));

// Copying through memcpy allows any float address; rows read from an arbitrary t0 need not start
// on a vector boundary.
Floats4 Load4(const float* p) {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store4(float* p, Floats4 v) { std::memcpy(p, &v, sizeof v); }

// Rows a, b, c, d of four samples become four samples of lanes a, b, c, d.
void Transpose4(Floats4& a, Floats4& b, Floats4& c, Floats4& d) {
  // Indices 0 to 3 pick from the first operand and 4 to 7 from the second, so t0 is a0 b0 a1 b1
  // and t1 is a2 b2 a3 b3.
  const Floats4 t0 = __builtin_shuffle(a, b, Index4{0, 4, 1, 5});
  const Floats4 t1 = __builtin_shuffle(a, b, Index4{2, 6, 3, 7});
  const Floats4 t2 = __builtin_shuffle(c, d, Index4{0, 4, 1, 5});
  const Floats4 t3 = __builtin_shuffle(c, d, Index4{2, 6, 3, 7});
  // Joins the low halves of t0 and t2 into a0 b0 c0 d0, the first sample of all four rows.
  a = __builtin_shuffle(t0, t2, Index4{0, 1, 4, 5});
  b = __builtin_shuffle(t0, t2, Index4{2, 3, 6, 7});
  c = __builtin_shuffle(t1, t3, Index4{0, 1, 4, 5});
  d = __builtin_shuffle(t1, t3, Index4{2, 3, 6, 7});
}

// Four samples of four rows (or lanes) from, transposed into to.
void TransposeBlock(const float* from, std::size_t fromStride, float* to, std::size_t toStride) {
  // The same routine serves both directions, as a transpose undoes itself; the caller only swaps
  // the strides.
  Floats4 a = Load4(from), b = Load4(from + fromStride), c = Load4(from + 2 * fromStride),
          d = Load4(from + 3 * fromStride);
  Transpose4(a, b, c, d);
  Store4(to, a);
  Store4(to + toStride, b);
  Store4(to + 2 * toStride, c);
  Store4(to + 3 * toStride, d);
}

}  // namespace

// Whole tiles of floats go through 4 x 4 transposes: the element-wise loop
// costs as much as the filtering itself.
template <>
void InterleaveTile<float, float>(const float* rows, std::size_t rowStride, int channels, int t0, int n,
                                  float* tile) {
  int t = 0;
  // The block path reads all kLanes rows, so a tile with fewer channels must not take it.
  if (channels == kLanes) {
    // With n 10 the blocks cover samples 0 to 7 and t ends at 8, where the loop below takes over.
    for (; t + 4 <= n; t += 4)
      for (int g = 0; g < kLanes; g += 4)
        TransposeBlock(rows + std::size_t(g) * rowStride + std::size_t(t0 + t), rowStride, tile + TileIndex(t, g),
                       kLanes);
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    const float* row = rows + std::size_t(lane) * rowStride + std::size_t(t0);
    // Starts at t, which is still 0 for a partly filled tile, so that tile is copied and
    // zero-padded here entirely.
    for (int u = t; u < n; ++u) tile[TileIndex(u, lane)] = lane < channels ? row[u] : 0.0f;
  }
}

template <>
void DeinterleaveTile<float, float>(const float* tile, int n, int channels, float* rows, std::size_t rowStride,
                                    int t0) {
  int t = 0;
  if (channels == kLanes) {
    for (; t + 4 <= n; t += 4)
      for (int g = 0; g < kLanes; g += 4)
        TransposeBlock(tile + TileIndex(t, g), kLanes, rows + std::size_t(g) * rowStride + std::size_t(t0 + t),
                       rowStride);
  }
  // Lanes past channels have no row to go to, so their contents are dropped.
  for (int lane = 0; lane < channels && lane < kLanes; ++lane) {
    float* row = rows + std::size_t(lane) * rowStride + std::size_t(t0);
    for (int u = t; u < n; ++u) row[u] = tile[TileIndex(u, lane)];
  }
}

template <class From, class To>
void InterleaveTile(const From* rows, std::size_t rowStride, int channels, int t0, int n, To* tile) {
  for (int lane = 0; lane < kLanes; ++lane) {
    if (lane >= channels) {
      // Writes the padding lanes as well, so that a tile buffer used again carries no samples from
      // earlier contents into the filters.
      for (int t = 0; t < n; ++t) tile[TileIndex(t, lane)] = To(0);
      continue;
    }
    const From* row = rows + std::size_t(lane) * rowStride + std::size_t(t0);
    for (int t = 0; t < n; ++t) tile[TileIndex(t, lane)] = To(row[t]);
  }
}

template <class From, class To>
void DeinterleaveTile(const From* tile, int n, int channels, To* rows, std::size_t rowStride, int t0) {
  for (int lane = 0; lane < channels && lane < kLanes; ++lane) {
    To* row = rows + std::size_t(lane) * rowStride + std::size_t(t0);
    for (int t = 0; t < n; ++t) row[t] = To(tile[TileIndex(t, lane)]);
  }
}

template <class From, class To>
void ConvertSamples(const From* in, std::size_t n, To* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = To(in[i]);
}

// The template bodies are visible only here, so each pair used elsewhere needs an instantiation;
// float to float is covered by the specializations.
template void InterleaveTile<float, double>(const float*, std::size_t, int, int, int, double*);
template void DeinterleaveTile<double, float>(const double*, int, int, float*, std::size_t, int);
template void ConvertSamples<float, double>(const float*, std::size_t, double*);
template void ConvertSamples<double, float>(const double*, std::size_t, float*);

}  // namespace dsp
