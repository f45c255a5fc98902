// A pool closed or replaced by its owner while other threads of the process
// read, write and monitor it through the same object.

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/base/VornLog.h"

#include "support/LogLines.h"
#include "support/PatternVdp.h"
#include "support/TestNamespace.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using testsupport::patternSequence;
using testsupport::patternVdp;

namespace {

using namespace std::chrono_literals;

class SeenRecorder : public DataPoolMonitor {
 public:
  explicit SeenRecorder(DataPool* pool) : DataPoolMonitor(pool, "lifetime recorder", true) {}
  ~SeenRecorder() override { StopAndWait(); }
  void OnVDP(const VDPHeader* vdp, DataReader&) override {
    std::lock_guard g(m_lock);
    m_seen.push_back(patternSequence(vdp));
  }
  std::vector<std::int64_t> Seen() {
    std::lock_guard g(m_lock);
    return m_seen;
  }
  // Until the last VDP seen carries `last` (or the time is up).
  bool WaitForLast(std::int64_t last) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      {
        std::lock_guard g(m_lock);
        if (!m_seen.empty() && m_seen.back() == last) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  std::mutex m_lock;
  std::vector<std::int64_t> m_seen;
};

class DataPoolLifetimeTest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override {
    m_log.AddSubscriber(&m_lines);
    ASSERT_TRUE(m_pool.Open(kName, kUnits, true, true));
  }
  void TearDown() override { m_log.RemoveSubscriber(&m_lines); }

  static constexpr const char* kName = "Private DataPool, src 1 to 2";
  // Room for every VDP a test writes: no reader is ever lapped.
  static constexpr std::uint32_t kUnits = 1 << 17;
  VornLog m_log;
  testsupport::LogLines m_lines;
  DataPool m_pool;
};

}  // namespace

TEST_F(DataPoolLifetimeTest, CloseWaitsUntilAnotherThreadsReaderLetsGo) {
  for (std::uint64_t s = 0; s < 5; ++s) ASSERT_TRUE(m_pool.WriteVDP(patternVdp(s, 2).data()));
  std::atomic<bool> pinned{false}, released{false};
  std::atomic<int> intact{0};
  const VDPHeader* afterCloseBegan = nullptr;
  std::thread reader([&] {
    DataPoolReader r(m_pool);
    std::vector<const VDPHeader*> held;
    for (std::uint64_t s = 0; s < 5; ++s) held.push_back(r.GetVDP(s));
    pinned = true;
    std::this_thread::sleep_for(200ms);
    // Still mapped: the close waits for this pin. New reads see the pool
    // closing, so the reader winds down.
    for (std::uint64_t s = 0; s < 5; ++s) intact += held[s] && patternSequence(held[s]) == std::int64_t(s);
    afterCloseBegan = r.GetVDP(0);
    released = true;
  });
  while (!pinned) std::this_thread::yield();
  EXPECT_TRUE(m_pool.Close());
  EXPECT_TRUE(released.load());
  reader.join();
  EXPECT_EQ(intact.load(), 5);
  EXPECT_EQ(afterCloseBegan, nullptr);
  EXPECT_FALSE(m_pool.IsOpen());
}

TEST_F(DataPoolLifetimeTest, CloseGivesUpAfterTheTimeOutAndLeavesThePoolOpen) {
  m_pool.SetLockTimeoutMs(100);
  ASSERT_TRUE(m_pool.WriteVDP(patternVdp(7, 2).data()));
  std::atomic<bool> pinned{false}, done{false};
  std::thread reader([&] {
    DataPoolReader r(m_pool);
    pinned = true;
    while (!done) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(patternSequence(r.GetVDP(0)), 7);  // the close gave up: open again
  });
  while (!pinned) std::this_thread::yield();
  EXPECT_FALSE(m_pool.Close());
  EXPECT_TRUE(m_pool.IsOpen());
  EXPECT_TRUE(m_pool.WriteVDP(patternVdp(8, 2).data()));
  done = true;
  reader.join();
  EXPECT_TRUE(m_pool.Close());
  EXPECT_EQ(m_lines.Count("kept using it"), 1);
}

