// The record layout and the ring rules of the older on-line clients' data
// mapping, as tables.

#include "vornus/engine/TalvinenLayout.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

using namespace talvinen;

TEST(TalvinenLayout, HeaderSizesTheRingFromTheMegabytes) {
  // A megabyte counts as 1,000,000 bytes here: 64,000,000 / 128 bytes a record gives 500000
  // records, and 1,000,000 / 40000 Hz gives 25 µs a tick.
  const auto h = MakeRingHeader(64, 40000.0, 4, 9, 18);
  ASSERT_TRUE(h);
  const std::array<std::uint32_t, kHeaderWords> expected = {
      150, 1147732, 25, 128, 500000, 1147732, 500000u * 128 + 1147732, 0, 0, 0, 4, 12, 19};
  for (int i = 0; i < kHeaderWords; ++i) EXPECT_EQ(h->words[i], expected[i]) << "word at offset " << 4 * i;

  struct Case {
    std::uint32_t megabytes;
    double rate;
    bool made;
    std::uint32_t records;
    std::uint32_t usPerTick;
  };
  // Both divisions round down: 1 MB is 7812.5 records and gives 7812. The upper limit covers the
  // ring plus the parameter block: 4290 MB needs 4,290,000,000 + 1,147,732 bytes, still below
  // 2^32, while 4300 MB passes it with the ring alone.
  const Case cases[] = {
      {1, 1000000.0, true, 7812, 1},
      {64, 30000.0, true, 500000, 33},  // 33.33 truncated
      {0, 40000.0, false, 0, 0},        // a ring of no record cannot be indexed
      {4290, 40000.0, true, 33515625, 25},
      {4300, 40000.0, false, 0, 0},     // the mapping size would pass 32 bits
  };
  for (const Case& c : cases) {
    const auto made = MakeRingHeader(c.megabytes, c.rate, 0, 0, 0);
    ASSERT_EQ(bool(made), c.made) << c.megabytes << " MB";
    if (!made) continue;
    EXPECT_EQ(made->records(), c.records) << c.megabytes << " MB";
    EXPECT_EQ(made->word(header::kUsPerTick), c.usPerTick) << c.megabytes << " MB";
    EXPECT_EQ(made->mappingSize(), std::uint64_t(c.records) * 128 + kParamBytes);
  }
}

TEST(TalvinenLayout, WriteIndexAndRecordOffsetsWrapRound) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // The index counts records written, not slots, so it runs on past the ring size and returns to 0
  // only after the largest signed value. A negative index also restarts at 0.
  const std::pair<std::int32_t, std::int32_t> next[] = {{0, 1}, {41, 42}, {kMax - 1, kMax}, {kMax, 0}, {-7, 0}};
  for (auto [from, to] : next) EXPECT_EQ(NextWriteIndex(from), to) << from;

  struct Case {
    std::int32_t index;
    std::uint32_t records;
    std::size_t offset;
  };
  // The slot is the index modulo the record count, placed behind kRingOffset. For kMax and 7812
  // records the remainder is 3907.
  const Case cases[] = {
      {0, 500000, kRingOffset},
      {1, 500000, kRingOffset + 128},
      {499999, 500000, kRingOffset + 128u * 499999},
      {500000, 500000, kRingOffset},  // record 500000 overwrites record 0
      {500001, 500000, kRingOffset + 128},
      {kMax, 7812, kRingOffset + 128u * (std::uint32_t(kMax) % 7812)},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordOffset(c.index, c.records), c.offset) << c.index;
}

