#include "vornlib/pools/DataPool.h"

#include "vornlib/pools/DataPoolLayout.h"

#include "vornlib/pools/DataPoolReader.h"

#include "support/PatternVdp.h"
#include "support/TestNamespace.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace pl = pool_layout;
using Counts = DataPoolLock::Counts;
using testsupport::patternSequence;
using testsupport::patternVdp;

namespace {

class DataPoolLockTest : public testsupport::NamespacedTest {
 protected:
  static constexpr std::uint32_t kCapacity = 64;
  void SetUp() override { ASSERT_TRUE(m_pool.Open("Private", kCapacity, true, true)); }
  DataPoolLock& lock() { return *m_pool.GetLock(); }
  bool write(std::uint64_t seq) { return m_pool.WriteVDP(patternVdp(seq, 1).data()); }
  // Full: every further write drops the oldest VDP.
  void fill() {
    for (std::uint64_t s = 0; s < kCapacity; ++s) ASSERT_TRUE(write(s));
    ASSERT_EQ(m_pool.GetFirst(), 0u);
  }
  bool writerWaitsForPins() {
    for (int i = 0; i < 2000000; ++i) {
      if (lock().WriterWaitsForPins()) return true;
      std::this_thread::yield();
    }
    return false;
  }

  // Waits (bounded) until the lock shows that state; the threads it watches
  // announce themselves only through the lock.
  bool reaches(const Counts& want) {
    for (int i = 0; i < 200000; ++i) {
      if (lock().GetCounts() == want) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // The header's reader count follows the lock record at each write and at
  // each look at the counts.
  Counts headerCounts() {
    (void)m_pool.GetLock()->GetCounts();
    std::byte* h = m_pool.GetHeader();
    return {pl::load32(h, pl::kActiveReaders), pl::load32(h, pl::kActiveWriters),
            pl::load32(h, pl::kWaitingReaders), pl::load32(h, pl::kWaitingWriters)};
  }

  DataPool m_pool;
};

}  // namespace

// Writer preference, with pins: a writer waits only for the reader whose VDP
// it must drop; a reader that arrives meanwhile pins above that drop (its
// floor is raised), so it cannot hold the writer back.
TEST_F(DataPoolLockTest, WriterWaitsOnlyForThePinItWouldDropAndLaterReadersPinAboveIt) {
  fill();
  std::optional<DataPoolReader> first(std::in_place, m_pool);
  ASSERT_EQ(first->GetFirst(), 0u);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    ASSERT_TRUE(write(kCapacity));
    written = true;
  });
  ASSERT_TRUE(writerWaitsForPins());
  EXPECT_EQ(headerCounts(), (Counts{1, 1, 0, 0}));
  EXPECT_EQ(lock().PendingFirst(), 1u);

  std::atomic<bool> letGo{false};
  std::uint64_t laterFirst = 0, lowerFirst = 0;
  int readFromZero = 0;
  std::atomic<bool> pinned{false};
  std::thread later([&] {
    DataPoolReader r(m_pool);
    laterFirst = r.GetFirst();
    {
      DataPoolReader lower(m_pool, 0);  // asks below the pending drop
      lowerFirst = lower.GetFirst();
    }
    std::uint8_t buffer[64];
    readFromZero = m_pool.ReadVDPs(0, buffer, 1, sizeof buffer);
    pinned = true;
    while (!letGo) std::this_thread::yield();
    for (std::uint64_t s = r.GetFirst(); s <= kCapacity; ++s) EXPECT_EQ(patternSequence(r.GetVDP(s)), std::int64_t(s));
  });
  while (!pinned) std::this_thread::yield();
  EXPECT_EQ(laterFirst, 1u);
  EXPECT_EQ(lowerFirst, 1u);
  EXPECT_EQ(readFromZero, -1);
  EXPECT_FALSE(written);
  first.reset();
  writer.join();  // while the later reader still holds its pin
  EXPECT_TRUE(written);
  EXPECT_EQ(headerCounts(), (Counts{1, 0, 0, 0}));
  letGo = true;
  later.join();
  EXPECT_EQ(headerCounts(), Counts{});
  EXPECT_EQ(m_pool.GetFirst(), 1u);
}

TEST_F(DataPoolLockTest, FinishingWriterHandsOverToTheNextWriterWhileReadersNeverWait) {
  ASSERT_TRUE(lock().AcquireWrite());
  std::atomic<int> order{0};
  int firstAt = 0, secondAt = 0;
  std::thread first([&] {
    ASSERT_TRUE(lock().AcquireWrite());
    firstAt = ++order;
    lock().ReleaseWrite();
  });
  ASSERT_TRUE(reaches({0, 1, 0, 1}));
  // A reader gets in at once, writers active and waiting or not.
  std::uint8_t buffer[64];
  EXPECT_EQ(m_pool.ReadVDPs(0, buffer, 1, sizeof buffer), 0);
  ASSERT_TRUE(lock().AcquireRead());
  EXPECT_EQ(headerCounts(), (Counts{1, 1, 0, 1}));
  lock().ReleaseRead();
  std::thread second([&] {
    ASSERT_TRUE(lock().AcquireWrite());
    secondAt = ++order;
    lock().ReleaseWrite();
  });
  ASSERT_TRUE(reaches({0, 1, 0, 2}));
  lock().ReleaseWrite();
  first.join();
  second.join();
  EXPECT_EQ(firstAt, 1);
  EXPECT_EQ(secondAt, 2);
  EXPECT_EQ(headerCounts(), Counts{});
}

