// The page builders on a real file: page capacities, the continuous pages'
// times across gaps, the non-native page limit, the channel index records
// and the sample conversion. Records are read back at literal offsets.

#include "kv2libs/kv2writer/FileWriterNonMfc.h"
#include "kv2libs/kv2writer/KV2AnalogConsolidator.h"
#include "kv2libs/kv2writer/KV2DigitalConsolidator.h"
#include "kv2libs/kv2writer/KV2NonSynaptraConsolidator.h"
#include "kv2libs/kv2writer/KV2SpikeConsolidator.h"
#include "support/KV2Recording.h"
#include "support/KV2TestReader.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace {

using kv2test::Bytes;
using kv2test::U16;
using kv2test::U64;

// The members depend on their order: the path is made from the folder, and the file, declared
// last, is destroyed first, before its folder.
class KV2PageBuilders : public ::testing::Test {
 protected:
  // An ASSERT in SetUp keeps the test body from running, so the tests can count on an open file.
  void SetUp() override { ASSERT_TRUE(file.Open(path.c_str())); }
  // Every record written so far.
  std::vector<Bytes> Records() {
    // The file is read afresh from disk, so spikes or samples still pending in a builder do not
    // show. The tests use the number of records to tell when a page was written.
    const Bytes all = kv2test::ReadFileBytes(path);
    std::vector<Bytes> out;
    for (std::size_t at = 0; at + 16 <= all.size();) {
      // The payload's word count is rounded up to 16-byte units, and one unit is added for the
      // header.
      const std::size_t bytes = 16 * (((U16(all, at + 2) + 7u) >> 3) + 1);
      out.emplace_back(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + bytes));
      at += bytes;
    }
    return out;
  }

  testsupport::TempFolder dir;
  std::string path = dir.path() + "/pages";
  FileWriterNonMfc file;
};

TEST_F(KV2PageBuilders, ASpikePageHoldsWhat131070BytesHoldForItsWaveformLength) {
  struct Case {
    std::uint16_t samples;
    std::uint32_t capacity;
  };
  // A spike takes 5 words plus its samples. With 32 samples that is 74 bytes, and 131070 / 74
  // gives 1771 whole spikes; 48 samples take 106 bytes, giving 1236; without a waveform, 10 bytes
  // give exactly 13107.
  for (const Case c : {Case{32, 1771}, Case{48, 1236}, Case{0, 13107}}) {
    SCOPED_TRACE(c.samples);
    KV2SpikeConsolidator spikes(&file, 2, 3, c.samples);
    EXPECT_EQ(spikes.GetCapacity(), c.capacity);
    const std::vector<float> wave = kv2test::Wave(c.samples, 1);
    // The three cases write to one file, so each counts from the records already there.
    const std::size_t before = Records().size();
    for (std::uint32_t i = 0; i < c.capacity; ++i) spikes.AddSpike(100 + i, std::uint8_t(i % 4), wave.data(), c.samples);
    // Full at exactly the capacity; the next spike starts a new page.
    ASSERT_EQ(Records().size(), before + 1);
    spikes.AddSpike(5000, 1, wave.data(), c.samples);
    EXPECT_EQ(spikes.GetPendingBytes(), 2u * (c.samples + 5u));
    spikes.WritePage();
    const std::vector<Bytes> r = Records();
    ASSERT_EQ(r.size(), before + 2);
    const Bytes& full = r[before];
    EXPECT_EQ(full[0], 49);
    EXPECT_EQ(full[1], 2);
    EXPECT_EQ(U16(full, 4), 3);
    EXPECT_EQ(U16(full, 6), c.samples);
    EXPECT_EQ(U16(full, 8), c.capacity);
    // The limit comes from this 16-bit count of words: 65535 words are 131070 bytes. With 32
    // samples the full page has 1771 × 37 = 65527.
    EXPECT_EQ(U16(full, 2), c.capacity * (c.samples + 5u));
    EXPECT_EQ(U16(r[before + 1], 8), 1);
    EXPECT_EQ(U64(r[before + 1], 16), 5000u);
    // The counts run on across pages. For 1771 spikes, unit 1 gets (1771 + 2) / 4 = 443 from the
    // loop and one more from the spike after it.
    EXPECT_EQ(spikes.GetUnitCounts()[1], (c.capacity + 2) / 4 + 1);  // i % 4 == 1, and the last spike
  }
}

