#include "vorncontrol/displays/Fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace {

bool IsPowerOfTwo(int n) { return n >= 1 && (n & (n - 1)) == 0; }

// The rotation of the stage whose butterflies span h points.
void StageRotation(int h, int sign, float& wr, float& wi) {
  const float arg = float(std::numbers::pi / double(h));
  wr = std::cos(arg);
  wi = float(sign) * std::sin(arg);
}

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

void Butterflies(float* d, int n, int sign) {
  for (int h = 1; h < n; h *= 2) {
    float wr, wi;
    StageRotation(h, sign, wr, wi);
    float ur = 1.0f, ui = 0.0f;
    for (int k = 0; k < h; ++k) {
      for (int b = k; b < n; b += 2 * h) {
        float* p1 = d + 2 * b;
        float* p2 = p1 + 2 * h;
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

}  // namespace

void InPlaceFFT(float* data, int n, int sign) {
  if (!IsPowerOfTwo(n) || (sign != -1 && sign != 1)) return;
  BitReverse(data, n);
  Butterflies(data, n, sign);
}
