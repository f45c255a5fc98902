/*
 * Reads the eigenvalues off the reduced matrix pair and then builds the eigenvectors belonging to
 * them. Values must run first: it splits 2 x 2 blocks with real roots, leaves complex ones
 * standing, and fills the three arrays from which Vectors tells the two kinds apart. Vectors
 * solves for each vector in the triangular basis, storing it over B, and multiplies by z to return
 * to the original coordinates. Both take the tolerance for B from b(n, 1), so that cell has to
 * survive the first stage.
 */
#include "vornlib/features/GeneralizedEigenStages.h"

#include <algorithm>

// QZVAL and QZVEC, step for step with the published routines (1-based).

namespace qz {

namespace {

// A reflector of (a1, a2) applied to columns na, en of rows 1..en of a and b
// and of all rows of z; nothing when both are 0.
void ApplyZ(M1 a, M1 b, M1 z, int n, int en, int na, double a1, double a2) {
  // MakeReflector divides by the sum of the moduli, so a pair of zeros has to be turned away
  // first.
  if (std::fabs(a1) + std::fabs(a2) == 0.0) return;
  const Reflector h = MakeReflector(a1, a2);
  Cols2(a, en, na, 1, en, h);
  Cols2(b, en, na, 1, en, h);
  Cols2(z, en, na, 1, n, h);
}

// The row counterpart of ApplyZ. It leaves z alone, as row operations do not alter right
// eigenvectors, and starts at column na because the rows hold nothing significant to the left of
// it.
void ApplyQ(M1 a, M1 b, int n, int en, int na, double a1, double a2) {
  if (std::fabs(a1) + std::fabs(a2) == 0.0) return;
  const Reflector h = MakeReflector(a1, a2);
  Rows2(a, na, en, na, n, h);
  Rows2(b, na, en, na, n, h);
}

// Complex rotation pair (c, sr + i si) that maps (a1 + i a1i, a2 + i a2i) to (x, 0).
void ComplexRotation(double a1, double a1i, double a2, double a2i, double& c, double& sr, double& si) {
  // c stays real and non-negative, so any sign or phase goes into sr and si. For the real pair (3,
  // 4), c = 3 and sr = 4 are divided by r = 5, giving 0.6 and 0.8. With a1 = 0 the rotation is a
  // plain exchange.
  c = std::sqrt(a1 * a1 + a1i * a1i);
  if (c == 0.0) {
    sr = 1.0;
    si = 0.0;
    return;
  }
  sr = (a1 * a2 + a1i * a2i) / c;
  si = (a1 * a2i - a1i * a2) / c;
  const double r = std::sqrt(c * c + sr * sr + si * si);
  c /= r;
  sr /= r;
  si /= r;
}

// Keeps beta non-negative by moving the sign of b into alfr: a = 6 with b = -2 is stored as -6 and
// 2, still the ratio -3.
void RealRoot(M1 a, M1 b, std::vector<double>& alfr, std::vector<double>& alfi, std::vector<double>& beta,
              int en) {
  alfr[en - 1] = b(en, en) < 0.0 ? -a(en, en) : a(en, en);
  beta[en - 1] = std::fabs(b(en, en));
  alfi[en - 1] = 0.0;
}

// A 2 x 2 block with complex roots: the diagonal the complex transformations
// would produce, without applying them.
void ComplexPair(double an, double bn, double a11, double a12, double a21, double a22, double b11,
                 double b12, double b22, double e, double c, double d, int en, int na,
                 std::vector<double>& alfr, std::vector<double>& alfi, std::vector<double>& beta) {
  // Needs d < 0. The scaled block then has the roots e + i ei and e - i ei.
  e += c;
  const double ei = std::sqrt(-d);
  const double a11r = a11 - e * b11, a11i = ei * b11, a12r = a12 - e * b12, a12i = ei * b12;
  const double a22r = a22 - e * b22, a22i = ei * b22;
  double a1, a1i, a2, a2i;
  // The right rotation is built from the larger row of A - (e + i ei) B, because the smaller one
  // may be mostly rounding error.
  if (std::fabs(a11r) + std::fabs(a11i) + std::fabs(a12r) + std::fabs(a12i) <
      std::fabs(a21) + std::fabs(a22r) + std::fabs(a22i)) {
    a1 = a22r, a1i = a22i, a2 = -a21, a2i = 0.0;
  } else {
    a1 = a12r, a1i = a12i, a2 = -a11r, a2i = -a11i;
  }
  double cz, szr, szi;
  ComplexRotation(a1, a1i, a2, a2i, cz, szr, szi);
  // The left rotation can come from A or from B; the size of the root against the two scales
  // decides which.
  if (an < (std::fabs(e) + ei) * bn) {
    a1 = cz * a11 + szr * a12, a1i = szi * a12, a2 = cz * a21 + szr * a22, a2i = szi * a22;
  } else {
    a1 = cz * b11 + szr * b12, a1i = szi * b12, a2 = szr * b22, a2i = szi * b22;
  }
  double cq, sqr, sqi;
  ComplexRotation(a1, a1i, a2, a2i, cq, sqr, sqi);
  const double ssr = sqr * szr + sqi * szi, ssi = sqr * szi - sqi * szr;
  for (int pass = 1; pass <= 2; ++pass) {
    double tr, ti, dr, di;
    if (pass == 1) {
      tr = cq * cz * a11 + cq * szr * a12 + sqr * cz * a21 + ssr * a22;
      ti = cq * szi * a12 - sqi * cz * a21 + ssi * a22;
      dr = cq * cz * b11 + cq * szr * b12 + ssr * b22;
      di = cq * szi * b12 + ssi * b22;
    } else {
      tr = ssr * a11 - sqr * cz * a12 - cq * szr * a21 + cq * cz * a22;
      ti = -ssi * a11 - sqi * cz * a12 + cq * szi * a21;
      dr = ssr * b11 - sqr * cz * b12 + cq * cz * b22;
      di = -ssi * b11 - sqi * cz * b12;
    }
    const double t = ti * dr - tr * di;
    // The root with positive imaginary part goes to na and its conjugate to en. ComplexVector
    // depends on this order, as it is given the values stored at na.
    const int j = (t < 0.0 ? en : na) - 1;
    const double r = std::sqrt(dr * dr + di * di);
    beta[j] = bn * r;
    alfr[j] = an * (tr * dr + ti * di) / r;
    alfi[j] = an * t / r;
  }
}

}  // namespace

void Values(SquareMatrix& am, SquareMatrix& bm, SquareMatrix& zm, std::vector<double>& alfr,
            std::vector<double>& alfi, std::vector<double>& beta) {
  M1 a{am}, b{bm}, z{zm};
  const int n = am.size();
  const double epsb = b(n, 1);
  // isw is 2 just after a 2 x 2 block has been handled. The next pass, which would meet the
  // block's upper row, then only sets it back to 1.
  int isw = 1;
  for (int nn = 1; nn <= n; ++nn) {
    const int en = n + 1 - nn, na = en - 1;
    double a1 = 0, a2 = 0, an = 0, bn = 0, e = 0;
    if (isw == 2) goto L505;
    if (en == 1 || a(en, na) == 0.0) {
      RealRoot(a, b, alfr, alfi, beta, en);
      continue;
    }
    if (std::fabs(b(na, na)) <= epsb) goto L455;
    // With b(en, en) negligible, a column reflector alone clears a(en, na). Setting bn to 0 makes
    // the code after L435 skip the row reflector.
    if (std::fabs(b(en, en)) > epsb) goto L430;
    a1 = a(en, en);
    a2 = a(en, na);
    bn = 0.0;
    goto L435;
  L430: {
    // Scaling both blocks by their entry sums keeps the products below moderate. The true root is
    // therefore e * an / bn.
    an = std::fabs(a(na, na)) + std::fabs(a(na, en)) + std::fabs(a(en, na)) + std::fabs(a(en, en));
    bn = std::fabs(b(na, na)) + std::fabs(b(na, en)) + std::fabs(b(en, en));
    double a11 = a(na, na) / an, a12 = a(na, en) / an, a21 = a(en, na) / an, a22 = a(en, en) / an;
    const double b11 = b(na, na) / bn, b12 = b(na, en) / bn, b22 = b(en, en) / bn;
    e = a11 / b11;
    const double ei = a22 / b22, s = a21 / (b11 * b22);
    double t = (a22 - e * b22) / b22;
    // Starts from the diagonal ratio of smaller modulus; c and d then give the distance from it to
    // the two roots.
    if (std::fabs(e) > std::fabs(ei)) {
      e = ei;
      t = (a11 - e * b11) / b11;
    }
    const double c = 0.5 * (t - s * b12), d = c * c + s * (a12 - e * b12);
    if (d < 0.0) {
      ComplexPair(an, bn, a11, a12, a21, a22, b11, b12, b22, e, c, d, en, na, alfr, alfi, beta);
      goto L505;
    }
    // Adding the root with the sign of c avoids cancellation. For A = (2 1; 1 2) and B = identity,
    // an = 6 and bn = 2, so e = 2/3, c = 0 and d = 1/9; e becomes 1, which is the eigenvalue 1 * 6
    // / 2 = 3.
    e += c + Sign(std::sqrt(d), c);
    a11 -= e * b11;
    a12 -= e * b12;
    a22 -= e * b22;
    // A reflector made from the larger row of A - e B clears column na of that difference. Columns
    // na of A and B are then parallel, so a single row reflector can clear the lower entry of
    // both.
    if (std::fabs(a11) + std::fabs(a12) < std::fabs(a21) + std::fabs(a22)) {
      a1 = a22, a2 = a21;
    } else {
      a1 = a12, a2 = a11;
    }
  }
  L435:
    ApplyZ(a, b, z, n, en, na, a1, a2);
    if (bn == 0.0) goto L475;
    if (an < std::fabs(e) * bn) goto L455;
    ApplyQ(a, b, n, en, na, b(na, na), b(en, na));
    goto L475;
  L455:
    ApplyQ(a, b, n, en, na, a(na, na), a(en, na));
  L475:
    // Removes the rounding residue, so that RealVector sees a true zero and does not take the rows
    // for a block.
    a(en, na) = 0.0;
    b(en, na) = 0.0;
    RealRoot(a, b, alfr, alfi, beta, na);
    RealRoot(a, b, alfr, alfi, beta, en);
  L505:
    isw = 3 - isw;
  }
  // When n = 2 this cell is also b(en, na), which was just cleared, so the tolerance is put back
  // for Vectors.
  if (n > 1) b(n, 1) = epsb;
}

namespace {

// Complex (tr + i ti) / (dr + i di).
void ComplexDivide(double tr, double ti, double dr, double di, double& t1, double& t2) {
  // Dividing by the larger part keeps rr within 1 and avoids squaring large values. For (1 + 2i) /
  // (3 + 4i), rr = 0.75 and d = 6.25, giving 0.44 + 0.08i.
  if (std::fabs(di) > std::fabs(dr)) {
    const double rr = dr / di, d = dr * rr + di;
    t1 = (tr * rr + ti) / d;
    t2 = (ti * rr - tr) / d;
    return;
  }
  const double rr = di / dr, d = dr + di * rr;
  t1 = (tr + ti * rr) / d;
  t2 = (ti - tr * rr) / d;
}

// Back-substitution for the real eigenvector of column en into b.
void RealVector(M1 a, M1 b, double epsb, double alfm, double betm, int en) {
  int m = en, isw = 1;
  double zz = 0, s = 0;
  // Solves (betm A - alfm B) y = 0 upwards from y(en) = 1. For A = (1 2; 0 3), B = identity and en
  // = 2, w = -2 and r = 2, so y = (1, 1).
  b(en, en) = 1.0;
  for (int i = en - 1; i >= 1; --i) {
    const double w = betm * a(i, i) - alfm * b(i, i);
    double r = 0.0;
    for (int j = m; j <= en; ++j) r += (betm * a(i, j) - alfm * b(i, j)) * b(j, en);
    // A nonzero subdiagonal entry marks the lower row of a 2 x 2 block. Its pivot and sum are
    // saved, and both unknowns are solved on the next pass; m stays put, so the sums leave them
    // out.
    if (i != 1 && isw != 2 && betm * a(i, i - 1) != 0.0) {
      zz = w;
      s = r;
      isw = 3 - isw;
      continue;
    }
    m = i;
    if (isw != 2) {
      // A repeated eigenvalue can make the pivot 0; the small tolerance stands in for it.
      b(i, en) = -r / (w == 0.0 ? epsb : w);
      continue;
    }
    const double x = betm * a(i, i + 1) - alfm * b(i, i + 1), y = betm * a(i + 1, i);
    const double q = w * zz - x * y, t = (x * s - zz * r) / q;
    b(i, en) = t;
    // Either row of the block gives the second unknown, so the one with the larger divisor is
    // used.
    b(i + 1, en) = std::fabs(x) > std::fabs(zz) ? (-r - w * t) / x : (-s - y * t) / zz;
    isw = 3 - isw;
  }
}

// Back-substitution for the complex pair of columns na, en into b.
void ComplexVector(M1 a, M1 b, double epsb, double almr, double almi, double betm, int en) {
  const int na = en - 1;
  int m = na, isw = 1;
  const double y0 = betm * a(en, na);
  // Column na receives the real part and column en the imaginary part. Taking the last component
  // as purely imaginary keeps b(en, na) at 0, which the triangular product in Vectors needs. The
  // first two lines must read b(en, en) before it is overwritten.
  b(na, na) = -almi * b(en, en) / y0;
  b(na, en) = (almr * b(en, en) - betm * a(en, en)) / y0;
  b(en, na) = 0.0;
  b(en, en) = 1.0;
  double zz = 0, z1 = 0, r = 0, s = 0;
  for (int i = na - 1; i >= 1; --i) {
    const double w = betm * a(i, i) - almr * b(i, i), w1 = -almi * b(i, i);
    double ra = 0.0, sa = 0.0;
    for (int j = m; j <= en; ++j) {
      const double x = betm * a(i, j) - almr * b(i, j), x1 = -almi * b(i, j);
      ra += x * b(j, na) - x1 * b(j, en);
      sa += x * b(j, en) + x1 * b(j, na);
    }
    if (i != 1 && isw != 2 && betm * a(i, i - 1) != 0.0) {
      zz = w, z1 = w1, r = ra, s = sa;
      isw = 2;
      continue;
    }
    m = i;
    double t1, t2;
    if (isw != 2) {
      ComplexDivide(-ra, -sa, w, w1, t1, t2);
      b(i, na) = t1;
      b(i, en) = t2;
      continue;
    }
    const double x = betm * a(i, i + 1) - almr * b(i, i + 1), x1 = -almi * b(i, i + 1);
    const double y = betm * a(i + 1, i);
    const double tr = y * ra - w * r + w1 * s, ti = y * sa - w * s - w1 * r;
    // This complex determinant belongs to the 2 x 2 block. Here the lower unknown is solved first,
    // and the upper one follows from whichever row has the larger divisor.
    double dr = w * zz - w1 * z1 - x * y;
    const double di = w * z1 + w1 * zz - x1 * y;
    if (dr == 0.0 && di == 0.0) dr = epsb;
    ComplexDivide(tr, ti, dr, di, t1, t2);
    b(i + 1, na) = t1;
    b(i + 1, en) = t2;
    isw = 1;
    if (std::fabs(y) > std::fabs(w) + std::fabs(w1)) {
      t1 = (-r - zz * b(i + 1, na) + z1 * b(i + 1, en)) / y;
      t2 = (-s - zz * b(i + 1, en) - z1 * b(i + 1, na)) / y;
    } else {
      ComplexDivide(-ra - x * b(i + 1, na) + x1 * b(i + 1, en), -sa - x * b(i + 1, en) - x1 * b(i + 1, na),
                    w, w1, t1, t2);
    }
    b(i, na) = t1;
    b(i, en) = t2;
  }
}

// A complex pair occupies two columns and is scaled by one common modulus, since separate factors
// would change its direction. A zero column is left as it is.
void Normalise(M1 z, int n, const std::vector<double>& alfi) {
  for (int j = 1; j <= n; ++j) {
    if (alfi[j - 1] == 0.0) {
      double d = 0.0;
      for (int i = 1; i <= n; ++i) d = std::max(d, std::fabs(z(i, j)));
      if (d != 0.0)
        for (int i = 1; i <= n; ++i) z(i, j) /= d;
      continue;
    }
    if (j == n) break;
    double d = 0.0;
    for (int i = 1; i <= n; ++i) d = std::max(d, std::hypot(z(i, j), z(i, j + 1)));
    if (d != 0.0)
      for (int i = 1; i <= n; ++i) {
        z(i, j) /= d;
        z(i, j + 1) /= d;
      }
    ++j;
  }
}

}  // namespace

void Vectors(SquareMatrix& am, SquareMatrix& bm, SquareMatrix& zm, const std::vector<double>& alfr,
             const std::vector<double>& alfi, const std::vector<double>& beta) {
  M1 a{am}, b{bm}, z{zm};
  const int n = am.size();
  const double epsb = b(n, 1);
  // Must run from the last column to the first: each solution overwrites its own columns of B,
  // while the remaining ones need only columns to the left.
  for (int en = n; en >= 1; --en) {
    if (alfi[en - 1] == 0.0) {
      RealVector(a, b, epsb, alfr[en - 1], beta[en - 1], en);
      continue;
    }
    if (en == 1) break;
    ComplexVector(a, b, epsb, alfr[en - 2], alfi[en - 2], beta[en - 2], en);
    --en;
  }
  // Going down in j lets the product be stored in z directly, because later columns use only z
  // columns up to their own index.
  for (int j = n; j >= 1; --j)
    for (int i = 1; i <= n; ++i) {
      double zz = 0.0;
      for (int k = 1; k <= j; ++k) zz += z(i, k) * b(k, j);
      z(i, j) = zz;
    }
  Normalise(z, n, alfi);
}

}  // namespace qz
