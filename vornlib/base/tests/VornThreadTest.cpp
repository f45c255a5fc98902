/*
 * Drives a thread that waits on a list of handles and calls OnSignal with the number of the one
 * that fired. Number 1 is the wake handle and extra handles count from 2, while a control event
 * ahead of them carries pause and stop requests. Probe queues every handler call so the test can
 * wait for it, and its optional reaction decides whether the thread goes on, ends or throws.
 * Handles are normally set up before Start, then signalled through borrowed event pointers, and
 * destroying a Probe stops its thread.
 */
#include "vornlib/base/VornThread.h"

#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Priority.h"
#include "vornlib/os/ThreadName.h"

#include "support/SyncHelper.h"
#include "support/TestNamespace.h"

#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::kGenerousMs;

namespace {

// A handler that never comes within this long is taken as not called.
constexpr int kQuietMs = 50;

// Auto-reset and not set at first: one set wakes one wait, so each signal leads to a single
// handler call.
os::Event makeEvent() { return std::move(os::Event::create(os::Event::Reset::Auto, false).value()); }

// An event handle, and the event for the test to set while the thread owns it.
WaitHandlePtr eventHandle(os::Event*& event) {
  WaitHandlePtr h = WaitHandle::Of(makeEvent());
  // Taken before the handle moves into the thread. The pointer is borrowed and dangles once the
  // thread closes or replaces that handle.
  event = h->GetEvent();
  return h;
}

void set(os::Event* event) { ASSERT_TRUE(event->set().ok()); }

// Records every handler call and lets the test wait for the next one.
class Probe : public VornThread {
 public:
  using Reaction = std::function<bool(Probe&, int)>;

  explicit Probe(const char* name = "probe", Reaction reaction = {})
      : VornThread(name), m_reaction(std::move(reaction)) {}
  // Stops here and not in the base destructor, because the running thread uses the overrides and
  // members of this class, which are gone by then.
  ~Probe() override { StopAndWait(); }

  int Run() override {
    ran = true;
    return VornThread::Run();
  }
  bool OnSignal(int number) override {
    {
      std::lock_guard lock(m_lock);
      // Queued before the semaphore is released, so a NextCall that wakes up finds a number
      // waiting.
      m_numbers.push_back(number);
    }
    EXPECT_TRUE(m_called.release().ok());
    // Runs after the release and outside the lock. NextCall can therefore return while the
    // reaction is still running, and a test that needs its effects must wait for something later.
    return m_reaction ? m_reaction(*this, number) : true;
  }

  // The number of the next handler call; 0 when none came.
  int NextCall(int timeoutMs = kGenerousMs) {
    // A timeout gives 0, which no handle uses as its number. Each successful wait takes exactly
    // one number from the queue.
    if (os::waitForSingle(m_called, timeoutMs).kind != os::WaitResult::Kind::Signalled) return 0;
    std::lock_guard lock(m_lock);
    int n = m_numbers.front();
    m_numbers.pop_front();
    return n;
  }

  using VornThread::AddExtraHandle;
  using VornThread::ExtraHandleCount;
  using VornThread::HandleWaitResult;
  using VornThread::HasWakeHandle;
  void Stop() { StopAndWait(); }

  std::atomic<bool> ran{false};

 private:
  Reaction m_reaction;
  os::Semaphore m_called = std::move(os::Semaphore::create(0, 1000).value());
  std::mutex m_lock;
  std::deque<int> m_numbers;
};

class LogRecorder : public VornLogSubscriber {
 public:
  // Registers for the lifetime of the object. The log is held by reference and must outlive the
  // recorder.
  explicit LogRecorder(VornLog& log) : m_log(log) { m_log.AddSubscriber(this); }
  ~LogRecorder() { m_log.RemoveSubscriber(this); }
  void OnMessage(int, const char*, int, const os::LocalTime*, const char* message, int, int) override {
    std::lock_guard lock(m_lock);
    m_messages.push_back(message);
  }
  std::vector<std::string> Messages() {
    // Returns a copy made under the lock, as a thread under test may still be logging.
    std::lock_guard lock(m_lock);
    return m_messages;
  }

 private:
  VornLog& m_log;
  std::mutex m_lock;
  std::vector<std::string> m_messages;
};

// Gives a test a wait handle whose closing can be seen from outside: one end goes to the thread,
// the other stays here.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() { ::close(fds[1]); }  // fds[0] belongs to the handle
  bool PeerClosed() {
    char c;
    // Zero bytes means that the other end has been closed. An open but silent socket returns -1
    // instead, since MSG_DONTWAIT keeps the call from blocking.
    return ::recv(fds[1], &c, 1, MSG_DONTWAIT) == 0;
  }
};

