// Unit finding against the real server on a recording of known spikes:
// Emulo replays a .ddt file this test writes (noise of known sigma and three
// waveform classes at known times on every channel) through the spike
// separator, the thresholder and the sorter into "Main". The application in
// this process reads "Main" as it always does; the test looks at every batch
// it read and matches the spikes to the file's.

#include "AnalysisFixture.h"

#include "vorncontrol/analysis/SpikeMgr.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"

#include "RealServerFixture.h"
#include "support/DdtFile.h"
#include "support/UnitSnapshots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <thread>

namespace analysistest {
namespace {

using enginetest::DemoTopology;

constexpr int kChannels = 4;
constexpr double kRate = 40000.0;
constexpr int kFileSeconds = 40;
constexpr double kNoiseSigma = 0.02;
constexpr float kThreshold = -0.15f;
// A detection belongs to a file spike when its time lies this close to the
// spike's onset.
constexpr std::int64_t kMatchSamples = 20;

// A class leaves the baseline in one step, at a whole sample, to its
// trough: the sample before lies some 7 sigma above the threshold and the
// first some 7 below it, so noise never moves the crossing by a sample
// and every spike of a class is cut at the same offset. The classes differ
// in depth and in how fast the trough recovers into a rebound; the spike
// band's highpass leaves such shapes nearly as they are.
struct WaveClass {
  double peak;  // depth of the first sample
  double decay;  // samples for the trough to recover to 1/e
  double rebound;
  double reboundAt;  // samples after the onset
  double reboundWidth;
  float At(int k) const {
    if (k < 0) return 0.0f;
    const double r = (k - reboundAt) / reboundWidth;
    return float(-peak * std::exp(-k / decay) + rebound * std::exp(-0.5 * r * r));
  }
};
constexpr WaveClass kClasses[3] = {{0.30, 1.5, 0.08, 6.0, 3.0}, {0.55, 4.0, 0.06, 14.0, 5.0}, {0.85, 1.0, 0.25, 5.0, 2.0}};

struct FileSpike {
  std::int64_t frame;  // of the onset
  int cls;
};

// The file: per channel spikes every 5 to 15 ms of a class drawn at random,
// none within 50 ms of either end (the replay loops).
struct Recording {
  std::vector<std::vector<FileSpike>> spikes = std::vector<std::vector<FileSpike>>(kChannels);
  std::int64_t frames = std::int64_t(kFileSeconds * kRate);

  void Write(const std::string& path) {
    std::mt19937 rng(23);
    std::normal_distribution<double> noise(0.0, kNoiseSigma);
    std::uniform_int_distribution<int> gap(int(0.005 * kRate), int(0.015 * kRate));
    std::uniform_int_distribution<int> pick(0, 2);
    std::vector<double> signal(static_cast<std::size_t>(frames));
    std::vector<std::int16_t> samples(std::size_t(frames) * kChannels);
    for (int c = 0; c < kChannels; ++c) {
      for (auto& v : signal) v = noise(rng);
      for (std::int64_t f = std::int64_t(0.05 * kRate) + gap(rng); f < frames - std::int64_t(0.05 * kRate);
           f += gap(rng)) {
        const int cls = pick(rng);
        spikes[std::size_t(c)].push_back({f, cls});
        for (int k = -40; k <= 80; ++k) signal[std::size_t(f + k)] += kClasses[cls].At(k);
      }
      for (std::int64_t f = 0; f < frames; ++f)
        samples[std::size_t(f * kChannels + c)] =
            std::int16_t(std::clamp(std::lround(signal[std::size_t(f)] * 32768.0), -32768L, 32767L));
    }
    enginetest::writeDdt(path, enginetest::ddtHeader(kChannels, 432, 16), samples);
  }
  // The file spike within the match distance of a replayed frame, or null.
  const FileSpike* Near(int channel, std::int64_t frame) const {
    const auto& list = spikes[std::size_t(channel - 1)];
    const std::int64_t r = frame % frames;
    auto it = std::lower_bound(list.begin(), list.end(), r - kMatchSamples,
                               [](const FileSpike& s, std::int64_t v) { return s.frame < v; });
    return it != list.end() && it->frame <= r + kMatchSamples ? &*it : nullptr;
  }
};

struct SeenSpike {
  std::uint64_t ts;
  std::int64_t frame;  // replayed frame, loops counted
  std::uint8_t unit;
};

// Refreshes the unit-rate entries as the live statistics run them, with the
// frame pumping the application's waits as the window's message loop would:
// each pump is one tick of the data timer.
class PumpingFrame : public ThreadSafeFrame<TimerFrame> {
 public:
  void PumpMessages() override {
    if (!inTick && pump && std::this_thread::get_id() == gui) pump();
  }
  std::function<void()> pump;
  std::thread::id gui = std::this_thread::get_id();
};

class UnitFindingServer : public RealServerFixture {
 protected:
  void SetUp() override {
    const std::string path = m_program.DataFolder() + "/units.ddt";
    m_recording.Write(path);
    DemoTopology demo;
    demo.channels = kChannels;
    demo.threshold = kThreshold;
    demo.templateUnits = false;
    demo.ddtPath = path;
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    m_app = std::make_unique<CVornControlApp>(m_pumping, 10000);
    m_pumping.pump = [this] { Tick(); };
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_EQ(m_main.Open("Main", true, true), 0);
    constexpr std::uint16_t kArmParameter = 98;
    ASSERT_EQ(Other().SetCfg(kArmParameter, 0, 0, 0), ConfigAPI::kReplyAck);
    ASSERT_TRUE(Run([&] { return m_app->GetServerState() == 6; }, 20000));
    ASSERT_EQ(Other().StartData(), ConfigAPI::kReplyAck);
    ASSERT_TRUE(Run([&] { return m_app->GetServerState() == 7; }, 20000));
    // The server announces its clock's rate as the system's.
    m_timestampFreq = m_app->GetStateMachine().GetTimestampFreq(0, 0);
    m_ticksPerSample = std::uint64_t(m_timestampFreq / kRate);
    ASSERT_GE(m_ticksPerSample, 1u);
  }

