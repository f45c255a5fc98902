/*
 * Tests events within one process and across processes, with helper programs as the other side. A
 * typical test creates the event, starts a helper, waits until the helper has announced its wait
 * or set "Ready", and only then sets the event or kills the helper; without that step the helper
 * might not be asleep yet and the test would prove nothing. The helper's exit code then tells what
 * it saw. Beyond plain waking, the tests cover what remains when a process dies: stale
 * announcements, sets with no holder left, and lost wake-ups.
 */
#include "vornlib/os/Event.h"

#include "vornlib/os/Semaphore.h"
#include "vornlib/os/Wait.h"

#include "support/SyncHelper.h"
#include "support/TestNamespace.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using os::Event;
using os::Semaphore;
using os::SyncError;
using os::WaitResult;
using testsupport::ChildProcess;
using testsupport::kGenerousMs;
using testsupport::startSyncHelper;
using testsupport::waitUntilAnnounced;

namespace {

// Creates a named event and records a failure if that is refused. The expectation does not stop
// the test, so the name is put in the message to show which event was missing.
Event named(const char* name, Event::Reset reset = Event::Reset::Auto, bool set = false) {
  auto e = Event::createNamed(name, reset, set);
  EXPECT_TRUE(e.ok()) << name;
  return std::move(e.value());
}

// Three consumer processes sleep on `object` (or the manual-reset "Quit");
// each releases "Woken" when it took the object.
struct Consumers {
  // Manual reset lets a single set end all the consumers that are still asleep. This event and
  // "Woken" are members with initializers, so they exist before the constructor body starts the
  // helpers that use them by name.
  Event quit = named("Quit", Event::Reset::Manual);
  Semaphore woken = std::move(Semaphore::createNamed("Woken", 0, 100).value());
  std::vector<ChildProcess> procs;

  Consumers(const char* kind, const char* objectName, const os::SyncObject& object) {
    for (int i = 0; i < 3; ++i) procs.push_back(startSyncHelper({"consume", kind, objectName, "Quit", "Woken"}));
    // All three must be asleep before the test sets the object. Otherwise a consumer that came
    // late could miss the contest, and the count would say nothing about how many a set wakes.
    EXPECT_TRUE(waitUntilAnnounced(object, 3));
  }
  // Call this before takers(): it proves that n consumers have acted on the object before "Quit"
  // is set and offers the others a second reason to wake. A failed assertion leaves only this
  // function, not the test.
  void awaitWoken(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(os::waitForSingle(woken, kGenerousMs), WaitResult::signalled(0));
  }
  // After Quit: how many took the object.
  int takers() {
    (void)quit.set();  // fails when every consumer has already ended
    // Exit code 0 counts as having taken the object and 5 as having left without it. With one
    // taker the codes are 0, 5 and 5 in some order, and the sum is 1.
    int n = 0;
    for (ChildProcess& p : procs) {
      int code = p.waitExit(kGenerousMs);
      EXPECT_TRUE(code == 0 || code == 5) << "consumer exit code " << code;
      n += code == 0;
    }
    return n;
  }
};

}  // namespace

class EventTest : public testsupport::NamespacedTest {};

TEST_F(EventTest, SetHereWakesAWaitInAnotherProcess) {
  Event e = named("Wake");
  ChildProcess child = startSyncHelper({"wait", "e", "Wake", "10000"});
  ASSERT_TRUE(waitUntilAnnounced(e, 1));
  EXPECT_TRUE(e.set().ok());
  EXPECT_EQ(child.waitExit(kGenerousMs), 0);
  // The woken waiter must have withdrawn its announcement by the time its process has ended.
  EXPECT_EQ(e.announcedWaiters(), 0);
}

TEST_F(EventTest, SetInAnotherProcessWakesAWaitHere) {
  Event e = named("Wake");
  ChildProcess child = startSyncHelper({"set", "Wake"});
  // No announcement is awaited here, because the order does not matter: if the helper sets first,
  // the event stays signalled until this wait takes it.
  EXPECT_EQ(os::waitForSingle(e, kGenerousMs), WaitResult::signalled(0));
  EXPECT_EQ(child.waitExit(kGenerousMs), 0);
}

