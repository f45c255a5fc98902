/*
 * Checks the ring buffers that hold per-unit statistics, byte by byte where the layout matters.
 * Entries are filled through a callback given to Append and read back as raw spans or through the
 * entry views. The plain ring is tested for wrapping, the rate ring for its zeroed start and its
 * copy into another unit count, and the waveform ring for its exact bytes. Expected sizes follow
 * one pattern: an 8-byte header, then the payload.
 */
#include "vorncontrol/analysis/UnitStatsRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace layout = unit_stats_layout;

// Byte 0 alone is written, which is enough to tell afterwards which append a slot holds.
void AppendMarked(UnitStatsRing& ring, std::uint8_t mark) {
  ring.Append([mark](std::span<std::uint8_t> e) { e[0] = mark; });
}

TEST(UnitStatsRing, WrapsAndShowsCapacityLessOneEntries) {
  UnitStatsRing ring(3, 16);
  // The stride is the 8-byte header plus the 16 payload bytes asked for.
  EXPECT_EQ(ring.GetStride(), 24u);
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(ring.GetEntryCount(), 0u);
  EXPECT_EQ(ring.GetNewestSlot(), 0u);

  AppendMarked(ring, 1);
  AppendMarked(ring, 2);
  EXPECT_FALSE(ring.IsEmpty());
  EXPECT_FALSE(ring.IsWrapped());
  EXPECT_EQ(ring.GetEntryCount(), 2u);
  EXPECT_EQ(ring.GetNewest()[0], 2);

  // With 1 and 2 already in, the five marks land in slots 0, 1, 2, 0, 1. The next write goes to
  // slot 2, so mark 3 there is no longer shown and 4 in slot 0 is the oldest.
  for (std::uint8_t mark : {3, 4, 5}) AppendMarked(ring, mark);
  EXPECT_TRUE(ring.IsWrapped());
  EXPECT_EQ(ring.GetWriteIndex(), 2u);
  EXPECT_EQ(ring.GetOldestIndex(), 0u);
  EXPECT_EQ(ring.GetNewestSlot(), 1u);
  ASSERT_EQ(ring.GetEntryCount(), 2u);
  EXPECT_EQ(ring.GetEntry(ring.SlotOf(0))[0], 4);
  EXPECT_EQ(ring.GetEntry(ring.SlotOf(1))[0], 5);
}

// Capacity less one leaves no countable entry here, yet GetNewest must still reach the last
// append.
TEST(UnitStatsRing, OneSlotRingKeepsItsNewestEntry) {
  UnitStatsRing ring(1, 8);
  AppendMarked(ring, 7);
  AppendMarked(ring, 8);
  EXPECT_TRUE(ring.IsWrapped());
  EXPECT_EQ(ring.GetEntryCount(), 0u);
  EXPECT_EQ(ring.GetNewest()[0], 8);
}

TEST(UnitRateRing, StartsWithOneZeroedEntryOfItsUnitsSize) {
  UnitRateRing ring(5, 3);
  // Units 0 to 3 make four 32-bit counts, kept twice: all spikes and short ones.
  EXPECT_EQ(ring.GetStride(), 8u + 8u * 4u);
  EXPECT_FALSE(ring.IsEmpty());
  EXPECT_EQ(ring.GetEntryCount(), 1u);
  for (std::uint8_t b : ring.GetNewest()) EXPECT_EQ(b, 0);
}