class VornThreadTest : public testsupport::NamespacedTest {
 protected:
  // Must stay above the recorder: members are destroyed in reverse order, so the recorder
  // unsubscribes while the log still exists.
  VornLog m_log;
  LogRecorder m_recorder{m_log};
};

}  // namespace

TEST_F(VornThreadTest, RunsPausesResumesAndStops) {
  os::Event* wake = nullptr;
  Probe t;
  t.SetWakeHandle(eventHandle(wake));
  t.Start();
  set(wake);
  EXPECT_EQ(t.NextCall(), 1);
  EXPECT_EQ(t.GetState(), VornThread::kStateRunning);

  t.Pause();
  EXPECT_EQ(t.GetState(), VornThread::kStatePaused);
  set(wake);
  // The signal isn't lost. The event stays set because the paused thread doesn't wait on it, and
  // that is what the call after Resume relies on.
  EXPECT_EQ(t.NextCall(kQuietMs), 0) << "a handler ran while paused";

  t.Resume();
  EXPECT_EQ(t.NextCall(), 1) << "the signal that came while paused is handled on resume";

  t.Stop();
  EXPECT_EQ(t.GetState(), VornThread::kStateEnded);
  EXPECT_EQ(t.GetExitCode(), 0);
}

TEST_F(VornThreadTest, PeriodicTimerSignalsAtOnceThenAgain) {
  // A period far beyond the wait: the first signal can only come from the
  // zero delay.
  WaitHandlePtr slow = CreatePeriodicTimer(0, 600000);
  ASSERT_TRUE(slow);
  EXPECT_EQ(os::waitForSingle(slow->Item(), kGenerousMs), os::WaitResult::signalled(0));

  Probe t;
  WaitHandlePtr fast = CreatePeriodicTimer(0, 5);
  ASSERT_TRUE(fast);
  t.SetWakeHandle(std::move(fast));
  t.Start();
  EXPECT_EQ(t.NextCall(), 1);
  // The second call needs the timer to fire again, which the long period above deliberately
  // doesn't test.
  EXPECT_EQ(t.NextCall(), 1);
}

struct PositionCase {
  const char* label;
  bool withWakeHandle;
};
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.label; }
class VornThreadPositions : public VornThreadTest, public ::testing::WithParamInterface<PositionCase> {};

