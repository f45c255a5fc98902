/*
 * Kills helper processes while they hold, wait for or write under the lock of a shared pool, and
 * checks that this process gets the lock promptly and finds the pool intact. A helper reports its
 * state on a line of output before it is killed, so the kill lands in the intended phase.
 * Afterwards a timed write proves the lock usable, the header counters must be zero, and a scan
 * compares the held VDPs with their sequence numbers.
 */
#include "vornlib/DataPool.h"

#include "vornlib/DataPoolLayout.h"
#include "vornlib/DataPoolWriter.h"

#include "support/ChildProcess.h"
#include "support/PatternVdp.h"
#include "support/TestNamespace.h"

#include <chrono>
#include <string>
#include <thread>

namespace pl = pool_layout;
using testsupport::ChildProcess;
using testsupport::patternSequence;
using testsupport::patternVdp;

namespace {

constexpr int kKills = 40;
// Far below the 5000 ms time-out: the dead holder is recognised, not waited out.
constexpr auto kPromptly = std::chrono::milliseconds(2000);

class DataPoolCrashTest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pool.Open("Main", 61, true, true)); }

  void writeNext(std::uint32_t units) {
    // m_next is both the number in the pattern and the expected sequence number, so it advances
    // only after a successful write.
    ASSERT_TRUE(m_pool.WriteVDP(patternVdp(m_next, units).data()));
    ++m_next;
  }
  std::uint32_t counter(std::size_t off) { return pl::load32(m_pool.GetHeader(), off); }
  bool lockIsFree() {
    return counter(pl::kActiveReaders) == 0 && counter(pl::kActiveWriters) == 0 &&
           counter(pl::kWaitingReaders) == 0 && counter(pl::kWaitingWriters) == 0;
  }
  // Polls the shared header, as a helper blocked in the lock can no longer report. The loop is
  // bounded so that a helper that never queues fails the test instead of hanging it.
  bool waiterShows(std::size_t off) {
    for (int i = 0; i < 200000; ++i) {
      if (counter(off) != 0) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // Every held VDP intact and numbered as its sequence, the newest ours.
  void expectPoolIntact() {
    ASSERT_TRUE(m_pool.GetLock()->AcquireRead());
    EXPECT_EQ(m_pool.GetVDPsWritten(), m_next);
    // Runs from the oldest VDP still held up to, but not including, the count written; older ones
    // have been overwritten.
    for (std::uint64_t s = m_pool.GetFirst(); s < m_pool.GetVDPsWritten(); ++s)
      ASSERT_EQ(patternSequence(m_pool.GetVDPAt(s)), std::int64_t(s));
    m_pool.GetLock()->ReleaseRead();
  }
  // The lock is granted promptly after the helper was killed.
  void expectPromptWrite(std::uint32_t units) {
    const auto t0 = std::chrono::steady_clock::now();
    writeNext(units);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kPromptly);
  }

  DataPool m_pool;
  std::uint64_t m_next = 0;
};

}  // namespace

TEST_F(DataPoolCrashTest, KilledHoldersAreReclaimedPromptly) {
  for (const char* mode : {"hold-read", "hold-write"}) {
    SCOPED_TRACE(mode);
    for (int k = 0; k < kKills / 2; ++k) {
      ChildProcess helper("pool_helper", {mode});
      ASSERT_EQ(helper.readLine(), "ready");
      helper.kill();
      expectPromptWrite(1 + k % 5);
      EXPECT_TRUE(lockIsFree());
    }
    expectPoolIntact();
  }
}

TEST_F(DataPoolCrashTest, KilledWaitersLeaveNoCountBehind) {
  struct Mode {
    const char* name;
    std::size_t shows;
  };
  for (const Mode mode : {Mode{"wait-read", pl::kWaitingReaders}, Mode{"wait-write", pl::kWaitingWriters}}) {
    SCOPED_TRACE(mode.name);
    for (int k = 0; k < kKills / 2; ++k) {
      {
        // Holding the write lock forces the helper to queue, whether it wants to read or write.
        DataPoolWriter holder(m_pool);
        ASSERT_TRUE(holder.IsLocked());
        ChildProcess helper("pool_helper", {mode.name});
        ASSERT_EQ(helper.readLine(), "waiting");
        // The helper's line alone does not prove that it is queued; the counter does.
        ASSERT_TRUE(waiterShows(mode.shows));
        // Killed while the holder still has the lock, so the release at the end of this block
        // meets a waiter that is already dead.
        helper.kill();
      }
      expectPromptWrite(2);
      EXPECT_TRUE(lockIsFree());
    }
    expectPoolIntact();
  }
}

// A writer killed after Reserve and half its copy: its VDP is taken back, so
// no reader ever sees it and the sequence numbers around it stay consecutive.
TEST_F(DataPoolCrashTest, WriterKilledMidWriteIsRolledBack) {
  for (int k = 0; k < kKills; ++k) {
    writeNext(1 + k % 3);
    // Sizes run from 2 to 20 units: k = 0 gives 2, k = 3 gives 2 + 21 % 19 = 4.
    const std::uint32_t units = 2 + static_cast<std::uint32_t>(k * 7 % 19);
    // The helper writes under number m_next, which is not advanced here, so the next write of this
    // process must receive the same number.
    ChildProcess helper("pool_helper", {"die-in-write", std::to_string(m_next), std::to_string(units)});
    ASSERT_EQ(helper.readLine(), "ready");
    helper.kill();
    expectPromptWrite(1 + k % 4);
    EXPECT_TRUE(lockIsFree());
    expectPoolIntact();
  }
}
