/*
 * Pins down the coefficients, symmetry, refill rule and display names of the FFT window table.
 * Setting a type or length that differs from the current one only marks the table as not ready.
 * The next read of its values, or an explicit compute, fills it and marks it ready. The tests
 * therefore check the ready flag before they read values, since the read itself changes it.
 */
#include "vorncontrol/displays/WindowTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The table is static, so the returned pointer stays usable after the call. Index it before asking
// for another type or length, because that call refills the same table.
const double* Table(int type, int n) {
  static WindowTable table;
  table.Set(type, n);
  return table.Values();
}

TEST(FftWindowTable, KnownCoefficients) {
  struct Case {
    const char* what;
    int type, n, index;
    double expected, tolerance;
  };
  // Lengths of 511 have an exact centre at index 255, where the cosine terms add up to the peak.
  // The Welch values follow 1 - ((i - 1.5) / 2.5)^2 for N = 4: i = 0 gives 1 - 0.36 = 0.64 and i =
  // 1 gives 1 - 0.04 = 0.96, so its ends are not zero.
  const Case cases[] = {
      {"Hamming first", WindowTable::kHamming, 512, 0, 0.08, 1e-15},
      {"Hamming last", WindowTable::kHamming, 512, 511, 0.08, 1e-15},
      {"Hamming centre pair just under 1", WindowTable::kHamming, 512, 256, 1.0 - 8.6933e-6, 1e-9},
      {"Hann first", WindowTable::kHann, 512, 0, 0.0, 1e-15},
      {"Hann last", WindowTable::kHann, 512, 511, 0.0, 1e-15},
      {"Blackman-Harris ends", WindowTable::kBlackmanHarris, 512, 0, 0.00006, 1e-15},
      {"Blackman-Harris centre", WindowTable::kBlackmanHarris, 511, 255, 1.0, 1e-15},
      {"Welch 4 first", WindowTable::kWelch, 4, 0, 0.64, 1e-15},
      {"Welch 4 second", WindowTable::kWelch, 4, 1, 0.96, 1e-15},
      {"Welch 4 third", WindowTable::kWelch, 4, 2, 0.96, 1e-15},
      {"Welch 4 last", WindowTable::kWelch, 4, 3, 0.64, 1e-15},
      {"Flat Top centre, not normalised", WindowTable::kFlatTop, 511, 255, 4.636, 1e-12},
      {"Flat Top first", WindowTable::kFlatTop, 511, 0, 0.0, 1e-12},
      {"Flat Top last", WindowTable::kFlatTop, 511, 510, 0.0, 1e-12},
      // One point: the centre value, where (N - 1) would divide by zero.
      {"Hamming of one", WindowTable::kHamming, 1, 0, 1.0, 1e-15},
      {"Hann of one", WindowTable::kHann, 1, 0, 1.0, 1e-15},
      {"Blackman-Harris of one", WindowTable::kBlackmanHarris, 1, 0, 1.0, 1e-15},
      {"Welch of one", WindowTable::kWelch, 1, 0, 1.0, 1e-15},
      {"Flat Top of one", WindowTable::kFlatTop, 1, 0, 4.636, 1e-12},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Table(c.type, c.n)[c.index], c.expected, c.tolerance) << c.what;
  }
  // With an even length the peak falls between samples 255 and 256, so both stay below 1 and must
  // be exactly equal.
  EXPECT_LT(Table(WindowTable::kHamming, 512)[255], 1.0);
  EXPECT_EQ(Table(WindowTable::kHamming, 512)[255], Table(WindowTable::kHamming, 512)[256]);
}

TEST(FftWindowTable, EveryTypeIsSymmetricAndFinite) {
  for (int type = 0; type < WindowTable::kTypeCount; ++type) {
    for (int n : {2, 3, 7, 128, 512, 1024, 8192}) {
      SCOPED_TRACE(std::string(WindowTable::Name(type)) + " N=" + std::to_string(n));
      WindowTable table;
      table.Set(type, n);
      const double* v = table.Values();
      // Counting the bad samples gives one failure per length instead of thousands.
      int bad = 0;
      for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i]) || std::fabs(v[i] - v[n - 1 - i]) > 1e-12) ++bad;
      }
      EXPECT_EQ(bad, 0);
    }
  }
}

TEST(FftWindowTable, ReadyFlagFollowsTypeAndLength) {
  WindowTable table;
  table.Set(WindowTable::kHann, 512);
  EXPECT_FALSE(table.Ready());
  const double* v = table.Values();
  EXPECT_TRUE(table.Ready());
  EXPECT_NEAR(v[0], 0.0, 1e-15);

  table.Set(WindowTable::kHann, 512);  // unchanged: no recomputation
  EXPECT_TRUE(table.Ready());
  table.Set(WindowTable::kHamming, 512);
  EXPECT_FALSE(table.Ready());
  EXPECT_NEAR(table.Values()[0], 0.08, 1e-15);

  // Held at the new length, past what the overview's fixed room would hold.
  table.Set(WindowTable::kHamming, 8192);
  EXPECT_FALSE(table.Ready());
  EXPECT_EQ(table.Length(), 8192);
  EXPECT_NEAR(table.Values()[8191], 0.08, 1e-15);
}

TEST(FftWindowTable, UnknownTypesAndEmptyLengthsStoreNothing) {
  WindowTable table;
  table.Set(WindowTable::kWelch, 4);
  table.ComputeWindowTable();
  // Code 7 names no type. Setting it still clears the ready flag, and computing sets it again, but
  // the Welch values from before stay in place.
  table.Set(7, 4);
  EXPECT_FALSE(table.Ready());
  table.ComputeWindowTable();
  EXPECT_TRUE(table.Ready());
  const std::vector<double> welch = {0.64, 0.96, 0.96, 0.64};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(table.Values()[i], welch[std::size_t(i)], 1e-15) << i;

  // A zero or negative length is kept as given and counts as ready once computed.
  for (int n : {0, -5}) {
    WindowTable empty;
    empty.Set(WindowTable::kHann, n);
    empty.ComputeWindowTable();
    EXPECT_TRUE(empty.Ready()) << n;
    EXPECT_EQ(empty.Length(), n);
  }
}

TEST(FftWindowTable, NamesShownForEachCode) {
  const char* names[] = {"Hamming", "Hann", "Blackman-Harris", "Welch", "Flat Top"};
  for (int type = 0; type < WindowTable::kTypeCount; ++type) EXPECT_STREQ(WindowTable::Name(type), names[type]);
  // Codes outside the range give a null pointer, so check the code before building a string from
  // the name.
  EXPECT_EQ(WindowTable::Name(-1), nullptr);
  EXPECT_EQ(WindowTable::Name(5), nullptr);
}

}  // namespace
