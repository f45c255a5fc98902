#pragma once
// The window coefficients a spectral display multiplies each frame by, one
// table per display, held at its length N and computed on first use.

#include <vector>

class WindowTable {
 public:
  // Codes as the displays store them; Name gives the text they show.
  enum Type { kHamming = 0, kHann = 1, kBlackmanHarris = 2, kWelch = 3, kFlatTop = 4 };
  static constexpr int kTypeCount = 5;
  static const char* Name(int type);  // nullptr outside 0..4

  // Clears the ready flag when the type or the length changes; the table
  // then holds max(n, 0) values (kept where the old ones overlap).
  void Set(int type, int n);
  int Type() const { return m_type; }
  int Length() const { return m_length; }
  bool Ready() const { return m_ready; }

  // Writes the N coefficients of the type (nothing for an unknown type or
  // N <= 0, whose values stay) and sets the ready flag.
  void ComputeWindowTable();
  // The N values, computed first when the table is not ready.
  const double* Values();

 private:
  int m_type = kBlackmanHarris;
  int m_length = 0;
  bool m_ready = false;
  std::vector<double> m_values;
};
