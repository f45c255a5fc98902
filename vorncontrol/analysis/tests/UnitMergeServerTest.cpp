// Merging and deleting units against the real server (Emulo -> Divaro ->
// Crestal -> Sortiva, the sorted spikes in "Main"): a merge's new units
// take the live spikes of the units they replace, numbered as the sorter
// renumbers after each removal; Delete Unit on a tetrode's channel removes
// the trode's unit; Delete All Units on every channel of a 64-channel
// source, with the data tick running from the message pump meanwhile.

#include "AnalysisFixture.h"
#include "SpikeSetSupport.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vornlib/sorting/Sorter.h"

#include "RealServerFixture.h"
#include "support/DdtFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

namespace unitmergetest {
namespace {

using enginetest::DemoTopology;
using namespace clienttest;
using namespace vdp_param;

constexpr int kClasses = 7;
constexpr double kRate = 40000.0;

// Emulo replays it: on each channel a spike every 8 ms, the seven classes
// in turn, each a one-sample drop to its own depth (0.2 to 0.8) recovering
// within a few samples, on noise far below the threshold. The depths keep
// the classes apart in the spikes' own samples, whatever the filters do.
void writeClassFile(const std::string& path, int channels) {
  const std::int64_t frames = std::int64_t(10 * kRate);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.005);
  std::vector<double> wave(static_cast<std::size_t>(frames));
  std::vector<std::int16_t> samples(std::size_t(frames) * std::size_t(channels));
  for (int c = 0; c < channels; ++c) {
    for (auto& v : wave) v = noise(rng);
    int n = 0;
    for (std::int64_t f = 400; f + 100 < frames; f += 320, ++n) {
      const double depth = 0.2 + 0.1 * (n % kClasses);
      for (int k = 0; k < 40; ++k) wave[std::size_t(f + k)] -= depth * std::exp(-k / 1.5);
    }
    for (std::int64_t f = 0; f < frames; ++f)
      samples[std::size_t(f * channels + c)] =
          std::int16_t(std::clamp(std::lround(wave[std::size_t(f)] * 32768.0), -32768L, 32767L));
  }
  enginetest::writeDdt(path, enginetest::ddtHeader(channels, 432, 16), samples);
}

// The trough of a spike VDP's samples, as a positive depth.
double depthOf(const std::uint8_t* vdp) {
  const VDPHeader h = vdp::loadHeader(vdp);
  double lowest = 0;
  for (std::size_t i = 0; i < h.m_wLength / 2u; ++i) {
    float v;
    std::memcpy(&v, vdp + 16 + 4 * i, 4);
    lowest = std::min<double>(lowest, v);
  }
  return -lowest;
}

struct LiveSpike {
  std::uint64_t ts;
  std::uint16_t channel;
  std::uint8_t unit;
  double depth;
};

// A unit request of the client as "Config" carries it.
struct UnitRequest {
  int subtype;
  std::uint8_t unit;
  bool operator==(const UnitRequest&) const = default;
};
std::ostream& operator<<(std::ostream& os, const UnitRequest& r) {
  return os << "{" << r.subtype << " u" << int(r.unit) << "}";
}

// The test's tick is the data timer's, which the application would set.
class PumpFrame : public analysistest::ThreadSafeFrame<TimerFrame> {
 public:
  void StartDataTimer(unsigned, std::function<void()>) override {}
};

class UnitMergeServer : public RealServerFixture {
 protected:
  void Connect(const DemoTopology& demo) {
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    m_app = std::make_unique<CVornControlApp>(m_safe, 10000);
    // The waits' message pump is the data timer's tick, as in the window.
    m_safe.tick = [this] { Tick(); };
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_EQ(m_main.Open("Main", true, true), 0);
    ASSERT_EQ(m_config.Open("Config", true, true), 0);
  }
  void TearDown() override {
    m_safe.tick = nullptr;
    RealServerFixture::TearDown();
  }
  void Acquire() {
    constexpr std::uint16_t kArmParameter = 98;
    ASSERT_EQ(Other().SetCfg(kArmParameter, 0, 0, 0), ConfigAPI::kReplyAck);
    ASSERT_TRUE(Run([&] { return m_app->GetServerState() == 6; }, 20000));
    ASSERT_EQ(Other().StartData(), ConfigAPI::kReplyAck);
    ASSERT_TRUE(Run([&] { return m_app->GetServerState() == 7; }, 20000));
  }

