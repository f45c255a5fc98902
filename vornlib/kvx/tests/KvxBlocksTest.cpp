/*
 * Checks the data blocks of a recording by writing a file and reading it back. A test collects
 * packets in m_stream; Record opens the file, feeds them, finishes it and checks its structure,
 * and the test then compares blocks, marks, runs and header counts. SetUp defines one fixed set of
 * sources, so the file channels in the expectations are the same throughout. Packet times are the
 * server's, while times in the file count from the start or from the origin event.
 */
#include "vornlib/kvx/KVXOutputFileWriter.h"

#include "KvxTestFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kvxtest;
namespace p = vdp_param;

namespace {

using kvxdemo::AppendPacket;
using kvxdemo::AppendRecordingState;
using testsupport::devDef;
using testsupport::poolCxn;
using testsupport::poolDef;
using testsupport::srcDef;

// The tests use 7, 99 and 250 for sources that are not in this state.
constexpr std::uint8_t kSpikes = 1, kContinuous = 2, kFast = 3, kKeys = 4, kMarks = 5, kBits = 6;
constexpr std::int64_t kTicksPerSample = 1000;  // 1 kHz at a microsecond a tick

// Spikes (140 channels, files 1-140), continuous (4 channels at 1 kHz,
// files 0-3), a continuous source above the recorded rates, keyboard
// events (101-108), a 3-channel event source (257-259) and single-bit
// events (1-8).
std::vector<Bytes> blocksState() {
  return {devDef(kSpikeDevice), devDef(kContinuousDevice), devDef(kEventDevice), devDef(3),
          srcDef(kSpikes, kSpikeDevice, 140, "spikes", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
          srcDef(kContinuous, kContinuousDevice, 4, "fp"), srcDef(kFast, kContinuousDevice, 2, "fast"),
          srcDef(kKeys, 3, 8, "keys", VDPSUBTYPE_ACK, VDPTYPE_DIGITALBIT),
          srcDef(kMarks, kEventDevice, 3, "marks", VDPSUBTYPE_ACK, VDPTYPE_DIGITAL),
          srcDef(kBits, kEventDevice, 8, "bits", VDPSUBTYPE_ACK, VDPTYPE_DIGITAL), poolDef(1),
          poolCxn(kSpikes, 1), poolCxn(kContinuous, 1), poolCxn(kFast, 1), poolCxn(kKeys, 1), poolCxn(kMarks, 1),
          poolCxn(kBits, 1), kvxdemo::CfgNumber(0, p::TIMESTAMP_FREQ, vdp::cfgDouble(1e6)),
          samplingFreq(kContinuous, 1000.0), samplingFreq(kFast, 300000.0), inputRange(kSpikes, -5, 5),
          inputRange(kContinuous, -5, 5), inputRange(kFast, -5, 5)};
}

// The helpers only append packets to m_stream, so their order in a test is the order the writer
// sees; nothing is written before Record or Feed.
class KvxBlocks : public KvxFileTest {
 protected:
  // The state has to be defined before a test opens the file, as the headers and channel tables
  // are built from it.
  void SetUp() override {
    KvxFileTest::SetUp();
    Define(blocksState());
  }
  // The unit goes into the packet's subtype, where OnSpike reads it.
  void Spike(std::uint16_t channel, std::uint8_t unit, std::int64_t ts, std::vector<float> samples) {
    AppendPacket(m_stream, VDPTYPE_SPIKE, kSpikes, channel, unit, ts, samples.data(), samples.size(), 1);
  }
  // Channel c's samples n0, n0 + 1, ... are c * 0.1 + n * 0.0001.
  void Continuous(std::int64_t ts, std::uint16_t samples, std::uint64_t n0, std::uint16_t channels = 4,
                  std::uint8_t source = kContinuous) {
    // One channel after another, the layout OnContinuousBlock expects: 4 channels of 200 samples
    // are 800 floats, with channel 2 starting at float 200.
    std::vector<float> f;
    for (std::uint16_t c = 1; c <= channels; ++c)
      for (std::uint16_t k = 0; k < samples; ++k) f.push_back(Value(c, n0 + k));
    AppendPacket(m_stream, VDPTYPE_ANALOG_DEMUX_CONT, source, channels, samples, ts, f.data(), f.size());
  }
  // The channel and the sample number both show in the value. A step of 0.0001 is about 3.3
  // counts, so a lost, repeated or shifted sample changes the counts.
  static float Value(std::uint16_t c, std::uint64_t n) { return float(c * 0.1 + double(n) * 0.0001); }
  // What the file should hold for n samples of channel c from number n0 on.
  static std::vector<std::int16_t> Counts(std::uint16_t c, std::uint64_t n0, std::size_t n) {
    std::vector<std::int16_t> v;
    for (std::size_t k = 0; k < n; ++k) v.push_back(kvxCounts(Value(c, n0 + k)));
    return v;
  }
  // Full scale is 32767 counts, halves away from zero.
  static std::int16_t kvxCounts(float f) {
    // Worked out with lround, apart from the writer's own conversion. A NaN must be kept out by
    // the caller, since the clamp lets it through and lround has no defined result for it.
    const double v = std::clamp(double(f), -1.0, 1.0) * 32767.0;
    return std::int16_t(std::lround(v));
  }
  void Event(std::uint8_t type, std::uint8_t source, std::uint16_t channel, std::uint16_t value, std::int64_t ts) {
    AppendPacket(m_stream, type, source, channel, value, ts, nullptr, 0);
  }
  // The structure is checked for each recording made here, so the tests compare only what is
  // special to them. A problem does not stop the test, which goes on to its own expectations.
  kf::KvxFile Record(bool resumeEvents = false, bool pauseEvents = false) {
    Open(1, false, resumeEvents, pauseEvents);
    Feed(m_stream);
    const kf::KvxFile file = Finish();
    const auto problems = kf::Check(file);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    return file;
  }
  // The recording marks as pairs of file channel and time, in the order RecordingMarks gives them.
  static std::vector<std::pair<std::int16_t, std::uint64_t>> Marks(const kf::KvxFile& file) {
    std::vector<std::pair<std::int16_t, std::uint64_t>> marks;
    for (const kf::Block& b : kf::RecordingMarks(file)) marks.emplace_back(b.channel, b.time);
    return marks;
  }
  // The pointers lead into file.blocks, so the file must outlive the result: keep it in a
  // variable, not a temporary. The tests ask for type 1 for spikes, 4 for events and 5 for
  // continuous blocks.
  static std::vector<const kf::Block*> OfType(const kf::KvxFile& file, std::int16_t type) {
    std::vector<const kf::Block*> out;
    for (const kf::Block& b : file.blocks)
      if (b.type == type) out.push_back(&b);
    return out;
  }

  Bytes m_stream;
};

using Mark = std::pair<std::int16_t, std::uint64_t>;
// Also the file channels of channels 2 and 3 of kMarks, so events of that source can look like
// recording marks.
constexpr std::int16_t kStart = 258, kStop = 259;

TEST_F(KvxBlocks, SpikesAreWrittenInCountsAndCountedUpToChannel128AndUnit4) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 1000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.5 is 16383.5 counts and rounds to 16384, -2 is clamped, -0.25 is -8191.75 and rounds to
  // -8192, NaN becomes 0, and 0.00001 is about 0.33 and rounds to 0. Seven samples are too few for
  // a group of eight, so this goes through the tail.
  Spike(7, 3, 1500, {0.5f, -2.0f, 1.0f, -0.25f, nan, 0.00001f, -0.5f});
  // Channel 129 and unit 5 are the first past the count table; channel 128 with unit 4 is its last
  // cell.
  Spike(129, 1, 1600, {0.1f});
  Spike(7, 5, 1700, {0.1f});
  Spike(128, 4, 1800, {0.1f, 0.2f});
  AppendRecordingState(m_stream, VDPSTARTSTOP_STOP, 3000);
  const kf::KvxFile file = Record();
  const auto spikes = OfType(file, 1);
  ASSERT_EQ(spikes.size(), 4u) << "channel 129 and unit 5 are written too";
  EXPECT_EQ(spikes[0]->time, 500u);
  EXPECT_EQ(spikes[0]->channel, 7);
  EXPECT_EQ(spikes[0]->unit, 3);
  EXPECT_EQ(spikes[0]->samples, (std::vector<std::int16_t>{16384, -32767, 32767, -8192, 0, 0, -16384}));
  EXPECT_EQ(spikes[1]->channel, 129);
  EXPECT_EQ(spikes[2]->unit, 5);
  const kf::FileHeader& h = file.header;
  EXPECT_EQ(h.spikeCounts[7][3], 1);
  EXPECT_EQ(h.waveformCounts[7][3], 1);
  EXPECT_EQ(h.spikeCounts[128][4], 1);
  // The sum over the whole table shows that an uncounted spike did not land in some other cell.
  int total = 0;
  for (const auto& row : h.spikeCounts)
    for (int n : row) total += n;
  EXPECT_EQ(total, 2) << "not counted: channel 129, unit 5";
  // The stop mark at 3000 - 1000 is later than the last spike at 800, so events move the last
  // timestamp too.
  EXPECT_EQ(h.lastTimestamp, 2000.0);
  EXPECT_EQ(Marks(file), (std::vector<Mark>{{kStart, 0}, {kStop, 2000}}));
}

TEST_F(KvxBlocks, EverySampleOfALongWaveformRoundsHalfAwayAndClamps) {
  // Long enough for the eight-at-a-time conversion, with a tail of three.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The neighbours of 0.5 fall just beside 16383.5: the larger gives 16384, the smaller 16383. The
  // infinities are clamped like 1.5 and -7.
  std::vector<float> samples{0.5f, -0.5f, nan, inf, -inf, 1.0f, -1.0f, 1.5f, -7.0f,
                             std::nextafter(0.5f, 1.0f), std::nextafter(0.5f, 0.0f),
                             std::nextafter(-0.5f, -1.0f), std::nextafter(-0.5f, 0.0f),
                             std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f};
  // 43 samples are five groups of eight and three more. The 16 special values fill the first two
  // groups, and a ramp from -0.91 upwards fills the rest.
  for (int k = 0; samples.size() < 43; ++k) samples.push_back(float(k) * 0.0473f - 0.91f);
  std::vector<std::int16_t> expected;
  // Only a NaN is unequal to itself; it is expected as 0 and kept from kvxCounts.
  for (float f : samples) expected.push_back(f == f ? kvxCounts(f) : 0);
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
  Spike(3, 1, 10, samples);
  const kf::KvxFile file = Record();
  const auto spikes = OfType(file, 1);
  ASSERT_EQ(spikes.size(), 1u);
  EXPECT_EQ(spikes[0]->samples, expected);
}

TEST_F(KvxBlocks, ALongerSpikeWidensTheWaveformPoints) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
  // Longer than the 32 points the spike channel headers are built with.
  Spike(1, 0, 10, std::vector<float>(40, 0.1f));
  const kf::KvxFile file = Record();
  EXPECT_EQ(file.header.pointsPerWaveform, 40);
  EXPECT_EQ(file.spikeHeaders[0].sortWidth, 32) << "channel headers keep the points they were built with";
}

