/*
 * Tests the order in which the pool's reader-writer lock admits threads, and its accounting when
 * waiters time out. Threads are started one at a time, and reaches() waits until each shows up in
 * the lock's counts, which fixes the queue order without sleeping. Released locks must bring the
 * counts back to zero, both as the lock reports them and as the pool header holds them.
 */
#include "vornlib/DataPool.h"

#include "vornlib/DataPoolLayout.h"

#include "support/TestNamespace.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pl = pool_layout;
using Counts = DataPoolLock::Counts;

namespace {

class DataPoolLockTest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pool.Open("Private", 64, true, true)); }
  DataPoolLock& lock() { return *m_pool.GetLock(); }

  // Waits (bounded) until the lock shows that state; the threads it watches
  // announce themselves only through the lock.
  bool reaches(const Counts& want) {
    // Bounded, so a state that never comes makes the test fail rather than hang.
    for (int i = 0; i < 200000; ++i) {
      if (lock().GetCounts() == want) return true;
      std::this_thread::yield();
    }
    return false;
  }
  Counts headerCounts() {
    std::byte* h = m_pool.GetHeader();
    // The order is active readers, active writers, waiting readers, waiting writers: {1, 0, 0, 1}
    // is one reader inside and one writer queued.
    return {pl::load32(h, pl::kActiveReaders), pl::load32(h, pl::kActiveWriters),
            pl::load32(h, pl::kWaitingReaders), pl::load32(h, pl::kWaitingWriters)};
  }

  DataPool m_pool;
};

}  // namespace

TEST_F(DataPoolLockTest, WaitingWriterHoldsBackNewReadersAndGoesFirst) {
  ASSERT_TRUE(lock().AcquireRead());
  std::atomic<int> order{0};
  int writerAt = 0, readerAt = 0;
  std::thread writer([&] {
    ASSERT_TRUE(lock().AcquireWrite());
    writerAt = ++order;
    lock().ReleaseWrite();
  });
  // The writer must be queued before the reader starts, or the reader would simply join the one
  // that is active.
  ASSERT_TRUE(reaches({1, 0, 0, 1}));
  std::thread reader([&] {
    ASSERT_TRUE(lock().AcquireRead());
    readerAt = ++order;
    lock().ReleaseRead();
  });
  // Only a reader holds the lock, yet the new reader waits, because a writer is queued ahead of
  // it.
  ASSERT_TRUE(reaches({1, 0, 1, 1}));
  EXPECT_EQ(headerCounts(), (Counts{1, 0, 1, 1}));
  lock().ReleaseRead();
  writer.join();
  reader.join();
  EXPECT_EQ(writerAt, 1);
  EXPECT_EQ(readerAt, 2);
  EXPECT_EQ(headerCounts(), Counts{});
}

TEST_F(DataPoolLockTest, FinishingWriterHandsOverToTheNextWriterBeforeReaders) {
  ASSERT_TRUE(lock().AcquireWrite());
  std::atomic<int> order{0};
  int firstAt = 0, readerAt = 0, secondAt = 0;
  std::thread first([&] {
    ASSERT_TRUE(lock().AcquireWrite());
    firstAt = ++order;
    lock().ReleaseWrite();
  });
  ASSERT_TRUE(reaches({0, 1, 0, 1}));
  std::thread reader([&] {
    ASSERT_TRUE(lock().AcquireRead());
    readerAt = ++order;
    lock().ReleaseRead();
  });
  ASSERT_TRUE(reaches({0, 1, 1, 1}));
  std::thread second([&] {
    ASSERT_TRUE(lock().AcquireWrite());
    secondAt = ++order;
    lock().ReleaseWrite();
  });
  ASSERT_TRUE(reaches({0, 1, 1, 2}));
  lock().ReleaseWrite();
  first.join();
  reader.join();
  second.join();
  EXPECT_EQ(firstAt, 1);
  // The second writer queued after the reader but still goes before it: readers get in once no
  // writer is waiting.
  EXPECT_EQ(secondAt, 2);
  EXPECT_EQ(readerAt, 3);
  EXPECT_EQ(headerCounts(), Counts{});
}

TEST_F(DataPoolLockTest, WithdrawingWriterLetsTheReadersItHeldBackIn) {
  ASSERT_TRUE(lock().AcquireRead());
  std::thread writer([&] {
    // The writer uses an open of its own to set a 100 ms time-out on its wait.
    DataPool other;
    ASSERT_TRUE(other.Open("Private", 0, false, false));
    other.SetLockTimeoutMs(100);
    EXPECT_FALSE(other.GetLock()->AcquireWrite());
  });
  ASSERT_TRUE(reaches({1, 0, 0, 1}));
  std::thread reader([&] {
    ASSERT_TRUE(lock().AcquireRead());
    lock().ReleaseRead();
  });
  writer.join();
  // Joined while this thread still holds its read lock, so the reader can only have been let in by
  // the writer's withdrawal, not by a release.
  reader.join();
  lock().ReleaseRead();
  EXPECT_EQ(headerCounts(), Counts{});
}

// Time-outs racing hand-overs: whatever moment a waiter gives up at, it is
// either granted and releases, or withdrawn; no count is left behind.
TEST_F(DataPoolLockTest, TimeOutWithdrawalIsExactUnderRacingHandOvers) {
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    while (!stop.load()) {
      if (!lock().AcquireWrite()) continue;
      // The fences keep the compiler from removing the loop, which holds the lock for a brief
      // moment.
      for (int i = 0; i < 200; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
      lock().ReleaseWrite();
    }
  });
  std::atomic<int> granted{0}, timedOut{0};
  std::vector<std::thread> racers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, since the loop variable changes and ends while the threads run.
    racers.emplace_back([&, t] {
      DataPool p;
      ASSERT_TRUE(p.Open("Private", 0, false, true));
      p.SetLockTimeoutMs(1);
      for (int i = 0; i < 300; ++i) {
        // At each i two of the four threads write and two read, and each thread alternates between
        // the two.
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
  // The racers finish before the holder is stopped, so they meet contention to the end.
  for (auto& r : racers) r.join();
  stop = true;
  holder.join();
  // 4 threads with 300 tries each give 1200 outcomes, each either granted or timed out.
  EXPECT_EQ(granted + timedOut, 1200);
  EXPECT_EQ(lock().GetCounts(), Counts{});
  EXPECT_EQ(headerCounts(), Counts{});
  // Zero counts alone would not show that the lock can still be granted.
  ASSERT_TRUE(lock().AcquireWrite());
  lock().ReleaseWrite();
}

TEST_F(DataPoolLockTest, TwoOpensOfOnePrivatePoolShareOneLock) {
  DataPool second;
  ASSERT_TRUE(second.Open("Private", 0, false, false));
  EXPECT_FALSE(second.IsCrossProcess());
  second.SetLockTimeoutMs(30);
  ASSERT_TRUE(lock().AcquireWrite());
  std::uint8_t buffer[64];
  // -3 reports that the read lock was not granted within the 30 ms, which proves that both opens
  // share one lock. After the release the same call returns 0, as nothing has been written.
  EXPECT_EQ(second.ReadVDPs(0, buffer, 1, sizeof buffer), -3);
  lock().ReleaseWrite();
  EXPECT_EQ(second.ReadVDPs(0, buffer, 1, sizeof buffer), 0);
}
