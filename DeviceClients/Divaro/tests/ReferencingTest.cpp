// Referencing of a block against a plain computation: group means and
// medians from the block as it arrived (medians by a full sort), then the
// subtraction in channel order, then the monitors.

#include "Referencing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using divaro::ReferencingState;

// The channel is 1-based. Monitors are written after all subtraction, so a monitor replaces
// whatever referencing left in its channel.
struct Monitor {
  std::uint16_t channel;
  std::int32_t code;  // -3, -4, -8..-10, -14..-16
};

// Works on a channel-major block: 0-based channel c starts at element c * S, so with S = 7 sample
// 2 of channel 3 is element 23. Group references come from an untouched copy while x changes in
// place, so a group's mean or median does not depend on the order of subtraction.
std::vector<float> plainReference(std::vector<float> x, int W, int S, const std::vector<std::int32_t>& codes,
                                  const std::vector<Monitor>& monitors) {
  const std::vector<float> original = x;
  auto at = [&](const std::vector<float>& v, int c, int n) { return v[std::size_t(c) * S + n]; };
  std::vector<std::vector<float>> mean(4, std::vector<float>(S, 0.0f)), median(4, std::vector<float>(S, 0.0f));
  const std::int32_t meanCodes[4] = {-1, -5, -6, -7}, medianCodes[4] = {-2, -11, -12, -13};
  bool anyMean = false, anyMedian = false;
  for (int g = 0; g < 4; ++g) {
    std::vector<int> m, d;
    for (int c = 0; c < W; ++c) {
      if (codes[c] == meanCodes[g]) m.push_back(c);
      if (codes[c] == medianCodes[g]) d.push_back(c);
    }
    // The flags span the four groups of a kind. A monitor of an empty group shows zeros while
    // another group of that kind has members; with none at all, the monitor channel keeps its
    // samples.
    anyMean |= !m.empty();
    anyMedian |= !d.empty();
    for (int n = 0; n < S; ++n) {
      if (!m.empty()) {
        float sum = 0;
        for (int c : m) sum += at(original, c, n);
        mean[g][n] = sum * (1.0f / float(m.size()));
      }
      // A lone member is its own median and would come out as zeros; leaving the reference at 0
      // keeps its samples. The mean has no such exception, so a lone member there does become
      // zero.
      if (d.size() >= 2) {
        std::vector<float> v;
        for (int c : d) v.push_back(at(original, c, n));
        std::sort(v.begin(), v.end());
        const std::size_t k = v.size();
        // Five members take v[2]; six take the average of v[2] and v[3].
        median[g][n] = k % 2 ? v[(k - 1) / 2] : (v[(k - 1) / 2] + v[k / 2]) / 2.0f;
      }
    }
  }
  for (int c = 0; c < W; ++c)
    for (int n = 0; n < S; ++n) {
      float& y = x[std::size_t(c) * S + n];
      for (int g = 0; g < 4; ++g) {
        if (codes[c] == meanCodes[g]) y -= mean[g][n];
        if (codes[c] == medianCodes[g]) y -= median[g][n];
      }
      // Reads x and not the original, so channel order matters: a lower channel is taken already
      // referenced, a higher one still raw. Codes are 1-based, so c + 1 is the channel itself,
      // which would otherwise cancel to zero.
      if (codes[c] > 0 && codes[c] != c + 1 && codes[c] <= W) y -= x[std::size_t(codes[c] - 1) * S + n];
    }
  for (const Monitor& m : monitors) {
    const int g = divaro::meanMonitorGroupOf(m.code), h = divaro::medianMonitorGroupOf(m.code);
    for (int n = 0; n < S; ++n) {
      if (g >= 0 && anyMean) x[std::size_t(m.channel - 1) * S + n] = mean[g][n];
      if (h >= 0 && anyMedian) x[std::size_t(m.channel - 1) * S + n] = median[h][n];
    }
  }
  return x;
}

struct Case {
  std::string name;
  int channels;
  std::vector<std::int32_t> codes;  // per channel, 1-based order
  std::vector<Monitor> monitors;
};

class ReferencingTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReferencingTable, EqualsThePlainComputation) {
  const Case& c = GetParam();
  // The block length also seeds the generator, so a failure at one length can be repeated without
  // running the others.
  for (int samples : {1, 7, 64, 300}) {
    std::mt19937 rng(samples);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> block(std::size_t(c.channels) * samples);
    for (float& v : block) v = noise(rng);

    ReferencingState state;
    for (int ch = 1; ch <= c.channels; ++ch)
      ASSERT_EQ(divaro::setDigitalReference(state, std::uint16_t(ch), c.codes[ch - 1], c.channels), 0);
    // Monitors go in after the codes because the later call for a channel decides its role.
    for (const Monitor& m : c.monitors)
      ASSERT_EQ(divaro::setDigitalReference(state, m.channel, m.code, c.channels), 0);
    // The expectation starts from the codes the state holds, since turning a channel into a
    // monitor sets its code to 0. In MonitorsShowTheirGroupsReference, channel 7 is listed with -5
    // but ends up as a monitor outside that group.
    std::vector<std::int32_t> stored(state.codes.begin(), state.codes.begin() + c.channels);

    const std::vector<float> expected = plainReference(block, c.channels, samples, stored, c.monitors);
    divaro::applyReferencing(state, block.data(), c.channels, samples);
    for (std::size_t i = 0; i < block.size(); ++i)
      ASSERT_NEAR(block[i], expected[i], 1e-5f) << c.name << ", " << samples << " samples, channel "
                                                << i / samples + 1 << ", sample " << i % samples;
  }
}