TEST_F(KV2PageBuilders, AWaveformOfAnotherLengthIsInvalidAndKeepsNothing) {
  KV2SpikeConsolidator none(&file, 2, 1, 0);
  // Without a waveform length, a null pointer with no samples is a valid spike; it is the one
  // counted below.
  none.AddSpike(1, 0, static_cast<const float*>(nullptr), 0);
  const std::vector<float> wave = kv2test::Wave(32, 2);
  EXPECT_THROW(none.AddSpike(2, 0, wave.data(), 32), std::runtime_error);
  KV2SpikeConsolidator spikes(&file, 2, 2, 32);
  EXPECT_THROW(spikes.AddSpike(3, 0, wave.data(), 31), std::runtime_error);
  EXPECT_THROW(spikes.AddSpike(3, 0, static_cast<const float*>(nullptr), 32), std::runtime_error);
  // The refused spikes leave no trace in the totals, the unit counts or the pending bytes, so a
  // caller may catch the exception and go on with the next spike.
  EXPECT_EQ(none.GetSpikesAdded(), 1u);
  EXPECT_EQ(spikes.GetSpikesAdded(), 0u);
  EXPECT_EQ(spikes.GetPendingBytes(), 0u);
  EXPECT_EQ(spikes.GetUnitCounts()[0], 0u);
  try {
    spikes.AddSpike(3, 0, wave.data(), 31);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid waveform");
  }
}

TEST_F(KV2PageBuilders, ContinuousPagesFollowOnUntil65535SamplesOrAGap) {
  constexpr double tps = 25.0;
  KV2AnalogConsolidator analog(&file, 3, 1, tps);
  // 70000 in one block: 65535, then 4465 from first + 65535 × tps.
  const std::vector<float> block(70000, 0.5f);
  analog.AddSamples(1000, block.data(), block.size());
  // The first page was written when it reached 65535 samples, the most its 16-bit count can hold;
  // this call writes the rest.
  analog.WritePage();
  std::vector<Bytes> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(U16(r[0], 6), 65535);
  EXPECT_EQ(U64(r[0], 8), 1000u);
  EXPECT_EQ(U16(r[1], 6), 4465);
  EXPECT_EQ(U64(r[1], 8), 1000u + 65535u * 25u);
  // The time of the last sample itself, not of the one that would follow: 69999 steps of 25 after
  // the first.
  EXPECT_EQ(analog.GetLatestTimestamp(), std::int64_t(1000 + 69999 * 25));
  EXPECT_EQ(analog.GetSamplesWritten(), 70000u);

  // Blocks at 0, 1000 × tps and 5000 × tps: a page of 2000, then one at 5000 × tps.
  KV2AnalogConsolidator gaps(&file, 3, 2, tps);
  const std::vector<float> thousand(1000, -0.5f);
  // The second block starts where the first ends, at tick 25000, and joins its page. The third
  // starts at 125000 instead of 50000, and this gap closes the page without a call to WritePage.
  for (std::int64_t start : {0, 1000, 5000}) gaps.AddSamples(start * 25, thousand.data(), 1000);
  // 10 ticks early: taken as following on.
  gaps.AddSamples(6000 * 25 - 10, thousand.data(), 1000);
  gaps.WritePage();
  r = Records();
  ASSERT_EQ(r.size(), 4u);
  // The early block went into the second page, which makes 2000 samples there as well; a page
  // keeps the time of its first sample alone.
  EXPECT_EQ(U16(r[2], 6), 2000);
  EXPECT_EQ(U64(r[2], 8), 0u);
  EXPECT_EQ(U16(r[3], 6), 2000);
  EXPECT_EQ(U64(r[3], 8), 5000u * 25u);
  EXPECT_EQ(std::int16_t(U16(r[3], 16)), -16384);
}

TEST_F(KV2PageBuilders, SamplesBecomeCountsOfTheFullScaleRoundedHalfAwayFromZero) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // 0.5 × 32767 is 16383.5, which becomes 16384. Values past full scale, infinity included, stop
  // at 32767 or -32767, so -32768 does not come out, and NaN becomes 0.
  const Case cases[] = {{0.5f, 16384},     {-0.5f, -16384}, {1.0f, 32767},  {-1.0f, -32767},
                        {1.5f, 32767},     {-1.5f, -32767}, {0.0f, 0},      {1.0f / 32767.0f, 1},
                        {std::numeric_limits<float>::quiet_NaN(), 0},
                        {std::numeric_limits<float>::infinity(), 32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(KV2ConvertSample(c.in), c.out);
  }
}

