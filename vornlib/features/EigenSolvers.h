#pragma once
// Eigenvalues and eigenvectors of a real symmetric matrix by the cyclic
// Jacobi method, and their sort into descending order. Used by the spike PCA.

#include "vornlib/features/SquareMatrix.h"

#include <vector>

// The largest matrix the spike code hands to the solvers: the longest spike
// waveform, or the waveforms of a trode laid end to end.
inline constexpr int kMaxEigenDimension = 224;

// Fills d with the eigenvalues and the columns of v with the eigenvectors of
// the symmetric a. The elements of a above the diagonal are destroyed; the
// diagonal and the part below stay. Returns the number of rotations. After 50
// sweeps it logs "PCA: Too many iterations" and returns what it reached.
int JacobiEigen(SquareMatrix& a, std::vector<double>& d, SquareMatrix& v);

// Orders d descending (the last of equal values first) and moves the columns
// of v with it.
void SortEigenDescending(std::vector<double>& d, SquareMatrix& v);
