/*
 * Reduces copies of two square matrices by orthogonal reflections until the eigenvalues can be
 * read near the diagonal, then passes them to the eigenvalue and eigenvector stages. Solve runs
 * the stages in a fixed order on the same three matrices, because each relies on the shape left by
 * the one before: B triangular, then A Hessenberg, then A with diagonal blocks of at most 2 x 2
 * once the iteration converges. Only column operations are collected in z, since row operations do
 * not change the right eigenvectors. The tolerance for B travels to the later stages inside B
 * itself.
 */
#include "vornlib/features/GeneralizedEigenSolver.h"

#include "vornlib/features/GeneralizedEigenStages.h"

#include <algorithm>
#include <cmath>

// The stages follow the published EISPACK routines step for step, with their
// 1-based indices and their jumps, so that they can be checked against them.

namespace {

using qz::Cols2;
using qz::Cols3;
using qz::M1;
using qz::MakeReflector;
using qz::Reflector;
using qz::Rows2;
using qz::Rows3;
using qz::Sign;

constexpr double kEps1 = 1.1102230246251565e-16;  // 2^-53

// B upper triangular by Householder reflections applied from the left.
void TriangulariseB(M1 a, M1 b, int n) {
  for (int l = 1; l <= n - 1; ++l) {
    const int l1 = l + 1;
    double s = 0.0;
    for (int i = l1; i <= n; ++i) s += std::fabs(b(i, l));
    // A column already zero below the diagonal needs no reflector; the test also keeps the
    // divisions by s away from 0.
    if (s == 0.0) continue;
    s += std::fabs(b(l, l));
    double r = 0.0;
    for (int i = l; i <= n; ++i) {
      b(i, l) /= s;
      r += b(i, l) * b(i, l);
    }
    // Giving r the sign of b(l, l) makes the next sum grow instead of cancel. Column l then holds
    // the reflector vector and rho is half its squared length. A column (3, 4) is scaled by s = 7
    // to (3/7, 4/7), so r = 5/7 and the final diagonal is -s * r = -5.
    r = Sign(std::sqrt(r), b(l, l));
    b(l, l) += r;
    const double rho = r * b(l, l);
    for (int j = l1; j <= n; ++j) {
      double t = 0.0;
      for (int i = l; i <= n; ++i) t += b(i, l) * b(i, j);
      t = -t / rho;
      for (int i = l; i <= n; ++i) b(i, j) += t * b(i, l);
    }
    // The same row operation must reach A, or the pair would no longer have the same eigenvalues.
    // A is still full here, so this starts at column 1.
    for (int j = 1; j <= n; ++j) {
      double t = 0.0;
      for (int i = l; i <= n; ++i) t += b(i, l) * a(i, j);
      t = -t / rho;
      for (int i = l; i <= n; ++i) a(i, j) += t * b(i, l);
    }
    b(l, l) = -s * r;
    for (int i = l1; i <= n; ++i) b(i, l) = 0.0;
  }
}

// QZHES: A upper Hessenberg, B kept triangular, transformations into z.
void Qzhes(M1 a, M1 b, M1 z, int n) {
  if (n <= 1) return;
  TriangulariseB(a, b, n);
  for (int k = 1; k <= n - 2; ++k) {
    // Clears column k of A from the bottom up to row k + 2. For n = 4, k = 1 takes l = 3 and then
    // 2, and k = 2 takes l = 3.
    for (int lb = 1; lb <= n - 1 - k; ++lb) {
      const int l = n - lb, l1 = l + 1;
      if (std::fabs(a(l, k)) + std::fabs(a(l1, k)) == 0.0) continue;
      const Reflector hq = MakeReflector(a(l, k), a(l1, k));
      Rows2(a, l, l1, k, n, hq);
      a(l1, k) = 0.0;
      // Mixing rows l and l1 fills b(l1, l). The column reflector below clears it again and
      // touches only columns right of k, so the zeros already made in A survive.
      Rows2(b, l, l1, l, n, hq);
      if (std::fabs(b(l1, l1)) + std::fabs(b(l1, l)) == 0.0) continue;
      const Reflector hz = MakeReflector(b(l1, l1), b(l1, l));
      Cols2(b, l1, l, 1, l1, hz);
      b(l1, l) = 0.0;
      Cols2(a, l1, l, 1, n, hz);
      Cols2(z, l1, l, 1, n, hz);
    }
  }
}

// Row-sum norms of the Hessenberg A and the triangular B.
void Norms(M1 a, M1 b, int n, double& anorm, double& bnorm) {
  anorm = bnorm = 0.0;
  for (int i = 1; i <= n; ++i) {
    double ani = i != 1 ? std::fabs(a(i, i - 1)) : 0.0, bni = 0.0;
    for (int j = i; j <= n; ++j) {
      ani += std::fabs(a(i, j));
      bni += std::fabs(b(i, j));
    }
    anorm = std::max(anorm, ani);
    bnorm = std::max(bnorm, bni);
  }
  // A zero matrix counts as norm 1, which keeps the tolerances positive.
  if (anorm == 0.0) anorm = 1.0;
  if (bnorm == 0.0) bnorm = 1.0;
}

// QZIT: A quasi-triangular, B triangular. Saves epsb in b(n, 1).
void Qzit(M1 a, M1 b, M1 z, int n) {
  double anorm, bnorm;
  Norms(a, b, n, anorm, bnorm);
  const double epsa = kEps1 * anorm, epsb = kEps1 * bnorm;
  // en is the last row still being worked on, itn the sweep budget shared by the whole matrix, its
  // the sweeps since en last moved, and ish the number of shifts.
  int en = n, itn = 30 * n, its = 0, na = 0, enm2 = 0, ish = 2;
  int l = 0, l1 = 0, lm1 = 0, ld = 0;
  double a1 = 0, a2 = 0, a3 = 0, a11 = 0, a21 = 0, sh = 0, b11 = 0;
  double a33 = 0, a34 = 0, a43 = 0, a44 = 0, b22 = 0, b33 = 0, b34 = 0, b44 = 0, t = 0, r = 0;

L60:
  if (en <= 2) goto L1001;
  its = 0;
  na = en - 1;
  enm2 = na - 1;
L70:
  ish = 2;
  // Searches upwards for a negligible subdiagonal entry. At l = en it splits off one row and at l
  // = na a 2 x 2 block, and en drops to lm1. Higher up it only confines the sweep to rows l to en;
  // with none found, l ends at 1.
  for (l = en; l > 1; --l) {
    lm1 = l - 1;
    if (std::fabs(a(l, lm1)) <= epsa) goto L90;
  }
  goto L95;
L90:
  a(l, lm1) = 0.0;
  if (l < na) goto L95;
  en = lm1;
  goto L60;
L95:
  ld = l;
L100:
  l1 = l + 1;
  b11 = b(l, l);
  // b11 is a divisor below, so a negligible one is set to 0 instead. A row reflector clears a(l1,
  // l), and the block starts again one row lower.
  if (std::fabs(b11) > epsb) goto L120;
  b(l, l) = 0.0;
  if (std::fabs(a(l, l)) + std::fabs(a(l1, l)) != 0.0) {
    const Reflector h = MakeReflector(a(l, l), a(l1, l));
    Rows2(a, l, l1, l, n, h);
    Rows2(b, l, l1, l, n, h);
  }
  if (l != 1) a(l, lm1) = -a(l, lm1);
  lm1 = l;
  l = l1;
  goto L90;
L120:
  a11 = a(l, l) / b11;
  a21 = a(l1, l) / b11;
  if (ish == 1) goto L140;
  if (itn == 0) goto L1001;
  if (its == 10) goto L155;
  b22 = b(l1, l1);
  if (std::fabs(b22) < epsb) b22 = epsb;
  b33 = b(na, na);
  if (std::fabs(b33) < epsb) b33 = epsb;
  b44 = b(en, en);
  if (std::fabs(b44) < epsb) b44 = epsb;
  a33 = a(na, na) / b33;
  a34 = a(na, en) / b44;
  a43 = a(en, na) / b33;
  a44 = a(en, en) / b44;
  b34 = b(na, en) / b44;
  t = 0.5 * (a43 * b34 - a33 - a44);
  r = t * t + a34 * a43 - a33 * a44;
  // A negative r means the trailing 2 x 2 block has complex roots, which take a double shift in
  // real arithmetic. Otherwise one real shift is used, the root nearer to a44.
  if (r < 0.0) goto L150;
  {
    ish = 1;
    r = std::sqrt(r);
    sh = -t + r;
    const double s = -t - r;
    if (std::fabs(s - a44) < std::fabs(sh - a44)) sh = s;
    // Looks for a lower starting row where neighbouring subdiagonal entries are small enough
    // together. The jump to L100 keeps ish at 1, so the chosen shift is not computed again.
    for (int ll = ld; ll <= enm2; ++ll) {
      l = enm2 + ld - ll;
      if (l == ld) goto L140;
      lm1 = l - 1;
      l1 = l + 1;
      double tt = a(l, l);
      if (std::fabs(b(l, l)) > epsb) tt -= sh * b(l, l);
      if (std::fabs(a(l, lm1)) <= std::fabs(tt / a(l1, l)) * epsa) goto L100;
    }
  }
L140:
  a1 = a11 - sh;
  a2 = a21;
  if (l != ld) a(l, lm1) = -a(l, lm1);
  goto L160;
L150:
  {
    const double a12 = a(l, l1) / b22, a22 = a(l1, l1) / b22, b12 = b(l, l1) / b22;
    a1 = ((a33 - a11) * (a44 - a11) - a34 * a43 + a43 * b34 * a11) / a21 + a12 - a11 * b12;
    a2 = (a22 - a11) - a21 * b12 - (a33 - a11) - (a44 - a11) + a43 * b34;
    a3 = a(l1 + 1, l1) / b22;
  }
  goto L160;
L155:
  // Ten sweeps without a deflation suggest a stalled iteration, so fixed starting values replace
  // the computed shift for one sweep.
  a1 = 0.0;
  a2 = 1.0;
  a3 = 1.1605;
L160:
  ++its;
  --itn;
  // The first reflector creates a bulge below the subdiagonal; later steps take their values from
  // column km1 and push it down until it leaves at row en. Column reflectors restore the triangle
  // of B after the row reflectors and are repeated on z.
  for (int k = l; k <= na; ++k) {
    const bool notlas = k != na && ish == 2;
    const int k1 = k + 1, k2 = k + 2, km1 = std::max(k - 1, l), ll = std::min(en, k1 + ish);
    if (!notlas) {
      if (k != l) {
        a1 = a(k, km1);
        a2 = a(k1, km1);
      }
      if (std::fabs(a1) + std::fabs(a2) == 0.0) goto L70;
      const Reflector h = MakeReflector(a1, a2);
      Rows2(a, k, k1, km1, n, h);
      Rows2(b, k, k1, km1, n, h);
      if (k != l) a(k1, km1) = 0.0;
    } else {
      if (k != l) {
        a1 = a(k, km1);
        a2 = a(k1, km1);
        a3 = a(k2, km1);
      }
      if (std::fabs(a1) + std::fabs(a2) + std::fabs(a3) == 0.0) continue;
      const Reflector h = MakeReflector(a1, a2, a3);
      Rows3(a, k, k1, k2, km1, n, h);
      Rows3(b, k, k1, k2, km1, n, h);
      if (k != l) {
        a(k1, km1) = 0.0;
        a(k2, km1) = 0.0;
      }
      if (std::fabs(b(k2, k2)) + std::fabs(b(k2, k1)) + std::fabs(b(k2, k)) != 0.0) {
        const Reflector hz = MakeReflector(b(k2, k2), b(k2, k1), b(k2, k));
        Cols3(a, k2, k1, k, 1, ll, hz);
        Cols3(b, k2, k1, k, 1, ll, hz);
        b(k2, k) = 0.0;
        b(k2, k1) = 0.0;
        Cols3(z, k2, k1, k, 1, n, hz);
      }
    }
    if (std::fabs(b(k1, k1)) + std::fabs(b(k1, k)) == 0.0) continue;
    const Reflector hz = MakeReflector(b(k1, k1), b(k1, k));
    Cols2(a, k1, k, 1, ll, hz);
    Cols2(b, k1, k, 1, ll, hz);
    b(k1, k) = 0.0;
    Cols2(z, k1, k, 1, n, hz);
  }
  goto L70;
L1001:
  // For n = 1 this cell would be the diagonal itself, so it is left alone.
  if (n > 1) b(n, 1) = epsb;
}

}  // namespace

int GeneralizedEigenSolver::Solve(const SquareMatrix& a, const SquareMatrix& b) {
  n = a.size();
  SquareMatrix wa = a, wb = b;
  m_z = SquareMatrix::Identity(n);
  alfr.assign(std::size_t(n), 0.0);
  alfi.assign(std::size_t(n), 0.0);
  beta.assign(std::size_t(n), 0.0);
  // An empty A or a size mismatch stops here, leaving zeroed arrays and identity vectors.
  if (n == 0 || b.size() != n) return 0;
  Qzhes(M1{wa}, M1{wb}, M1{m_z}, n);
  Qzit(M1{wa}, M1{wb}, M1{m_z}, n);
  qz::Values(wa, wb, m_z, alfr, alfi, beta);
  qz::Vectors(wa, wb, m_z, alfr, alfi, beta);
  return 0;
}

std::vector<double> GeneralizedEigenSolver::Eigenvalues() const {
  std::vector<double> values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) values[i] = alfr[i] / beta[i];
  return values;
}