  // One tick of the application, then what "Main" and "Config" carried.
  void Tick() {
    m_safe.inTick = true;
    m_app->ProcessDataPools();
    m_safe.inTick = false;
    ++m_ticks;
    Drain(m_main, [&](const std::uint8_t* v, const VDPHeader& h) {
      if (h.m_cType == VDPTYPE_SPIKE && h.m_cSourceId == m_watched)
        m_live.push_back({h.m_ts, h.m_wChannel, h.m_cSubType, depthOf(v)});
    });
    Drain(m_config, [&](const std::uint8_t* v, const VDPHeader& h) {
      const bool request = h.m_cSubType == VDPSUBTYPE_REQ || h.m_cSubType == VDPSUBTYPE_REMREQ;
      if (h.m_cType == VDPTYPE_CMD && request && h.m_cSourceId == m_watched && h.m_wChannel == UNIT_TEMPLATE &&
          GetVDPChannel(v) == 1)
        m_unitRequests.push_back({h.m_cSubType, h.m_cExtra});
    });
  }
  // Every VDP the pool holds for this reader, in order.
  void Drain(ClientCxn& pool, const std::function<void(const std::uint8_t*, const VDPHeader&)>& take) {
    for (;;) {
      const int n = pool.GetNexVDPs(m_buffer.data(), int(m_buffer.size() / 16), m_buffer.size());
      if (n <= 0) return;
      vdp::Walker walk({m_buffer.data(), m_buffer.size()});
      for (int i = 0; i < n; ++i) {
        const auto v = walk.next();
        if (!v) break;
        take(v->data(), vdp::loadHeader(v->data()));
      }
    }
  }
  bool Run(const std::function<bool()>& pred, int timeoutMs) {
    return enginetest::waitFor(
        [&] {
          Tick();
          return pred();
        },
        timeoutMs);
  }
  // Live spikes of ch stamped at least 0.3 s of data after now, until
  // count of them came.
  std::vector<LiveSpike> LiveFromNow(std::uint16_t ch, std::size_t count) {
    const double freq = m_app->GetStateMachine().GetTimestampFreq(0, 0);
    const std::uint64_t from = m_app->GetLatestTimestamp() + std::uint64_t(0.3 * freq);
    std::vector<LiveSpike> out;
    m_live.clear();
    Run([&] {
      for (const LiveSpike& s : m_live)
        if (s.channel == ch && s.ts >= from) out.push_back(s);
      m_live.clear();
      return out.size() >= count;
    }, 30000);
    return out;
  }
  std::int32_t SortMethod(std::uint8_t source) {
    auto lock = m_app->GetStateMachine().Acquire();
    return m_app->GetStateMachine().GetSortMethod(source, 0);
  }
  // The first sample of the unit's template on ch; NaN when there is none.
  float TemplateStart(std::uint8_t source, std::uint16_t ch, std::uint8_t unit) {
    auto lock = m_app->GetStateMachine().Acquire();
    const VDPHeader* vdp = m_app->GetStateMachine().FindParam(source, ch, UNIT_TEMPLATE, unit);
    if (vdp == nullptr) return std::nanf("");
    float v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(vdp) + 16, 4);
    return v;
  }

  PumpFrame m_safe;
  ClientCxn m_main, m_config;
  std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(8u << 20);
  std::uint8_t m_watched = 0;
  std::vector<LiveSpike> m_live;
  std::vector<UnitRequest> m_unitRequests;
  std::uint64_t m_ticks = 0;
};