TEST(KV2ConvertSamples, BlocksConvertAsEachSampleDoesWhateverTheirLengthAndAlignment) {
  // The list leads with the awkward values: both zeros, NaN, the infinities and values near half a
  // count. Around 2.5 counts, rounding to even would give 2 where rounding away from zero gives 3.
  std::vector<float> in = {0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 0.0f, -0.0f,
                           std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 2.5f / 32767.0f, -2.5f / 32767.0f,
                           std::nextafter(0.5f / 32767.0f, 1.0f), 1e-30f, 0.99999994f};
  // The fixed seed makes a failure repeatable. The range goes past full scale, so the random
  // values meet the clipping too.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> any(-1.2f, 1.2f);
  for (int i = 0; i < 300; ++i) in.push_back(any(rng));
  for (std::size_t offset : std::vector<std::size_t>{0, 1, 3}) {
    // The lengths lie just below, at and above eight, where a block conversion would pass to
    // single samples. The last is the longest that stays inside the input at offset 3.
    for (std::size_t n : std::vector<std::size_t>{0, 1, 7, 8, 9, 100, in.size() - 3}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << n << " samples");
      // One byte in front puts the output on an odd offset, and its fill value shows whether the
      // conversion wrote before its start.
      Bytes out(2 * n + 1, 0xEE);
      KV2ConvertSamples(in.data() + offset, out.data() + 1, n);
      for (std::size_t k = 0; k < n; ++k)
        ASSERT_EQ(std::int16_t(U16(out, 1 + 2 * k)), KV2ConvertSample(in[offset + k])) << k;
      EXPECT_EQ(out[0], 0xEE);
    }
  }
}

// An event takes 8 bytes of time and 2 of value, so 13107 of them fill 131070 bytes exactly and
// the page goes out with the last one, before another event arrives.
TEST_F(KV2PageBuilders, AnEventPageFillsAt13107AndTheNextEventStartsTheNext) {
  KV2DigitalConsolidator events(&file, 4, 1);
  for (int i = 0; i < 13107; ++i) events.AddEvent(i, std::uint16_t(i));
  ASSERT_EQ(Records().size(), 1u);
  events.AddEvent(20000, 9);
  EXPECT_EQ(events.GetPendingBytes(), 10u);
  events.WritePage();
  const std::vector<Bytes> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][0], 90);
  EXPECT_EQ(U16(r[0], 6), 13107);
  EXPECT_EQ(U16(r[0], 2), 65535);
  // The times come first and the values after them, so the last value lies behind 13107 times and
  // 13106 values. With a single event the value is at 16 + 8 = 24.
  EXPECT_EQ(U16(r[0], 16 + 8 * 13107 + 2 * 13106), 13106);
  EXPECT_EQ(U16(r[1], 6), 1);
  EXPECT_EQ(U64(r[1], 16), 20000u);
  EXPECT_EQ(U16(r[1], 24), 9);
  EXPECT_EQ(events.GetEventsAdded(), 13108);
}

TEST_F(KV2PageBuilders, NonNativePagesStayWithin131070BytesSoTheirLengthFitsItsWord) {
  KV2NonSynaptraConsolidator blocks(&file, 5, 1);
  // Two entries of 16 + 2 × 32755 bytes and one of 18 reach exactly 131070:
  // the page is written then.
  const Bytes data(2 * 32755, 0x11);
  blocks.AddBlock(10, data.data(), 32755, 1);
  blocks.AddBlock(11, data.data(), 32755, 2);
  // Two entries make 131052 bytes, 18 short of the limit, so nothing is written yet.
  EXPECT_EQ(Records().size(), 0u);
  const Bytes two(2, 0x22);
  blocks.AddBlock(12, two.data(), 1, 3);
  std::vector<Bytes> r = Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(U16(r[0], 2), 65535);
  EXPECT_EQ(U16(r[0], 6), 3);
  // The page carries the time of its first block.
  EXPECT_EQ(U64(r[0], 8), 10u);
  // The largest block fills a page by itself; the next block goes to a new one.
  const Bytes largest(2 * KV2NonSynaptraConsolidator::kMaxBlockWords, 0x33);
  blocks.AddBlock(13, largest.data(), KV2NonSynaptraConsolidator::kMaxBlockWords, 4);
  r = Records();
  ASSERT_EQ(r.size(), 2u);
  // An entry has 8 words of its own before the data, so the largest block has 65535 - 8 = 65527
  // words.
  EXPECT_EQ(U16(r[1], 2), 65535);
  EXPECT_EQ(U16(r[1], 16), KV2NonSynaptraConsolidator::kMaxBlockWords);
  // A third block that would pass 131070 bytes starts the next page.
  blocks.AddBlock(14, data.data(), 32755, 5);
  blocks.AddBlock(15, data.data(), 32755, 6);
  // 100 words need 16 + 200 = 216 bytes and 18 are left, so the page with blocks 14 and 15 is
  // written first and block 16 opens another.
  blocks.AddBlock(16, largest.data(), 100, 7);
  blocks.WritePage();
  r = Records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(U16(r[2], 6), 2);
  EXPECT_EQ(U64(r[3], 8), 16u);
  // One word more could not fit even an empty page, so the block is refused instead of split.
  EXPECT_THROW(blocks.AddBlock(17, largest.data(), KV2NonSynaptraConsolidator::kMaxBlockWords + 1, 0),
               std::length_error);
}

