/*
 * Computes the FFT in place, choosing a form by processor and length. InPlaceFFT checks its
 * arguments and Transform sends middling lengths to a vector kernel, the rest to bit reversal and
 * plain butterfly stages. The tables come from the same Twiddle recurrence that the plain stages
 * run, so both use identical factors.
 */
#include "vorncontrol/displays/Fft.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "vorncontrol/displays/FftForms.h"

namespace fft_detail::sse2 {
#define FFT_KERNEL_LANES 4
#include "vorncontrol/displays/FftKernel.inl"
#undef FFT_KERNEL_LANES
}  // namespace fft_detail::sse2

namespace fft_detail {
namespace {

// Gives 3 for 8, 0 for 1, and -1 for 12 or anything below 1.
int Log2IfPowerOfTwo(int n) {
  if (n < 1 || (n & (n - 1)) != 0) return -1;
  int l = 0;
  while ((1 << l) < n) ++l;
  return l;
}

// The twiddles of the stage whose butterflies span h points: 1 + 0i, then
// each the last times the stage's rotation, in single precision.
struct Twiddle {
  Twiddle(int h, int sign) {
    const float arg = float(std::numbers::pi / double(h));
    wr = std::cos(arg);
    wi = float(sign) * std::sin(arg);
  }
  void Advance() {
    // The new real part waits in t because the next line still needs the old one. Computing each
    // factor directly by cosine and sine would change the result's bits.
    const float t = ur * wr - ui * wi;
    ui = ur * wi + ui * wr;
    ur = t;
  }
  float ur = 1.0f, ui = 0.0f, wr, wi;
};

// For n = 8, j runs 4, 2, 6, 1, 5, 3 as i runs 1 to 6. Only (1, 4) and (3, 6) swap; the first and
// last points stay put.
void BitReverse(float* d, int n) {
  // j walks the bit-reversed counter of i; each pair swaps once.
  for (int i = 1, j = 0; i < n - 1; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(d[2 * i], d[2 * j]);
      std::swap(d[2 * i + 1], d[2 * j + 1]);
    }
  }
}

// Expects bit-reversed input. Stage h joins points h apart: for n = 8, h = 2 and k = 1 the pairs
// are (1, 3) and (5, 7).
void PlainStages(float* d, int n, int sign) {
  for (int h = 1; h < n; h *= 2) {
    Twiddle w(h, sign);
    for (int k = 0; k < h; ++k, w.Advance()) {
      const float ur = w.ur, ui = w.ui;
      for (int b = k; b < n; b += 2 * h) {
        float* p1 = d + 2 * b;
        float* p2 = p1 + 2 * h;
        const float tr = p2[0] * ur - p2[1] * ui;
        const float ti = p2[0] * ui + p2[1] * ur;
        // The lower point is written first, while p1 still holds its old value.
        p2[0] = p1[0] - tr;
        p2[1] = p1[1] - ti;
        p1[0] = p1[0] + tr;
        p1[1] = p1[1] + ti;
      }
    }
  }
}

void BuildTables(Tables& t) {
  for (int s = 0; s < 2; ++s) {
    for (int h = 1; h < kMaxTabulated; h *= 2) {
      Twiddle w(h, s == 0 ? -1 : 1);
      for (int k = 0; k < h; ++k, w.Advance()) {
        // Stages pack without gaps: h = 4 fills entries 4 to 7, and entry 0 stays unused.
        t.wr[s][h + k] = w.ur;
        t.wi[s][h + k] = w.ui;
      }
    }
  }
  for (int b = 0; b <= kMaxTabulatedLog2 - 3; ++b) {
    for (int m = 0; m < (1 << b); ++m) {
      int r = 0;
      for (int k = 0; k < b; ++k) r |= ((m >> k) & 1) << (b - 1 - k);
      t.reversed[(1 << b) + m] = std::uint16_t(r);
    }
  }
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2") != 0;

// The vector forms' split arrays: grown once per thread, never per call.
struct Scratch {
  std::vector<float> re, im;
};

void VectorTransform(Form form, float* data, int log2n, int sign) {
  thread_local Scratch scratch;
  const std::size_t n = std::size_t(1) << log2n;
  // Both arrays grow together, so checking one is enough.
  if (scratch.re.size() < n) {
    scratch.re.resize(n);
    scratch.im.resize(n);
  }
  if (form == Form::kAvx2 && kHasAvx2) {
    avx2::Transform(data, log2n, sign, GetTables(), scratch.re.data(), scratch.im.data());
  } else {
    sse2::Transform(data, log2n, sign, GetTables(), scratch.re.data(), scratch.im.data());
  }
}

}  // namespace

const Tables& GetTables() {
  static Tables tables;
  // A function-local static is initialised once, and other threads wait for it, so no caller sees
  // half-built tables.
  static const bool built = (BuildTables(tables), true);
  (void)built;
  return tables;
}

bool FormAvailable(Form form) { return form != Form::kAvx2 || kHasAvx2; }

void Transform(Form form, float* data, int n, int sign) {
  const int log2n = Log2IfPowerOfTwo(n);
  // Lengths 64 to 8192 qualify for the vector forms; others fall through even when a vector form
  // was asked for.
  if (form != Form::kPlain && log2n >= kMinVectorLog2 && log2n <= kMaxTabulatedLog2) {
    VectorTransform(form, data, log2n, sign);
    return;
  }
  BitReverse(data, n);
  PlainStages(data, n, sign);
}

}  // namespace fft_detail

void InPlaceFFT(float* data, int n, int sign) {
  using namespace fft_detail;
  if (n < 1 || (n & (n - 1)) != 0 || (sign != -1 && sign != 1)) return;
  Transform(kHasAvx2 ? Form::kAvx2 : Form::kSse2, data, n, sign);
}