// The extra handles are numbered 2 and 3 with or without a wake handle, so the loop has to correct
// for the missing place. The second is signalled first, which tells handle numbers from mere call
// counts.
TEST_P(VornThreadPositions, ReportsHandlesAsIfTheWakeHandleWereAlwaysThere) {
  os::Event *wake = nullptr, *first = nullptr, *second = nullptr;
  Probe t;
  if (GetParam().withWakeHandle) t.SetWakeHandle(eventHandle(wake));
  ASSERT_TRUE(t.AddExtraHandle(eventHandle(first)));
  ASSERT_TRUE(t.AddExtraHandle(eventHandle(second)));
  t.Start();

  set(second);
  EXPECT_EQ(t.NextCall(), 3);
  set(first);
  EXPECT_EQ(t.NextCall(), 2);
  if (wake) {
    set(wake);
    EXPECT_EQ(t.NextCall(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Handles, VornThreadPositions,
                         ::testing::Values(PositionCase{"WithWakeHandle", true},
                                           PositionCase{"WithoutWakeHandle", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(VornThreadTest, ReplacingTheWakeHandleClosesTheOldOneAndNullRemovesIt) {
  SocketPair socket;
  os::Event *wake = nullptr, *extra = nullptr;
  Probe t;
  t.SetWakeHandle(WaitHandle::Of(os::Fd(socket.fds[0]), os::kReadable));
  ASSERT_TRUE(t.AddExtraHandle(eventHandle(extra)));
  t.Start();

  t.SetWakeHandle(eventHandle(wake));
  // Checked with no wait in between, so the old handle has to be closed by the time SetWakeHandle
  // returns, even though the thread is running.
  EXPECT_TRUE(socket.PeerClosed());
  set(wake);
  EXPECT_EQ(t.NextCall(), 1);

  t.SetWakeHandle(nullptr);
  EXPECT_FALSE(t.HasWakeHandle());
  EXPECT_EQ(t.GetState(), VornThread::kStateRunning);
  set(extra);
  // Removing the wake handle doesn't renumber the others; the first extra handle is still 2.
  EXPECT_EQ(t.NextCall(), 2);
}

// One way for a handler to end its thread, with the exit code and the exact log lines that must
// result.
struct EndCase {
  const char* label;
  Probe::Reaction reaction;
  int exitCode;
  std::vector<std::string> logLines;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }
class VornThreadEnds : public VornThreadTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(VornThreadEnds, HandlerEndsTheThreadWithItsExitCode) {
  os::Event* wake = nullptr;
  Probe t("worker", GetParam().reaction);
  t.SetWakeHandle(eventHandle(wake));
  t.Start();
  set(wake);
  ASSERT_TRUE(t.WaitForEnd(kGenerousMs));
  EXPECT_EQ(t.GetState(), VornThread::kStateEnded);
  EXPECT_EQ(t.GetExitCode(), GetParam().exitCode);
  // Compared right after WaitForEnd, so the lines have to be logged before the end is reported. A
  // handler that returns false must log nothing.
  EXPECT_EQ(m_recorder.Messages(), GetParam().logLines);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, VornThreadEnds,
    ::testing::Values(
        EndCase{"ReturnsFalse", [](Probe&, int) { return false; }, 0, {}},
        EndCase{"ThrowsVornException",
                [](Probe&, int) -> bool { throw VornException("pool is gone", __FILE__, __LINE__); }, 2,
                {"Vorn exception! Thread 'worker' terminated.", "Reason: pool is gone"}},
        EndCase{"ThrowsStdException", [](Probe&, int) -> bool { throw std::runtime_error("out of range"); }, 3,
                {"std exception! Thread 'worker' terminated.", "Reason: out of range"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(VornThreadTest, NeverStartedThreadEndsWithMinusOneWithoutRunning) {
  Probe t;
  t.Stop();
  EXPECT_EQ(t.GetState(), VornThread::kStateEnded);
  EXPECT_EQ(t.GetExitCode(), VornThread::kExitNeverStarted);
  EXPECT_FALSE(t.ran);
  // Start after the end is ignored. State ended is final, even for a thread that never ran.
  t.Start();
  EXPECT_FALSE(t.ran) << "an ended thread is not restarted";
}

TEST_F(VornThreadTest, PauseReturnsAtOnceWhenCreatedPausedOrEnded) {
  os::Event* wake = nullptr;
  Probe t("probe", [](Probe&, int) { return false; });
  t.SetWakeHandle(eventHandle(wake));
  // Before Start there is no running loop that could acknowledge a pause, so both calls must
  // return without waiting and leave the state alone.
  t.Pause();
  EXPECT_FALSE(t.PauseIfRunning());
  EXPECT_EQ(t.GetState(), VornThread::kStateCreated);

  t.Start();
  EXPECT_TRUE(t.PauseIfRunning());
  t.Pause();
  // False means that this call paused nothing, so a caller can tell whether the pause is its own
  // to undo.
  EXPECT_FALSE(t.PauseIfRunning());
  EXPECT_EQ(t.GetState(), VornThread::kStatePaused);

  t.Resume();
  set(wake);
  ASSERT_TRUE(t.WaitForEnd(kGenerousMs));
  t.Pause();
  EXPECT_FALSE(t.PauseIfRunning());
  EXPECT_EQ(t.GetState(), VornThread::kStateEnded);
}

TEST_F(VornThreadTest, HandlerPausingItsOwnThreadIsRefusedAndTheThreadGoesOn) {
  os::Event* wake = nullptr;
  Probe t("selfish", [](Probe& self, int) {
    // Pause waits until the thread acknowledges, and here the thread would wait for itself. It is
    // refused and logged instead.
    self.Pause();
    EXPECT_FALSE(self.PauseIfRunning());
    return true;
  });
  t.SetWakeHandle(eventHandle(wake));
  t.Start();
  set(wake);
  EXPECT_EQ(t.NextCall(), 1);
  set(wake);
  // The second handler call starts only after the first has returned, so by now the refusal has
  // been logged and the loop is known to go on.
  EXPECT_EQ(t.NextCall(), 1);
  EXPECT_EQ(t.GetState(), VornThread::kStateRunning);
  ASSERT_FALSE(m_recorder.Messages().empty());
  EXPECT_EQ(m_recorder.Messages()[0], "Thread 'selfish' cannot pause itself from its handler; refused");
}

// Without a log: the detached thread logs its end after the subclass part
// is gone, which no test can wait for.
class VornThreadUnloggedTest : public testsupport::NamespacedTest {};

TEST_F(VornThreadUnloggedTest, HandlerDestroyingItsOwnThreadEndsItWithoutTouchingTheObject) {
  // Shared: the detached thread may still be inside set() when the test ends.
  auto destroyed = std::make_shared<os::Event>(std::move(os::Event::create(os::Event::Reset::Manual, false).value()));
  // The owner hands the object to its thread only once it is done calling on it.
  auto handedOver = std::make_shared<std::latch>(1);
  // Deletes itself from its own handler. The event and the latch are shared, so they outlive the
  // object on whichever side finishes last.
  struct Doomed : Probe {
    Doomed(std::shared_ptr<os::Event> destroyed, std::shared_ptr<std::latch> handedOver)
        : Probe("doomed",
                [](Probe& self, int) {
                  static_cast<Doomed&>(self).m_handedOver->wait();
                  // Ends the object while its loop is still on the stack, so after the handler
                  // returns the loop mustn't touch any member.
                  delete &self;
                  return true;
                }),
          m_destroyed(std::move(destroyed)),
          m_handedOver(std::move(handedOver)) {}
    // Sets the event at the start of destruction, before ~Probe calls StopAndWait on the object's
    // own thread, where a real wait could never end.
    ~Doomed() override { EXPECT_TRUE(m_destroyed->set().ok()); }
    std::shared_ptr<os::Event> m_destroyed;
    std::shared_ptr<std::latch> m_handedOver;
  };
  // Woken through a socket: an event of the thread's own could be destroyed
  // while the test is still setting it.
  SocketPair socket;
  // Raw pointer, as the handler does the delete; the test must not use it after the count_down
  // below.
  auto* t = new Doomed(destroyed, handedOver);
  t->SetWakeHandle(WaitHandle::Of(os::Fd(socket.fds[0]), os::kReadable));
  t->Start();
  ASSERT_EQ(::send(socket.fds[1], "x", 1, MSG_NOSIGNAL), 1);
  handedOver->count_down();
  EXPECT_EQ(os::waitForSingle(*destroyed, kGenerousMs), os::WaitResult::signalled(0));
}

TEST_F(VornThreadTest, NameAndPriorityApplyWhenTheThreadStarts) {
  // Going from a higher nice value back to a lower one usually needs privileges on Linux, so the
  // test can't expect the priority to apply there.
  if (os::niceOfCallingThread() > os::niceValueOf(os::ThreadPriority::Lowest))
    GTEST_SKIP() << "runs below the lowest thread priority already";
  std::string name;
  int nice = 0;
  os::Event* wake = nullptr;
  // The reaction writes name and nice on the worker. Reading them below needs no lock, because
  // WaitForEnd has returned by then.
  Probe t("SynaptraStatisticsThread", [&](Probe&, int) {
    name = os::threadNameOfCallingThread();
    nice = os::niceOfCallingThread();
    return false;
  });
  ASSERT_TRUE(t.SetPriority(os::ThreadPriority::Lowest));
  t.SetWakeHandle(eventHandle(wake));
  t.Start();
  EXPECT_FALSE(t.SetPriority(os::ThreadPriority::Idle));
  set(wake);
  ASSERT_TRUE(t.WaitForEnd(kGenerousMs));
  // Linux keeps at most 15 characters of a thread name, so the 24 given are cut, while GetName
  // still returns them all.
  EXPECT_EQ(name, "SynaptraStatist");
  EXPECT_EQ(nice, os::niceValueOf(os::ThreadPriority::Lowest));
  EXPECT_EQ(t.GetName(), "SynaptraStatisticsThread");
}

struct AbandonCase {
  const char* label;
  bool withWakeHandle;
  // Place in the actual wait list, where 0 is the control event. With no wake handle the first
  // extra sits at 1, although handlers know it as 2.
  int position;
  bool wakeHandleLeft;
  std::size_t extrasLeft;
  int lastExtraNumber;  // what the last extra handle is reported as afterwards
};
void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.label; }
class VornThreadAbandoned : public VornThreadTest, public ::testing::WithParamInterface<AbandonCase> {};

// The layer's waits cannot report an abandoned object yet (no mutex is
// waitable), so the result goes in where the loop hands it on.
TEST_P(VornThreadAbandoned, AbandonedHandleIsClosedAndTheLoopGoesOn) {
  const AbandonCase& c = GetParam();
  os::Event *wake = nullptr, *first = nullptr, *last = nullptr;
  Probe t;
  if (c.withWakeHandle) t.SetWakeHandle(eventHandle(wake));
  ASSERT_TRUE(t.AddExtraHandle(eventHandle(first)));
  ASSERT_TRUE(t.AddExtraHandle(eventHandle(last)));

  // Called on the test's own thread before Start, so nothing else is using the handle list. An
  // empty result tells the loop to go on; a value would be the exit code.
  EXPECT_EQ(t.HandleWaitResult(os::WaitResult::abandoned(c.position)), std::nullopt);
  EXPECT_EQ(t.HasWakeHandle(), c.wakeHandleLeft);
  EXPECT_EQ(t.ExtraHandleCount(), c.extrasLeft);

  t.Start();
  set(last);
  EXPECT_EQ(t.NextCall(), c.lastExtraNumber);
}

// Abandoning position 1 removes the wake handle in the first row but the first extra in the last.
// Losing the wake handle leaves the last extra at 3, while losing the extra before it moves it
// down to 2.
INSTANTIATE_TEST_SUITE_P(Positions, VornThreadAbandoned,
                         ::testing::Values(AbandonCase{"WakeHandle", true, 1, false, 2, 3},
                                           AbandonCase{"FirstExtraAfterWakeHandle", true, 2, true, 1, 2},
                                           AbandonCase{"FirstExtraWithoutWakeHandle", false, 1, false, 1, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(VornThreadTest, AbandonedControlEventEndsTheThreadWithOne) {
  Probe t;
  // Without the control event the thread could no longer be paused or stopped, so this one ends
  // the loop instead of being dropped from the list.
  EXPECT_EQ(t.HandleWaitResult(os::WaitResult::abandoned(0)), VornThread::kExitWaitFailed);
}

TEST_F(VornThreadTest, AddWaitHandleNumbersHandlesFromTwoWhateverTheWakeHandle) {
  for (bool withWake : {false, true}) {
    SCOPED_TRACE(withWake ? "with wake handle" : "without wake handle");
    os::Event *wake = nullptr, *first = nullptr, *second = nullptr;
    Probe t;
    if (withWake) t.SetWakeHandle(eventHandle(wake));
    WaitHandlePtr empty;
    // An empty handle is refused with -1 and uses up no number, so the next one still becomes 2.
    EXPECT_EQ(t.AddWaitHandle(empty), -1);
    WaitHandlePtr holder = eventHandle(first);
    EXPECT_EQ(t.AddWaitHandle(holder), 2);
    EXPECT_EQ(holder, nullptr) << "the thread owns it now";
    t.Start();
    holder = eventHandle(second);
    // Adding to a running thread must also wake its current wait, or the new handle would go
    // unnoticed until another signal came.
    EXPECT_EQ(t.AddWaitHandle(holder), 3) << "added while running";
    EXPECT_EQ(t.GetState(), VornThread::kStateRunning);
    set(second);
    EXPECT_EQ(t.NextCall(), 3);
    set(first);
    EXPECT_EQ(t.NextCall(), 2);
  }
}

TEST_F(VornThreadTest, ExitCodeIsStillActiveUntilTheThreadEnds) {
  os::Event* wake = nullptr;
  Probe t("probe", [](Probe&, int) { return false; });
  t.SetWakeHandle(eventHandle(wake));
  EXPECT_EQ(t.GetExitCode(), VornThread::kExitStillActive);
  t.Start();
  EXPECT_EQ(t.GetExitCode(), VornThread::kExitStillActive);
  set(wake);
  ASSERT_TRUE(t.WaitForEnd(kGenerousMs));
  EXPECT_EQ(t.GetExitCode(), 0);
}

TEST_F(VornThreadTest, RequestPauseFromItsOwnHandlerPausesOnceTheHandlerReturns) {
  os::Event *wake = nullptr, *extra = nullptr;
  Probe t("probe", [](Probe& self, int number) {
    // Only the wake handle asks for a pause, so the extra handle's call after Resume leaves the
    // thread running for the second part.
    if (number == 1) self.RequestPause();
    return true;
  });
  t.SetWakeHandle(eventHandle(wake));
  ASSERT_TRUE(t.AddExtraHandle(eventHandle(extra)));
  t.Start();
  set(wake);
  EXPECT_EQ(t.NextCall(), 1);
  // The control event was set inside the handler and comes first in the
  // wait list: the thread pauses before it looks at this signal.
  set(extra);
  EXPECT_EQ(t.NextCall(kQuietMs), 0) << "a handler ran while paused";
  EXPECT_EQ(t.GetState(), VornThread::kStatePaused);
  t.Resume();
  EXPECT_EQ(t.NextCall(), 2);

  // From another thread too, without waiting for the acknowledgement.
  t.RequestPause();
  set(extra);
  EXPECT_EQ(t.NextCall(kQuietMs), 0);
  // The test ends with the thread still paused, so Probe's destructor also has to stop a paused
  // thread.
  EXPECT_EQ(t.GetState(), VornThread::kStatePaused);
}
