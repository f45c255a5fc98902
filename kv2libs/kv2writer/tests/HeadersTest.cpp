// The header part of a recording built from the mirrored state: positions,
// counts, the channel headers' fields and the creator records.

#include "kv2libs/kv2writer/KV2HeadersFromStateMachine.h"
#include "vornlib/state/RecordingQueries.h"
#include "support/KV2Files.h"
#include "support/KV2TestReader.h"
#include "support/StateMachineConfig.h"
#include "support/TestEnv.h"
#include "vornlib/packets/VDPParameterIds.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace kv2test;
namespace p = vdp_param;
using testsupport::cfgText;
using testsupport::cmdOf;
using testsupport::cmdText;

// Two ways to look at the same state: Written makes a whole recording and reads it back from disk,
// for positions; Build fills the header buffers in memory, for single fields.
class KV2Headers : public ::testing::Test {
 protected:
  ReadResult Written(const std::vector<Bytes>& packets = {}) {
    WriteRecording(path, dir.path(), machine, packets);
    ReadResult r = ReadRecording(path, Mode::Finalized);
    for (const std::string& e : r.errors) ADD_FAILURE() << e;
    return r;
  }
  // The buffers start zeroed, so a byte that BuildAll leaves alone reads as 0.
  struct Built {
    std::array<std::uint8_t, 16> version{};
    std::array<std::uint8_t, 928> fileHeader{};
    KV2ChannelHeaders headers;
    KV2RecordingInfo info;
    Bytes FileHeader() const { return Bytes(fileHeader.begin(), fileHeader.end()); }
  };
  Built Build() {
    Built b;
    // The builder is made anew on each call, so whatever a test has fed to the machine since the
    // last call is taken in.
    KV2HeadersFromStateMachine(machine).BuildAll(b.version, b.fileHeader, b.headers, b.info);
    return b;
  }

  testsupport::TempFolder dir;
  std::string path = dir.path() + "/rec.kv2";
  VDPStateMachine machine;
};

// With no channel headers, the dump takes the place where the first of them would begin.
TEST_F(KV2Headers, WithoutSourcesTheStateDumpFollowsTheFileHeaderAt1152) {
  Feed(machine, {testsupport::cfgValue(0, p::TIMESTAMP_FREQ, vdp::cfgDouble(30000.0))});
  const ReadResult r = Written();
  EXPECT_EQ(r.recording.stateDump, 1152u);
  EXPECT_EQ(U32(r.recording.fileHeader, 384), 0u);
  EXPECT_EQ(r.recording.timestampFreq, 30000.0);
  EXPECT_TRUE(r.recording.pages.empty());
  // No packet gave a time, so the origin keeps its starting value of 48 one bits, which is larger
  // than the time of a usual packet.
  EXPECT_EQ(r.recording.origin, 0x0000FFFFFFFFFFFF);
}

// A spike header takes 2592 bytes, so the second lies at 1152 + 2592 = 3744 and the continuous one
// at 3744 + 2592 = 6336. That one takes 512, which puts the state dump at 6848.
TEST_F(KV2Headers, TwoSpikeChannelsAndOneContinuousLieAt1152And3744And6336) {
  DefineRecordingState(machine, {.spikeChannels = 2, .analogChannels = 1});
  const ReadResult r = Written();
  ASSERT_EQ(r.recording.spikeHeaders.size(), 2u);
  EXPECT_EQ(r.recording.spikeHeaders[0].position, 1152u);
  EXPECT_EQ(r.recording.spikeHeaders[1].position, 3744u);
  ASSERT_EQ(r.recording.analogHeaders.size(), 1u);
  EXPECT_EQ(r.recording.analogHeaders[0].position, 6336u);
  EXPECT_EQ(r.recording.stateDump, 6848u);
  const Bytes& fh = r.recording.fileHeader;
  // All channels together, 2 + 1. The pairs that follow count the channels present and those with
  // recording on, first for spikes, then for continuous data.
  EXPECT_EQ(U32(fh, 384), 3u);
  EXPECT_EQ(U32(fh, 388), 2u);
  EXPECT_EQ(U32(fh, 392), 2u);
  EXPECT_EQ(U32(fh, 396), 1u);
  EXPECT_EQ(U32(fh, 400), 1u);
  EXPECT_EQ(U32(fh, 404), 0u);
  EXPECT_EQ(U32(fh, 408), 1u);
  EXPECT_EQ(U32(fh, 412), 1u);
  EXPECT_EQ(U32(fh, 416), 0u);
}

