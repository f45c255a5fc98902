#include "vornlib/pools/DataPoolMonitor.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolReader.h"

#include "support/ChildProcess.h"
#include "support/PatternVdp.h"
#include "support/TestNamespace.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using testsupport::patternSequence;
using testsupport::patternVdp;

namespace {

constexpr auto kLongWait = std::chrono::seconds(10);

// Records the sequence every VDP it is handed carries, and its wakes.
class Recorder : public DataPoolMonitor {
 public:
  Recorder(DataPool* pool, bool startAtNewest) : DataPoolMonitor(pool, "recorder", startAtNewest) {}
  ~Recorder() override { StopAndWait(); }

  bool OnWake() override {
    {
      std::lock_guard guard(m_lock);
      ++m_wakes;
    }
    m_changed.notify_all();
    return DataPoolMonitor::OnWake();
  }
  void OnVDP(const VDPHeader* vdp, DataReader&) override {
    {
      std::lock_guard guard(m_lock);
      m_seen.push_back(patternSequence(vdp));
    }
    m_changed.notify_all();
  }
  std::vector<std::int64_t> waitForSeen(std::size_t n) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, kLongWait, [&] { return m_seen.size() >= n; });
    return m_seen;
  }
  int waitForWakes(int n) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, kLongWait, [&] { return m_wakes >= n; });
    return m_wakes;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::int64_t> m_seen;
  int m_wakes = 0;
};

class DataPoolMonitorTest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pool.Open("Main", 10, true, true)); }
  void write(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t s = from; s < to; ++s) ASSERT_TRUE(m_pool.WriteVDP(patternVdp(s, 1).data()));
  }
  DataPool m_pool;
};

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> v;
  for (auto s = from; s < to; ++s) v.push_back(s);
  return v;
}

}  // namespace

TEST_F(DataPoolMonitorTest, StartAtNewestHandsOnOnlyLaterVdps) {
  write(0, 5);
  Recorder monitor(&m_pool, true);
  monitor.Start();
  EXPECT_EQ(monitor.waitForWakes(1), 1);
  write(5, 8);
  EXPECT_EQ(monitor.waitForSeen(3), range(5, 8));
}

// The event is created signalled, so the monitor runs once at start and hands
// on what the pool holds without any new write.
TEST_F(DataPoolMonitorTest, WithoutStartAtNewestTheFirstWakeHandsOnEveryHeldVdp) {
  write(0, 25);
  Recorder monitor(&m_pool, false);
  monitor.Start();
  EXPECT_EQ(monitor.waitForSeen(10), range(15, 25));
  write(25, 27);
  EXPECT_EQ(monitor.waitForSeen(12), range(15, 27));
  EXPECT_EQ(monitor.GetLostVDPs(), 0u) << "what was gone before it started is no loss";
}

TEST_F(DataPoolMonitorTest, MonitorThatFellBehindResumesAtTheOldestHeld) {
  Recorder monitor(&m_pool, true);
  monitor.Start();
  EXPECT_EQ(monitor.waitForWakes(1), 1);
  monitor.Pause();
  // All written while it sleeps, so its next wake finds the first 21 gone.
  write(0, 31);
  monitor.Resume();
  EXPECT_EQ(monitor.waitForSeen(10), range(21, 31));
  EXPECT_EQ(monitor.GetLostVDPs(), 21u);
}

TEST_F(DataPoolMonitorTest, EndsWhenThePoolIsClosed) {
  Recorder monitor(&m_pool, true);
  ASSERT_TRUE(m_pool.Close());
  monitor.Start();
  EXPECT_TRUE(monitor.WaitForEnd(10000));
  EXPECT_EQ(monitor.GetExitCode(), 0);
}

TEST_F(DataPoolMonitorTest, EndsWhenItCannotRead) {
  testsupport::ChildProcess holder("pool_helper", {"take-all-pins"});
  ASSERT_EQ(holder.readLine(), "ready");
  m_pool.SetLockTimeoutMs(50);
  Recorder monitor(&m_pool, true);
  monitor.Start();
  EXPECT_TRUE(monitor.WaitForEnd(10000));
  EXPECT_EQ(monitor.GetExitCode(), 0);
}

