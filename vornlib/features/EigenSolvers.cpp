/*
 * Diagonalises a symmetric matrix by sweeping over the pairs above the diagonal and rotating each
 * one to zero, while the same rotations build up the eigenvectors in v. During a sweep d holds the
 * current diagonal and z the changes made to it, which are folded into b at the end. Sorting is a
 * separate step, to be called afterwards on the same d and v.
 */
#include "vornlib/features/EigenSolvers.h"

#include "vornlib/base/VornLog.h"

#include <cmath>
#include <utility>

namespace {

constexpr int kMaxSweeps = 50;

double UpperSum(const SquareMatrix& a) {
  double sum = 0.0;
  for (int p = 0; p < a.size(); ++p)
    for (int q = p + 1; q < a.size(); ++q) sum += std::fabs(a(p, q));
  return sum;
}

// With tau = s / (1 + c) this equals c*g - s*h and s*g + c*h, written as small corrections to the
// old values to limit rounding error.
void Rotate(SquareMatrix& m, int i, int j, int k, int l, double s, double tau) {
  const double g = m(i, j), h = m(k, l);
  m(i, j) = g - s * (h + g * tau);
  m(k, l) = h + s * (g - h * tau);
}

// Tangent of the rotation angle that zeroes a(p, q).
double RotationTangent(double apq, double h, double g) {
  // When h dwarfs a(p, q), theta would be huge and its square could overflow; the tangent is then
  // a(p, q) / h to working precision.
  if (std::fabs(h) + g == std::fabs(h)) return apq / h;
  const double theta = 0.5 * h / apq;
  const double t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
  return theta < 0.0 ? -t : t;
}

// Rotation of the pair (p, q); only the upper triangle of a changes.
void RotatePair(SquareMatrix& a, SquareMatrix& v, std::vector<double>& d, std::vector<double>& z,
                int p, int q, double g) {
  const int n = a.size();
  const double t = RotationTangent(a(p, q), d[q] - d[p], g);
  const double c = 1.0 / std::sqrt(1.0 + t * t);
  // For the matrix 2 1 / 1 2, t is 1 and h is 1, so d becomes 1 and 3.
  const double s = t * c, tau = s / (1.0 + c), h = t * a(p, q);
  z[p] -= h;
  z[q] += h;
  d[p] -= h;
  d[q] += h;
  a(p, q) = 0.0;
  // Three loops keep the row index below the column index, so only the upper triangle is touched.
  for (int j = 0; j < p; ++j) Rotate(a, j, p, j, q, s, tau);
  for (int j = p + 1; j < q; ++j) Rotate(a, p, j, j, q, s, tau);
  for (int j = q + 1; j < n; ++j) Rotate(a, p, j, q, j, s, tau);
  for (int j = 0; j < n; ++j) Rotate(v, j, p, j, q, s, tau);
}

bool Negligible(double g, double x) { return std::fabs(x) + g == std::fabs(x); }

}  // namespace

int JacobiEigen(SquareMatrix& a, std::vector<double>& d, SquareMatrix& v) {
  const int n = a.size();
  v = SquareMatrix::Identity(n);
  d.assign(std::size_t(n), 0.0);
  std::vector<double> b(static_cast<std::size_t>(n)), z(std::size_t(n), 0.0);
  for (int i = 0; i < n; ++i) b[i] = d[i] = a(i, i);
  int rotations = 0;
  for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
    const double sum = UpperSum(a);
    if (sum == 0.0) return rotations;
    // The first three sweeps skip small elements: a sum of 10 with n = 10 gives 0.02. Later any
    // nonzero element is rotated.
    const double threshold = sweep < 4 ? 0.2 * sum / (double(n) * n) : 0.0;
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const double g = 100.0 * std::fabs(a(p, q));
        if (sweep > 4 && Negligible(g, d[p]) && Negligible(g, d[q])) {
          a(p, q) = 0.0;
        } else if (std::fabs(a(p, q)) > threshold) {
          RotatePair(a, v, d, z, p, q, g);
          ++rotations;
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      // Rebuilding d from b and the summed changes keeps rounding errors from piling up.
      b[i] += z[i];
      d[i] = b[i];
      z[i] = 0.0;
    }
  }
  VORN_LOG(0, "PCA: Too many iterations\n");
  return rotations;
}

void SortEigenDescending(std::vector<double>& d, SquareMatrix& v) {
  const int n = int(d.size());
  for (int i = 0; i < n - 1; ++i) {
    int k = i;
    for (int j = i + 1; j < n; ++j)
      if (d[j] >= d[k]) k = j;
    if (k == i) continue;
    std::swap(d[i], d[k]);
    for (int r = 0; r < v.size(); ++r) std::swap(v(r, i), v(r, k));
  }
}