TEST_F(KV2PageBuilders, OnlyAChannelsFirstDescriptionIsWrittenAndItsPositionIndexed) {
  KV2NonSynaptraConsolidator blocks(&file, 5, 1);
  const Bytes first = kv2test::Description(5, 1, Bytes(40, 1));
  const Bytes second = kv2test::Description(5, 1, Bytes(40, 2));
  // The filler moves the description off position 0, so a position that was never set cannot pass
  // for the right one. Its zero bytes read as two records without payload, which keeps Records in
  // step.
  file.Write(Bytes(32, 0).data(), 32);
  blocks.WriteDescription(kv2test::H(first));
  blocks.WriteDescription(kv2test::H(second));
  EXPECT_EQ(blocks.GetDescriptionPosition(), 32u);
  const Bytes data(8, 0x44);
  blocks.AddBlock(1, data.data(), 4, 0);
  blocks.WritePage();
  blocks.WriteIndex();
  const std::vector<Bytes> r = Records();
  ASSERT_EQ(r.size(), 5u);  // the filler's two units, the description, the page, the index
  // The description found is the first of the two, although both name the same channel.
  EXPECT_EQ(r[2], first);
  EXPECT_EQ(r[4][0], 226);
  // The index record holds the description's position, so a reader can get from the index to it.
  EXPECT_EQ(U64(r[4], 8), 32u);
}

TEST_F(KV2PageBuilders, ABuilderWithoutPagesWritesNoIndexAndOneWith7282PagesWritesTwo) {
  KV2DigitalConsolidator idle(&file, 4, 1);
  idle.WriteIndex();
  EXPECT_EQ(Records().size(), 0u);
  KV2DigitalConsolidator events(&file, 4, 2);
  for (int i = 0; i < 7282; ++i) {
    events.AddEvent(i, 1);
    // Writing after each event makes one page per event: 16 + 10 bytes, padded to 32, so page i
    // lies at i × 32.
    events.WritePage();
  }
  const std::size_t pages = Records().size();
  ASSERT_EQ(pages, 7282u);
  events.WriteIndex();
  const std::vector<Bytes> r = Records();
  ASSERT_EQ(r.size(), pages + 2);
  const Bytes& a = r[pages];
  const Bytes& b = r[pages + 1];
  EXPECT_EQ(a[0], 223);
  EXPECT_EQ(U16(a, 6), 2);
  EXPECT_EQ(U16(b, 6), 2);
  // A page takes 9 words in the index: 4 for its position, 4 for its time and 1 for its count.
  // 7281 pages make 65529 words, and one more would pass the 65535 that the length can hold.
  EXPECT_EQ(U16(a, 2), 9 * 7281);
  EXPECT_EQ(U16(b, 2), 9);
  // Both records state the total number of pages, not the number each one lists.
  EXPECT_EQ(U64(a, 8), 7282u);
  EXPECT_EQ(U64(b, 8), 7282u);
  // The second record lists the last page: its position, time and count.
  EXPECT_EQ(U64(b, 16), 7281u * 32u);
  EXPECT_EQ(U64(b, 24), 7281u);
  EXPECT_EQ(U16(b, 32), 1);
  // Positions stand together at the front of the record, so page 100 is found without regard to
  // times and counts.
  EXPECT_EQ(U64(a, 16 + 8 * 100), 100u * 32u);
}

// The constructor itself throws, so no builder exists that could collect events with nowhere to
// write them.
TEST(KV2ChannelConsolidator, ABuilderWithoutAnOutputIsRefused) {
  try {
    KV2DigitalConsolidator events(nullptr, 1, 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid (null) file writer");
  }
}

}  // namespace