  std::uint8_t Sorted() const { return m_demo.Source(DemoTopology::kSorted, 0); }
  std::uint8_t SpikeBand() const { return m_demo.Source(DemoTopology::kSpikeBand, 0); }

  // One data tick of the application, then "Main" as the test's own reader
  // finds it, drained after the application's.
  void Tick() {
    m_pumping.inTick = true;
    m_app->ProcessDataPools();
    m_pumping.inTick = false;
    for (;;) {
      const int n = m_main.GetNexVDPs(m_buffer.data(), int(m_buffer.size() / 16), m_buffer.size());
      if (n < 0) ++m_overruns;
      if (n <= 0) return;
      vdp::Walker walk({m_buffer.data(), m_buffer.size()});
      for (int i = 0; i < n; ++i) {
        const auto vdp = walk.next();
        if (!vdp) break;
        const VDPHeader h = vdp::loadHeader(vdp->data());
        if (h.m_cType == VDPTYPE_ANALOG_DEMUX_CONT && h.m_cSourceId == SpikeBand()) TrackReplay(h);
        if (h.m_cType == VDPTYPE_SPIKE && h.m_cSourceId == Sorted() && h.m_wChannel >= 1 &&
            h.m_wChannel <= kChannels)
          m_seen[std::size_t(h.m_wChannel - 1)].push_back({h.m_ts, FrameOf(h.m_ts), h.m_cSubType});
      }
    }
  }
  // Ticks until pred holds; false after timeoutMs.
  bool Run(const std::function<bool()>& pred, int timeoutMs) {
    return enginetest::waitFor(
        [&] {
          Tick();
          return pred();
        },
        timeoutMs);
  }

  // The spike band's blocks follow the replay's: a gap in their times is
  // time the generator skipped without reading the file.
  void TrackReplay(const VDPHeader& h) {
    const std::uint64_t samples = h.m_wLength / (2u * std::max<std::uint16_t>(1, h.m_wChannel));
    if (m_nextBlockTs && h.m_ts > *m_nextBlockTs) {
      m_skips.push_back({h.m_ts, (h.m_ts - *m_nextBlockTs) / m_ticksPerSample});
      std::printf("[ replay  ] the generator skipped %llu samples before %llu\n",
                  static_cast<unsigned long long>(m_skips.back().second), static_cast<unsigned long long>(h.m_ts));
    }
    m_nextBlockTs = h.m_ts + samples * m_ticksPerSample;
    m_replayedUpTo = h.m_ts + samples * m_ticksPerSample;
  }
  // The frame of the file replayed at a timestamp (loops counted).
  std::int64_t FrameOf(std::uint64_t ts) const {
    std::uint64_t skipped = 0;
    for (const auto& [at, n] : m_skips)
      if (at <= ts) skipped += n;
    return std::int64_t(ts / m_ticksPerSample) - std::int64_t(skipped);
  }

