#pragma once
// Dense n x n matrix of doubles, row-major, indexed from 0: the working
// storage of the eigen solvers, made per computation.

#include <cassert>
#include <cstddef>
#include <vector>

class SquareMatrix {
 public:
  SquareMatrix() = default;
  explicit SquareMatrix(int n) : m_n(n), m_v(std::size_t(n) * std::size_t(n), 0.0) {}

  static SquareMatrix Identity(int n) {
    SquareMatrix m(n);
    for (int i = 0; i < n; ++i) m(i, i) = 1.0;
    return m;
  }

  int size() const { return m_n; }
  double& operator()(int r, int c) {
    assert(r >= 0 && r < m_n && c >= 0 && c < m_n && "matrix index out of range");
    return m_v[std::size_t(r) * std::size_t(m_n) + std::size_t(c)];
  }
  double operator()(int r, int c) const {
    assert(r >= 0 && r < m_n && c >= 0 && c < m_n && "matrix index out of range");
    return m_v[std::size_t(r) * std::size_t(m_n) + std::size_t(c)];
  }

 private:
  int m_n = 0;
  std::vector<double> m_v;
};