// Seven template units from the snapshot's seven classes, then groups
// {2, 3} and {5, 7} merged: units 8 and 9 are defined, 7, 5, 3 and 2 go, and
// the survivors 1, 4, 6, 8, 9 are 1 to 5 on the sorter and in its spikes.
TEST_F(UnitMergeServer, MergedUnitsTakeTheLiveSpikesOfTheUnitsTheyReplace) {
  DemoTopology demo;
  demo.channels = 2;
  demo.threshold = -0.1f;
  demo.templateUnits = false;
  demo.ddtPath = m_program.DataFolder() + "/classes.ddt";
  writeClassFile(demo.ddtPath, demo.channels);
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t sorted = m_demo.Source(DemoTopology::kSorted, 0);
  m_watched = sorted;
  ASSERT_NO_FATAL_FAILURE(Acquire());
  ASSERT_TRUE(m_app->SetSortMethod(sorted, sort_method::kTemplate));
  ASSERT_TRUE(Run([&] { return SortMethod(sorted) == sort_method::kTemplate; }, 10000));

  SpikeSampleSet* set = m_app->FindSpikeSampleSet(sorted);
  ASSERT_NE(set, nullptr);
  set->GetSpikeOptions()->m_dSpikeCollectTimeoutSecs = 3600;
  set->GetSpikeOptions()->m_fFitTolMult = 3.0f;
  ASSERT_EQ(m_app->CollectSnapshot(sorted, 1, false, false), set);
  ASSERT_TRUE(Run([&] {
    return set->GetTrodeCollectionState(1) == 2 && set->IsChannelAnalysed(1) && !set->AreAnalysesRunning();
  }, 60000));

  // The snapshot's spikes, and the classes' depths from them.
  std::vector<testsupport::Bytes> spikes;
  {
    auto stores = set->LockStores();
    for (std::uint32_t i = 0; i < set->GetStoreCount(1, true); ++i) {
      const std::uint8_t* p = set->GetSpike(1, i, true);
      spikes.emplace_back(p, p + set->GetTrodeSpikeBytes());
    }
  }
  ASSERT_GE(spikes.size(), 200u);
  std::vector<double> depths;
  for (const auto& s : spikes) depths.push_back(depthOf(s.data()));
  std::vector<double> sortedDepths = depths;
  std::sort(sortedDepths.begin(), sortedDepths.end());
  std::vector<double> centres;
  double sum = sortedDepths[0];
  int members = 1;
  for (std::size_t i = 1; i <= sortedDepths.size(); ++i) {
    if (i == sortedDepths.size() || sortedDepths[i] - sortedDepths[i - 1] > 0.04) {
      centres.push_back(sum / members);
      sum = members = 0;
    }
    if (i < sortedDepths.size()) {
      sum += sortedDepths[i];
      ++members;
    }
  }
  ASSERT_EQ(centres.size(), std::size_t(kClasses));
  auto classOf = [&](double depth) {
    int best = 0;
    for (int c = 1; c < kClasses; ++c)
      if (std::abs(depth - centres[std::size_t(c)]) < std::abs(depth - centres[std::size_t(best)])) best = c;
    return best;
  };

  // The units of the depths in order: a merged unit's mean waveform lies
  // between its members', never at another unit's.
  const int unitOf[kClasses] = {1, 2, 3, 5, 7, 4, 6};
  // Defined in their numbers' order: the sorter takes no gap.
  for (int u = 1; u <= kClasses; ++u) {
    const int c = int(std::find(unitOf, unitOf + kClasses, u) - unitOf);
    std::unique_ptr<UnitInfo> unit =
        CreateUnitInfo(sort_method::kTemplate, sorted, 1, std::uint8_t(u), 1, set->GetSamplesPerSpike());
    ASSERT_NE(unit, nullptr);
    for (std::size_t i = 0; i < spikes.size(); ++i)
      if (classOf(depths[i]) == c) unit->m_spikes.emplace_back(spikes[i]);
    ASSERT_TRUE(m_app->DefineUnit(*unit, true)) << m_lines.Tail();
  }
  ASSERT_TRUE(Run([&] { return m_app->GetUnitCount(sorted, 1) == kClasses; }, 10000));
  std::vector<LiveSpike> live = LiveFromNow(1, 350);
  int agree = 0;
  for (const LiveSpike& s : live) agree += s.unit == unitOf[classOf(s.depth)];
  ASSERT_GE(agree, int(live.size() * 95 / 100)) << "the seven units do not sort the classes";

  // The snapshot sorted by the seven units, as the merge takes its spikes.
  set->SortSnapshot(1, true);
  {
    auto stores = set->LockStores();
    int sortedRight = 0;
    const std::uint32_t n = set->GetStoreCount(1, true);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* p = set->GetSpike(1, i, true);
      sortedRight += p[vdp_layout::kUnit] == unitOf[classOf(depthOf(p))];
    }
    ASSERT_GE(sortedRight, int(n * 95 / 100));
  }

  m_unitRequests.clear();
  CVornControlApp::UnitGroup groups[2] = {{2, 3}, {5, 7}};
  const int sizes[2] = {2, 2};
  ASSERT_TRUE(m_app->MergeUnits(sorted, 1, groups, 2, sizes)) << m_lines.Tail();
  ASSERT_TRUE(Run([&] { return m_app->GetUnitCount(sorted, 1) == 5; }, 10000));
  std::vector<UnitRequest> defined, removed;
  for (const UnitRequest& r : m_unitRequests) (r.subtype == VDPSUBTYPE_REQ ? defined : removed).push_back(r);
  EXPECT_EQ(defined, (std::vector<UnitRequest>{{VDPSUBTYPE_REQ, 8}, {VDPSUBTYPE_REQ, 9}}));
  EXPECT_EQ(removed, (std::vector<UnitRequest>{{VDPSUBTYPE_REMREQ, 7}, {VDPSUBTYPE_REMREQ, 5},
                                               {VDPSUBTYPE_REMREQ, 3}, {VDPSUBTYPE_REMREQ, 2}}));

  // Old unit to new: 1 -> 1, 4 -> 2, 6 -> 3, {2, 3} -> 4, {5, 7} -> 5.
  const int newOf[8] = {0, 1, 4, 4, 2, 5, 3, 5};
  live = LiveFromNow(1, 350);
  std::map<int, int> byUnit;
  agree = 0;
  for (const LiveSpike& s : live) {
    agree += s.unit == newOf[unitOf[classOf(s.depth)]];
    ++byUnit[s.unit];
  }
  EXPECT_GE(agree, int(live.size() * 95 / 100));
  for (int u = 1; u <= 5; ++u) EXPECT_GT(byUnit[u], int(live.size() / 10)) << "unit " << u;
  EXPECT_EQ(byUnit.upper_bound(5), byUnit.end()) << "a spike of a unit the channel no longer has";
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