TEST_F(KvxBlocks, TwoHundredSamplesAndTheEndAreBlocksOf120And80) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 5000);
  // The first 120 samples of each channel make a block at once; the other 80 wait, and the stop
  // writes them.
  Continuous(5000, 200, 0);
  AppendRecordingState(m_stream, VDPSTARTSTOP_STOP, 5000 + 200 * kTicksPerSample);
  const kf::KvxFile file = Record();
  const auto runs = kf::ContinuousRuns(file);
  // Blocks that follow on in time come back as one run, so each of the four channels has one.
  ASSERT_EQ(runs.size(), 4u);
  for (std::uint16_t c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    const kf::Run& run = runs[c - 1];
    EXPECT_EQ(run.channel, c - 1);
    EXPECT_EQ(run.time, 0u);
    EXPECT_EQ(run.blockSizes, (std::vector<std::uint32_t>{120, 80}));
    EXPECT_EQ(run.samples, Counts(c, 0, 200));
    // The continuous counts start at entry 300 of the event table and add up samples: 120 + 80,
    // not 2 blocks.
    EXPECT_EQ(file.header.eventCounts[300 + c - 1], 200);
  }
}

TEST_F(KvxBlocks, BlocksThatFollowOnFillWholeBlocks) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
  // Packets of 50 do not line up with blocks of 120. The third gives 20 to the first block and
  // leaves 30, the fifth gives 40 to the second and leaves 10, and the last two bring that to 110
  // for the stop.
  for (int i = 0; i < 7; ++i) Continuous(i * 50 * kTicksPerSample, 50, std::uint64_t(i) * 50, 1);
  AppendRecordingState(m_stream, VDPSTARTSTOP_STOP, 350 * kTicksPerSample);
  const auto runs = kf::ContinuousRuns(Record());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].blockSizes, (std::vector<std::uint32_t>{120, 120, 110}));
  EXPECT_EQ(runs[0].samples, Counts(1, 0, 350));
}

