#include "vorncontrol/displays/Fft.h"
#include "vorncontrol/displays/FftForms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using fft_detail::Form;

// The transform written out step by step as the displays define it; the
// fast forms must give its bits.
void PlainFft(float* data, int n, int sign) {
  for (int i = 2; i < 2 * n - 2; i += 2) {
    int j = 0;
    for (int bitm = 2; bitm < 2 * n; bitm <<= 1) {
      if (i & bitm) ++j;
      j <<= 1;
    }
    if (i < j) {
      std::swap(data[i], data[j]);
      std::swap(data[i + 1], data[j + 1]);
    }
  }
  const int stages = int(std::log(double(n)) * 1.4426950408889634 + 0.5);
  int le = 2;
  for (int stage = 0; stage < stages; ++stage) {
    le *= 2;
    const int le2 = le / 2;
    float ur = 1.0f, ui = 0.0f;
    const float arg = float(std::numbers::pi / (le2 / 2));
    const float wr = std::cos(arg);
    const float wi = float(sign) * std::sin(arg);
    for (int j = 0; j < le2; j += 2) {
      for (int i = j; i < 2 * n; i += le) {
        float* p1 = data + i;
        float* p2 = data + i + le2;
        const float tr = p2[0] * ur - p2[1] * ui;
        const float ti = p2[0] * ui + p2[1] * ur;
        p2[0] = p1[0] - tr;
        p2[1] = p1[1] - ti;
        p1[0] = p1[0] + tr;
        p1[1] = p1[1] + ti;
      }
      const float t = ur * wr - ui * wi;
      ui = ur * wi + ui * wr;
      ur = t;
    }
  }
}

enum class Pattern { kUniform, kSignedZeros, kIntegers };

std::vector<float> Input(int n, Pattern pattern, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(2 * std::size_t(n));
  for (float& v : x) {
    switch (pattern) {
      case Pattern::kUniform: v = uniform(rng); break;
      // Mostly zeros of both signs: the butterflies' sums of zeros show any
      // change in the order or the kind of the operations.
      case Pattern::kSignedZeros: {
        const unsigned r = rng() % 8;
        v = r < 3 ? 0.0f : r < 6 ? -0.0f : uniform(rng);
        break;
      }
      case Pattern::kIntegers: v = float(int(rng() % 2001) - 1000); break;
    }
  }
  return x;
}

std::string FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint32_t x, y;
    std::memcpy(&x, &a[i], 4);
    std::memcpy(&y, &b[i], 4);
    if (x != y) return "float " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
  }
  return {};
}

TEST(FftBits, EveryFormEqualsTheStepByStepTransform) {
  struct FormCase {
    const char* name;
    Form form;
    bool dispatched;  // through InPlaceFFT rather than one form
  };
  const FormCase forms[] = {{"InPlaceFFT", Form::kAvx2, true},
                            {"plain loops", Form::kPlain, false},
                            {"SSE2", Form::kSse2, false},
                            {"AVX2", Form::kAvx2, false}};
  const Pattern patterns[] = {Pattern::kUniform, Pattern::kSignedZeros, Pattern::kIntegers};
  for (const FormCase& f : forms) {
    if (!f.dispatched && !fft_detail::FormAvailable(f.form)) continue;
    // Past the tables' 8192 points every form runs the plain loops.
    for (int n = 1; n <= 16384; n *= 2) {
      for (int sign : {-1, 1}) {
        for (Pattern p : patterns) {
          SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(n) + " sign=" + std::to_string(sign) +
                       " pattern=" + std::to_string(int(p)));
          std::vector<float> expected = Input(n, p, unsigned(n * 7 + sign + 2 + int(p) * 100003));
          std::vector<float> actual = expected;
          PlainFft(expected.data(), n, sign);
          if (f.dispatched) {
            InPlaceFFT(actual.data(), n, sign);
          } else {
            fft_detail::Transform(f.form, actual.data(), n, sign);
          }
          EXPECT_EQ(FirstDifference(actual, expected), "");
        }
      }
    }
  }
}

// The exact DFT of the same single-precision input, in long double, at the
// bins listed (every bin for short transforms).
struct ExactBin {
  int k;
  long double re, im;
};

std::vector<int> CheckedBins(int n) {
  std::vector<int> bins;
  const int step = n <= 512 ? 1 : n / 256;
  for (int k = 0; k < n; k += step) bins.push_back(k);
  for (int k = 1; k < 8 && step > 1; ++k) bins.push_back(n - k);  // the last butterflies' other half
  return bins;
}

std::vector<ExactBin> ExactDft(const std::vector<float>& x, int n, int sign) {
  const std::size_t un = std::size_t(n);
  std::vector<long double> c(un), s(un);
  for (int k = 0; k < n; ++k) {
    const long double a = 2.0L * std::numbers::pi_v<long double> * k / n;
    c[std::size_t(k)] = std::cos(a);
    s[std::size_t(k)] = sign * std::sin(a);
  }
  std::vector<ExactBin> out;
  for (int k : CheckedBins(n)) {
    long double re = 0, im = 0;
    for (int m = 0; m < n; ++m) {
      const std::size_t w = std::size_t((std::int64_t(k) * m) % n);
      const long double xr = x[2 * std::size_t(m)], xi = x[2 * std::size_t(m) + 1];
      re += xr * c[w] - xi * s[w];
      im += xr * s[w] + xi * c[w];
    }
    out.push_back({k, re, im});
  }
  return out;
}

