#pragma once
// The generalised eigenproblem A v = lambda B v of two real square matrices
// by the QZ algorithm of Moler and Stewart, in the four stages of the EISPACK
// routines (Hessenberg-triangular reduction, QZ iteration, eigenvalues,
// eigenvectors). The discriminant analysis of the spike PCA uses it.

#include "vornlib/features/SquareMatrix.h"

#include <vector>

class GeneralizedEigenSolver {
 public:
  // A and B stay unchanged. Returns 0; an iteration limit reached (30 n
  // steps) is not reported: the later stages run on the partial reduction.
  int Solve(const SquareMatrix& a, const SquareMatrix& b);
  // Real parts alfr / beta; a beta of 0 gives an infinite value.
  std::vector<double> Eigenvalues() const;
  // Column j is the eigenvector of eigenvalue j, scaled so that its
  // component of largest modulus has modulus 1.
  const SquareMatrix& Eigenvectors() const { return m_z; }

  int n = 0;
  std::vector<double> alfr, alfi, beta;

 private:
  SquareMatrix m_z;
};
