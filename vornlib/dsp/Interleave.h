#pragma once
// Between channel-major rows (all samples of one channel, then the next) and
// the channel-interleaved samples of a tile, with a conversion of precision
// where the two sides differ.

#include <cstddef>

namespace dsp {

// Samples t0 .. t0+n-1 of rows 0 .. channels-1 (channels <= kLanes) into a
// tile; lanes past channels are zeroed.
template <class From, class To>
void InterleaveTile(const From* rows, std::size_t rowStride, int channels, int t0, int n, To* tile);

// n interleaved samples of a tile back into rows 0 .. channels-1 from t0 on.
template <class From, class To>
void DeinterleaveTile(const From* tile, int n, int channels, To* rows, std::size_t rowStride, int t0);

// Element-wise precision change of n values.
template <class From, class To>
void ConvertSamples(const From* in, std::size_t n, To* out);

}  // namespace dsp
