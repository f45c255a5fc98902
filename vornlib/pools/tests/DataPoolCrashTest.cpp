#include "vornlib/pools/DataPool.h"

#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/pools/DataPoolWriter.h"

#include "support/ChildProcess.h"
#include "support/PatternVdp.h"
#include "support/TestNamespace.h"

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace pl = pool_layout;
using testsupport::ChildProcess;
using testsupport::patternSequence;
using testsupport::patternVdp;

namespace {

constexpr int kKills = 50;  // kills in each position
// Far below the 5000 ms time-out: the dead holder is recognised, not waited out.
constexpr auto kPromptly = std::chrono::milliseconds(2000);

class DataPoolCrashTest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pool.Open("Main", 61, true, true)); }

  static constexpr std::uint32_t kCapacity = 61;
  // Full of 1-unit VDPs: every further write drops the oldest.
  void fill() {
    while (m_next < kCapacity) writeNext(1);
    ASSERT_EQ(m_pool.GetFirst(), 0u);
  }
  bool writerWaitsForPins() {
    for (int i = 0; i < 2000000; ++i) {
      if (m_pool.GetLock()->WriterWaitsForPins()) return true;
      std::this_thread::yield();
    }
    return false;
  }
  void writeNext(std::uint32_t units) {
    ASSERT_TRUE(m_pool.WriteVDP(patternVdp(m_next, units).data()));
    ++m_next;
  }
  std::uint32_t counter(std::size_t off) {
    (void)m_pool.GetLock()->GetCounts();  // brings the header's reader count up to date
    return pl::load32(m_pool.GetHeader(), off);
  }
  bool lockIsFree() {
    return counter(pl::kActiveReaders) == 0 && counter(pl::kActiveWriters) == 0 &&
           counter(pl::kWaitingReaders) == 0 && counter(pl::kWaitingWriters) == 0;
  }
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

// The pool is full, so every write must drop the VDP a dead reader pinned.
TEST_F(DataPoolCrashTest, KilledHoldersAreReclaimedPromptly) {
  fill();
  for (const char* mode : {"hold-read", "hold-write"}) {
    SCOPED_TRACE(mode);
    for (int k = 0; k < kKills; ++k) {
      ChildProcess helper("pool_helper", {mode});
      ASSERT_EQ(helper.readLine(), "ready");
      helper.kill();
      const std::uint64_t first = m_pool.GetFirst();
      expectPromptWrite(1 + k % 5);
      // A dead pin is reclaimed by the first write that must drop what it
      // pinned; a write into unused tail units drops nothing.
      while (m_pool.GetFirst() == first) writeNext(1);
      EXPECT_TRUE(lockIsFree());
    }
    expectPoolIntact();
  }
}

TEST_F(DataPoolCrashTest, KilledWaitersLeaveNoCountBehind) {
  fill();
  for (int k = 0; k < kKills; ++k) {
    {
      DataPoolWriter holder(m_pool);
      ASSERT_TRUE(holder.IsLocked());
      ChildProcess helper("pool_helper", {"wait-write"});
      ASSERT_EQ(helper.readLine(), "waiting");
      ASSERT_TRUE(waiterShows(pl::kWaitingWriters));
      helper.kill();
    }
    expectPromptWrite(2);
    EXPECT_TRUE(lockIsFree());
  }
  expectPoolIntact();
}

// A writer killed while it waits for a reader's pin holds the write lock with
// its reservation made and nothing copied: it is rolled back.
TEST_F(DataPoolCrashTest, WriterKilledWhileWaitingForAPinIsRolledBack) {
  fill();
  for (int k = 0; k < kKills; ++k) {
    {
      DataPoolReader pin(m_pool);
      ASSERT_TRUE(pin.IsLocked());
      ChildProcess helper("pool_helper", {"wait-pins", std::to_string(m_next)});
      ASSERT_EQ(helper.readLine(), "waiting");
      ASSERT_TRUE(writerWaitsForPins());
      helper.kill();
      for (std::uint64_t s = pin.GetFirst(); s < m_next; ++s) ASSERT_EQ(patternSequence(pin.GetVDP(s)), std::int64_t(s));
    }
    // Kept to 1-unit VDPs, so the helper's next write must drop the pinned one.
    expectPromptWrite(1);
    EXPECT_TRUE(lockIsFree());
    expectPoolIntact();
  }
}

// A writer killed after Reserve and half its copy: its VDP is taken back, so
// no reader ever sees it and the sequence numbers around it stay consecutive.
TEST_F(DataPoolCrashTest, WriterKilledMidWriteIsRolledBack) {
  for (int k = 0; k < kKills; ++k) {
    writeNext(1 + k % 3);
    const std::uint32_t units = 2 + static_cast<std::uint32_t>(k * 7 % 19);
    ChildProcess helper("pool_helper", {"die-in-write", std::to_string(m_next), std::to_string(units)});
    ASSERT_EQ(helper.readLine(), "ready");
    helper.kill();
    expectPromptWrite(1 + k % 4);
    EXPECT_TRUE(lockIsFree());
    expectPoolIntact();
  }
}

