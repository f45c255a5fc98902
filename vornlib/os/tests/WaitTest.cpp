#include "vornlib/os/Wait.h"

#include "vornlib/os/Namespace.h"

#include "support/SyncHelper.h"
#include "support/TestNamespace.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using os::Event;
using os::WaitResult;
using testsupport::kGenerousMs;

namespace {

struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void send() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
};

// An event, a timer and a socket in one wait.
struct Trio {
  Event event = std::move(Event::create(Event::Reset::Auto, false).value());
  os::Timer timer = std::move(os::Timer::create().value());
  SocketPair socket;
  WaitResult wait(int timeoutMs) {
    return os::waitForMultiple({event, timer, os::WaitItem::descriptor(socket.fds[0], os::kReadable)}, timeoutMs);
  }
};

}  // namespace

struct FireCase {
  const char* label;
  std::function<void(Trio&)> beforeWait;  // runs on the waiting thread
  std::function<void(Trio&)> whileWaiting;  // runs on another thread once the wait sleeps
  int timeoutMs;
  WaitResult expected;
};
void PrintTo(const FireCase& c, std::ostream* os) { *os << c.label; }
class WaitWakes : public testsupport::NamespacedTest, public ::testing::WithParamInterface<FireCase> {};

TEST_P(WaitWakes, WaitReturnsTheIndexOfWhatFired) {
  Trio trio;
  if (GetParam().beforeWait) GetParam().beforeWait(trio);
  std::thread firer([&] {
    if (!GetParam().whileWaiting) return;
    ASSERT_TRUE(testsupport::waitUntilAnnounced(trio.event, 1));
    GetParam().whileWaiting(trio);
  });
  EXPECT_EQ(trio.wait(GetParam().timeoutMs), GetParam().expected);
  firer.join();
  EXPECT_EQ(trio.event.announcedWaiters(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Items, WaitWakes,
    ::testing::Values(
        FireCase{"Event", {}, [](Trio& t) { EXPECT_TRUE(t.event.set().ok()); }, kGenerousMs, WaitResult::signalled(0)},
        FireCase{"Timer", [](Trio& t) { EXPECT_TRUE(t.timer.startOnce(20).ok()); }, {}, kGenerousMs,
                 WaitResult::signalled(1)},
        FireCase{"Socket", {}, [](Trio& t) { t.socket.send(); }, kGenerousMs, WaitResult::signalled(2)},
        FireCase{"Nothing", {}, {}, 50, WaitResult::timeout()}),
    [](const auto& info) { return std::string(info.param.label); });

class WaitTest : public testsupport::NamespacedTest {};

TEST_F(WaitTest, LowestSignalledIndexWinsAndOnlyConsumingItemsAreConsumed) {
  auto first = Event::create(Event::Reset::Auto, true);
  auto second = Event::create(Event::Reset::Auto, true);
  ASSERT_TRUE(first.ok() && second.ok());
  SocketPair socket;
  socket.send();
  auto wait = [&] {
    return os::waitForMultiple({*first, *second, os::WaitItem::descriptor(socket.fds[0], os::kReadable)}, 0);
  };
  EXPECT_EQ(wait(), WaitResult::signalled(0));
  EXPECT_EQ(wait(), WaitResult::signalled(1));
  EXPECT_EQ(wait(), WaitResult::signalled(2));
  EXPECT_EQ(wait(), WaitResult::signalled(2));  // the caller reads the socket, not the wait
}

TEST_F(WaitTest, WaitersBeyondTheSlotTableAreStillWoken) {
  constexpr int kThreads = 70;  // more than the 64 slots of a record
  auto e = Event::create(Event::Reset::Manual, false);
  ASSERT_TRUE(e.ok());
  std::atomic<int> signalled{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] { signalled += os::waitForSingle(*e, kGenerousMs) == WaitResult::signalled(0); });
  ASSERT_TRUE(testsupport::waitUntilAnnounced(*e, 64));
  EXPECT_TRUE(e->set().ok());
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(signalled.load(), kThreads);
  EXPECT_EQ(e->announcedWaiters(), 0);
}

TEST_F(WaitTest, ClosedDescriptorFailsTheWait) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(os::waitForSingle(os::WaitItem::descriptor(fds[0], os::kReadable), 0), WaitResult::failed());
}

