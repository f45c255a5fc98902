// The detector on short synthetic signals: one source with input source 3,
// 40 kHz at a timestamp rate of 1 MHz (25 ticks a sample), 8 samples per
// spike of which 2 before the crossing, the first packet at time 1000.

#include "CrestalPackets.h"
#include "ThreshDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using namespace crestaltest;

constexpr std::uint64_t kStart = 1000;
constexpr std::uint64_t kTick = 25;

// n samples of `rest` with some set.
std::vector<float> sig(int n, std::map<int, float> at, float rest = 0.0f) {
  std::vector<float> v(std::size_t(n), rest);
  for (auto [k, x] : at) v[std::size_t(k)] = x;
  return v;
}

// Time of a single channel's spike crossing at global sample g, and of a group's.
std::uint64_t single(int g) { return kStart + std::uint64_t(g - 1) * kTick + 1; }
// A lone channel is stamped one tick after the sample before the crossing, a group at the crossing
// sample itself. For g = 5 that is 1101 against 1125.
std::uint64_t group(int g) { return kStart + std::uint64_t(g) * kTick; }

DetectorLayout layout(int channels, int trodality = 1, int s = 8, int p = 2) {
  return {.sourceId = 5, .inputSourceId = 3, .channels = channels, .samplesPerSpike = s, .preThreshold = p,
          .trodality = trodality, .timestampFreq = 1e6, .samplingFreq = 40000.0};
}

// Drives one armed detector with packets that follow each other without a gap: each send moves the
// next start time on by the packet's length, so 20 samples add 500 ticks. Sample numbers in the
// tests therefore run on across packets.
struct Feed {
  ThreshDetector detector;
  Capture out;
  std::uint64_t next = kStart;

  Feed(const DetectorLayout& l, DetectorSettings s = {}) {
    // With the limiter off no spike is dropped for its rate, so the counts can be compared
    // exactly.
    s.limits.enabled = false;
    // A constructor cannot use gtest's ASSERT macros, which return from the function, so a failed
    // arming is only recorded here.
    EXPECT_TRUE(detector.Arm(l, s));
    detector.StartData();
  }
  void Send(const Signal& packet, bool mux = false) {
    const Bytes v = mux ? muxPacket(3, packet, next) : demuxPacket(3, packet, next);
    detector.HandleVdp(v.data(), v.size(), out);
    next += packet[0].size() * kTick;
  }
};

// Channels count from 1 here, as in the spike packets, while SetThreshold and SetEnabled count
// from 0.
struct Expected {
  int channel;
  std::uint64_t time;
};

struct DetectCase {
  const char* label;
  int channels;
  int trodality;
  int mode;
  bool rtz;
  std::vector<float> thresholds;
  std::vector<Signal> packets;
  std::vector<Expected> spikes;
  // Left empty, SetEnabled is not called and the channels keep the state that arming gave them.
  std::vector<bool> enabled = {};
  bool mux = false;
  // Samples of the first spike's first channel, when checked.
  std::vector<float> firstWaveform = {};
};

