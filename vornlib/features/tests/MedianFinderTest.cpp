/*
 * Checks the median of short lists, and that one finder can be used again after longer, shorter
 * and reset input without old values affecting the answer.
 */
#include "vornlib/features/MedianFinder.h"

#include <gtest/gtest.h>

#include <vector>

struct MedianCase {
  const char* label;
  std::vector<float> values;
  float median;
};

class MedianFinderMedian : public ::testing::TestWithParam<MedianCase> {};

TEST_P(MedianFinderMedian, IsTheMiddleValueOrTheMeanOfTheTwoMiddleOnes) {
  MedianFinder finder;
  EXPECT_FLOAT_EQ(finder.Median(GetParam().values), GetParam().median);
}

// An even count averages the middle pair: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5. An empty list gives
// 0.
INSTANTIATE_TEST_SUITE_P(Counts, MedianFinderMedian,
                         ::testing::Values(MedianCase{"Odd", {3, 1, 2}, 2.0f},
                                           MedianCase{"Even", {4, 1, 3, 2}, 2.5f},
                                           MedianCase{"One", {7}, 7.0f},
                                           MedianCase{"Repeated", {5, 5, 1, 5}, 5.0f},
                                           MedianCase{"Empty", {}, 0.0f}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(MedianFinder, KeepsGivingRightAnswersAcrossGrowingAndShrinkingCountsAndReset) {
  MedianFinder finder;
  EXPECT_FLOAT_EQ(finder.Median(std::vector<float>{9, 8, 7, 6, 5, 4, 3, 2, 1}), 5.0f);
  // Two values after nine: anything left from the longer list would pull the result away from 1.5.
  EXPECT_FLOAT_EQ(finder.Median(std::vector<float>{2, 1}), 1.5f);
  finder.Reset();
  EXPECT_FLOAT_EQ(finder.Median(std::vector<float>{10, -10, 0}), 0.0f);
}