// A monitor made without a pool and attached later (a network peer that
// joins a pool): SkipToEnd before its first wake means what it says.
TEST_F(DataPoolMonitorTest, SkipToEndBeforeTheFirstWakeSkipsWhatIsHeld) {
  write(0, 5);
  struct Late : Recorder {
    Late() : Recorder(nullptr, false) {}
  } monitor;
  ASSERT_TRUE(monitor.Attach(&m_pool));
  monitor.SkipToEnd();
  monitor.Start();
  EXPECT_EQ(monitor.waitForWakes(1), 1);
  write(5, 7);
  EXPECT_EQ(monitor.waitForSeen(2), range(5, 7));
}

// A monitor made without a pool and attached at every Arm (a device client
// on its input pool): what the pool held at the Attach is a previous run's
// tail and is never handed on, whether or not the monitor ever woke before.
TEST_F(DataPoolMonitorTest, StartAtNewestAttachSkipsWhatThePoolHolds) {
  struct Case {
    const char* label;
    bool wokeBefore;  // ran on the pool before the Attach that counts
  };
  for (const Case c : {Case{"never woke before", false}, Case{"woke and was paused", true}}) {
    SCOPED_TRACE(c.label);
    DataPool pool;
    ASSERT_TRUE(pool.Open(c.wokeBefore ? "Private woke" : "Private never", 10, true, true));
    struct Armed : Recorder {
      Armed() : Recorder(nullptr, true) {}
    } monitor;
    ASSERT_TRUE(monitor.Attach(&pool));
    if (c.wokeBefore) {
      monitor.Start();
      ASSERT_EQ(monitor.waitForWakes(1), 1);
      monitor.Pause();
    }
    for (std::uint64_t s = 0; s < 4; ++s) ASSERT_TRUE(pool.WriteVDP(patternVdp(s, 1).data()));
    ASSERT_TRUE(monitor.Attach(&pool));
    if (c.wokeBefore)
      monitor.Resume();
    else
      monitor.Start();
    for (std::uint64_t s = 4; s < 6; ++s) ASSERT_TRUE(pool.WriteVDP(patternVdp(s, 1).data()));
    EXPECT_EQ(monitor.waitForSeen(2), range(4, 6));
    EXPECT_EQ(monitor.GetLostVDPs(), 0u);
  }
}

TEST_F(DataPoolMonitorTest, AttachRefusesNoPoolAndAClosedPool) {
  struct Idle : DataPoolMonitor {
    Idle() : DataPoolMonitor(nullptr, "idle", true) {}
    void OnVDP(const VDPHeader*, DataReader&) override {}
  } monitor;
  DataPool closed;
  EXPECT_FALSE(monitor.Attach(nullptr));
  EXPECT_FALSE(monitor.Attach(&closed));
}

namespace {

// Handles each VDP under a read-lock guard, throwing out of the guard's
// scope when told, and notes whether its VDP is still readable afterwards.
class GuardedHandler : public DataPoolMonitor {
 public:
  GuardedHandler(DataPool* pool, bool throwing) : DataPoolMonitor(pool, "guarded", true), m_throwing(throwing) {}
  ~GuardedHandler() override { StopAndWait(); }

  void OnVDP(const VDPHeader*, DataReader& reader) override {
    const std::uint64_t handed = GetHandedSequence();
    try {
      DataPoolReadLockGuard guard(reader);
      if (m_throwing) throw std::runtime_error("handler failed");
    } catch (const std::runtime_error&) {
    }
    std::lock_guard lock(m_lock);
    m_readable.push_back(reader.GetVDP(handed) != nullptr);
    m_changed.notify_all();
  }
  std::vector<bool> waitForHandled(std::size_t n) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, kLongWait, [&] { return m_readable.size() >= n; });
    return m_readable;
  }

 private:
  bool m_throwing;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<bool> m_readable;
};

}  // namespace

TEST_F(DataPoolMonitorTest, ReadLockGuardReleasesThePinOnlyWhenTheHandlerIsLeftByAnException) {
  for (bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "throwing" : "returning");
    GuardedHandler handler(&m_pool, throwing);
    handler.Start();
    write(0, 1);
    EXPECT_EQ(handler.waitForHandled(1), std::vector<bool>{!throwing});
    // The next wake pins afresh.
    write(1, 2);
    EXPECT_EQ(handler.waitForHandled(2), (std::vector<bool>{!throwing, !throwing}));
  }
}
