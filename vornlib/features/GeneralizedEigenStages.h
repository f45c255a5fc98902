#pragma once
// Private to the QZ solver: the 1-based matrix view and the Householder
// reflectors its four stages share, and the last two stages.

#include "vornlib/features/SquareMatrix.h"

#include <cmath>
#include <vector>

namespace qz {

// 1-based view of a matrix, as the published routines index it.
struct M1 {
  SquareMatrix& m;
  double& operator()(int i, int j) { return m(i - 1, j - 1); }
};

inline double Sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// Householder reflector that zeroes the second (and third) of two (three)
// values; the caller has checked that they are not all 0.
struct Reflector {
  double v1, v2, v3, u2, u3;
};

inline Reflector MakeReflector(double a1, double a2, double a3 = 0.0) {
  const double s = std::fabs(a1) + std::fabs(a2) + std::fabs(a3);
  const double u1 = a1 / s, u2 = a2 / s, u3 = a3 / s;
  const double r = Sign(std::sqrt(u1 * u1 + u2 * u2 + u3 * u3), u1);
  Reflector h{-(u1 + r) / r, -u2 / r, -u3 / r, 0.0, 0.0};
  h.u2 = h.v2 / h.v1;
  h.u3 = h.v3 / h.v1;
  return h;
}

inline void Rows2(M1 m, int r1, int r2, int j0, int j1, const Reflector& h) {
  for (int j = j0; j <= j1; ++j) {
    const double t = m(r1, j) + h.u2 * m(r2, j);
    m(r1, j) += t * h.v1;
    m(r2, j) += t * h.v2;
  }
}

inline void Cols2(M1 m, int c1, int c2, int i0, int i1, const Reflector& h) {
  for (int i = i0; i <= i1; ++i) {
    const double t = m(i, c1) + h.u2 * m(i, c2);
    m(i, c1) += t * h.v1;
    m(i, c2) += t * h.v2;
  }
}

inline void Rows3(M1 m, int r1, int r2, int r3, int j0, int j1, const Reflector& h) {
  for (int j = j0; j <= j1; ++j) {
    const double t = m(r1, j) + h.u2 * m(r2, j) + h.u3 * m(r3, j);
    m(r1, j) += t * h.v1;
    m(r2, j) += t * h.v2;
    m(r3, j) += t * h.v3;
  }
}

inline void Cols3(M1 m, int c1, int c2, int c3, int i0, int i1, const Reflector& h) {
  for (int i = i0; i <= i1; ++i) {
    const double t = m(i, c1) + h.u2 * m(i, c2) + h.u3 * m(i, c3);
    m(i, c1) += t * h.v1;
    m(i, c2) += t * h.v2;
    m(i, c3) += t * h.v3;
  }
}

// QZVAL: eigenvalues of the quasi-triangular pencil (2 x 2 blocks of real
// pairs split); epsb is read from b(n, 1).
void Values(SquareMatrix& a, SquareMatrix& b, SquareMatrix& z, std::vector<double>& alfr,
            std::vector<double>& alfi, std::vector<double>& beta);
// QZVEC: back-substitution and back-transformation into z.
void Vectors(SquareMatrix& a, SquareMatrix& b, SquareMatrix& z, const std::vector<double>& alfr,
             const std::vector<double>& alfi, const std::vector<double>& beta);

}  // namespace qz