double MaxError(const std::vector<float>& got, const std::vector<ExactBin>& exact) {
  double worst = 0;
  for (const ExactBin& e : exact) {
    const long double dr = got[2 * std::size_t(e.k)] - e.re, di = got[2 * std::size_t(e.k) + 1] - e.im;
    worst = std::max(worst, double(std::sqrt(dr * dr + di * di)));
  }
  return worst;
}

// Single precision with rotations by recurrence: the error grows about as n
// (measured near 1e-7 n to 2048 and 1e-6 n above); a wrong rotation or a
// lost butterfly gives errors of order 1.
TEST(FftAccuracy, ErrorAgainstLongDoubleDftStaysNearSinglePrecision) {
  for (int n = 2; n <= 8192; n *= 2) {
    for (int sign : {-1, 1}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " sign=" + std::to_string(sign));
      const std::vector<float> x = Input(n, Pattern::kUniform, unsigned(n + sign + 11));
      std::vector<float> y = x;
      InPlaceFFT(y.data(), n, sign);
      const double bound = (n <= 2048 ? 1.0e-6 : 3.3e-6) * n;
      EXPECT_LT(MaxError(y, ExactDft(x, n, sign)), bound);
    }
  }
}

TEST(FftExact, ImpulseAndConstantGiveExactBins) {
  for (int n = 1; n <= 8192; n *= 2) {
    for (int sign : {-1, 1}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " sign=" + std::to_string(sign));
      std::vector<float> impulse(2 * std::size_t(n), 0.0f);
      impulse[0] = 1.0f;
      InPlaceFFT(impulse.data(), n, sign);
      std::vector<float> constant(2 * std::size_t(n), 0.0f);
      for (int k = 0; k < n; ++k) constant[2 * std::size_t(k)] = 1.0f;
      InPlaceFFT(constant.data(), n, sign);
      int wrongImpulse = 0, wrongConstant = 0;
      for (int k = 0; k < n; ++k) {
        const std::size_t i = 2 * std::size_t(k);
        if (impulse[i] != 1.0f || impulse[i + 1] != 0.0f) ++wrongImpulse;
        if (constant[i] != (k == 0 ? float(n) : 0.0f) || constant[i + 1] != 0.0f) ++wrongConstant;
      }
      EXPECT_EQ(wrongImpulse, 0);
      EXPECT_EQ(wrongConstant, 0);
    }
  }
}

TEST(FftExact, InverseAfterForwardGivesNTimesTheInput) {
  for (int n = 1; n <= 8192; n *= 2) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const std::vector<float> x = Input(n, Pattern::kUniform, unsigned(3 * n));
    std::vector<float> y = x;
    InPlaceFFT(y.data(), n, -1);
    InPlaceFFT(y.data(), n, 1);
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(double(y[i]) - double(n) * x[i]));
    // Both transforms' errors add up: measured near 1e-5 n to 2048 and
    // 1e-4 n above, against n for a wrong rotation.
    EXPECT_LT(worst, (n <= 2048 ? 4.0e-5 : 3.0e-4) * n);
  }
}

TEST(FftArguments, LengthsAndSignsItCannotTransformLeaveTheBufferAlone) {
  struct Case {
    int n;
    int sign;
  };
  const Case cases[] = {{0, -1}, {-1, -1}, {-8, 1}, {3, -1}, {6, 1}, {12, -1}, {100, -1}, {1000, 1},
                        {8191, -1}, {8193, 1}, {8, 0}, {8, 2}, {8, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " sign=" + std::to_string(c.sign));
    // Exactly 2n floats: a swap past them trips the address sanitizer.
    const std::size_t floats = c.n > 0 ? 2 * std::size_t(c.n) : 2;
    std::vector<float> x(floats);
    for (std::size_t i = 0; i < floats; ++i) x[i] = float(i) - 0.5f;
    const std::vector<float> before = x;
    InPlaceFFT(x.data(), c.n, c.sign);
    EXPECT_EQ(FirstDifference(x, before), "");
  }
}

TEST(FftExact, SmallestLengths) {
  float one[2] = {0.25f, -3.0f};
  InPlaceFFT(one, 1, -1);
  EXPECT_EQ(one[0], 0.25f);
  EXPECT_EQ(one[1], -3.0f);
  // Two points: no swap, one stage, the sum and the difference.
  float two[4] = {1.0f, 2.0f, 3.0f, 5.0f};
  InPlaceFFT(two, 2, -1);
  EXPECT_EQ(two[0], 4.0f);
  EXPECT_EQ(two[1], 7.0f);
  EXPECT_EQ(two[2], -2.0f);
  EXPECT_EQ(two[3], -3.0f);
}

// A tone on bin 37 lands there and nowhere else worth seeing, in both
// directions (the inverse direction puts it on bin n - 37).
TEST(FftAccuracy, ToneLandsOnItsBin) {
  constexpr int n = 512, bin = 37;
  for (int sign : {-1, 1}) {
    std::vector<float> x(2 * n);
    for (int m = 0; m < n; ++m) {
      const double a = 2.0 * std::numbers::pi * bin * m / n;
      x[2 * m] = float(std::cos(a));
      x[2 * m + 1] = float(std::sin(a));
    }
    InPlaceFFT(x.data(), n, sign);
    const int expected = sign < 0 ? bin : n - bin;
    for (int k = 0; k < n; ++k) {
      const double mag = std::hypot(x[2 * k], x[2 * k + 1]);
      if (k == expected) {
        EXPECT_NEAR(mag, n, 1e-3 * n);
      } else {
        EXPECT_LT(mag, 1e-3) << "bin " << k << " sign " << sign;
      }
    }
  }
}

}  // namespace
