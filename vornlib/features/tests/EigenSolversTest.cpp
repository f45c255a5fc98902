/*
 * Checks two eigen solvers against spectra worked out by hand and against each other. Seeded
 * random symmetric matrices go through both; the results are paired by descending eigenvalue and
 * the vectors compared by direction, because order, sign and scale need not agree between them.
 * Residuals formed with Times then test the vectors against the matrices themselves, so two
 * solvers sharing the same mistake would still fail.
 */
#include "vornlib/features/EigenSolvers.h"
#include "vornlib/features/GeneralizedEigenSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Draws only the upper triangle, row by row, and stores each draw in both places, so the symmetry
// is exact and not merely within rounding. The seed fixes the generator, but the normal
// distribution may differ between standard libraries, so a test must not count on particular
// entries.
SquareMatrix RandomSymmetric(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g;
  SquareMatrix a(n);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) a(i, j) = a(j, i) = g(rng);
  return a;
}

// Gives column col of the product A V and reads no other column of v, which needs as many rows as
// a.
std::vector<double> Times(const SquareMatrix& a, const SquareMatrix& v, int col) {
  std::vector<double> out(static_cast<std::size_t>(a.size()), 0.0);
  for (int i = 0; i < a.size(); ++i)
    for (int k = 0; k < a.size(); ++k) out[i] += a(i, k) * v(k, col);
  return out;
}

}  // namespace

TEST(JacobiEigen, OfADiagonalMatrixReturnsItsDiagonalWithoutRotations) {
  SquareMatrix a(3);
  a(0, 0) = 4, a(1, 1) = -1, a(2, 2) = 2;
  std::vector<double> d;
  SquareMatrix v;
  // The return value counts rotations. With nothing off the diagonal none is made, so the values
  // come out in diagonal order, unsorted, and the vectors are exactly the identity; that is why
  // the comparisons here are exact.
  EXPECT_EQ(JacobiEigen(a, d, v), 0);
  EXPECT_EQ(d, (std::vector<double>{4, -1, 2}));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(v(i, j), i == j ? 1.0 : 0.0);
}

TEST(JacobiEigen, OfTwoOnTheDiagonalAndOneOffGivesThreeAndOneInOneRotation) {
  SquareMatrix a(2);
  a(0, 0) = a(1, 1) = 2;
  a(0, 1) = a(1, 0) = 1;
  std::vector<double> d;
  SquareMatrix v;
  // Equal diagonal entries call for a turn of 45 degrees, which clears the one off-diagonal pair
  // at once and leaves 2 + 1 and 2 - 1.
  EXPECT_EQ(JacobiEigen(a, d, v), 1);
  SortEigenDescending(d, v);
  EXPECT_NEAR(d[0], 3.0, 1e-12);
  EXPECT_NEAR(d[1], 1.0, 1e-12);
  const double r = 1 / std::sqrt(2.0);
  EXPECT_NEAR(std::fabs(v(0, 0)), r, 1e-12);
  EXPECT_NEAR(v(0, 0), v(1, 0), 1e-12);   // (1, 1) / sqrt 2 up to sign
  EXPECT_NEAR(v(0, 1), -v(1, 1), 1e-12);  // (1, -1) / sqrt 2 up to sign
  EXPECT_EQ(a(1, 0), 1.0);                // below the diagonal stays
  EXPECT_EQ(a(0, 0), 2.0);
}

TEST(SortEigenDescending, MovesTheColumnsWithTheirValues) {
  std::vector<double> d = {1, 3, 2};
  SquareMatrix v(3);
  // Each entry encodes its column in the tens and its row in the units. The value 3 starts over
  // column 1, so column 0 must end as 10, 11, 12.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) v(i, j) = 10 * j + i;
  SortEigenDescending(d, v);
  EXPECT_EQ(d, (std::vector<double>{3, 2, 1}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v(i, 0), 10 + i);
    EXPECT_EQ(v(i, 1), 20 + i);
    EXPECT_EQ(v(i, 2), i);
  }
}

TEST(GeneralizedEigenSolver, WithBTheIdentityGivesTheEigenvaluesOfA) {
  SquareMatrix a(3);
  const double values[3][3] = {{2, 0, 0}, {1, 3, 0}, {4, 5, 6}};  // triangular: 2, 3, 6
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a(i, j) = values[i][j];
  const SquareMatrix b = SquareMatrix::Identity(3);
  const SquareMatrix a0 = a;
  GeneralizedEigenSolver qz;
  EXPECT_EQ(qz.Solve(a, b), 0);
  std::vector<double> l = qz.Eigenvalues();
  std::sort(l.begin(), l.end());
  EXPECT_NEAR(l[0], 2, 1e-12);
  EXPECT_NEAR(l[1], 3, 1e-12);
  EXPECT_NEAR(l[2], 6, 1e-12);
  EXPECT_EQ(a(2, 1), a0(2, 1));  // inputs unchanged
}