TEST_F(KV2Headers, ChannelHeadersDescribeTheChannelItsSourceAndWhereItWasAcquired) {
  DefineRecordingState(machine, {.spikeChannels = 8, .analogChannels = 1, .eventChannels = 1, .nonNative = true});
  // Commands to channel 0 apply to the whole source, those to channel 6 to that channel. The wide
  // band gets a gain on channel 6 alone, so the header must look for it upstream of the spikes.
  Feed(machine, {cmdOf(kSpikes, 0, p::TRODALITY, std::int32_t(4)), cmdOf(kSpikes, 6, p::THRESHOLD, -0.5f),
                 cmdOf(kSpikes, 0, p::SORT_METHOD, std::int32_t(2)), cmdOf(kSpikes, 6, p::SORT_MAX_UNITS, std::int32_t(-3)),
                 cmdOf(kSpikes, 6, p::SORT_RANGE_START, std::int32_t(10)),
                 cmdOf(kSpikes, 6, p::SORT_RANGE_END, std::int32_t(10)), cmdOf(kWideBand, 6, p::GAIN, 4.0f),
                 cmdText(kSpikes, 6, p::CHANNEL_NAME, std::string(64, 'n').c_str())});
  const Built b = Build();
  ASSERT_EQ(b.headers.spike.size(), 8u);
  const Bytes& h = b.headers.spike[5];  // channel 6
  // The name has 64 letters and its field 64 bytes: the last letter gives way to the closing zero.
  EXPECT_EQ(Text(h, 0, 64), std::string(63, 'n'));
  EXPECT_EQ(h[63], 0);
  EXPECT_EQ(U32(h, 64), kSpikes);
  EXPECT_EQ(U32(h, 68), 6u);
  EXPECT_EQ(U32(h, 72), 1u);
  EXPECT_EQ(U32(h, 76), 1u);
  EXPECT_EQ(Text(h, 80, 16), "Volts");
  EXPECT_EQ(F64(h, 96), 40000.0);
  // The spike source has no gain of its own; the wide band's channel 6 has 4.
  EXPECT_EQ(F64(h, 2440), 4.0);
  // Volts per count: the input range of 5 V divided by the gain and by 32768, here 5 / 131072,
  // about 0.000038.
  EXPECT_EQ(F64(h, 104), 5.0 / (4.0 * 32768.0));
  EXPECT_EQ(F64(h, 2424), -5.0);
  EXPECT_EQ(F64(h, 2432), 5.0);
  EXPECT_EQ(U32(h, 112), 32u);
  EXPECT_EQ(std::int32_t(U32(h, 116)), -16384);  // -0.5 × 32767, half away from zero
  EXPECT_EQ(U32(h, 120), 8u);
  EXPECT_EQ(U32(h, 124), 0u);
  EXPECT_EQ(U32(h, 128), 2u);
  EXPECT_EQ(U32(h, 132), 0u);   // a negative unit count
  EXPECT_EQ(U32(h, 136), 10u);
  EXPECT_EQ(U32(h, 140), 32u);  // start not below end: the waveform's length
  EXPECT_EQ(U32(h, 2192), 4u);
  // With four channels to a group, channel 6 lies in the second group, (6 - 1) / 4 + 1 = 2, and is
  // the second within it, (6 - 1) % 4 + 1 = 2.
  EXPECT_EQ(U16(h, 2196), 2);
  EXPECT_EQ(U16(h, 2198), 2);
  // The block at 2200 describes the channel's own source, and the one at 2344 the place where the
  // signal was acquired, with the source's id, the channel and the physical channel behind the
  // name.
  EXPECT_EQ(U32(h, 2200), kSpikes);
  EXPECT_EQ(U32(h, 2204), 8u);
  EXPECT_EQ(Text(h, 2200 + 16, 64), "spikes");
  EXPECT_EQ(Text(h, 2200 + 80, 64), "thresholder");
  EXPECT_EQ(Text(h, 2344, 64), "headstage");
  EXPECT_EQ(U32(h, 2344 + 64), kWideBand);
  EXPECT_EQ(U32(h, 2344 + 68), 6u);
  EXPECT_EQ(U32(h, 2344 + 76), 6u);  // physical channels of the wide band start at 1
  EXPECT_EQ(F64(b.headers.spike[0], 2440), 10.0);  // its source-wide gain elsewhere
  ASSERT_EQ(b.headers.analog.size(), 1u);
  EXPECT_EQ(F64(b.headers.analog[0], 96), 40000.0);
  EXPECT_EQ(U32(b.headers.analog[0], 120), kContinuous);
  EXPECT_EQ(Text(b.headers.analog[0], 264, 64), "headstage");
  ASSERT_EQ(b.headers.digital.size(), 1u);
  EXPECT_EQ(Text(b.headers.digital[0], 80 + 16, 64), "events");
  EXPECT_EQ(U32(b.FileHeader(), 412), 4u);
  EXPECT_EQ(U32(b.FileHeader(), 416), 1u);
  EXPECT_EQ(b.info.GetSamplingRate(kContinuous, 1), 40000.0);
  // The info gives a sampling rate for the continuous channel; asked about a spike channel, it
  // answers 0 instead of failing.
  EXPECT_EQ(b.info.GetSamplingRate(kSpikes, 1), 0.0);
}