TEST(TalvinenLayout, SamplesScaleToTheDataWidthAndSaturate) {
  struct Case {
    float value;
    float fullScale;
    std::int16_t expected;
  };
  // The limits are those of the 16-bit integer, not of the full scale: 1e30 at the 12-bit scale
  // still gives 32767, and -3 reaches -32768 although -1 gives -32767. Out-of-range values and NaN
  // must be caught before the conversion, which C++ leaves undefined for them.
  const Case cases[] = {
      {0.5f, 32767.0f, 16383},   // 16-bit data width
      {0.5f, 2047.0f, 1023},     // 12-bit
      {-0.5f, 2047.0f, -1023},   // truncated toward zero
      {1.0f, 32767.0f, 32767},
      {-1.0f, 32767.0f, -32767},
      {1.5f, 32767.0f, 32767},   // would wrap to a negative value
      {-3.0f, 32767.0f, -32768},
      {1e30f, 2047.0f, 32767},
      {std::nanf(""), 2047.0f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleSample(c.value, c.fullScale), c.expected) << c.value << " x " << c.fullScale;
}

TEST(TalvinenLayout, RecordsCarryFortyBitTimestampsAndAtMostFiftySixSamples) {
  struct Case {
    std::uint8_t kind;
    std::uint64_t timestamp;
    std::int16_t channel, unit;
    std::uint8_t count;
    std::uint64_t decodedTimestamp;
    std::size_t decodedSamples;
  };
  const Case cases[] = {
      {kSpikeRecord, 0x12'3456'789A, 3, 2, 32, 0x12'3456'789A, 32},
      {kContinuousRecord, 0xFFFF'FF12'3456'789A, 1599, 0, 56, 0x12'3456'789A, 56},  // bits above 40 dropped
      {kEventRecord, 0x1'0000'0000, kStrobedChannel, -2, 0, 0x1'0000'0000, 0},
      {kSpikeRecord, 7, -1, 0, 200, 7, 56},  // a count past the record is never read past it
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, kRecordBytes> r{};
    WriteRecordHead(r.data(), c.kind, c.timestamp, c.channel, c.unit, c.count);
    // All 56 slots are filled whatever the count, with distinct values from -50 to 115, so the
    // last decoded sample shows where decoding stopped: 32 samples end at 31 * 3 - 50 = 43.
    for (int i = 0; i < kMaxRecordSamples; ++i) byteorder::storeLe16(&r[16 + 2 * i], std::uint16_t(i * 3 - 50));
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[12], 1);
    EXPECT_EQ(r[13], 1);
    // Byte 3 holds bits 32 to 39 of the timestamp, 0x12 in the first two cases.
    EXPECT_EQ(r[3], std::uint8_t(c.timestamp >> 32));
    const RingRecord d = DecodeRecord(r.data());
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.timestamp, c.decodedTimestamp);
    EXPECT_EQ(d.channel, c.channel);
    EXPECT_EQ(d.unit, c.unit);
    // The count comes back as stored, 200 in the last case, while the samples stop at 56, because
    // 16 + 2 * 56 bytes fill the 128-byte record.
    EXPECT_EQ(d.sampleCount, c.count);
    ASSERT_EQ(d.samples.size(), c.decodedSamples);
    // The event record has no samples, and back() on an empty container is undefined.
    if (!d.samples.empty()) {
      EXPECT_EQ(d.samples.back(), std::int16_t((c.decodedSamples - 1) * 3 - 50));
    }
  }
}

TEST(TalvinenLayout, ExtendedTablesRefuseNumbersOutsideThem) {
  // Channel numbers start at 0, so a table of 2048 entries ends at 2047.
  EXPECT_EQ(extended::SpikeChannel(0), extended::kSpikeChannels);
  EXPECT_EQ(extended::SpikeChannel(2047), extended::kSpikeChannels + 552u * 2047);
  EXPECT_FALSE(extended::SpikeChannel(2048));
  EXPECT_FALSE(extended::SpikeChannel(-1));
  EXPECT_EQ(extended::ContChannel(8191), extended::kContChannels + 656u * 8191);
  EXPECT_FALSE(extended::ContChannel(8192));
  EXPECT_EQ(extended::EventChannel(261), extended::kEventChannels + 518u * 261);
  EXPECT_FALSE(extended::EventChannel(512));
  // The tables end where the block does.
  EXPECT_EQ(extended::kEventChannels + 518u * 512 + 518u * 256, kExtendedBytes);
  // The parameter block ends with 1600 continuous records of 296 bytes, so a change to either
  // number moves the end of the block.
  EXPECT_EQ(params::kContRecords + 296u * 1600, kParamBytes);

  // States 0, 3 and 6 share run state 1, 7 to 9 have one each, and 10 falls to 0.
  const std::pair<int, std::uint32_t> runStates[] = {{0, 1}, {3, 1}, {6, 1}, {7, 2}, {8, 3}, {9, 4}, {10, 0}};
  for (auto [state, run] : runStates) EXPECT_EQ(extended::RunState(state), run) << state;
}

}  // namespace
