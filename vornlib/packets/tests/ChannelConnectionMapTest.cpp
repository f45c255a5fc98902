/*
 * Checks how ChannelConnectionMap pairs start channels with end channels, both counted from 1.
 * Each case builds a map from channel counts or an explicit list, then compares the pairs sorted
 * by start channel with the table that leads back from end to start. The last test writes the
 * pairs into a VDP and checks the bytes.
 */
#include "vornlib/packets/ChannelConnectionMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Entries = std::vector<vdp::ChannelMapEntry>;
using Words = std::vector<std::uint16_t>;

Words reverseOf(const ChannelConnectionMap& m) { return Words(m.ReverseTable().begin(), m.ReverseTable().end()); }

struct MapCase {
  const char* label;
  ChannelConnectionMap map;
  Entries entries;
  Words reverse;
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.label; }

// The list is indexed by end channel and holds start channels: {3, 1, 2} joins start 3 to end 1.
ChannelConnectionMap mapping(std::uint16_t start, std::uint16_t end, Words list) {
  ChannelConnectionMap m(start, end);
  m.SetMapping(list);
  return m;
}

class ChannelConnectionMapCases : public ::testing::TestWithParam<MapCase> {};

TEST_P(ChannelConnectionMapCases, EntriesAndReverseTable) {
  const ChannelConnectionMap& m = GetParam().map;
  EXPECT_EQ(m.FirstEndChannel(), 0) << "written out entry by entry";
  EXPECT_EQ(m.Entries(), GetParam().entries);
  EXPECT_EQ(reverseOf(m), GetParam().reverse);
  // A pair takes two 16-bit words, so eight pairs need 32 bytes.
  EXPECT_EQ(m.GetPayloadSize(), int(4 * GetParam().entries.size()));
}

// With 8 starts and 4 ends, starts 4 to 8 share end 4, and its reverse entry holds the last of
// them, 8. A zero in the reverse table marks an end without a start. In the list {2, 2, 3}, start
// 2 gets end 1 and then end 2, and only the later pair remains.
INSTANTIATE_TEST_SUITE_P(
    Edges, ChannelConnectionMapCases,
    ::testing::Values(
        MapCase{"MoreStartThanEndChannelsClampToTheLast",
                ChannelConnectionMap(8, 4),
                {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}},
                {1, 2, 3, 8}},
        MapCase{"FewerStartThanEndChannels", ChannelConnectionMap(2, 4), {{1, 1}, {2, 2}}, {1, 2, 0, 0}},
        MapCase{"Empty", ChannelConnectionMap(0, 0), {}, {}},
        MapCase{"ReversedList", mapping(4, 4, {4, 3, 2, 1}), {{1, 4}, {2, 3}, {3, 2}, {4, 1}}, {4, 3, 2, 1}},
        MapCase{"StartListedTwiceKeepsItsLastEnd", mapping(4, 3, {2, 2, 3}), {{2, 2}, {3, 3}}, {2, 2, 3}},
        MapCase{"ListReplacesTheWholeMap", mapping(8, 4, {5}), {{5, 1}}, {5}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ChannelConnectionMap, SetMappingKeepsTheChannelCounts) {
  const ChannelConnectionMap m = mapping(8, 4, {5});
  EXPECT_EQ(m.StartChannelCount(), 8);
  EXPECT_EQ(m.EndChannelCount(), 4);
  EXPECT_EQ(m.EndChannelFor(5), 1);
  EXPECT_EQ(m.StartChannelFor(1), 5);
  EXPECT_EQ(m.StartChannelFor(2), 0);
}

TEST(ChannelConnectionMap, WritesItsPairsFromByteSixteenOnlyWhenTheyFit) {
  const ChannelConnectionMap m = mapping(3, 3, {3, 1, 2});
  VdpBuffer vdp(32);
  // A non-zero type byte shows that writing the payload leaves the header alone.
  vdp.data()[0] = 14;
  ASSERT_TRUE(m.WritePayload(vdp));
  const std::vector<std::uint8_t> bytes(vdp.data(), vdp.data() + vdp.size());
  const std::vector<std::uint8_t> expected = {14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              1,  0, 2, 0, 2, 0, 3, 0, 3, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);

  // Three pairs need 12 bytes but only 8 follow the header; the refusal must come before any byte
  // is written.
  VdpBuffer tooShort(16 + 8);
  EXPECT_FALSE(m.WritePayload(tooShort));
  EXPECT_EQ(std::vector<std::uint8_t>(tooShort.data(), tooShort.data() + tooShort.size()),
            std::vector<std::uint8_t>(24, 0));
}

}  // namespace