TEST_F(KvxBlocks, SamplesThatDoNotFollowOnAreDiscarded) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
  // Fewer than a block, so they are still waiting when the next packet comes.
  Continuous(0, 100, 0, 1);
  // 1 ms later than the next sample is due: the 100 waiting are lost.
  Continuous(101 * kTicksPerSample, 120, 101, 1);
  AppendRecordingState(m_stream, VDPSTARTSTOP_STOP, 300 * kTicksPerSample);
  const auto runs = kf::ContinuousRuns(Record());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].time, std::uint64_t(101 * kTicksPerSample));
  // The 120 samples after the gap make a full block of their own, so the file starts with sample
  // 101.
  EXPECT_EQ(runs[0].samples, Counts(1, 101, 120));
}

TEST_F(KvxBlocks, ASourceAboveTheRecordedRatesIsNotWritten) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
  // 240 samples are two full blocks a channel. They would be in the file without a stop, so
  // finding none is not a matter of samples still waiting.
  Continuous(0, 240, 0, 2, kFast);
  AppendRecordingState(m_stream, VDPSTARTSTOP_STOP, 10000);
  const kf::KvxFile file = Record();
  EXPECT_TRUE(OfType(file, 5).empty());
  // The 4 channels of kContinuous and the 2 of kFast.
  EXPECT_EQ(file.header.continuousHeaders, 6) << "listed in the headers all the same";
}

