// SpikePCA::ComputeLDA: Fisher discriminant directions of spikes already
// assigned to units.

#include "vornlib/features/SpikePCA.h"

#include "vornlib/features/GeneralizedEigenSolver.h"
#include "vornlib/features/SquareMatrix.h"
#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMaxClasses = 255;

// Runs before anything is written. The label range matters because labels index the means and
// counts without further checks; that each pointer leads to d floats is left to the caller.
bool ValidArguments(std::span<const float* const> vectors, int d, std::span<const int> labels, int k,
                    std::span<float* const> out) {
  if (vectors.empty() || vectors.size() != labels.size()) return false;
  if (d < 1 || d > SpikePCA::kMaxDimension || k < 1 || k > kMaxClasses) return false;
  if (out.size() > std::size_t(d)) return false;
  if (std::any_of(vectors.begin(), vectors.end(), [](const float* v) { return v == nullptr; })) return false;
  if (std::any_of(out.begin(), out.end(), [](const float* v) { return v == nullptr; })) return false;
  return std::all_of(labels.begin(), labels.end(), [k](int l) { return l >= 1 && l <= k; });
}

// Class means (row j - 1 for label j) and counts.
std::vector<double> ClassMeans(std::span<const float* const> vectors, int d, std::span<const int> labels, int k,
                               std::vector<int>& counts) {
  std::vector<double> means(std::size_t(k) * d, 0.0);
  counts.assign(std::size_t(k), 0);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const int c = labels[i] - 1;
    ++counts[c];
    for (int f = 0; f < d; ++f) means[std::size_t(c) * d + f] += vectors[i][f];
  }
  // The count test sits in the loop condition, so an empty class skips the division and keeps a
  // zero row, which later steps ignore.
  for (int c = 0; c < k; ++c)
    for (int f = 0; f < d && counts[c] > 0; ++f) means[std::size_t(c) * d + f] /= counts[c];
  return means;
}

void AddOuter(SquareMatrix& m, const std::vector<double>& x, double weight) {
  for (int i = 0; i < m.size(); ++i)
    for (int j = 0; j < m.size(); ++j) m(i, j) += weight * x[i] * x[j];
}

// NaN (0 / 0) sorts last.
double SortKey(double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; }

}  // namespace

int SpikePCA::ComputeLDA(std::span<const float* const> vectors, int d, std::span<const int> labels, int k,
                         std::span<float* const> out, float* eigenvalues) {
  if (!ValidArguments(vectors, d, labels, k, out)) return -1;
  std::vector<int> counts;
  const std::vector<double> means = ClassMeans(vectors, d, labels, k, counts);
  // The centre is the mean of the classes that have members: an empty
  // class has no mean.
  std::vector<double> centre(std::size_t(d), 0.0), x(static_cast<std::size_t>(d));
  // Each present class counts once, whatever its size: means 0 and 4 from one and three spikes
  // give centre 2, not the overall mean 3.
  const int present = int(std::count_if(counts.begin(), counts.end(), [](int c) { return c > 0; }));
  for (int c = 0; c < k; ++c)
    for (int f = 0; f < d && counts[c] > 0; ++f) centre[f] += means[std::size_t(c) * d + f] / present;
  SquareMatrix within(d), between(d);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    // Measured from the vector's own class mean, so the distance between units adds nothing to
    // within.
    for (int f = 0; f < d; ++f) x[f] = vectors[i][f] - means[std::size_t(labels[i] - 1) * d + f];
    AddOuter(within, x, 1.0);
  }
  for (int c = 0; c < k; ++c) {
    if (counts[c] == 0) continue;
    for (int f = 0; f < d; ++f) x[f] = means[std::size_t(c) * d + f] - centre[f];
    // Weighted by class size. The unweighted deviations of the present classes sum to zero, so
    // between has rank present - 1 at most: with two units, 1.
    AddOuter(between, x, counts[c]);
  }
  GeneralizedEigenSolver solver;
  (void)solver.Solve(between, within);
  std::vector<double> lambda = solver.Eigenvalues();
  std::vector<int> order(static_cast<std::size_t>(d));
  for (int i = 0; i < d; ++i) order[i] = i;
  // Selection sort of column indices that leaves lambda and the eigenvectors in place. The >= lets
  // a later column win a tie: eigenvalues {2, 5, 5} give the order 2, 1, 0.
  for (int i = 0; i < d - 1; ++i) {
    int best = i;
    for (int j = i + 1; j < d; ++j)
      if (SortKey(lambda[order[j]]) >= SortKey(lambda[order[best]])) best = j;
    std::swap(order[i], order[best]);
  }
  const SquareMatrix& z = solver.Eigenvectors();
  for (std::size_t j = 0; j < out.size(); ++j) {
    // Direction j is a column of z; lambda and z must be read through the same index to stay
    // paired.
    const int col = order[j];
    VORN_LOG(0, "eigval[%d] = %f (eigvec[%d][0] = %f)\n", int(j), lambda[col], int(j), z(0, col));
    // The eigenvalues are optional; a non-null pointer needs room for out.size() floats.
    if (eigenvalues) eigenvalues[j] = float(lambda[col]);
    for (int f = 0; f < d; ++f) out[j][f] = float(z(f, col));
  }
  return 0;
}