// A thread that spins before sleeping still consumes exactly one signal per
// wait, keeps its time-outs, and wakes whether the signal comes during the
// spin or after it gave up.
TEST_F(WaitTest, SpinningWaitConsumesOneSignalAndKeepsItsTimeOuts) {
  auto e = Event::create(Event::Reset::Auto, false);
  ASSERT_TRUE(e.ok());
  os::setWaitSpin(30'000);
  EXPECT_EQ(os::waitSpin(), 30'000);
  EXPECT_EQ(os::waitForSingle(*e, 0), WaitResult::timeout());
  EXPECT_EQ(os::waitForSingle(*e, 2), WaitResult::timeout());
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> go{false};
    std::thread setter([&] {
      while (!go) std::this_thread::yield();
      if (round % 2 == 0) std::this_thread::yield();
      ASSERT_TRUE(e->set());
    });
    go = true;
    ASSERT_EQ(os::waitForSingle(*e, kGenerousMs), WaitResult::signalled(0)) << round;
    setter.join();
    ASSERT_EQ(os::waitForSingle(*e, 0), WaitResult::timeout()) << round;
  }
  // An idle stream: the spin shrinks away, the wait still ends on time.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(os::waitForSingle(*e, 3), WaitResult::timeout());
  std::thread late([&] { ASSERT_TRUE(e->set()); });
  EXPECT_EQ(os::waitForSingle(*e, kGenerousMs), WaitResult::signalled(0));
  late.join();
  os::setWaitSpin(0);
  EXPECT_EQ(os::waitSpin(), 0);
}

// Every new thread makes its FIFO at its first wait while a cleaner in
// another process removes dead objects in a loop: the cleaner must never
// take the FIFO of a thread that is about to sleep on it, or that thread's
// setters find no FIFO, count it dead and never wake it through it.
TEST_F(WaitTest, CleanerBesideNewWaitersLeavesEveryWaiterReachable) {
  constexpr int kThreads = 8, kRounds = 400;
  std::vector<Event> events;
  for (int i = 0; i < kThreads; ++i) {
    auto e = Event::createNamed("Wait" + std::to_string(i), Event::Reset::Auto, false);
    ASSERT_TRUE(e.ok());
    events.push_back(std::move(e.value()));
  }
  const std::string folder = os::Namespace::current()->folderPath();
  testsupport::ChildProcess cleaner = testsupport::startSyncHelper({"clean"});
  // A thread that could not open its FIFO polls instead and never announces itself.
  auto announced = [](const Event& e) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (e.announcedWaiters() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return e.announcedWaiters() != 0;
  };
  auto hasFifo = [&](int tid) {
    const std::string prefix = "w." + std::to_string(tid) + ".";
    for (auto& f : std::filesystem::directory_iterator(folder))
      if (f.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
  };
  int unreachable = 0, woken = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> tids[kThreads] = {};
    std::atomic<int> signalled{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        tids[i] = static_cast<int>(::gettid());
        // Bounded only so that a lost wake-up fails the test instead of hanging it.
        signalled += os::waitForSingle(events[i], 2000) == WaitResult::signalled(0);
      });
    for (int i = 0; i < kThreads; ++i) {
      unreachable += !announced(events[i]) || !hasFifo(tids[i].load());
      (void)events[i].set();
    }
    for (std::thread& t : threads) t.join();
    woken += signalled.load();
  }
  cleaner.kill();
  EXPECT_EQ(unreachable, 0) << "of " << kThreads * kRounds << " waiters";
  EXPECT_EQ(woken, kThreads * kRounds);
}
