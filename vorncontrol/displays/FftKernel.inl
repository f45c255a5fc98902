// The vector kernel of the FFT, included by Fft.cpp (SSE2) and FftAvx2.cpp
// (AVX2) inside their own namespaces. The data go through split real and
// imaginary arrays: the first pass gathers them bit-reversed and runs the
// stages of 1, 2 and 4 points, later passes run two stages each, the last
// one writes back interleaved. Every butterfly computes what the plain loops
// compute, in the same order; only the order of independent butterflies
// changes, so the bits are the same.

// FFT_KERNEL_LANES (4 or 8) is set by the including file. The short loops
// over a group's rows are unrolled so that the rows stay in registers.
constexpr int kLanes = FFT_KERNEL_LANES;
typedef float V __attribute__((vector_size(4 * kLanes)));
typedef int VI __attribute__((vector_size(4 * kLanes)));

inline V Load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(float* p, V v) { std::memcpy(p, &v, sizeof v); }
inline V Splat(float x) {
  V v;
  for (int l = 0; l < kLanes; ++l) v[l] = x;  // no arithmetic: a zero keeps its sign
  return v;
}

inline void Butterfly(V& ar, V& ai, V& br, V& bi, V wr, V wi) {
  const V tr = br * wr - bi * wi;
  const V ti = br * wi + bi * wr;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}

// The real or the imaginary parts of kLanes interleaved points.
inline V Evens(V a, V b) {
#if FFT_KERNEL_LANES == 8
  return __builtin_shuffle(a, b, VI{0, 2, 4, 6, 8, 10, 12, 14});
#else
  return __builtin_shuffle(a, b, VI{0, 2, 4, 6});
#endif
}
inline V Odds(V a, V b) {
#if FFT_KERNEL_LANES == 8
  return __builtin_shuffle(a, b, VI{1, 3, 5, 7, 9, 11, 13, 15});
#else
  return __builtin_shuffle(a, b, VI{1, 3, 5, 7});
#endif
}

inline void StoreInterleaved(float* out, V r, V i) {
#if FFT_KERNEL_LANES == 8
    Store(out, __builtin_shuffle(r, i, VI{0, 8, 1, 9, 2, 10, 3, 11}));
    Store(out + 8, __builtin_shuffle(r, i, VI{4, 12, 5, 13, 6, 14, 7, 15}));
#else
    Store(out, __builtin_shuffle(r, i, VI{0, 4, 1, 5}));
    Store(out + 4, __builtin_shuffle(r, i, VI{2, 6, 3, 7}));
#endif
}

// Rows q of r become columns: afterwards r[l] holds lane l of every row.
inline void Transpose(V* r) {
#if FFT_KERNEL_LANES == 8
    V t[8], s[8];
    #pragma GCC unroll 8
    for (int q = 0; q < 8; q += 2) {
      t[q] = __builtin_shuffle(r[q], r[q + 1], VI{0, 8, 1, 9, 4, 12, 5, 13});
      t[q + 1] = __builtin_shuffle(r[q], r[q + 1], VI{2, 10, 3, 11, 6, 14, 7, 15});
    }
    #pragma GCC unroll 8
    for (int q = 0; q < 8; q += 4) {
      s[q] = __builtin_shuffle(t[q], t[q + 2], VI{0, 1, 8, 9, 4, 5, 12, 13});
      s[q + 1] = __builtin_shuffle(t[q], t[q + 2], VI{2, 3, 10, 11, 6, 7, 14, 15});
      s[q + 2] = __builtin_shuffle(t[q + 1], t[q + 3], VI{0, 1, 8, 9, 4, 5, 12, 13});
      s[q + 3] = __builtin_shuffle(t[q + 1], t[q + 3], VI{2, 3, 10, 11, 6, 7, 14, 15});
    }
    #pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
      r[q] = __builtin_shuffle(s[q], s[q + 4], VI{0, 1, 2, 3, 8, 9, 10, 11});
      r[q + 4] = __builtin_shuffle(s[q], s[q + 4], VI{4, 5, 6, 7, 12, 13, 14, 15});
    }
#else
    const V t0 = __builtin_shuffle(r[0], r[1], VI{0, 4, 1, 5}), t1 = __builtin_shuffle(r[0], r[1], VI{2, 6, 3, 7});
    const V t2 = __builtin_shuffle(r[2], r[3], VI{0, 4, 1, 5}), t3 = __builtin_shuffle(r[2], r[3], VI{2, 6, 3, 7});
    r[0] = __builtin_shuffle(t0, t2, VI{0, 1, 4, 5});
    r[1] = __builtin_shuffle(t0, t2, VI{2, 3, 6, 7});
    r[2] = __builtin_shuffle(t1, t3, VI{0, 1, 4, 5});
    r[3] = __builtin_shuffle(t1, t3, VI{2, 3, 6, 7});
#endif
}