TEST_F(EventTest, AutoResetWakesExactlyOneOfThreeWaitingProcesses) {
  Event e = named("Data");
  Consumers c("e", "Data", e);
  EXPECT_TRUE(e.set().ok());
  c.awaitWoken(1);
  EXPECT_EQ(c.takers(), 1);
}

TEST_F(EventTest, ManualResetWakesAllWaitingProcessesAndStaysSetUntilReset) {
  Event e = named("Data", Event::Reset::Manual);
  Consumers c("e", "Data", e);
  EXPECT_TRUE(e.set().ok());
  c.awaitWoken(3);
  EXPECT_EQ(c.takers(), 3);
  // Two waits in a row show that a wait does not use up a manual-reset event. The time-out of 0
  // makes each a mere look at the state, so the third, after reset(), returns at once.
  EXPECT_EQ(os::waitForSingle(e, 0), WaitResult::signalled(0));
  EXPECT_EQ(os::waitForSingle(e, 0), WaitResult::signalled(0));
  e.reset();
  EXPECT_EQ(os::waitForSingle(e, 0), WaitResult::timeout());
}

TEST_F(EventTest, EventCreatedSignalledIsTakenByTheFirstWaitOnly) {
  auto local = Event::create(Event::Reset::Auto, true);
  ASSERT_TRUE(local.ok());
  Event shared = named("Reader0", Event::Reset::Auto, true);
  for (Event* e : {&local.value(), &shared}) {
    SCOPED_TRACE(e->isNamed() ? "named" : "process-local");
    // The first wait consumes the initial signal and the second finds nothing, for an event with a
    // name and for one without.
    EXPECT_EQ(os::waitForSingle(*e, 0), WaitResult::signalled(0));
    EXPECT_EQ(os::waitForSingle(*e, 0), WaitResult::timeout());
  }
}

TEST_F(EventTest, OpenOnlyTakesTheParametersOfTheExistingEvent) {
  Event made = named("Reader3", Event::Reset::Manual, true);
  auto opened = Event::openNamed("Reader3");
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened->created());
  // Opening passes a name and nothing else, so the reset kind must come from the existing object.
  // The two waits below show that the opened handle also behaves as manual-reset.
  EXPECT_EQ(opened->resetKind(), Event::Reset::Manual);
  EXPECT_EQ(os::waitForSingle(*opened, 0), WaitResult::signalled(0));
  EXPECT_EQ(os::waitForSingle(*opened, 0), WaitResult::signalled(0));
}

TEST_F(EventTest, OpenOnlyOfAMissingEventFailsWithNotFound) {
  auto e = Event::openNamed("Reader7");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), SyncError::NotFound);
}

TEST_F(EventTest, OpeningASemaphoreAsEventIsRefused) {
  auto s = Semaphore::createNamed("Counter", 0, 4);
  ASSERT_TRUE(s.ok());
  // Events and semaphores share one set of names, so the name is found; the error must tell a
  // wrong kind from a missing object.
  auto e = Event::openNamed("Counter");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), SyncError::WrongKind);
}

struct BadName {
  const char* label;
  std::string name;
};
void PrintTo(const BadName& c, std::ostream* os) { *os << c.label; }
class EventName : public testsupport::NamespacedTest, public ::testing::WithParamInterface<BadName> {};

// Creating and opening must refuse the same names. For opening, the error has to be InvalidName
// and not NotFound, although no such event exists either.
TEST_P(EventName, BadNameIsRefused) {
  auto made = Event::createNamed(GetParam().name, Event::Reset::Auto, false);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), SyncError::InvalidName);
  auto opened = Event::openNamed(GetParam().name);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), SyncError::InvalidName);
}

