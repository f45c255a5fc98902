#include "vornus/engine/CStatsMgr.h"

#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/Vdp.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

using namespace enginetest;

// A timer period that never ends within a test: the test measures itself.
constexpr std::uint32_t kNeverTicks = 3'600'000;

// count VDPs of units x 16 bytes (units >= 1).
void writeVdps(DataPool& pool, int count, std::uint32_t units) {
  std::vector<std::uint8_t> vdp(16 * std::size_t(std::max(units, 1u)), 0);
  vdp[0] = VDPTYPE_DIGITAL;
  byteorder::storeLe16(&vdp[2], std::uint16_t((vdp.size() - 16) / 2));
  for (int i = 0; i < count; ++i) ASSERT_TRUE(pool.WriteVDP(vdp.data()));
}

class CStatsMgrTest : public EngineFixture {
 protected:
  // Runs the main thread's posted events until fn holds.
  bool pumpUntil(const std::function<bool()>& fn, int timeoutMs = 10000) {
    return waitFor(
        [&] {
          QCoreApplication::processEvents();
          return fn();
        },
        timeoutMs);
  }
  void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
  }
};

struct RateCase {
  const char* label;
  int before;           // VDPs of 2 units in "Main" before Begin
  int count;            // VDPs into "Main" after it
  std::uint32_t units;  // their size
  std::uint32_t periodMs;
  double vdpRate;
  double byteRate;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.label; }

class CStatsMgrRates : public CStatsMgrTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(CStatsMgrRates, CountOnlyWhatWasWrittenSinceStartPerSecondOfThePeriod) {
  const RateCase& c = GetParam();
  writeVdps(Main(), c.before, 2);
  writeVdps(Config(), 7, 1);
  CStatsMgr stats(*m_host, kNeverTicks);
  ASSERT_TRUE(stats.Begin(&Main(), &Config()));
  writeVdps(Main(), c.count, c.units);
  writeVdps(Config(), 5, 1);

  stats.Measure(c.periodMs);
  const StatsSnapshot first = stats.GetSnapshot();
  EXPECT_EQ(first.measurement, 1u);
  EXPECT_DOUBLE_EQ(first.main.vdpRate, c.vdpRate);
  EXPECT_DOUBLE_EQ(first.main.byteRate, c.byteRate);
  EXPECT_EQ(first.main.vdpsWritten, std::uint64_t(c.before + c.count));
  EXPECT_EQ(first.main.bytesWritten, 16u * (2u * c.before + c.units * c.count));
  EXPECT_DOUBLE_EQ(first.config.vdpRate, 5 * 1000.0 / c.periodMs);
  EXPECT_DOUBLE_EQ(first.config.byteRate, 80 * 1000.0 / c.periodMs);
  EXPECT_EQ(first.config.vdpsWritten, 12u);