TEST_F(DataPoolLockTest, WriterTimingOutOnAPinTakesItsReservationBack) {
  fill();
  std::byte before[pl::kHeaderBytes];
  std::memcpy(before, m_pool.GetHeader(), sizeof before);
  ASSERT_TRUE(lock().AcquireRead());
  std::thread writer([&] {
    DataPool other;
    ASSERT_TRUE(other.Open("Private", 0, false, true));
    other.SetLockTimeoutMs(100);
    EXPECT_FALSE(other.WriteVDP(patternVdp(kCapacity, 3).data()));
  });
  writer.join();
  EXPECT_EQ(std::memcmp(m_pool.GetHeader() + pl::kIndexRing, before + pl::kIndexRing, pl::kHeaderBytes - pl::kIndexRing), 0);
  EXPECT_EQ(lock().PendingFirst(), 0u);
  for (std::uint64_t s = 0; s < kCapacity; ++s) EXPECT_EQ(patternSequence(m_pool.GetVDPAt(s)), std::int64_t(s));
  EXPECT_EQ(headerCounts(), (Counts{1, 0, 0, 0}));
  lock().ReleaseRead();
  EXPECT_EQ(headerCounts(), Counts{});
  EXPECT_TRUE(write(kCapacity));
}

// A reader above the drop does not delay the writer at all.
TEST_F(DataPoolLockTest, PinAboveWhatAWriteDropsDoesNotDelayIt) {
  fill();
  DataPool other;
  ASSERT_TRUE(other.Open("Private", 0, false, true));
  other.SetLockTimeoutMs(100);
  DataPoolReader r(m_pool, 10);
  ASSERT_EQ(r.GetFirst(), 10u);
  for (std::uint64_t s = kCapacity; s < kCapacity + 10; ++s) ASSERT_TRUE(other.WriteVDP(patternVdp(s, 1).data()));
  EXPECT_FALSE(other.WriteVDP(patternVdp(kCapacity + 10, 1).data()));  // would drop 10
  for (std::uint64_t s = 10; s < kCapacity + 10; ++s) EXPECT_EQ(patternSequence(r.GetVDP(s)), std::int64_t(s));
  EXPECT_EQ(r.GetCount(), int(kCapacity));
}

// A thread keeps one pin slot per lock and gives it back when it ends.
TEST_F(DataPoolLockTest, EndingThreadsGiveTheirPinSlotsBack) {
  for (int t = 0; t < 400; ++t) {
    bool locked = false;
    std::thread([&] {
      DataPoolReader r(m_pool);
      locked = r.IsLocked();
    }).join();
    ASSERT_TRUE(locked) << t;
  }
  EXPECT_EQ(headerCounts(), Counts{});
}

// Time-outs racing hand-overs: whatever moment a waiter gives up at, it is
// either granted and releases, or withdrawn; no count is left behind.
TEST_F(DataPoolLockTest, TimeOutWithdrawalIsExactUnderRacingHandOvers) {
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    while (!stop.load()) {
      if (!lock().AcquireWrite()) continue;
      for (int i = 0; i < 200; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
      lock().ReleaseWrite();
    }
  });
  std::atomic<int> granted{0}, timedOut{0};
  std::vector<std::thread> racers;
  for (int t = 0; t < 4; ++t) {
    racers.emplace_back([&, t] {
      DataPool p;
      ASSERT_TRUE(p.Open("Private", 0, false, true));
      p.SetLockTimeoutMs(1);
      for (int i = 0; i < 300; ++i) {
        const bool write = (i + t) % 2 == 0;
        DataPoolLock& l = *p.GetLock();
        if (write ? l.AcquireWrite() : l.AcquireRead()) {
          ++granted;
          write ? l.ReleaseWrite() : l.ReleaseRead();
        } else {
          ++timedOut;
        }
      }
    });
  }
  for (auto& r : racers) r.join();
  stop = true;
  holder.join();
  EXPECT_EQ(granted + timedOut, 1200);
  EXPECT_EQ(lock().GetCounts(), Counts{});
  EXPECT_EQ(headerCounts(), Counts{});
  ASSERT_TRUE(lock().AcquireWrite());
  lock().ReleaseWrite();
}

TEST_F(DataPoolLockTest, TwoOpensOfOnePrivatePoolShareOneLock) {
  DataPool second;
  ASSERT_TRUE(second.Open("Private", 0, true, true));
  EXPECT_FALSE(second.IsCrossProcess());
  second.SetLockTimeoutMs(30);
  ASSERT_TRUE(lock().AcquireWrite());
  EXPECT_FALSE(second.WriteVDP(patternVdp(0, 1).data()));
  lock().ReleaseWrite();
  {
    DataPoolReader r(second);
    EXPECT_EQ(lock().GetCounts(), (Counts{1, 0, 0, 0}));
  }
  EXPECT_TRUE(second.WriteVDP(patternVdp(0, 1).data()));
  std::uint8_t buffer[64];
  EXPECT_EQ(m_pool.ReadVDPs(0, buffer, 1, sizeof buffer), 1);
}