  // The file's spikes whose peaks were replayed between the two frames, with
  // the detection of each (null for none); false with a message when a
  // detection matches no file spike or two match one.
  struct Matched {
    const FileSpike* truth;
    const SeenSpike* seen;
  };
  ::testing::AssertionResult Match(int channel, std::int64_t from, std::int64_t to, std::vector<Matched>& out) const {
    const auto& seen = m_seen[std::size_t(channel - 1)];
    std::map<std::int64_t, const SeenSpike*> byTruth;
    for (const SeenSpike& s : seen) {
      if (s.frame < from - kMatchSamples || s.frame > to + kMatchSamples) continue;
      const FileSpike* t = m_recording.Near(channel, s.frame);
      if (t == nullptr)
        return ::testing::AssertionFailure() << "channel " << channel << ": a spike at frame " << s.frame
                                             << " that the file does not hold";
      const std::int64_t key = s.frame - (s.frame % m_recording.frames) + t->frame;
      if (!byTruth.emplace(key, &s).second)
        return ::testing::AssertionFailure() << "channel " << channel << ": two spikes for the one at frame " << key;
    }
    out.clear();
    const auto& list = m_recording.spikes[std::size_t(channel - 1)];
    for (std::int64_t loop = from / m_recording.frames; loop <= to / m_recording.frames; ++loop)
      for (const FileSpike& t : list) {
        const std::int64_t at = loop * m_recording.frames + t.frame;
        if (at < from || at > to) continue;
        const auto it = byTruth.find(at);
        out.push_back({&t, it == byTruth.end() ? nullptr : it->second});
      }
    return ::testing::AssertionSuccess();
  }
  // The frame replayed last, less the time a spike takes to reach "Main".
  std::int64_t SettledFrame() const { return FrameOf(m_replayedUpTo) - std::int64_t(0.2 * kRate); }

  // The snapshot of every trode, taken after `seconds` of collection and
  // analysed (with its PCA and features when asked).
  SpikeSampleSet* Snapshot(double seconds, bool withPCA) {
    SpikeSampleSet* set = m_app->FindSpikeSampleSet(Sorted());
    EXPECT_NE(set, nullptr);
    if (set == nullptr) return nullptr;
    // The live ring holds more than the unit-rate window of spikes.
    EXPECT_TRUE(set->Reinit(2000, false));
    set->GetSpikeOptions()->m_eSnapshotMode = 1;
    set->GetSpikeOptions()->m_dSecsBeforeSnapshot = seconds;
    EXPECT_EQ(m_app->CollectSnapshot(Sorted(), 0, false, false), set);
    const bool analysed = Run(
        [&] {
          for (std::uint16_t ch = 1; ch <= kChannels; ++ch)
            if (set->GetTrodeCollectionState(ch) != 2 || set->GetAnalysisState(ch) != 3 ||
                (withPCA && !set->HasPCA(ch)))
              return false;
          return !set->AreAnalysesRunning();
        },
        int(seconds * 1000) + 30000);
    EXPECT_TRUE(analysed) << Describe(*set) << m_lines.Tail();
    return analysed ? set : nullptr;
  }
  std::string Describe(SpikeSampleSet& set) {
    std::string text;
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch)
      text += "channel " + std::to_string(ch) + ": trode state " + std::to_string(set.GetTrodeCollectionState(ch)) +
              ", analysis " + std::to_string(set.GetAnalysisState(ch)) + ", PCA " + std::to_string(set.HasPCA(ch)) +
              ", snapshot " + std::to_string(set.GetStoreCount(ch, true)) + ", live " +
              std::to_string(set.GetStoreCount(ch, false)) + ", in Main " +
              std::to_string(m_seen[ch - 1u].size()) + "\n";
    return text;
  }
  // Class of each snapshot spike of ch (from its time), -1 where none.
  std::vector<int> SnapshotClasses(SpikeSampleSet& set, std::uint16_t ch) {
    std::vector<int> classes;
    auto stores = set.LockStores();
    for (std::uint32_t i = 0; i < set.GetStoreCount(ch, true); ++i) {
      const std::uint8_t* spike = set.GetSpike(ch, i, true);
      const FileSpike* t = m_recording.Near(ch, FrameOf(GetVDPTimestamp(spike)));
      classes.push_back(t ? t->cls : -1);
    }
    return classes;
  }