// The name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation. As an example of the order rule, codes {-1, -1, 1, -1} make channel 3 subtract
// channel 1 after the mean of channels 1, 2 and 4 was taken out of it.
INSTANTIATE_TEST_SUITE_P(
    Divaro, ReferencingTable,
    ::testing::Values(
        Case{"CarOverAll", 8, {-1, -1, -1, -1, -1, -1, -1, -1}, {}},
        Case{"CmrOddCount", 5, {-2, -2, -2, -2, -2}, {}},
        Case{"CmrEvenCountTakesTheMeanOfTheMiddlePair", 6, {-2, -2, -2, -2, -2, -2}, {}},
        Case{"ExcludedChannelsStayAsTheyAre", 8, {-1, 0, -1, 0, -2, -2, 0, -2}, {}},
        Case{"FourMeanAndFourMedianGroups", 16, {-1, -5, -6, -7, -1, -5, -6, -7, -2, -11, -12, -13, -2, -11, -12, -13}, {}},
        Case{"SingleReferenceSubtractsAChannelAlreadyReferenced", 4, {-1, -1, 1, -1}, {}},
        Case{"SingleReferenceToALaterChannelTakesItUnreferenced", 4, {4, -1, -1, -1}, {}},
        Case{"OwnChannelAsReferenceChangesNothing", 3, {1, 0, -1}, {}},
        Case{"CarWithOneMemberGivesZeros", 4, {-1, 0, 0, 0}, {}},
        Case{"CmrWithOneMemberLeavesItUnchanged", 4, {-2, 0, 0, 0}, {}},
        Case{"MonitorsShowTheirGroupsReference", 8, {-1, -1, -1, -2, -2, -2, -5, 0},
             {{8, -3}, {7, -4}}},
        Case{"MonitorOfAGroupWithoutMembersShowsZeros", 6, {-1, -1, -1, 0, 0, 0}, {{6, -8}}}),
    [](const auto& info) { return info.param.name; });

// Monitor slots hold 0-based channels and -1 when empty, so channel 5 appears as 4. The slot index
// is the group: -3 fills mean slot 0, -16 median slot 3. Channel 0 addresses all channels, which
// is why codes[7] changes too.
TEST(DivaroReferencing, MonitorCodesMoveAChannelIntoAndOutOfTheMonitorSlot) {
  ReferencingState s;
  ASSERT_EQ(divaro::setDigitalReference(s, 5, -1, 8), 0);
  ASSERT_EQ(divaro::setDigitalReference(s, 5, -3, 8), 0);
  EXPECT_EQ(s.meanMonitor[0], 4);
  EXPECT_EQ(s.codes[4], 0) << "a monitor holds no code of its own";
  ASSERT_EQ(divaro::setDigitalReference(s, 5, 0, 8), 0);
  EXPECT_EQ(s.meanMonitor[0], -1);
  ASSERT_EQ(divaro::setDigitalReference(s, 2, -16, 8), 0);
  EXPECT_EQ(s.medianMonitor[3], 1);
  ASSERT_EQ(divaro::setDigitalReference(s, 0, -2, 8), 0);
  EXPECT_EQ(s.medianMonitor[3], -1) << "channel 0 clears every monitor";
  EXPECT_EQ(s.codes[7], -2);
}

// Requests naming a channel outside the source: refused, the tables as they were.
TEST(DivaroReferencing, ChannelsOutsideTheSourceAreRefusedAndChangeNothing) {
  struct Row {
    std::uint16_t channel;
    std::int32_t value;
    std::uint8_t reply;
  };
  // With 8 channels, 8 is the last one accepted and 9 the first refused. The last row is answered
  // with 0 like a success but must still leave the tables alone.
  const Row rows[] = {{9, -1, 252}, {9, -3, 252}, {1024, 2, 252}, {65535, -2, 252}, {8, -1, 0},
                      {3, 9, 0} /* a reference channel outside the source is ignored */};
  for (const Row& r : rows) {
    ReferencingState s;
    // A code and a monitor are set beforehand so that a refused request which cleared either table
    // would show.
    ASSERT_EQ(divaro::setDigitalReference(s, 3, 2, 8), 0);
    ASSERT_EQ(divaro::setDigitalReference(s, 4, -4, 8), 0);
    const ReferencingState before = s;
    EXPECT_EQ(divaro::setDigitalReference(s, r.channel, r.value, 8), r.reply) << r.channel << " " << r.value;
    // An accepted row changes the tables, so the comparison is skipped, except for the ignored
    // reference channel 9.
    if (r.reply == 0 && r.value != 9) continue;
    EXPECT_EQ(s.codes, before.codes) << r.channel;
    EXPECT_EQ(s.meanMonitor, before.meanMonitor);
    EXPECT_EQ(s.medianMonitor, before.medianMonitor);
  }
}

// The block has room for the largest call, 4 channels of 500 samples. After 100 samples the
// capacity is 200, so 150 fit without growth and only 500 force a new size.
TEST(DivaroReferencing, BuffersGrowOnlyForLargerBlocks) {
  ReferencingState s;
  ASSERT_EQ(divaro::setDigitalReference(s, 0, -1, 4), 0);
  std::vector<float> block(4 * 500, 1.0f);
  divaro::applyReferencing(s, block.data(), 4, 100);
  EXPECT_EQ(s.capacity, 200u);
  divaro::applyReferencing(s, block.data(), 4, 150);
  EXPECT_EQ(s.capacity, 200u);
  divaro::applyReferencing(s, block.data(), 4, 500);
  EXPECT_EQ(s.capacity, 500u);
}

}  // namespace
