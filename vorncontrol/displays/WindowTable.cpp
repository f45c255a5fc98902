/*
 * Fills and hands out the table of window coefficients for one display. Set notes the type and
 * length and resizes the storage but computes nothing; the next Values call fills it through
 * ComputeWindowTable and later calls reuse it. Fetch the pointer from Values again after a Set,
 * since resizing the vector may move its storage.
 */
#include "vorncontrol/displays/WindowTable.h"

#include <cmath>
#include <numbers>

namespace {

constexpr const char* kNames[WindowTable::kTypeCount] = {"Hamming", "Hann", "Blackman-Harris", "Welch",
                                                         "Flat Top"};

// The symmetric forms' phase pi i / (N - 1); a one-point table takes the
// centre value (pi / 2) instead of dividing by zero.
double HalfPhase(int i, int n) {
  if (n == 1) return std::numbers::pi / 2.0;
  return std::numbers::pi * i / (n - 1);
}

double Coefficient(int type, int i, int n) {
  const double a = HalfPhase(i, n);
  switch (type) {
    case WindowTable::kHamming: return 0.54 - 0.46 * std::cos(2.0 * a);
    case WindowTable::kHann: return 0.5 - 0.5 * std::cos(2.0 * a);
    case WindowTable::kBlackmanHarris:
      return 0.35875 - 0.48829 * std::cos(2.0 * a) + 0.14128 * std::cos(4.0 * a) - 0.01168 * std::cos(6.0 * a);
    case WindowTable::kWelch: {
      // Dividing by n + 1 keeps the end points above zero: for n = 3 the x values are -0.5, 0 and
      // 0.5, giving 0.75, 1 and 0.75.
      const double x = (i - (n - 1) / 2.0) * 2.0 / (n + 1);
      return 1.0 - x * x;
    }
    default:  // kFlatTop; not normalised, 4.636 at the centre
      return 1.0 - 1.93 * std::cos(2.0 * a) + 1.29 * std::cos(4.0 * a) - 0.388 * std::cos(6.0 * a) +
             0.028 * std::cos(8.0 * a);
  }
}

}  // namespace

const char* WindowTable::Name(int type) {
  return type >= 0 && type < kTypeCount ? kNames[type] : nullptr;
}

void WindowTable::Set(int type, int n) {
  // Setting the same pair again keeps a table already computed.
  if (type == m_type && n == m_length) return;
  m_type = type;
  m_length = n;
  m_values.resize(n > 0 ? std::size_t(n) : 0);
  m_ready = false;
}

void WindowTable::ComputeWindowTable() {
  if (m_type >= 0 && m_type < kTypeCount) {
    for (int i = 0; i < m_length; ++i) m_values[std::size_t(i)] = Coefficient(m_type, i, m_length);
  }
  m_ready = true;
}

const double* WindowTable::Values() {
  if (!m_ready) ComputeWindowTable();
  return m_values.data();
}