TEST_F(KvxBlocks, SingleChannelBlocksAreCutInto120s) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
  std::vector<float> f;
  for (int k = 0; k < 300; ++k) f.push_back(Value(2, std::uint64_t(k)));
  // No stop is needed here: a single-channel packet is written at once, its last 60 samples
  // included.
  AppendPacket(m_stream, VDPTYPE_ANALOG_DEMUX, kContinuous, 2, 0, 1000, f.data(), f.size());
  const kf::KvxFile file = Record();
  const auto blocks = OfType(file, 5);
  ASSERT_EQ(blocks.size(), 3u);
  std::vector<std::uint64_t> times;
  std::vector<std::size_t> sizes;
  for (const kf::Block* b : blocks) {
    times.push_back(b->time);
    sizes.push_back(b->samples.size());
    EXPECT_EQ(b->channel, 1);
  }
  // Each block starts 120 samples of 1000 ticks after the one before: 1000, 121000, 241000.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{1000, 121000, 241000}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{120, 120, 60}));
}

TEST_F(KvxBlocks, EventsCarryTheirFileChannelAndValue) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
  // The 9 does not reach the file: a single-bit event is written with unit 0, a digital one with
  // its value.
  Event(VDPTYPE_DIGITALBIT, kKeys, 3, 9, 100);
  Event(VDPTYPE_DIGITAL, kBits, 2, 7, 200);
  Event(VDPTYPE_DIGITAL, kBits, 20, 7, 300);   // past the source's channels
  Event(VDPTYPE_DIGITAL, kMarks, 1, 4, 400);   // "Strobed"
  Event(VDPTYPE_DIGITAL, 99, 1, 4, 500);       // no such source
  const kf::KvxFile file = Record();
  std::vector<std::tuple<std::int16_t, std::int16_t, std::uint64_t>> events;
  // The start mark is an event block too and is left out of the comparison.
  for (const kf::Block* b : OfType(file, 4))
    if (b->channel != kStart && b->channel != kStop) events.emplace_back(b->channel, b->unit, b->time);
  EXPECT_EQ(events, (std::vector<std::tuple<std::int16_t, std::int16_t, std::uint64_t>>{
                        {103, 0, 100}, {2, 7, 200}, {257, 4, 400}}));
  EXPECT_EQ(file.header.eventCounts[103], 1);
}

// A recording packet that the writer must pass over: its action, subtype, source and time.
struct PassingCase {
  const char* label;
  std::uint8_t action, subtype, source;
  std::int64_t ts;
};
// GoogleTest finds this by the argument's type and prints the label instead of the bytes of the
// struct.
void PrintTo(const PassingCase& c, std::ostream* os) { *os << c.label; }

class KvxRecordingStatesPassingThrough : public KvxBlocks, public ::testing::WithParamInterface<PassingCase> {};