// The eight points of group m, one vector row each, into the split arrays.
inline void StoreGroups(V* r, const std::uint16_t* order, float* out) {
#if FFT_KERNEL_LANES == 8
    Transpose(r);
    #pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) Store(out + 8 * order[l], r[l]);
#else
    Transpose(r);
    Transpose(r + 4);
    #pragma GCC unroll 8
    for (int l = 0; l < 4; ++l) {
      Store(out + 8 * order[l], r[l]);
      Store(out + 8 * order[l] + 4, r[l + 4]);
    }
#endif
}

// Point 8m + q of the reversed order is point rev3(q) n/8 + rev(m) of the
// input: taking the groups m in reversed order makes each octant's reads
// contiguous, one group to a vector lane.
inline void FirstPass(const float* x, int log2n, const float* wr, const float* wi,
                      const std::uint16_t* reversed, float* re, float* im) {
  constexpr int kOctant[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int e = 1 << (log2n - 3);
  const std::uint16_t* order = reversed + e;
  const V w1r = Splat(wr[1]), w1i = Splat(wi[1]);
  const V w2r[2] = {Splat(wr[2]), Splat(wr[3])}, w2i[2] = {Splat(wi[2]), Splat(wi[3])};
  V w4r[4], w4i[4];
  #pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    w4r[k] = Splat(wr[4 + k]);
    w4i[k] = Splat(wi[4 + k]);
  }
  for (int g = 0; g < e; g += kLanes) {
    V r[8], i[8];
    #pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
      const float* src = x + 2 * (kOctant[q] * e + g);
      const V a = Load(src), b = Load(src + kLanes);
      r[q] = Evens(a, b);
      i[q] = Odds(a, b);
    }
    #pragma GCC unroll 8
    for (int q = 0; q < 8; q += 2) Butterfly(r[q], i[q], r[q + 1], i[q + 1], w1r, w1i);
    constexpr int kSecond[4] = {0, 1, 4, 5};
    #pragma GCC unroll 8
    for (int q : kSecond) Butterfly(r[q], i[q], r[q + 2], i[q + 2], w2r[q & 1], w2i[q & 1]);
    #pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) Butterfly(r[q], i[q], r[q + 4], i[q + 4], w4r[q], w4i[q]);
    StoreGroups(r, order + g, re);
    StoreGroups(i, order + g, im);
  }
}

// The stage of h points alone (h >= 8).
inline void SinglePass(float* re, float* im, int n, int h, const float* wr, const float* wi) {
  for (int s = 0; s < n; s += 2 * h) {
    for (int k = 0; k < h; k += kLanes) {
      const int a = s + k, b = a + h;
      V ra = Load(re + a), ia = Load(im + a), rb = Load(re + b), ib = Load(im + b);
      Butterfly(ra, ia, rb, ib, Load(wr + h + k), Load(wi + h + k));
      Store(re + a, ra);
      Store(im + a, ia);
      Store(re + b, rb);
      Store(im + b, ib);
    }
  }
}

// The stages of h and 2h points over blocks of 4h; the last pass writes the
// result interleaved into out.
template <bool kLast>
void PairPass(float* re, float* im, int n, int h, const float* wr, const float* wi, float* out) {
  const float *w1r = wr + h, *w1i = wi + h, *w2r = wr + 2 * h, *w2i = wi + 2 * h;
  for (int s = 0; s < n; s += 4 * h) {
    for (int k = 0; k < h; k += kLanes) {
      const int a = s + k, b = a + h, c = b + h, d = c + h;
      V ra = Load(re + a), ia = Load(im + a), rb = Load(re + b), ib = Load(im + b);
      V rc = Load(re + c), ic = Load(im + c), rd = Load(re + d), id = Load(im + d);
      const V xr = Load(w1r + k), xi = Load(w1i + k);
      Butterfly(ra, ia, rb, ib, xr, xi);
      Butterfly(rc, ic, rd, id, xr, xi);
      Butterfly(ra, ia, rc, ic, Load(w2r + k), Load(w2i + k));
      Butterfly(rb, ib, rd, id, Load(w2r + k + h), Load(w2i + k + h));
      if constexpr (kLast) {
        StoreInterleaved(out + 2 * a, ra, ia);
        StoreInterleaved(out + 2 * b, rb, ib);
        StoreInterleaved(out + 2 * c, rc, ic);
        StoreInterleaved(out + 2 * d, rd, id);
      } else {
        Store(re + a, ra);
        Store(im + a, ia);
        Store(re + b, rb);
        Store(im + b, ib);
        Store(re + c, rc);
        Store(im + c, ic);
        Store(re + d, rd);
        Store(im + d, id);
      }
    }
  }
}

void Transform(float* data, int log2n, int sign, const Tables& t, float* re, float* im) {
  const int n = 1 << log2n;
  const int s = sign > 0 ? 1 : 0;
  const float *wr = t.wr[s], *wi = t.wi[s];
  FirstPass(data, log2n, wr, wi, t.reversed, re, im);
  int h = 8;
  if ((log2n - 3) % 2 != 0) {
    SinglePass(re, im, n, h, wr, wi);
    h *= 2;
  }
  for (; 4 * h < n; h *= 4) PairPass<false>(re, im, n, h, wr, wi, nullptr);
  PairPass<true>(re, im, n, h, wr, wi, data);
}
