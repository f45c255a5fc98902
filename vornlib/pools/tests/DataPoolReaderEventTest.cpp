#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/os/HolderLock.h"
#include "vornlib/os/Namespace.h"
#include "vornlib/os/Wait.h"

#include "support/ChildProcess.h"
#include "support/PatternVdp.h"
#include "support/TestNamespace.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using testsupport::ChildProcess;
using testsupport::patternVdp;

namespace {

using Clock = std::chrono::steady_clock;

// Units; holds every VDP the tests write, so no reader is ever lapped.
constexpr std::uint32_t kCapacity = 1u << 18;

// Notes the pool sequences it is handed: the first, the last, and any gap.
class Follower : public DataPoolMonitor {
 public:
  explicit Follower(DataPool* pool) : DataPoolMonitor(pool, "follower", true) {}
  ~Follower() override { StopAndWait(); }

  void OnVDP(const VDPHeader*, DataReader&) override {
    const std::uint64_t s = GetHandedSequence();
    {
      std::lock_guard guard(m_lock);
      if (m_count == 0) m_first = s;
      else if (s != m_last + 1) ++m_gaps;
      m_last = s;
      ++m_count;
    }
    m_changed.notify_all();
  }
  bool waitFor(std::uint64_t seq, Clock::time_point until) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_until(lock, until, [&] { return m_count != 0 && m_last >= seq; });
  }
  std::uint64_t first() {
    std::lock_guard guard(m_lock);
    return m_first;
  }
  int gaps() {
    std::lock_guard guard(m_lock);
    return m_gaps;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::uint64_t m_first = 0, m_last = 0, m_count = 0;
  int m_gaps = 0;
};

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Holder files and shared memory of the pool's reader events.
int readerEventObjects() {
  auto ns = os::Namespace::current();
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(ns->folderPath()))
    n += e.path().filename().string().rfind("r.MainE", 0) == 0;
  const std::string shm = ns->shmPrefix().substr(1) + "MainE";
  for (auto& e : std::filesystem::directory_iterator("/dev/shm")) n += e.path().filename().string().rfind(shm, 0) == 0;
  return n;
}

}  // namespace

class ReaderEventTest : public testsupport::NamespacedTest {};

// Readers attach while a thread of this process and another process write;
// then each writer in turn writes once more, alone, and that one write must
// reach every reader: a writer that passed over a reader's event never wakes
// it again.
TEST_F(ReaderEventTest, ReadersAttachedDuringWritesAreWokenByEveryWriter) {
  DataPool writer;
  ASSERT_TRUE(writer.Open("Main", kCapacity, true, true));
  DataPool readers;
  ASSERT_TRUE(readers.Open("Main", 0, false, false));
  ChildProcess other("pool_writer", {"write", "10"});
  ASSERT_EQ(other.readLine(), "writing");
  std::atomic<bool> stop{false};
  std::thread here([&] {
    for (std::uint64_t s = 0; !stop.load(); ++s) {
      ASSERT_TRUE(writer.WriteVDP(patternVdp(s, 1).data()));
      const auto next = Clock::now() + std::chrono::microseconds(10);
      while (Clock::now() < next) {
      }
    }
  });

  std::vector<std::unique_ptr<os::Event>> events;
  std::vector<std::unique_ptr<Follower>> monitors;
  std::vector<std::uint64_t> attachedAt;
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 0) {
      monitors.push_back(std::make_unique<Follower>(&readers));
      attachedAt.push_back(readers.GetVDPsWritten());
      monitors.back()->Start();
    } else {
      events.push_back(readers.CreateReaderEvent());
      ASSERT_NE(events.back(), nullptr);
    }
  }
  stop = true;
  here.join();
  other.writeLine("stop");
  ASSERT_EQ(other.readLine().rfind("stopped ", 0), 0u);

  for (bool fromHere : {true, false}) {
    SCOPED_TRACE(fromHere ? "written by this process" : "written by the other process");
    for (auto& e : events) (void)os::waitForSingle(*e, 0);
    if (fromHere) {
      ASSERT_TRUE(writer.WriteVDP(patternVdp(0, 1).data()));
    } else {
      other.writeLine("one");
      ASSERT_EQ(other.readLine(), "wrote");
    }
    int unset = 0;
    for (auto& e : events) unset += os::waitForSingle(*e, 0) != os::WaitResult::signalled(0);
    EXPECT_EQ(unset, 0) << "reader events of " << events.size() << " not set";
    const std::uint64_t last = readers.GetVDPsWritten() - 1;
    const auto until = Clock::now() + std::chrono::seconds(10);
    int behind = 0;
    for (auto& m : monitors) behind += !m->waitFor(last, until);
    EXPECT_EQ(behind, 0) << "monitors of " << monitors.size() << " not handed VDP " << last;
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    EXPECT_LE(monitors[i]->first(), attachedAt[i]) << "monitor " << i;
    EXPECT_EQ(monitors[i]->gaps(), 0) << "monitor " << i;
    EXPECT_EQ(monitors[i]->GetLostVDPs(), 0u) << "monitor " << i;
  }
}