// The client's own requests come back through "Config" (time 0), and a
// refusal carries the server's time: neither is a change of state, so
// neither cuts the continuous data nor marks the file.
TEST_P(KvxRecordingStatesPassingThrough, AreNotRecordingActions) {
  const PassingCase& c = GetParam();
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 10000);
  Continuous(10000, 60, 0, 1);
  // Placed between two packets of 60 samples that follow on. Had the writer taken it for a stop or
  // pause, the first 60 would have been written as a short block.
  AppendRecordingState(m_stream, c.action, c.ts, c.subtype, c.source);
  Continuous(10000 + 60 * kTicksPerSample, 60, 60, 1);
  AppendRecordingState(m_stream, VDPSTARTSTOP_STOP, 10000 + 200 * kTicksPerSample);
  const kf::KvxFile file = Record();
  EXPECT_EQ(Marks(file), (std::vector<Mark>{{kStart, 0}, {kStop, 200 * kTicksPerSample}}));
  const auto runs = kf::ContinuousRuns(file);
  ASSERT_EQ(runs.size(), 1u);
  // One block of 120 shows that the waiting samples went on untouched.
  EXPECT_EQ(runs[0].blockSizes, (std::vector<std::uint32_t>{120}));
  EXPECT_EQ(runs[0].samples, Counts(1, 0, 120));
}

// The requests carry time 0, before the origin; a start among them, if accepted, would move the
// origin to 0. The others come at 40000, after the origin, so the time check would let them
// through and the source or subtype has to turn them away.
INSTANTIATE_TEST_SUITE_P(
    Requests, KvxRecordingStatesPassingThrough,
    ::testing::Values(PassingCase{"OwnStopRequest", VDPSTARTSTOP_STOP, VDPSUBTYPE_REQ, 0, 0},
                      PassingCase{"OwnPauseRequest", VDPSTARTSTOP_PAUSE, VDPSUBTYPE_REQ, 0, 0},
                      PassingCase{"OwnStartRequest", VDPSTARTSTOP_START, VDPSUBTYPE_REQ, 0, 0},
                      PassingCase{"OwnResumeRequest", VDPSTARTSTOP_RESUME, VDPSUBTYPE_REQ, 0, 0},
                      PassingCase{"RefusedPauseAtTheServersTime", VDPSTARTSTOP_PAUSE, VDPSUBTYPE_NACK_WRONGSTATE, 0,
                                  40000},
                      PassingCase{"RefusedStop", VDPSTARTSTOP_STOP, VDPSUBTYPE_NACK, 0, 40000},
                      PassingCase{"RemovalAcknowledged", VDPSTARTSTOP_PAUSE, VDPSUBTYPE_REMACK, 0, 40000},
                      PassingCase{"FromAnotherSource", VDPSTARTSTOP_STOP, VDPSUBTYPE_ACK, 7, 40000}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(KvxBlocks, APauseWritesWhatIsWaitingAndAResumeStartsAnew) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
  Continuous(0, 60, 0, 1);
  // The pause writes the 60 waiting samples, so the jump to 500 ms at the resume finds none left
  // to discard.
  AppendRecordingState(m_stream, VDPSTARTSTOP_PAUSE, 60 * kTicksPerSample);
  AppendRecordingState(m_stream, VDPSTARTSTOP_RESUME, 500 * kTicksPerSample);
  Continuous(500 * kTicksPerSample, 130, 500, 1);
  AppendRecordingState(m_stream, VDPSTARTSTOP_STOP, 630 * kTicksPerSample);
  const kf::KvxFile file = Record();
  EXPECT_EQ(Marks(file), (std::vector<Mark>{{kStart, 0},
                                            {kStop, 60 * kTicksPerSample},
                                            {kStart, 500 * kTicksPerSample},
                                            {kStop, 630 * kTicksPerSample}}));
  const auto runs = kf::ContinuousRuns(file);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].samples, Counts(1, 0, 60));
  EXPECT_EQ(runs[1].time, std::uint64_t(500 * kTicksPerSample));
  // 130 samples after the resume: a full block at once, and 10 more at the stop.
  EXPECT_EQ(runs[1].blockSizes, (std::vector<std::uint32_t>{120, 10}));
}