TEST(GeneralizedEigenSolver, SolvesAPencilWithComplexEigenvalues) {
  // A rotation by 90 degrees: eigenvalues +-i, real parts 0.
  SquareMatrix a(2);
  a(0, 1) = -1, a(1, 0) = 1;
  GeneralizedEigenSolver qz;
  (void)qz.Solve(a, SquareMatrix::Identity(2));
  // An eigenvalue is kept as a fraction: alfr over beta is its real part and alfi over beta its
  // imaginary part.
  EXPECT_NEAR(qz.alfr[0] / qz.beta[0], 0.0, 1e-12);
  EXPECT_NEAR(std::fabs(qz.alfi[0] / qz.beta[0]), 1.0, 1e-12);
  EXPECT_NEAR(qz.alfi[0], -qz.alfi[1], 1e-12);
}

class SymmetricProblem : public ::testing::TestWithParam<int> {};

TEST_P(SymmetricProblem, JacobiAndQzAgreeOnValuesAndVectors) {
  const int n = GetParam();
  const SquareMatrix a = RandomSymmetric(n, 1000u + unsigned(n));
  // Jacobi gets a copy, because the QZ solve and the residual below still need the matrix intact.
  SquareMatrix work = a, v;
  std::vector<double> d;
  JacobiEigen(work, d, v);
  SortEigenDescending(d, v);
  GeneralizedEigenSolver qz;
  (void)qz.Solve(a, SquareMatrix::Identity(n));
  std::vector<double> l = qz.Eigenvalues();
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[i] = i;
  // Sorts indices and not the values, so that l, alfi and the columns of z are all reached through
  // one permutation.
  std::sort(order.begin(), order.end(), [&](int x, int y) { return l[x] > l[y]; });
  const SquareMatrix& z = qz.Eigenvectors();
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(l[order[k]], d[k], 1e-9 * (1 + std::fabs(d[k])));
    EXPECT_EQ(qz.alfi[order[k]], 0.0);
    // Same direction: |cos| of the angle is 1. QZ's largest component has modulus 1.
    double dot = 0, nz = 0, largest = 0;
    for (int i = 0; i < n; ++i) {
      dot += v(i, k) * z(i, order[k]);
      nz += z(i, order[k]) * z(i, order[k]);
      largest = std::max(largest, std::fabs(z(i, order[k])));
    }
    // Jacobi's columns have length 1, so dividing by the length of the QZ column alone turns the
    // dot product into a cosine.
    EXPECT_NEAR(std::fabs(dot) / std::sqrt(nz), 1.0, 1e-7);
    EXPECT_NEAR(largest, 1.0, 1e-12);
    // And Jacobi's vectors are eigenvectors.
    const std::vector<double> av = Times(a, v, k);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(av[i], d[k] * v(i, k), 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SymmetricProblem, ::testing::Values(1, 2, 3, 5, 8, 17, 32, 64, 128));

TEST(GeneralizedEigenSolver, SolvesTheSymmetricDefinitePencilOfAScatterPair) {
  const int n = 6;
  const SquareMatrix a = RandomSymmetric(n, 5);
  // B = M M^T + n I: symmetric positive definite.
  const SquareMatrix m = RandomSymmetric(n, 6);
  SquareMatrix b(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) b(i, j) += m(i, k) * m(j, k);
      // M M^T alone is only sure to be semidefinite; adding n = 6 to the diagonal lifts each
      // eigenvalue to at least 6, up to rounding.
      if (i == j) b(i, j) += n;
    }
  GeneralizedEigenSolver qz;
  (void)qz.Solve(a, b);
  const std::vector<double> l = qz.Eigenvalues();
  const SquareMatrix& z = qz.Eigenvectors();
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(qz.alfi[k], 0.0);
    const std::vector<double> av = Times(a, z, k), bv = Times(b, z, k);
    // Tests A z = l B z entry by entry, which holds for a z of any scale. The tolerance grows with
    // the entry and stays at 1e-9 near zero.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(av[i], l[k] * bv[i], 1e-9 * (1 + std::fabs(av[i])));
  }
}
