#pragma once
// The FFT's machine forms behind InPlaceFFT, for its tests and benchmark:
// each must give InPlaceFFT's bits exactly.

#include <cstdint>

namespace fft_detail {

// Largest transform the tables serve; longer ones take the plain loops.
constexpr int kMaxTabulatedLog2 = 13;
constexpr int kMaxTabulated = 1 << kMaxTabulatedLog2;
// Shortest transform the vector forms take (eight-point groups, one a lane).
constexpr int kMinVectorLog2 = 6;

struct Tables {
  // Stage h's rotations at [h, 2h) as the recurrence produces them, for
  // sign -1 ([0]) and +1 ([1]).
  float wr[2][kMaxTabulated];
  float wi[2][kMaxTabulated];
  // The b-bit reversal of m at [2^b + m], b up to kMaxTabulatedLog2 - 3.
  std::uint16_t reversed[kMaxTabulated >> 2];
};

const Tables& GetTables();

enum class Form { kPlain, kSse2, kAvx2 };
bool FormAvailable(Form form);
// InPlaceFFT through one form (n and sign already checked by the caller).
void Transform(Form form, float* data, int n, int sign);

// The vector kernel as each machine form builds it.
namespace sse2 {
void Transform(float* data, int log2n, int sign, const Tables& t, float* re, float* im);
}
namespace avx2 {
void Transform(float* data, int log2n, int sign, const Tables& t, float* re, float* im);
}

}  // namespace fft_detail