// Every way a thread uses the pool, racing a close: each ends cleanly with
// the pool's failure results (the sanitizer build sees any use after unmap).
TEST_F(DataPoolLifetimeTest, EveryKindOfUserSurvivesACloseUnderIt) {
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> users;
  auto user = [&](auto body) {
    users.emplace_back([&, body] {
      ++running;
      std::uint64_t s = 0;
      while (!stop) body(s++);
    });
  };
  user([&](std::uint64_t s) { m_pool.WriteVDP(patternVdp(s, 3).data()); });
  user([&](std::uint64_t) {
    DataPoolWriter w(m_pool);
    if (w.IsLocked()) {
      w.Write(reinterpret_cast<const VDPHeader*>(patternVdp(1, 2).data()));
      (void)w.GetCount();
    }
  });
  user([&](std::uint64_t) {
    DataPoolReader r(m_pool);
    for (std::uint64_t s = r.GetFirst(); r.IsLocked() && s < r.GetFirst() + std::uint64_t(r.GetCount()); ++s)
      if (const VDPHeader* v = r.GetVDP(s)) {
        EXPECT_GE(patternSequence(v), 0);
      }
  });
  user([&](std::uint64_t) {
    std::uint8_t buffer[1024];
    const int n = m_pool.ReadVDPs(m_pool.GetFirst(), buffer, 8, sizeof buffer);
    EXPECT_TRUE(n >= -3);
  });
  user([&](std::uint64_t) {
    (void)m_pool.GetVDPsWritten();
    (void)m_pool.GetTotals();
    (void)m_pool.GetName();
    (void)m_pool.IsCrossProcess();
  });
  while (running < int(users.size())) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(m_pool.Close());
  // Calls after the close answer as on a closed pool.
  std::this_thread::sleep_for(20ms);
  stop = true;
  for (auto& t : users) t.join();
  std::uint8_t buffer[64];
  EXPECT_EQ(m_pool.ReadVDPs(0, buffer, 1, sizeof buffer), -3);
  EXPECT_FALSE(m_pool.WriteVDP(patternVdp(1, 2).data()));
  EXPECT_FALSE(DataPoolReader(m_pool).IsLocked());
}

TEST_F(DataPoolLifetimeTest, AMonitorOfAClosedPoolEndsAndSaysSo) {
  SeenRecorder monitor(&m_pool);
  monitor.Start();
  ASSERT_TRUE(m_pool.WriteVDP(patternVdp(0, 2).data()));
  ASSERT_TRUE(monitor.WaitForLast(0));
  ASSERT_TRUE(m_pool.Close());
  EXPECT_TRUE(monitor.WaitForEnd(10000));
  EXPECT_EQ(m_lines.Count("its pool 'Private DataPool, src 1 to 2' was closed"), 1);
}

// A writer and a monitor of the same object go on through two replacements:
// no write is refused, and the monitor accounts for every VDP, seen or lost
// with the old mapping (counted and logged), in order.
TEST_F(DataPoolLifetimeTest, ReplacingThePoolCarriesWritersAndMonitorsOver) {
  struct Case {
    const char* name;
    bool otherHolder;  // another object keeps the old mapping: it is reused
  };
  for (const Case c : {Case{"fresh mapping", false}, Case{"kept mapping", true}}) {
    SCOPED_TRACE(c.name);
    DataPool other;
    if (c.otherHolder) {
      ASSERT_TRUE(other.Open(kName, 0, false, false));
    }
    SeenRecorder monitor(&m_pool);
    monitor.Start();
    const std::uint32_t generation = m_pool.GetGeneration();
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> written{0};
    std::atomic<int> refused{0};
    std::thread writer([&] {
      for (std::int64_t s = 0; !stop; ++s) {
        if (m_pool.WriteVDP(patternVdp(std::uint64_t(s), 2).data())) {
          written = s + 1;
        } else {
          ++refused;
        }
        if (s % 16 == 0) std::this_thread::sleep_for(50us);
      }
    });
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(30ms);
      ASSERT_TRUE(m_pool.Reopen(kName, kUnits));
    }
    std::this_thread::sleep_for(30ms);
    stop = true;
    writer.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(m_pool.GetGeneration(), generation + 2);
    ASSERT_TRUE(monitor.WaitForLast(written - 1)) << "monitor thread state " << monitor.GetState();
    const auto seen = monitor.Seen();
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << "at " << i;
    // Seen, or lost with a mapping that went before the monitor read it
    // (a monitor that starts late, on a loaded machine, loses the first).
    const std::uint64_t lost = monitor.GetLostVDPs();
    EXPECT_EQ(seen.size() + lost, std::uint64_t(written.load()));
    std::uint64_t logged = 0;
    for (const std::string& line : m_lines.lines)
      if (auto at = line.find("' lost "); at != std::string::npos) logged += std::stoull(line.substr(at + 7));
    EXPECT_EQ(logged, lost);
    if (c.otherHolder) {
      EXPECT_EQ(lost, 0u);
    }
    // One for each replacement, or fewer when one wake saw several.
    EXPECT_GE(m_lines.Count("follows the replaced pool"), 1);
    EXPECT_LE(m_lines.Count("follows the replaced pool"), 2);
    m_lines.lines.clear();
    monitor.Pause();
  }
}