// Two different switches are used: recording is turned off on spike channel 2, and continuous
// channel 1 is disabled. IsRecorded needs both to be on, while the file header's second count
// looks at the recording switch alone.
TEST_F(KV2Headers, ARecordEnableOfZeroIsCountedButNotRecorded) {
  DefineRecordingState(machine, {.spikeChannels = 2, .analogChannels = 1});
  Feed(machine, {cmdOf(kSpikes, 2, p::RECORD_ENABLE, std::uint8_t(0)), cmdOf(kContinuous, 1, p::ENABLE, std::uint8_t(0))});
  const Built b = Build();
  EXPECT_EQ(U32(b.FileHeader(), 388), 2u);
  EXPECT_EQ(U32(b.FileHeader(), 392), 1u);
  EXPECT_EQ(U32(b.FileHeader(), 400), 1u);  // enabled or not, recording is on
  EXPECT_TRUE(b.info.IsRecorded(kSpikes, 1));
  EXPECT_FALSE(b.info.IsRecorded(kSpikes, 2));
  EXPECT_FALSE(b.info.IsRecorded(kContinuous, 1));  // disabled
  // Channels that do not exist are answered with false, however large the number.
  EXPECT_FALSE(b.info.IsRecorded(kSpikes, 3));
  EXPECT_FALSE(b.info.IsRecorded(kSpikes, 60000));
  // Offset 76 holds the recording switch and offset 72 the enabled one.
  EXPECT_EQ(U32(b.headers.spike[1], 76), 0u);
  EXPECT_EQ(U32(b.headers.analog[0], 72), 0u);
}

TEST_F(KV2Headers, CreatorFieldsComeFromSourceZeroOrStayEmpty) {
  Built b = Build();
  EXPECT_EQ(Text(Bytes(b.fileHeader.begin(), b.fileHeader.end()), 256, 64), "");
  Bytes fh(b.fileHeader.begin(), b.fileHeader.end());
  // The 40 bytes of the creation time are zero when unset, except for bytes 32 to 35 of the field,
  // which are all ones.
  for (std::size_t i = 336; i < 376; ++i) EXPECT_EQ(fh[i], i >= 368 && i < 372 ? 0xFF : 0) << i;
  EXPECT_EQ(b.version[8], 3);
  // The six letters fill the 16-byte version to its end, without a closing zero, hence memcmp
  // instead of a string comparison.
  EXPECT_EQ(std::memcmp(&b.version[10], "KORVAN", 6), 0);

  Bytes when(40, 0);
  // The values 1 to 40 are all different and none is zero, so a byte that is shifted or left at
  // its default shows.
  for (std::size_t i = 0; i < 40; ++i) when[i] = std::uint8_t(i + 1);
  Feed(machine, {cfgText(0, p::CREATOR_SOFTWARE_NAME, std::string(70, 'a').c_str()),
                 cfgText(0, p::CREATOR_SOFTWARE_VERSION, "1.2.3"), cmdText(0, 0, p::CREATOR_COMMENT, "a comment"),
                 testsupport::cmdBytes(0, 0, p::CREATOR_DATETIME, when)});
  b = Build();
  fh.assign(b.fileHeader.begin(), b.fileHeader.end());
  // 70 letters are cut to 63, which leaves room for the closing zero.
  EXPECT_EQ(Text(fh, 256, 64), std::string(63, 'a'));
  EXPECT_EQ(Text(fh, 320, 16), "1.2.3");
  EXPECT_EQ(Text(fh, 0, 256), "a comment");
  EXPECT_EQ(Bytes(fh.begin() + 336, fh.begin() + 376), when);
}

TEST_F(KV2Headers, TheSortingFlagIsFoundUpTheChainAndIsOffWhereNothingSetsIt) {
  DefineRecordingState(machine, {.spikeChannels = 2, .analogChannels = 0});
  // No source in the chain has set the flag yet, so the query falls back to 0.
  EXPECT_EQ(RecordingQueries(machine).GetSortEnable(kSpikes, 1), 0);
  // Set upstream on the wide band's channel 2, the flag must reach spike channel 2 and not its
  // neighbour.
  Feed(machine, {cmdOf(kWideBand, 2, p::SORT_ENABLE, std::uint8_t(1))});
  EXPECT_EQ(RecordingQueries(machine).GetSortEnable(kSpikes, 2), 1);
  EXPECT_EQ(RecordingQueries(machine).GetSortEnable(kSpikes, 1), 0);
  // The header builder has to find the same answer as the query; index 1 is channel 2.
  EXPECT_EQ(U32(Build().headers.spike[1], 124), 1u);
}

}  // namespace