// Two template units on the second tetrode (channels 5 to 8) and one on the
// first; Delete Unit with channel 7 and unit 1 current removes unit 1 of
// the trode: its unit 2 becomes unit 1, the first trode keeps its unit.
TEST_F(UnitMergeServer, DeleteUnitOnATetrodeChannelRemovesTheTrodesUnit) {
  DemoTopology demo;
  demo.channels = 16;
  demo.sourcesPerStage = 2;
  demo.trodality = 4;
  demo.firstTrodeLane = 1;
  demo.templateUnits = false;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t tetrodes = m_demo.Source(DemoTopology::kSorted, 1);
  m_watched = tetrodes;
  ASSERT_EQ(m_app->GetTrodality(tetrodes), 4);
  ASSERT_TRUE(m_app->SetSortMethod(tetrodes, sort_method::kTemplate));
  ASSERT_TRUE(Run([&] { return SortMethod(tetrodes) == sort_method::kTemplate; }, 10000));
  const std::int32_t samples = [&] {
    auto lock = m_app->GetStateMachine().Acquire();
    return m_app->GetStateMachine().GetSamplesPerSpike(tetrodes, 0);
  }();
  ASSERT_GT(samples, 0);

  // Each unit from a few constant spikes about its level.
  auto define = [&](std::uint16_t first, std::uint8_t unitNumber, float level) {
    std::vector<testsupport::Bytes> vdps;
    for (int i = 0; i < 5; ++i)
      for (int p = 0; p < 4; ++p)
        vdps.push_back(spiketest::spikeVdp({.source = tetrodes, .channel = std::uint16_t(first + p), .trodality = 4,
                                            .samples = std::uint16_t(samples), .timestamp = std::uint64_t(i),
                                            .value = level + 0.01f * float(i - 2)}));
    std::unique_ptr<UnitInfo> unit = CreateUnitInfo(sort_method::kTemplate, tetrodes, first, unitNumber, 4, samples);
    ASSERT_NE(unit, nullptr);
    for (const auto& v : vdps) unit->m_spikes.emplace_back(v);
    ASSERT_TRUE(m_app->DefineUnit(*unit, true)) << m_lines.Tail();
  };
  ASSERT_NO_FATAL_FAILURE(define(1, 1, -0.2f));
  ASSERT_NO_FATAL_FAILURE(define(5, 1, -0.3f));
  ASSERT_NO_FATAL_FAILURE(define(5, 2, -0.6f));
  ASSERT_TRUE(Run([&] { return m_app->GetUnitCount(tetrodes, 5) == 2 && m_app->GetUnitCount(tetrodes, 1) == 1; },
                  10000));
  ASSERT_NEAR(TemplateStart(tetrodes, 7, 2), -0.6f, 1e-4f);

  m_app->SetCurrentSource(tetrodes);
  m_app->SelectSourceChannel(tetrodes, 7);
  m_app->SetCurrentUnit(1);
  ASSERT_EQ(m_app->GetCurrentSourceOfKind(VDPCATEGORY_SPIKE), tetrodes);
  m_app->OnDeleteUnit();
  EXPECT_TRUE(m_safe.prompts.empty());
  EXPECT_FALSE(m_app->IsDeletingUnit());
  ASSERT_TRUE(Run([&] { return m_app->GetUnitCount(tetrodes, 5) == 1; }, 10000));
  for (std::uint16_t ch = 5; ch <= 8; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_NEAR(TemplateStart(tetrodes, ch, 1), -0.6f, 1e-4f);
    EXPECT_TRUE(std::isnan(TemplateStart(tetrodes, ch, 2)));
  }
  EXPECT_EQ(m_app->GetUnitCount(tetrodes, 1), 1);
  EXPECT_NEAR(TemplateStart(tetrodes, 1, 1), -0.2f, 1e-4f);
}