  // Mean feature point of each class in ch's snapshot: seeds at the true centres.
  std::vector<SeedPoint> TrueCentres(SpikeSampleSet& set, std::uint16_t ch) {
    const std::vector<int> classes = SnapshotClasses(set, ch);
    double sx[3] = {}, sy[3] = {}, n[3] = {};
    auto features = set.LockFeatures();
    for (std::size_t i = 0; i < classes.size(); ++i) {
      const float* point = set.GetFeaturePoint(ch, std::uint32_t(i));
      if (point == nullptr || classes[i] < 0) continue;
      sx[classes[i]] += point[0];
      sy[classes[i]] += point[1];
      ++n[classes[i]];
    }
    std::vector<SeedPoint> seeds;
    for (int c = 0; c < 3; ++c)
      if (n[c] > 0) seeds.push_back({float(sx[c] / n[c]), float(sy[c] / n[c])});
    return seeds;
  }
  // The newest unit-rate entry of ch's trode, copied.
  static std::vector<std::uint8_t> NewestRates(LiveUnitStatistics& stats, std::uint16_t ch) {
    UnitRateRing* ring = stats.GetUnitRateHistory(ch);
    if (ring == nullptr) return {};
    std::lock_guard lock(ring->ReaderSection());
    const auto entry = ring->GetNewest();
    return {entry.begin(), entry.end()};
  }

  PumpingFrame m_pumping;
  ClientCxn m_main;
  std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(8u << 20);
  int m_overruns = 0;
  Recording m_recording;
  double m_timestampFreq = 0;
  std::uint64_t m_ticksPerSample = 1;
  std::vector<std::vector<SeenSpike>> m_seen = std::vector<std::vector<SeenSpike>>(kChannels);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_skips;
  std::optional<std::uint64_t> m_nextBlockTs;
  std::uint64_t m_replayedUpTo = 0;
};

// Every spike of the file reaches "Main" once, near its time, and nothing
// else crosses the threshold; the snapshot holds the file's spikes.
TEST_F(UnitFindingServer, EveryFileSpikeIsDetectedNearItsTime) {
  SpikeSampleSet* set = Snapshot(3.0, false);
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(Run([&] { return SettledFrame() > std::int64_t(4 * kRate); }, 20000));
  for (int ch = 1; ch <= kChannels; ++ch) {
    SCOPED_TRACE(ch);
    std::vector<Matched> matched;
    ASSERT_TRUE(Match(ch, std::int64_t(0.05 * kRate), SettledFrame(), matched));
    ASSERT_GT(matched.size(), 100u);
    int missed = 0;
    for (const Matched& m : matched) missed += m.seen == nullptr;
    EXPECT_EQ(missed, 0) << "of " << matched.size();
    const std::vector<int> classes = SnapshotClasses(*set, std::uint16_t(ch));
    EXPECT_GT(classes.size(), 90u);
    EXPECT_EQ(std::count(classes.begin(), classes.end(), -1), 0);
    for (int c = 0; c < 3; ++c) EXPECT_GT(std::count(classes.begin(), classes.end(), c), 20) << "class " << c;
  }
  EXPECT_TRUE(m_skips.empty());
  EXPECT_EQ(m_overruns, 0);
}

class UnitFindingMethod : public UnitFindingServer, public ::testing::WithParamInterface<int> {};

// The snapshot's units defined on the sorter as templates; the sorter's
// live spikes in "Main" against the file's classes; each trode's newest
// unit-rate entry against the sorted spikes of "Main" in its window.
TEST_P(UnitFindingMethod, DefinesTheFilesUnitsForLiveSorting) {
  const int method = GetParam();
  SpikeSampleSet* set = Snapshot(3.0, true);
  ASSERT_NE(set, nullptr);
  set->GetSpikeOptions()->m_eUnitFindingAlgo = method;
  // The operator's fit tolerance: the sorter takes a spike whose squared
  // distance to the template is within the multiplier squared times the
  // noise's expected one, so at the option's 1.0 half of a unit's spikes lie
  // beyond it by noise alone; 3.0 is the template sorter's own default.
  set->GetSpikeOptions()->m_fFitTolMult = 3.0f;
  LiveUnitStatistics* stats = set->GetLiveStatistics();
  ASSERT_NE(stats, nullptr);
  stats->SetUnitRateHistoryLength(20, std::vector<std::uint16_t>(kChannels, 0));
  if (method == unit_finding::kStdEM) {
    // Seeds are the user's, placed per channel.
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch) {
      std::vector<SeedPoint> seeds = TrueCentres(*set, ch);
      ASSERT_EQ(seeds.size(), 3u);
      m_app->SetSeedPoints(std::move(seeds));
      ASSERT_TRUE(m_app->AutoSort(Sorted(), ch)) << m_lines.Tail();
      EXPECT_EQ(m_app->GetSeedCount(), 0);
    }
  } else {
    ASSERT_TRUE(m_app->AutoSort(Sorted(), 0)) << m_lines.Tail();
  }
  // Spikes replayed from here on meet the new units.
  const std::int64_t sortedFrom = FrameOf(m_replayedUpTo) + std::int64_t(0.3 * kRate);
  VDPStateMachine& mirror = m_app->GetStateMachine();
  ASSERT_TRUE(Run([&] { return SettledFrame() > sortedFrom + std::int64_t(10.5 * kRate); }, 40000));
  for (std::uint16_t ch = 1; ch <= kChannels; ++ch) {
    EXPECT_EQ(mirror.GetSortMethod(Sorted(), ch), 3) << ch;
    EXPECT_EQ(m_app->GetUnitCount(Sorted(), ch), 3) << ch;
  }
  // Stopped, so that the application and the test have read the same spikes.
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
  std::size_t total = 0;
  int quiet = 0;
  ASSERT_TRUE(Run(
      [&] {
        std::size_t now = 0;
        for (const auto& seen : m_seen) now += seen.size();
        quiet = now == total ? quiet + 1 : 0;
        total = now;
        return m_app->GetServerState() < 7 && quiet > 150;
      },
      20000));