// Readers in other processes keep what they pinned while a writer dies
// mid-write; the rollback touches none of it.
TEST_F(DataPoolCrashTest, WriterKilledMidWriteLeavesPinnedReadersIntact) {
  fill();
  for (int k = 0; k < kKills; ++k) {
    ChildProcess reader("pool_helper", {"pin-at", std::to_string(m_next - 1)});
    ASSERT_EQ(reader.readLine(), "pinned " + std::to_string(m_next - 1));
    const std::uint32_t units = 2 + static_cast<std::uint32_t>(k * 7 % 19);
    ChildProcess helper("pool_helper", {"die-in-write", std::to_string(m_next), std::to_string(units)});
    ASSERT_EQ(helper.readLine(), "ready");
    helper.kill();
    expectPromptWrite(1 + k % 3);
    reader.writeLine("check");
    EXPECT_EQ(reader.readLine(), "ok 2");
    reader.writeLine("release");
    EXPECT_EQ(reader.readLine(), "released");
    expectPoolIntact();
  }
}

// Readers in other processes pinned while a writer laps the ring: it writes
// up to the first VDP one of them pinned, waits there (nothing they pinned is
// overwritten), and goes on as each lets go.
TEST_F(DataPoolCrashTest, PinnedReadersInOtherProcessesHoldBackAWriterThatLapsThem) {
  fill();
  ChildProcess low("pool_helper", {"pin-at", "0"});
  ChildProcess high("pool_helper", {"pin-at", "10"});
  ASSERT_EQ(low.readLine(), "pinned 0");
  ASSERT_EQ(high.readLine(), "pinned 10");
  EXPECT_EQ(counter(pl::kActiveReaders), 2u);
  constexpr std::uint64_t kWrites = 200;
  std::thread writer([&] {
    for (std::uint64_t i = 0; i < kWrites; ++i) writeNext(1);
  });
  ASSERT_TRUE(writerWaitsForPins());
  EXPECT_EQ(m_pool.GetVDPsWritten(), kCapacity);
  low.writeLine("check");
  EXPECT_EQ(low.readLine(), "ok " + std::to_string(kCapacity));
  low.writeLine("release");
  ASSERT_EQ(low.readLine(), "released");
  // On to the write that would drop 10.
  for (int i = 0; i < 2000000 && m_pool.GetVDPsWritten() < kCapacity + 10; ++i) std::this_thread::yield();
  ASSERT_TRUE(writerWaitsForPins());
  EXPECT_EQ(m_pool.GetVDPsWritten(), kCapacity + 10);
  high.writeLine("check");
  EXPECT_EQ(high.readLine(), "ok " + std::to_string(kCapacity));
  high.writeLine("release");
  ASSERT_EQ(high.readLine(), "released");
  writer.join();
  EXPECT_EQ(m_pool.GetVDPsWritten(), kCapacity + kWrites);
  expectPoolIntact();
}

// One writer, readers in other processes with random pauses: every VDP they
// read is intact and in sequence, and falling behind shows only as -1 from
// ReadVDPs or a jump of GetFirst.
TEST_F(DataPoolCrashTest, RandomizedReadersAcrossProcessesSeeEveryVdpIntactAndInOrder) {
  constexpr std::uint64_t kTotal = 60000;
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int r = 0; r < 3; ++r) {
    readers.push_back(std::make_unique<ChildProcess>(
        "pool_helper", std::vector<std::string>{"stress-read", std::to_string(kTotal), std::to_string(7 + r)}));
    ASSERT_EQ(readers.back()->readLine(), "ready");
  }
  std::mt19937 rng(424242);
  while (m_next < kTotal) {
    if (rng() % 3 == 0) {
      DataPoolWriter batch(m_pool);
      ASSERT_TRUE(batch.IsLocked());
      for (int i = 0, n = 1 + static_cast<int>(rng() % 32); i < n && m_next < kTotal; ++i, ++m_next)
        ASSERT_TRUE(batch.Write(reinterpret_cast<const VDPHeader*>(patternVdp(m_next, 1 + rng() % 6).data())));
      continue;
    }
    writeNext(1 + rng() % 6);
  }
  for (auto& r : readers) {
    const std::string line = r->readLine(60000);
    EXPECT_EQ(line.rfind("done ", 0), 0u) << line;
    EXPECT_EQ(r->waitExit(), 0);
  }
  expectPoolIntact();
  EXPECT_TRUE(lockIsFree());
}