// A reader held up between taking its event's number and making the event
// (here by the namespace's lifetime lock, which every create and open takes)
// while a writer writes: the writer must still wake it at its next write.
TEST_F(ReaderEventTest, ReaderHeldUpWhileItsEventIsMadeIsWokenByTheNextWrite) {
  DataPool writer;
  ASSERT_TRUE(writer.Open("Main", kCapacity, true, true));
  DataPool readers;
  ASSERT_TRUE(readers.Open("Main", 0, false, false));
  const auto vdp = patternVdp(0, 1);
  int unset = 0;
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<os::Event> event;
    std::optional<os::LifetimeLock> lifetime;
    auto taken = os::LifetimeLock::take(os::Namespace::current().value());
    ASSERT_TRUE(taken.ok());
    lifetime.emplace(std::move(taken.value()));
    std::thread reader([&] { event = readers.CreateReaderEvent(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread write([&] { EXPECT_TRUE(writer.WriteVDP(vdp.data())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lifetime.reset();
    reader.join();
    write.join();
    ASSERT_NE(event, nullptr);
    (void)os::waitForSingle(*event, 0);
    ASSERT_TRUE(writer.WriteVDP(vdp.data()));
    unset += os::waitForSingle(*event, 0) != os::WaitResult::signalled(0);
  }
  EXPECT_EQ(unset, 0) << "of 20 reader events never set";
}

// Two writer objects of one process see each other's handle of every reader
// event; still, a reader that closed its event or died leaves nothing behind.
TEST_F(ReaderEventTest, ReadersThatCameAndWentLeaveNoEventBehind) {
  constexpr int kReaders = 500, kDyingEvery = 25;
  DataPool first, second;
  ASSERT_TRUE(first.Open("Main", kCapacity, true, true));
  ASSERT_TRUE(second.Open("Main", 0, false, true));
  const auto vdp = patternVdp(0, 1);
  auto writeBoth = [&] {
    ASSERT_TRUE(first.WriteVDP(vdp.data()));
    ASSERT_TRUE(second.WriteVDP(vdp.data()));
  };
  writeBoth();
  const int descriptors = openDescriptors();

  for (int i = 0; i < kReaders; ++i) {
    if (i % kDyingEvery == 0) {
      ChildProcess reader("pool_writer", {"reader"});
      ASSERT_EQ(reader.readLine(), "ready");
      writeBoth();
      reader.kill(SIGKILL);
    } else {
      DataPool reader;
      ASSERT_TRUE(reader.Open("Main", 0, false, false));
      auto event = reader.CreateReaderEvent();
      ASSERT_NE(event, nullptr);
      writeBoth();
    }
  }
  // A reader that died is noticed within a bounded time of writes.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while ((readerEventObjects() != 0 || openDescriptors() != descriptors) && Clock::now() < until) {
    writeBoth();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(readerEventObjects(), 0);
  EXPECT_EQ(openDescriptors(), descriptors);
}