INSTANTIATE_TEST_SUITE_P(Edges, EventName,
                         ::testing::Values(BadName{"Empty", ""}, BadName{"Slash", "a/b"},
                                           BadName{"DotDotSlash", "../x"}, BadName{"Newline", "a\nb"},
                                           BadName{"TooLong", std::string(81, 'a')}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(EventTest, KilledWaiterLeavesNoAnnouncementBehind) {
  Event e = named("Reader1");
  auto second = Event::openNamed("Reader1");  // a live holder, so set() succeeds
  ASSERT_TRUE(second.ok());
  Event ready = named("Ready");
  ChildProcess child = startSyncHelper({"hold", "Reader1", "Ready", "1"});
  ASSERT_EQ(os::waitForSingle(ready, kGenerousMs), WaitResult::signalled(0));
  // "Ready" alone does not show that the helper is already asleep on the event. The kill must
  // strike while its announcement stands, as that is the leftover under test.
  ASSERT_TRUE(waitUntilAnnounced(e, 1));
  child.kill(SIGKILL);
  ASSERT_EQ(child.waitExit(kGenerousMs), 128 + SIGKILL);

  EXPECT_TRUE(e.set().ok());
  // The dead process could not withdraw its announcement, so the set has to clear it. The wait
  // below then shows that the signal was not spent on the dead waiter but is still there to take.
  EXPECT_EQ(e.announcedWaiters(), 0);
  EXPECT_EQ(os::waitForSingle(e, 0), WaitResult::signalled(0));
  EXPECT_TRUE(e.set().ok());
  EXPECT_EQ(e.announcedWaiters(), 0);
}

struct DeathCase {
  const char* label;
  // Whether the helper is asleep on the event when it is killed, or merely has it open.
  bool waitingOnIt;
  // Upper limit for the number of sets, the failing one included; 1 means that the very first set
  // after the death must fail.
  int mostSetsUntilFailure;
};
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.label; }
class EventHolders : public testsupport::NamespacedTest, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(EventHolders, SettingFailsOnceAllOtherHoldersDied) {
  Event e = named("Reader2");
  Event ready = named("Ready");
  ChildProcess child = startSyncHelper({"hold", "Reader2", "Ready", GetParam().waitingOnIt ? "1" : "0"});
  ASSERT_EQ(os::waitForSingle(ready, kGenerousMs), WaitResult::signalled(0));
  if (GetParam().waitingOnIt) ASSERT_TRUE(waitUntilAnnounced(e, 1));
  else ASSERT_TRUE(e.set().ok());  // the holder is alive: no failure
  child.kill(SIGKILL);
  ASSERT_EQ(child.waitExit(kGenerousMs), 128 + SIGKILL);

  int sets = 0;
  // The loop relies on a fresh result counting as ok. The counter goes up before the call, so a
  // failure at the first set leaves 1. The cap of 4096 lies above the largest limit of 1024, so
  // late detection shows up as a failed check and not as an endless loop.
  os::Result<void, SyncError> r;
  while (r.ok() && sets < 4096) r = (++sets, e.set());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), SyncError::NoHolders);
  EXPECT_LE(sets, GetParam().mostSetsUntilFailure);
}