TEST_F(KvxBlocks, NothingBeforeTheStartIsWritten) {
  // A full block, which would be written at once if the origin were not checked.
  Continuous(0, 120, 0, 1);
  Spike(1, 0, 10, {0.1f});
  Event(VDPTYPE_DIGITALBIT, kKeys, 1, 1, 20);
  AppendRecordingState(m_stream, VDPSTARTSTOP_PAUSE, 30);
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 1000);
  // One tick before the start is left out; the spike at the start's own time is written, at time
  // 0.
  Spike(1, 0, 999, {0.1f});
  Spike(1, 0, 1000, {0.1f});
  const kf::KvxFile file = Record();
  EXPECT_EQ(Marks(file), (std::vector<Mark>{{kStart, 0}}));
  ASSERT_EQ(OfType(file, 1).size(), 1u);
  EXPECT_EQ(OfType(file, 1)[0]->time, 0u);
  EXPECT_TRUE(OfType(file, 5).empty());
}

// Whether pauses listen to events, and the marks expected for a stop event at 100 followed by a
// pause at 150.
struct StopEventCase {
  const char* label;
  bool pauseEvents;
  std::vector<Mark> marks;
};
void PrintTo(const StopEventCase& c, std::ostream* os) { *os << c.label; }

class KvxStopEvents : public KvxBlocks, public ::testing::WithParamInterface<StopEventCase> {};

// A Stop from the event source is the pause itself when the pause trigger
// listens to events: the pause that follows it adds no second Stop.
TEST_P(KvxStopEvents, MarkThePauseOnce) {
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
  // Channel 3 of kMarks is file channel 259, the stop channel. Its value 9 must not show in the
  // file: the mark is written with unit 0.
  Event(VDPTYPE_DIGITAL, kMarks, 3, 9, 100);
  AppendRecordingState(m_stream, VDPSTARTSTOP_PAUSE, 150);
  const kf::KvxFile file = Record(false, GetParam().pauseEvents);
  EXPECT_EQ(Marks(file), GetParam().marks);
  for (const kf::Block& b : kf::RecordingMarks(file)) EXPECT_EQ(b.unit, 0);
}