  const std::int64_t sortedTo = FrameOf(m_replayedUpTo) - std::int64_t(0.05 * kRate);
  double worst = 1.0;
  for (int ch = 1; ch <= kChannels; ++ch) {
    std::vector<Matched> matched;
    ASSERT_TRUE(Match(ch, sortedFrom, sortedTo, matched));
    std::vector<int> truth, found;
    for (const Matched& m : matched) {
      truth.push_back(m.truth->cls);
      found.push_back(m.seen ? m.seen->unit : 0);
    }
    const snapshots::Score score = snapshots::ScoreUnits(truth, 3, found);
    std::printf("[ units   ] method %d channel %d: %zu spikes, %d units, accuracy %.3f %.3f %.3f\n", method, ch,
                truth.size(), score.found, score.accuracy[0], score.accuracy[1], score.accuracy[2]);
    EXPECT_GT(truth.size(), 300u) << ch;
    worst = std::min(worst, score.worst());
  }
  std::printf("[ units   ] method %d: worst true unit %.3f\n", method, worst);
  std::fflush(stdout);
  EXPECT_GE(worst, 0.9);

  // The next refresh, with every spike read.
  const float before = UnitRateEntry{NewestRates(*stats, 1)}.Time();
  ASSERT_TRUE(Run([&] { return UnitRateEntry{NewestRates(*stats, 1)}.Time() != before; }, 5000));
  // The refresh stores the elapsed time it set the window's start by; from
  // it the test finds the same start but for rounding, so a spike within a
  // sample of it may count on either side.
  const std::uint64_t edge = m_ticksPerSample;
  for (std::uint16_t ch = 1; ch <= kChannels; ++ch) {
    SCOPED_TRACE(ch);
    const std::vector<std::uint8_t> bytes = NewestRates(*stats, ch);
    const UnitRateEntry entry{bytes};
    ASSERT_EQ(entry.Units(), m_app->GetUnitCount(Sorted(), ch));
    const std::uint64_t windowStart =
        m_app->GetFirstTimestamp() + std::uint64_t(std::max(0.0, double(entry.Time()) - 10.0) * m_timestampFreq);
    ASSERT_GE(FrameOf(windowStart), sortedFrom) << "the window reaches back before the sort";
    std::vector<std::uint32_t> inside(entry.Units() + 1u), maybe(entry.Units() + 1u);
    std::uint32_t all = 0, allMaybe = 0;
    for (const SeenSpike& s : m_seen[ch - 1u]) {
      if (s.ts + edge < windowStart) continue;
      const bool sure = s.ts >= windowStart + edge;
      all += sure;
      ++allMaybe;
      if (s.unit <= entry.Units()) {
        inside[s.unit] += sure;
        ++maybe[s.unit];
      }
    }
    EXPECT_GE(entry.WindowCount(), all);
    EXPECT_LE(entry.WindowCount(), allMaybe);
    EXPECT_GT(all, 300u);
    for (int u = 0; u <= entry.Units(); ++u) {
      EXPECT_GE(entry.Count(u), inside[std::size_t(u)]) << "unit " << u;
      EXPECT_LE(entry.Count(u), maybe[std::size_t(u)]) << "unit " << u;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, UnitFindingMethod,
                         ::testing::Values(unit_finding::kValleySeeking, unit_finding::kTDistEM,
                                           unit_finding::kStdEM, unit_finding::kPeakSeeking),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace analysistest
