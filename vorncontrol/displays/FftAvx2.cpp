// The FFT's vector kernel built for AVX2, without FMA: a fused multiply-add
// would round differently from the other forms.
#include "vorncontrol/displays/FftForms.h"

#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace fft_detail::avx2 {
#define FFT_KERNEL_LANES 8
#include "vorncontrol/displays/FftKernel.inl"
#undef FFT_KERNEL_LANES
}  // namespace fft_detail::avx2

#pragma GCC pop_options