// With the flag the event gives the mark and the pause adds none; without it the event is dropped
// and the pause gives the mark at 150.
INSTANTIATE_TEST_SUITE_P(
    Flag, KvxStopEvents,
    ::testing::Values(StopEventCase{"WithPauseEvents", true, {{kStart, 0}, {kStop, 100}}},
                      StopEventCase{"WithoutPauseEvents", false, {{kStart, 0}, {kStop, 150}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(KvxBlocks, StartEventsAreWrittenOnlyForResumeEvents) {
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume);
    // Record feeds the whole stream, so the packets of the first round must go before the second.
    m_stream.clear();
    AppendRecordingState(m_stream, VDPSTARTSTOP_START, 0);
    Event(VDPTYPE_DIGITAL, kMarks, 2, 9, 100);
    const kf::KvxFile file = Record(resume, false);
    EXPECT_EQ(Marks(file), resume ? (std::vector<Mark>{{kStart, 0}, {kStart, 100}}) : (std::vector<Mark>{{kStart, 0}}));
    if (resume) {
      // Unlike a stop event, a start event keeps its value as the unit.
      EXPECT_EQ(kf::RecordingMarks(file)[1].unit, 9);
    }
  }
}

TEST_F(KvxBlocks, AnOriginEventSetsTimeZero) {
  // This start does not set the origin but is still marked, at time 0. The spike at 1500 and the
  // events at 1800 and 1900 come before the origin is known and are left out.
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 1000);
  Spike(1, 0, 1500, {0.1f});
  Event(VDPTYPE_DIGITALBIT, kKeys, 2, 5, 1800);
  Event(VDPTYPE_DIGITALBIT, kKeys, 1, 3, 1900);  // the wrong value
  Event(VDPTYPE_DIGITALBIT, kKeys, 1, 5, 2000);
  Spike(1, 0, 2500, {0.1f});
  // A second match leaves the origin at 2000, so this event is written at 700.
  Event(VDPTYPE_DIGITALBIT, kKeys, 1, 5, 2700);
  // A later start does not move the origin either; its mark is at time 0 again, while the stop is
  // at 4000 - 2000.
  AppendRecordingState(m_stream, VDPSTARTSTOP_START, 3000);
  AppendRecordingState(m_stream, VDPSTARTSTOP_STOP, 4000);
  // Opened by hand instead of through Record, because the origin event has to be set on the writer
  // before the packets are fed.
  ASSERT_TRUE(m_file.Open(Path()));
  m_writer = std::make_unique<KVXOutputFileWriter>(m_machine, m_file, 1, false, false, false);
  m_writer->GetWriter().SetTimeOriginEvent(kKeys, 1, true, 5);
  ASSERT_TRUE(m_writer->WriteHeader());
  Feed(m_stream);
  const kf::KvxFile file = Finish();
  EXPECT_TRUE(kf::Check(file).empty());
  EXPECT_EQ(m_writer->GetWriter().GetOrigin(), 2000);
  std::vector<std::tuple<std::int16_t, std::int16_t, std::uint64_t>> blocks;
  for (const kf::Block& b : file.blocks) blocks.emplace_back(b.type, b.channel, b.time);
  EXPECT_EQ(blocks, (std::vector<std::tuple<std::int16_t, std::int16_t, std::uint64_t>>{
                        {4, kStart, 0}, {4, 101, 0}, {1, 1, 500}, {4, 101, 700}, {4, kStart, 0}, {4, kStop, 2000}}));
}

// Packets whose counts promise more than they carry, in buffers of exactly
// their size, so the sanitizer build sees any read past them.
TEST_F(KvxBlocks, MalformedPacketsAreDroppedAndCounted) {
  Open();
  // Gives the writer one packet from a buffer of its own. The result tells whether the output is
  // good, so a dropped packet returns true as well.
  const auto feedOne = [&](std::uint8_t type, std::uint8_t source, std::uint16_t word4, std::uint16_t word6,
                           std::size_t floats) {
    Bytes one;
    const std::vector<float> f(floats, 0.25f);
    AppendPacket(one, type, source, word4, word6, 100, f.data(), f.size());
    one.shrink_to_fit();
    return m_writer->Write(reinterpret_cast<const VDPHeader*>(one.data()));
  };
  Bytes start;
  AppendRecordingState(start, VDPSTARTSTOP_START, 0);
  Feed(start);
  // 4 channels of 100 samples need 400 floats and the packet has 399, so the whole packet is
  // dropped.
  EXPECT_TRUE(feedOne(VDPTYPE_ANALOG_DEMUX_CONT, kContinuous, 4, 100, 399));
  // The claimed size of 65535 * 65535 * 4 bytes does not fit in 32 bits; it is worked out in
  // std::size_t so that it cannot wrap to a small one.
  EXPECT_TRUE(feedOne(VDPTYPE_ANALOG_DEMUX_CONT, kContinuous, 65535, 65535, 8));
  // 120 floats are just enough, so this one is accepted. Channels 5 and 6 have no entry in the
  // table and are skipped; channels 1 to 4 get 20 samples each.
  EXPECT_TRUE(feedOne(VDPTYPE_ANALOG_DEMUX_CONT, kContinuous, 6, 20, 120));  // 6 channels of a 4-channel source
  EXPECT_TRUE(feedOne(VDPTYPE_ANALOG_DEMUX_CONT, 250, 2, 60, 120));          // no such source
  // No channels is nothing to write: the packet is passed over and not counted as dropped.
  EXPECT_TRUE(feedOne(VDPTYPE_ANALOG_DEMUX_CONT, kContinuous, 0, 60, 0));
  EXPECT_TRUE(feedOne(VDPTYPE_SPIKE, kSpikes, 65535, 0, 32));
  EXPECT_TRUE(feedOne(VDPTYPE_SPIKE, 250, 1, 0, 32));
  EXPECT_TRUE(feedOne(VDPTYPE_DIGITAL, kBits, 65535, 1, 0));
  EXPECT_TRUE(feedOne(VDPTYPE_ANALOG_DEMUX, kContinuous, 65535, 0, 8));
  EXPECT_EQ(m_writer->GetWriter().GetDroppedPackets(), 2u);
  EXPECT_EQ(m_lines.Count("dropped a continuous block"), 1) << "the first is logged, the rest counted";
  AppendRecordingState(start, VDPSTARTSTOP_STOP, 1000000);
  // The first 16 bytes are the start packet, which has been fed already; only the stop is new.
  Feed(Bytes(start.begin() + 16, start.end()));
  const kf::KvxFile file = Finish();
  EXPECT_TRUE(kf::Check(file).empty());
  const auto runs = kf::ContinuousRuns(file);
  ASSERT_EQ(runs.size(), 4u) << "the four channels the source has";
  // The 20 samples were waiting, and the stop wrote them.
  for (const kf::Run& r : runs) EXPECT_EQ(r.samples.size(), 20u);
}

}  // namespace