  // The next period starts from this measurement's totals.
  stats.Measure(c.periodMs);
  const StatsSnapshot second = stats.GetSnapshot();
  EXPECT_EQ(second.measurement, 2u);
  EXPECT_EQ(second.main.vdpRate, 0.0);
  EXPECT_EQ(second.main.byteRate, 0.0);
  EXPECT_EQ(second.config.vdpRate, 0.0);
  EXPECT_EQ(second.main.vdpsWritten, first.main.vdpsWritten);
}
INSTANTIATE_TEST_SUITE_P(
    Loads, CStatsMgrRates,
    ::testing::Values(RateCase{"ThousandVdpsOf32BytesInHalfASecond", 50, 1000, 2, 500, 2000.0, 64000.0},
                      RateCase{"NothingSinceStart", 300, 0, 2, 500, 0.0, 0.0},
                      RateCase{"LargeVdpsInAQuarterSecond", 0, 10, 64, 250, 40.0, 40960.0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CStatsMgrTest, FillRisesAndStartsAgainWhenTheRingWraps) {
  DataPool small;
  ASSERT_TRUE(small.Open("Small", 64, true, true));
  CStatsMgr stats(*m_host, kNeverTicks);
  ASSERT_TRUE(stats.Begin(&small, nullptr));
  struct Step {
    const char* label;
    int count;
    std::uint32_t units;
    std::uint32_t position;
  };
  const Step steps[] = {
      {"Empty", 0, 2, 0},          {"Quarter", 8, 2, 16},        {"Half", 8, 2, 32},
      {"NearlyFull", 15, 2, 62},   {"WrapsToTheStart", 1, 2, 0}, {"RisesAgain", 31, 2, 62},
      {"TailTooShortSkipsToTheStart", 1, 3, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    writeVdps(small, s.count, s.units);
    stats.Measure(CStatsMgr::kPeriodMs);
    const StatsSnapshot now = stats.GetSnapshot();
    EXPECT_EQ(now.main.writePosition, s.position);
    EXPECT_DOUBLE_EQ(now.main.fill, 100.0 / 64 * s.position);
    EXPECT_EQ(now.config.vdpsWritten, 0u);
  }
}

TEST_F(CStatsMgrTest, WakeMeasuresAndPostsTheHintOnlyWhenThereIsAWindow) {
  int hints = 0;
  m_host->AddHintListener([&](int hint, std::uint32_t argument) {
    if (hint == 19 && argument == 0) ++hints;
  });
  {
    CStatsMgr windowless;
    ASSERT_TRUE(windowless.Begin(&Main(), &Config()));
    writeVdps(Main(), 10, 2);
    EXPECT_TRUE(windowless.OnWake());
    pumpFor(50);
    EXPECT_EQ(hints, 0);
    EXPECT_EQ(windowless.GetSnapshot().measurement, 0u);
    EXPECT_EQ(windowless.GetSnapshot().main.vdpsWritten, 0u);
  }
  CStatsMgr stats(*m_host, kNeverTicks);
  ASSERT_TRUE(stats.Begin(&Main(), &Config()));
  writeVdps(Main(), 10, 2);
  EXPECT_TRUE(stats.OnWake());
  EXPECT_TRUE(pumpUntil([&] { return hints == 1; }));
  const StatsSnapshot s = stats.GetSnapshot();
  EXPECT_EQ(s.measurement, 1u);
  EXPECT_EQ(s.main.vdpsWritten, 20u);
  EXPECT_DOUBLE_EQ(s.main.vdpRate, 10 * 1000.0 / kNeverTicks);
}

// The real thread at its real period, a load written by another process, and
// the figures as the window's hint listener reads them.
TEST_F(CStatsMgrTest, FiguresOfALoadFromAnotherProcessReachTheWindow) {
  CStatsMgr stats(*m_host);
  std::map<std::uint64_t, StatsSnapshot> seen;  // by measurement
  m_host->AddHintListener([&](int hint, std::uint32_t) {
    if (hint != 19) return;
    const StatsSnapshot s = stats.GetSnapshot();
    seen[s.measurement] = s;
  });
  testsupport::ChildProcess writer("stats_load_writer", {});
  ASSERT_EQ(writer.readLine(), "ready");
  ASSERT_TRUE(stats.Begin(&Main(), &Config()));
  writer.writeLine("write 1000 2");
  ASSERT_EQ(writer.readLine(), "written");

  ASSERT_TRUE(pumpUntil([&] { return !seen.empty() && seen.rbegin()->second.main.vdpsWritten == 1000; }));
  const StatsSnapshot& last = seen.rbegin()->second;
  EXPECT_EQ(last.main.bytesWritten, 32000u);
  EXPECT_EQ(last.main.writePosition, 2000u);
  EXPECT_DOUBLE_EQ(last.main.fill, 100.0 / 65536 * 2000);
  EXPECT_EQ(last.config.vdpsWritten, 0u);
  // Each measurement's rates account for what came since the one before, and
  // its VDP and byte figures belong to the same tick (every VDP is 32 bytes).
  // (The first measurement starts from the totals at Begin: zero.)
  for (const auto& [n, s] : seen) {
    SCOPED_TRACE(n);
    EXPECT_DOUBLE_EQ(s.main.byteRate, 32 * s.main.vdpRate);
    const auto previous = seen.find(n - 1);
    if (n != 1 && previous == seen.end()) continue;  // the window missed a tick
    const std::uint64_t before = n == 1 ? 0 : previous->second.main.vdpsWritten;
    EXPECT_EQ(s.main.vdpRate * CStatsMgr::kPeriodMs / 1000, double(s.main.vdpsWritten - before));
  }
}

}  // namespace

namespace {

// The statistics' account of the clients' losses, gathered step by step:
// a line whenever a counter grew, none when nothing changed, the clients
// were busy or were made anew; the totals at Data Stop always.
TEST(CStatsMgrLosses, TotalsAreLoggedWhenACounterGrowsAndAtDataStop) {
  struct Step {
    const char* label;
    bool gathered;
    LossCounters counters;
    bool logged;
  };
  const Step steps[] = {
      {"nothing lost", true, {}, false},
      {"a monitor lapped", true, {.lostVDPs = 3}, true},
      {"no change", true, {.lostVDPs = 3}, false},
      {"clients busy", false, {}, false},
      {"a write refused", true, {.lostVDPs = 3, .refusedWrites = 1}, true},
      {"clients made anew", true, {}, false},
      {"a backlog dropped", true, {.droppedBacklogs = 1, .droppedSamples = 12000}, true},
  };
  CStatsMgr stats;
  const Step* now = nullptr;
  std::vector<std::string> log;
  stats.SetLossSource(
      [&](LossCounters& losses) {
        if (now->gathered) losses += now->counters;
        return now->gathered;
      },
      [&](const char* text) { log.emplace_back(text); });
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    now = &step;
    const std::size_t before = log.size();
    EXPECT_EQ(stats.CheckLosses(), step.gathered);
    ASSERT_EQ(log.size(), before + (step.logged ? 1 : 0));
    if (step.logged) {
      EXPECT_EQ(log.back(), "Losses of the acquisition chain: " + step.counters.ToText());
    }
    if (step.gathered) {
      EXPECT_EQ(stats.GetSnapshot().losses, step.counters);
    }
  }
  stats.LogLosses("at Data Stop");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Losses of the acquisition chain at Data Stop: " + steps[6].counters.ToText());
}

}  // namespace