TEST(UnitRateEntry, ReadsTheLayoutsFields) {
  // U = 1: time 2.5, U, 3 spikes, counts of units 0 and 1, short counts.
  const std::vector<std::uint8_t> bytes = {0x00, 0x00, 0x20, 0x40, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                                           0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  // The counts start at byte 8; with two units of four bytes each, the short counts follow at byte
  // 16.
  const UnitRateEntry e{bytes};
  EXPECT_EQ(e.Time(), 2.5f);
  EXPECT_EQ(e.Units(), 1);
  EXPECT_EQ(e.WindowCount(), 3);
  EXPECT_EQ(e.Count(0), 1u);
  EXPECT_EQ(e.Count(1), 2u);
  EXPECT_EQ(e.ShortCount(0), 0u);
  EXPECT_EQ(e.ShortCount(1), 1u);
}

// An entry of a ring of `units` whose unit u counts 10 + u spikes and u short ones.
void AppendRates(UnitRateRing& ring, float time, std::uint16_t window) {
  const std::uint16_t units = ring.GetUnitCount();
  ring.Append([&](std::span<std::uint8_t> e) {
    layout::StoreFloat(e, layout::kTime, time);
    layout::Store16(e, layout::kUnits, units);
    layout::Store16(e, layout::kSecondWord, window);
    // The bound is inclusive because unit 0 has a counter besides units 1 to `units`.
    for (int u = 0; u <= units; ++u) {
      layout::Store32(e, UnitRateRing::CountOffset(u), 10 + u);
      layout::Store32(e, UnitRateRing::ShortOffset(units, u), u);
    }
  });
}

struct ResizeCase {
  const char* label;
  std::uint16_t from;
  std::uint16_t to;
};
// GoogleTest finds this by overload and prints the label instead of the raw bytes of the struct.
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.label; }

class UnitRateRingCopy : public ::testing::TestWithParam<ResizeCase> {};

// Times 1 to 4 go into four slots, so the copy must show 2, 3 and 4, with window counts 102 to
// 104.
TEST_P(UnitRateRingCopy, KeepsTheEntriesOldestFirstInTheNewLayout) {
  const ResizeCase& c = GetParam();
  UnitRateRing old(4, c.from);
  for (int i = 1; i <= 4; ++i) AppendRates(old, float(i), std::uint16_t(100 + i));  // wraps: 3 entries shown
  ASSERT_EQ(old.GetEntryCount(), 3u);

  const auto ring = UnitRateRing::CopiedFrom(old, 4, c.to);
  EXPECT_EQ(ring->GetUnitCount(), c.to);
  EXPECT_EQ(ring->GetStride(), 8u + 8u * (c.to + 1u));
  ASSERT_EQ(ring->GetEntryCount(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const UnitRateEntry e{ring->GetEntry(ring->SlotOf(i))};
    SCOPED_TRACE(i);
    EXPECT_EQ(e.Time(), float(i + 2));
    EXPECT_EQ(e.WindowCount(), 102 + i);
    EXPECT_EQ(e.Units(), c.to);
    for (int u = 0; u <= c.to; ++u) {
      // Units the old ring lacked must read kNone, not a zero count. Going from 2 to 5, units 0 to
      // 2 keep 10, 11 and 12 while 3 to 5 are kNone.
      const bool had = u <= c.from;
      EXPECT_EQ(e.Count(u), had ? 10u + u : UnitRateRing::kNone);
      EXPECT_EQ(e.ShortCount(u), had ? std::uint32_t(u) : UnitRateRing::kNone);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(UnitCounts, UnitRateRingCopy,
                         ::testing::Values(ResizeCase{"MoreUnits", 2, 5}, ResizeCase{"FewerUnits", 4, 1},
                                           ResizeCase{"SameUnits", 3, 3}, ResizeCase{"FromNone", 0, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(WaveformHistoryEntry, WritesUnitWordsThenMeanWaveforms) {
  // S = 2 unit slots, L = 3 values per unit.
  WaveformHistoryRing ring(4, 2, 3);
  // Each unit slot takes one word and three floats, 16 bytes, so two slots and the header make 40.
  EXPECT_EQ(ring.GetStride(), 8u + 2u * 4u * 4u);
  EXPECT_TRUE(ring.IsEmpty());
  const auto bytes = ring.Append([](std::span<std::uint8_t> b) {
    WaveformHistoryEntry e{b, 2, 3};
    e.SetUnitWord(1, 7);
    e.SetUnitWord(2, 9);
    for (int i = 0; i < 3; ++i) {
      e.SetValue(1, i, 1.0f);
      e.SetValue(2, i, -2.0f);
    }
  });
  const std::vector<std::uint8_t> expected = {
      0, 0, 0, 0, 0, 0, 0, 0,                                          // header (written by the owner)
      7, 0, 0, 0, 9, 0, 0, 0,                                          // unit 1, unit 2
      0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F,  // unit 1: 1.0 x 3
      0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xC0};  // unit 2: -2.0 x 3
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
}

}  // namespace
