#include "vornlib/dsp/Interleave.h"

#include "vornlib/dsp/Lanes.h"

namespace dsp {

template <class From, class To>
void InterleaveTile(const From* rows, std::size_t rowStride, int channels, int t0, int n, To* tile) {
  for (int lane = 0; lane < kLanes; ++lane) {
    if (lane >= channels) {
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

template void InterleaveTile<float, float>(const float*, std::size_t, int, int, int, float*);
template void DeinterleaveTile<float, float>(const float*, int, int, float*, std::size_t, int);
template void InterleaveTile<float, double>(const float*, std::size_t, int, int, int, double*);
template void DeinterleaveTile<double, float>(const double*, int, int, float*, std::size_t, int);
template void ConvertSamples<float, double>(const float*, std::size_t, double*);
template void ConvertSamples<double, float>(const double*, std::size_t, float*);

}  // namespace dsp