// The demo's unit on each of 64 channels; Delete All Units on All Channels
// while data runs: the pump ticks meanwhile with data in them, and the
// sorter is left with no unit and sorts nothing.
TEST_F(UnitMergeServer, DeletingAllUnitsOfASourceLeavesNoneWhileTicksGoOn) {
  DemoTopology demo;
  demo.channels = 64;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t sorted = m_demo.Source(DemoTopology::kSorted, 0);
  m_watched = sorted;
  ASSERT_NO_FATAL_FAILURE(Acquire());
  auto unitsLeft = [&] {
    int n = 0;
    for (std::uint16_t ch = 1; ch <= 64; ++ch) n += m_app->GetUnitCount(sorted, ch);
    return n;
  };
  ASSERT_TRUE(Run([&] { return unitsLeft() == 64; }, 10000));
  std::vector<LiveSpike> live = LiveFromNow(1, 20);
  ASSERT_TRUE(std::all_of(live.begin(), live.end(), [](const LiveSpike& s) { return s.unit == 1; }));

  m_app->SetCurrentSource(sorted);
  ASSERT_EQ(m_app->GetCurrentSourceOfKind(VDPCATEGORY_SPIKE), sorted);
  const std::uint64_t ticksBefore = m_ticks, pumpsBefore = m_app->GetPumpCount();
  const std::uint64_t tsBefore = m_app->GetLatestTimestamp();
  m_app->OnDeleteAllUnitsOnAllChannels();
  EXPECT_GT(m_ticks - ticksBefore, 0u);
  EXPECT_GE(m_app->GetPumpCount() - pumpsBefore, 5u);
  EXPECT_GT(m_app->GetLatestTimestamp(), tsBefore) << "no data came in the ticks during the deletion";
  ASSERT_TRUE(Run([&] { return unitsLeft() == 0; }, 10000)) << unitsLeft() << " units left";
  live = LiveFromNow(1, 20);
  ASSERT_GE(live.size(), 20u);
  EXPECT_TRUE(std::all_of(live.begin(), live.end(), [](const LiveSpike& s) { return s.unit == 0; }));
  EXPECT_EQ(m_lines.Count("occurred on attempt to set"), 0) << m_lines.Tail();
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

}  // namespace
}  // namespace unitmergetest