// A dead waiter must be noticed at once, whereas the death of a process that only held the event
// may go unseen for up to 1024 sets.
INSTANTIATE_TEST_SUITE_P(Deaths, EventHolders,
                         ::testing::Values(DeathCase{"KilledWhileWaitingOnIt", true, 1},
                                           DeathCase{"KilledWhileOnlyHoldingIt", false, 1024}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(EventTest, PingPongAcrossProcessesLosesNoWakeUp) {
  constexpr int kRounds = 100000;
  Event ping = named("Ping");
  Event pong = named("Pong");
  ChildProcess child = startSyncHelper({"pingpong", "Ping", "Pong", std::to_string(kRounds)});
  // The helper's first "Pong" tells that it is running. It is taken here so that in the loop each
  // "Pong" answers exactly one "Ping".
  ASSERT_EQ(os::waitForSingle(pong, kGenerousMs), WaitResult::signalled(0)) << "helper did not start";
  // Both sides wait without time-out, as the system does: a lost wake-up hangs,
  // and the watchdog turns the hang into a clear failure.
  std::atomic<int> round{0};
  // Tells the watchdog that all rounds are done. It has no name since both threads live in this
  // process.
  auto finished = Event::create(Event::Reset::Manual, false);
  ASSERT_TRUE(finished.ok());
  std::thread watchdog([&] {
    if (os::waitForSingle(*finished, 120000) == WaitResult::signalled(0)) return;
    std::fprintf(stderr, "lost wake-up: ping-pong hangs in round %d\n", round.load());
    // The main thread is stuck in a wait without end and cannot be joined, so the whole process is
    // ended here without running destructors.
    std::_Exit(1);
  });
  for (int i = 0; i < kRounds; ++i) {
    round = i;
    ASSERT_TRUE(ping.set().ok());
    ASSERT_EQ(os::waitForSingle(pong, os::kInfinite), WaitResult::signalled(0));
  }
  EXPECT_TRUE(finished->set().ok());
  watchdog.join();
  EXPECT_EQ(child.waitExit(kGenerousMs), 0);
}

// A reader event: bound to the handle that made it, while the writers' two
// handles in one process keep it open for each other.
struct BinderCase {
  const char* label;
  bool killed;  // else closed
};
void PrintTo(const BinderCase& c, std::ostream* os) { *os << c.label; }
class EventBinding : public testsupport::NamespacedTest, public ::testing::WithParamInterface<BinderCase> {};

TEST_P(EventBinding, SettingFailsOnceTheBindingHandleIsGoneThoughOthersStillHoldIt) {
  Event ready = named("Ready");
  std::optional<Event> binder;
  std::optional<ChildProcess> child;
  if (GetParam().killed) {
    child.emplace(startSyncHelper({"bind", "Reader5", "Ready"}));
    // The writers below can only open what exists, so the helper must have created "Reader5"
    // first.
    ASSERT_EQ(os::waitForSingle(ready, kGenerousMs), WaitResult::signalled(0));
  } else {
    auto b = Event::createBound("Reader5", Event::Reset::Auto, false);
    ASSERT_TRUE(b.ok());
    binder.emplace(std::move(b.value()));
  }
  std::vector<Event> writers;
  for (int i = 0; i < 2; ++i) {
    auto w = Event::openNamed("Reader5");
    ASSERT_TRUE(w.ok());
    writers.push_back(std::move(w.value()));
  }
  // Nobody waits on the event, so it is already signalled from the first set on. Setting it again
  // must still succeed for as long as the binder lives.
  for (int i = 0; i < 3; ++i) {
    for (Event& w : writers) ASSERT_TRUE(w.set().ok()) << "the binder is alive";
  }

  if (child) {
    child->kill(SIGKILL);
    ASSERT_EQ(child->waitExit(kGenerousMs), 128 + SIGKILL);
  } else {
    binder.reset();
  }
  // The other writer still has the event open while each one is tried, so the failure can only
  // come from the loss of the binder. Each handle has to find that out for itself.
  for (Event& w : writers) {
    int sets = 0;
    os::Result<void, SyncError> r;
    // Closed: seen at the next set. Died: within a bounded time of sets.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (r.ok() && std::chrono::steady_clock::now() < until) {
      r = (++sets, w.set());
      // The pause spreads the sets over time, as a death may be noticed late. It is skipped after
      // a failure, which ends the loop.
      if (r.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), SyncError::NoHolders);
    if (!GetParam().killed) {
      EXPECT_EQ(sets, 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Binders, EventBinding,
                         ::testing::Values(BinderCase{"Closed", false}, BinderCase{"Killed", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The setter's descriptor table is full, so it cannot open the sleeper's
// FIFO: the sleeper, which waits without time-out, wakes all the same.
TEST_F(EventTest, SetterThatCannotReachTheSleepersFifoStillWakesIt) {
  Event e = named("Wake");
  // With an infinite wait the sleeper cannot wake by its own time-out, so its exit with 0 proves
  // that the set got through.
  ChildProcess sleeper = startSyncHelper({"wait", "e", "Wake", std::to_string(os::kInfinite)});
  ASSERT_TRUE(waitUntilAnnounced(e, 1));
  ChildProcess setter = startSyncHelper({"set-full", "Wake"});
  EXPECT_EQ(setter.waitExit(kGenerousMs), 0);
  EXPECT_EQ(sleeper.waitExit(kGenerousMs), 0);
}