std::vector<DetectCase> detectCases() {
  // Crosses -0.15 at sample 5 and is lowest at sample 7, so a time taken at the crossing (1101)
  // and one moved to the peak (1151) differ by two samples.
  const auto dip = sig(20, {{5, -0.2f}, {6, -0.3f}, {7, -0.6f}, {8, -0.4f}});
  // The crossing at 2 cuts samples 0 to 7, and the signal then stays beyond the threshold until
  // sample 10. There it rises to -0.1, which is back above -0.15 but still below zero, so the
  // second crossing at 11 counts only when no return to zero is asked for.
  const auto rearm = sig(30, {{2, -0.5f}, {3, -0.5f}, {4, -0.5f}, {5, -0.5f}, {6, -0.5f}, {7, -0.5f}, {8, -0.5f},
                              {9, -0.5f}, {10, -0.1f}, {11, -0.5f}, {12, -0.5f}, {13, -0.5f}, {14, -0.5f},
                              {15, -0.5f}, {16, -0.5f}, {17, -0.5f}, {18, -0.5f}, {19, -0.5f}, {20, -0.5f}});
  const auto quiet = sig(20, {});
  // Some rows turn on one sample. A spike at 2 has a window ending at 7, where the signal is back
  // at rest, so the dip at 8 counts. A crossing at 9 in a packet of 10 needs samples 7 to 14, the
  // last five from the next packet. In the tetrode peak row channels 2 and 3 both cross at 5;
  // channel 3 goes deeper at 6, yet the time follows channel 2's peak at 7. In the mixed row
  // channel 1's +0.5 does not trigger its negative threshold, and channel 2's peak at 6 does not
  // move the time.
  return {
      {"NegativeThresholdIsStrict", 1, 1, 0, false, {-0.15f}, {{sig(20, {{3, -0.15f}, {10, -0.16f}})}}, {{1, single(10)}}},
      {"PositiveThresholdIsStrict", 1, 1, 0, false, {0.15f}, {{sig(20, {{3, 0.15f}, {10, 0.16f}})}}, {{1, single(10)}}},
      {"ReArmsWhenBackAtTheThreshold", 1, 1, 0, false, {-0.15f}, {{rearm}}, {{1, single(2)}, {1, single(11)}}},
      {"ReturnToZeroWaitsForZero", 1, 1, 0, true, {-0.15f}, {{rearm}}, {{1, single(2)}}},
      {"WindowEndingBackAtTheLevelArmsAtOnce", 1, 1, 0, false, {-0.15f}, {{sig(20, {{2, -0.5f}, {8, -0.5f}})}},
       {{1, single(2)}, {1, single(8)}}},
      {"StartingBeyondTheThresholdWaitsForTheReturn", 1, 1, 0, false, {-0.15f},
       {{sig(20, {{0, -0.5f}, {1, -0.5f}, {2, -0.5f}, {5, -0.5f}})}}, {{1, single(5)}}},
      {"CrossingFinishesInTheNextPacket", 1, 1, 0, false, {-0.15f},
       {{sig(10, {{9, -0.5f}})}, {sig(10, {{0, -0.2f}, {1, -0.3f}, {2, -0.4f}, {3, -0.1f}, {4, 0.1f}})}},
       {{1, single(9)}}, {}, false, {0.0f, 0.0f, -0.5f, -0.2f, -0.3f, -0.4f, -0.1f, 0.1f}},
      {"PreThresholdSamplesComeFromThePreviousPacket", 1, 1, 0, false, {-0.15f},
       {{sig(10, {{8, 0.05f}, {9, 0.07f}})}, {sig(10, {{0, -0.5f}})}}, {{1, single(10)}}, {}, false,
       {0.05f, 0.07f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
      {"CrossingTimeMode", 1, 1, 0, false, {-0.15f}, {{dip}}, {{1, single(5)}}},
      {"LargestSameSidePeakMovesTheWindow", 1, 1, 1, false, {-0.15f}, {{dip}}, {{1, single(5) + 2 * kTick}}, {},
       false, {-0.2f, -0.3f, -0.6f, -0.4f, 0.0f, 0.0f, 0.0f, 0.0f}},
      {"FirstPeakModeTracksNothing", 1, 1, 2, false, {-0.15f}, {{dip}}, {{1, single(5)}}},
      {"LargestAbsolutePeakMayLieOnTheOtherSide", 1, 1, 3, false, {-0.15f},
       {{sig(20, {{5, -0.2f}, {6, -0.3f}, {7, 0.9f}})}}, {{1, single(5) + 2 * kTick}}},
      {"DisabledChannelNeverCrosses", 2, 1, 0, false, {-0.15f, -0.15f}, {{dip, dip}}, {{2, single(5)}}, {false, true}},
      {"ChannelsAreVisitedInOrder", 2, 1, 0, false, {-0.15f, 0.15f},
       {{sig(20, {{9, -0.5f}}), sig(20, {{3, 0.5f}})}}, {{1, single(9)}, {2, single(3)}}},
      {"ScansOfAMuxPacket", 2, 1, 0, false, {-0.15f, 0.15f}, {{sig(20, {{9, -0.5f}}), sig(20, {{3, 0.5f}})}},
       {{1, single(9)}, {2, single(3)}}, {}, true},
      {"TetrodeIsCutOnAllFourChannelsAtOnce", 4, 4, 0, false, {-0.15f, -0.15f, -0.15f, -0.15f},
       {{quiet, sig(20, {{5, -0.2f}}), sig(20, {{5, -0.4f}}), quiet}},
       {{1, group(5)}, {2, group(5)}, {3, group(5)}, {4, group(5)}}},
      {"TetrodePeakFollowsTheLowerTriggerChannel", 4, 4, 1, false, {-0.15f, -0.15f, -0.15f, -0.15f},
       {{quiet, sig(20, {{5, -0.2f}, {7, -0.7f}}), sig(20, {{5, -0.2f}, {6, -0.9f}}), quiet}},
       {{1, group(7)}, {2, group(7)}, {3, group(7)}, {4, group(7)}}},
      {"MixedGroupTestsEachChannelItsOwnWayAndNeverTracks", 4, 4, 1, false, {-0.15f, 0.15f, -0.15f, 0.15f},
       {{sig(20, {{5, 0.5f}}), sig(20, {{5, 0.2f}, {6, 0.9f}}), quiet, quiet}},
       {{1, group(5)}, {2, group(5)}, {3, group(5)}, {4, group(5)}}},
      {"DisabledTrodeChannelNeverTriggers", 4, 4, 0, false, {-0.15f, -0.15f, -0.15f, -0.15f},
       {{quiet, sig(20, {{2, -0.5f}}), sig(20, {{9, -0.5f}}), quiet}},
       {{1, group(9)}, {2, group(9)}, {3, group(9)}, {4, group(9)}}, {true, false, true, true}},
      {"StereotrodesAreGroupsOfTwo", 4, 2, 0, false, {-0.15f, -0.15f, -0.15f, -0.15f},
       {{quiet, sig(20, {{4, -0.5f}}), sig(20, {{2, -0.5f}}), quiet}},
       {{1, group(4)}, {2, group(4)}, {3, group(2)}, {4, group(2)}}},
  };
}

// gtest finds this overload by argument-dependent lookup and prints the label for a case instead
// of the bytes of the struct.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.label; }

class Detection : public ::testing::TestWithParam<DetectCase> {};

// Mode and return to zero are settings and must be filled in before Feed arms the detector.
// Thresholds and enabled flags are set on the armed detector, before the first packet.
TEST_P(Detection, FindsEachCrossingOnceAtItsTime) {
  const DetectCase& c = GetParam();
  DetectorSettings settings;
  settings.timestampingMode = c.mode;
  settings.returnToZero = c.rtz;
  Feed f(layout(c.channels, c.trodality), settings);
  for (int ch = 0; ch < c.channels; ++ch) {
    f.detector.SetThreshold(ch, c.thresholds[std::size_t(ch)]);
    if (!c.enabled.empty()) f.detector.SetEnabled(ch, c.enabled[std::size_t(ch)]);
  }
  for (const Signal& p : c.packets) f.Send(p, c.mux);

  // A wrong count ends the test here, because the loop below indexes the captured spikes by the
  // expected ones.
  ASSERT_EQ(f.out.spikes.size(), c.spikes.size());
  for (std::size_t i = 0; i < c.spikes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.out.spikes[i].channel, c.spikes[i].channel);
    EXPECT_EQ(f.out.spikes[i].time, c.spikes[i].time);
    EXPECT_EQ(f.out.spikes[i].trodality, c.trodality);
    EXPECT_EQ(f.out.spikes[i].samples.size(), 8u);
  }
  for (int g : f.out.groups) EXPECT_EQ(g, c.trodality) << "a group goes out in one write";
  if (!c.firstWaveform.empty()) {
    // Compared exactly, since the window must carry the input floats unchanged.
    EXPECT_EQ(f.out.spikes[0].samples, c.firstWaveform);
  }
  // Crossings count per channel, so one tetrode crossing adds four, matching its four spikes, and
  // they are counted even with the limiter off.
  EXPECT_EQ(f.detector.Limiter().Crossings(), std::int64_t(c.spikes.size()));
}

INSTANTIATE_TEST_SUITE_P(Signals, Detection, ::testing::ValuesIn(detectCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// The dip at 5 passes unreported while the channel is disabled. The one in the second packet is
// sample 20 + 5 = 25, stamped 1601.
TEST(Detector, ReenablingAChannelWorksFromItsCurrentState) {
  Feed f(layout(1));
  f.detector.SetEnabled(0, false);
  f.Send({sig(20, {{5, -0.5f}})});
  f.detector.SetEnabled(0, true);
  f.Send({sig(20, {{5, -0.5f}})});
  ASSERT_EQ(f.out.spikes.size(), 1u);
  EXPECT_EQ(f.out.spikes[0].time, single(25));
}

// Rates from the state that give no whole count of ticks per sample stamp
// spikes at the default 40 kHz.
TEST(Detector, ARateWithoutAWholeTickCountStampsAtTheDefaultRate) {
  // Each value fails in its own way: 1e6 / 1e-300 is finite but far beyond a 64-bit count, a zero
  // rate gives no finite quotient, and NaN stays NaN. Converting such a quotient to an integer is
  // undefined in C++, so the fallback has to be chosen before any conversion.
  for (double rate : {1e-300, 0.0, std::nan("")}) {
    DetectorLayout l = layout(1);
    l.samplingFreq = rate;
    Feed f(l);
    f.Send({sig(20, {{10, -0.5f}})});
    ASSERT_EQ(f.out.spikes.size(), 1u) << rate;
    EXPECT_EQ(f.out.spikes[0].time, single(10)) << rate;
  }
}

// The ignored packet still takes up time: the next one starts at 1500, so its dip at sample 5 is
// stamped 1601.
TEST(Detector, SilencedSourceIgnoresAllInputUntilReenabled) {
  Feed f(layout(1));
  f.detector.SetSourceEnabled(false);
  f.Send({sig(20, {{5, -0.5f}})});
  f.detector.SetSourceEnabled(true);
  f.Send({sig(20, {{5, -0.5f}})});
  ASSERT_EQ(f.out.spikes.size(), 1u);
  EXPECT_EQ(f.out.spikes[0].time, single(25));
}

TEST(Detector, OtherSourcesAndKindsArePassedOver) {
  Feed f(layout(1));
  const Bytes other = demuxPacket(4, {sig(20, {{5, -0.5f}})}, kStart);
  f.detector.HandleVdp(other.data(), other.size(), f.out);
  Bytes spike = demuxPacket(3, {sig(20, {{5, -0.5f}})}, kStart);
  // The source matches here, so the type byte alone must make the detector skip the packet.
  spike[0] = VDPTYPE_ANALOG_DEMUX;
  f.detector.HandleVdp(spike.data(), spike.size(), f.out);
  EXPECT_TRUE(f.out.spikes.empty());
  // Passing over is silent, unlike the refusal of a malformed packet, which logs a line.
  EXPECT_TRUE(f.out.logs.empty());
}

// A trough of an analytic parabola between two samples: -1 + 0.05 (t - 10.3)^2.
TEST(Detector, TruePeakAlignmentPutsTheInterpolatedExtremumAtThePreThresholdIndex) {
  constexpr int kS = 16, kP = 4;
  constexpr double kPeak = 10.3;
  // Sample 6 is about -0.08 and sample 7 about -0.46, which puts the crossing at 7. The lowest
  // sample, 10, is -0.9955, while the true minimum of -1 lies 0.3 of a sample later.
  auto parabola = [](double t) { return float(-1.0 + 0.05 * (t - kPeak) * (t - kPeak)); };
  std::vector<float> x(40);
  for (int t = 0; t < 40; ++t) x[std::size_t(t)] = parabola(t);
  for (int t = 25; t < 40; ++t) x[std::size_t(t)] = 0.0f;  // back above the threshold

  DetectorSettings settings;
  settings.timestampingMode = 1;
  settings.resampledAlignment = true;
  Feed f(layout(1, 1, kS, kP), settings);
  f.Send({x});
  ASSERT_EQ(f.out.spikes.size(), 1u);
  const Spike& s = f.out.spikes[0];
  // Crossing at sample 7, moved by peak tracking to the lowest sample (10).
  EXPECT_EQ(s.time, single(7) + 3 * kTick) << "the alignment never moves the time";
  // The raw sample at 10 is 0.0045 away from -1, so a tolerance of 0.002 fails if the window was
  // not interpolated.
  EXPECT_NEAR(s.samples[kP], -1.0f, 2e-3f);
  EXPECT_LT(s.samples[kP], x[10]) << "below the lowest sample";
  // Index 4 lies at 10.3, so index i lies at 6.3 + i. The check covers 1 to 13 and leaves out the
  // first sample and the last two at the window's edges.
  for (int i = 1; i < kS - 2; ++i) EXPECT_NEAR(s.samples[std::size_t(i)], parabola(kPeak - kP + i), 1e-2) << i;
}

TEST(Detector, AlignmentWithoutAnInteriorExtremumEmitsTheRawWindow) {
  DetectorSettings settings;
  settings.timestampingMode = 2;
  settings.resampledAlignment = true;
  Feed f(layout(1), settings);
  std::vector<float> ramp(20);
  // Falls by 0.05 a sample and never turns, so no window has an extremum inside it. Sample 5 is
  // about -0.15, not yet beyond the default threshold; sample 6 at -0.2 is the crossing.
  for (int t = 0; t < 20; ++t) ramp[std::size_t(t)] = 0.1f - 0.05f * float(t);
  f.Send({ramp});
  ASSERT_EQ(f.out.spikes.size(), 1u);
  // The crossing at 6 less 2 samples before it starts the window at 4, and 8 samples end it at 11.
  const std::vector<float> raw(ramp.begin() + 4, ramp.begin() + 12);
  EXPECT_EQ(f.out.spikes[0].samples, raw);
  EXPECT_EQ(f.out.spikes[0].time, single(6));
}

struct LayoutCase {
  const char* label;
  DetectorLayout layout;
  bool armed;
};

TEST(Detector, ArmRefusesLayoutsItCannotCut) {
  // Each refused row breaks one rule where it can: 66 divides evenly by 33, so only the size of
  // the group is wrong there, and 32 just passes. A pre-threshold count of 8 in a window of 8
  // would leave no place for the crossing sample.
  const LayoutCase cases[] = {
      {"Tetrodes", layout(8, 4), true},
      {"ThirtyTwoChannelGroup", layout(64, 32), true},
      {"TrodalityAboveThirtyTwo", layout(66, 33), false},
      {"TrodalityNotDividingTheChannels", layout(10, 4), false},
      {"TrodalityZero", layout(4, 0), false},
      {"NoChannels", layout(0), false},
      {"PreThresholdNotBelowTheWindow", layout(4, 1, 8, 8), false},
      {"NoSamplesPerSpike", layout(4, 1, 0, 0), false},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    ThreshDetector d;
    std::string why;
    EXPECT_EQ(d.Arm(c.layout, {}, &why), c.armed);
    // A refusal must give its reason, and a success must leave the text empty.
    EXPECT_EQ(why.empty(), c.armed);
  }
}

struct MalformedCase {
  const char* label;
  int channels;
  int trodality;
  Bytes packet;
  std::size_t bytes;  // readable; 0 for the whole packet
};

// Changes only the samples per channel at offset 6. The length field stays, so the header claims
// 21 samples where 20 are held.
Bytes withCount(Bytes v, std::uint16_t count) {
  byteorder::storeLe16(&v[6], count);
  return v;
}

Bytes withChannels(Bytes v, std::uint16_t channels) {
  byteorder::storeLe16(&v[4], channels);
  return v;
}

TEST(Detector, MalformedPacketsAreRefusedWithoutReadingPastThem) {
  const Signal four(4, sig(20, {{5, -0.5f}}));
  const Signal five(5, sig(20, {{5, -0.5f}}));
  const Signal six(6, sig(20, {{5, -0.5f}}));
  const Bytes whole = demuxPacket(3, four, kStart);
  // In the short row 176 readable bytes hold the header and 40 of the 80 floats announced. Six
  // channels fit into a source of eight but end halfway through the second tetrode.
  const MalformedCase cases[] = {
      {"MoreChannelsThanTheSource", 4, 1, demuxPacket(3, five, kStart), 0},
      {"NoChannels", 4, 1, withChannels(demuxPacket(3, four, kStart), 0), 0},
      {"FewerSamplesThanTheHeaderSays", 4, 1, withCount(demuxPacket(3, four, kStart), 21), 0},
      {"FewerScansThanTheHeaderSays", 4, 1, withCount(muxPacket(3, four, kStart), 21), 0},
      {"LengthBeyondTheBytesHeld", 4, 1, whole, 16 + 4 * 4 * 10},
      {"SplitsATrodeGroup", 8, 4, demuxPacket(3, six, kStart), 0},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.label);
    Feed f(layout(c.channels, c.trodality));
    f.detector.HandleVdp(c.packet.data(), c.bytes ? c.bytes : c.packet.size(), f.out);
    EXPECT_TRUE(f.out.spikes.empty());
    EXPECT_EQ(f.detector.MalformedPackets(), 1u);
    ASSERT_EQ(f.out.logs.size(), 1u);
    // The line names the detector's own source 5, not the input source 3.
    EXPECT_NE(f.out.logs[0].find("Crestal Source 5"), std::string::npos) << f.out.logs[0];
    // The detectors' state is untouched: the next good packet is cut.
    f.next = kStart + 20 * kTick;
    f.Send(Signal(std::size_t(c.channels), sig(20, {{5, -0.5f}})));
    // Every channel dips at 5: four single channels give four spikes, and two tetrodes trigger
    // once each and give eight.
    EXPECT_EQ(f.out.spikes.size(), std::size_t(c.channels));
  }
}

// A packet narrower than the source is valid, while a wider one is refused. Channels 3 and 4
// simply receive no samples.
TEST(Detector, PacketOfFewerChannelsFeedsOnlyThose) {
  Feed f(layout(4));
  f.Send(Signal(2, sig(20, {{5, -0.5f}})));
  ASSERT_EQ(f.out.spikes.size(), 2u);
  EXPECT_EQ(f.out.spikes[1].channel, 2);
  EXPECT_EQ(f.detector.MalformedPackets(), 0u);
}

// One channel of a wide source may bring far more samples than the ring of
// a channel holds: the packet is cut in pieces and nothing is lost.
TEST(Detector, LongPacketIsProcessedWholeThroughSmallRings) {
  Feed f(layout(32));
  // Without this the packet might fit into a ring whole and the test would prove nothing about
  // cutting it up.
  ASSERT_LT(f.detector.RingCapacity(), 20000u);
  std::map<int, float> dips;
  // Twenty dips from 500 to 19500, far enough apart for the detector to re-arm between them.
  for (int k = 500; k < 20000; k += 1000) dips[k] = -0.5f;
  f.Send({sig(20000, dips)});
  ASSERT_EQ(f.out.spikes.size(), dips.size());
  int i = 0;
  // The map iterates in ascending order, which is also the order in which one channel's spikes
  // come out.
  for (const auto& [k, x] : dips) EXPECT_EQ(f.out.spikes[std::size_t(i++)].time, single(k));
  EXPECT_EQ(f.detector.DiscardedSamples(), 0u);
  EXPECT_TRUE(f.out.logs.empty());
}

TEST(Detector, MemoryFollowsTheSourcesChannels) {
  for (int channels : {1, 32, 1024}) {
    SCOPED_TRACE(channels);
    ThreshDetector d;
    ASSERT_TRUE(d.Arm(layout(channels), {}));
    // A ring per channel, each holding the largest packet's share of a
    // channel and a window: never the 1,025 rings of 64 Ki samples.
    EXPECT_LE(d.MemoryBytes(), std::size_t(channels) * 4 * 2 * (31936 / channels + 266) + 65536);
  }
}

TEST(Detector, ThresholdsNearZeroBecomeTheSmallestNegativeOne) {
  ThreshDetector d;
  ASSERT_TRUE(d.Arm(layout(2), {}));
  d.SetThreshold(0, 0.0f);
  // A tiny positive value also ends up on the negative side, so the sign is not kept near zero,
  // whereas 0.3 below is stored as given.
  d.SetThreshold(1, 0.0005f);
  EXPECT_EQ(d.Threshold(0), -0.0009f);
  EXPECT_EQ(d.Threshold(1), -0.0009f);
  d.SetThreshold(1, 0.3f);
  EXPECT_EQ(d.Threshold(1), 0.3f);
}

}  // namespace
