#pragma once
// The one thread class of the system: pool monitors, the request monitor,
// statistics, playback and device-client workers derive from it. The thread
// sleeps in one wait on its handles (its control event, an optional wake
// handle, extra handles that subclasses append), calls a virtual operation
// for each handle that becomes signalled, and ends when a handler returns
// false or throws, or when it is told to stop.
//
// The object exists before its thread: nothing runs until Start, and what is
// set before (name, priority) applies when the thread starts. Start, Pause,
// SetWakeHandle and the destructor are for other threads; a handler that
// calls Pause on its own thread is refused (it would wait for itself). A
// handler may destroy its own thread only when nobody else calls on the
// object any more; the loop then ends without touching it.
//
// Subclasses: the subclass part of an object is destroyed before this
// destructor stops the thread, so a running thread could call a handler of a
// half-destroyed object. A subclass whose handlers use its own members stops
// or pauses the thread in its own destructor (StopAndWait, or Pause).

#include "vornlib/base/WaitHandle.h"
#include "vornlib/os/Event.h"
#include "vornlib/os/Priority.h"
#include "vornlib/os/Wait.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ThreadToolkit {

class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual int Run() = 0;
};

}  // namespace ThreadToolkit

class VornThread : public ThreadToolkit::Runnable {
 public:
  enum Command { kCommandRun = 0, kCommandPause = 1, kCommandStop = 2 };
  enum State { kStateCreated = 0, kStateRunning = 1, kStatePaused = 2, kStateEnded = 3 };

  // Exit codes besides a handler's normal end (0).
  static constexpr int kExitNeverStarted = -1;
  static constexpr int kExitWaitFailed = 1;
  static constexpr int kExitVornException = 2;
  static constexpr int kExitStdException = 3;
  // What GetExitCode reports while the thread has not ended.
  static constexpr int kExitStillActive = 6;

  explicit VornThread(const char* name = nullptr);
  ~VornThread() override;
  VornThread(const VornThread&) = delete;
  VornThread& operator=(const VornThread&) = delete;

  // The thread's loop; its result is the thread's exit code.
  int Run() override;
  virtual void Start();
  // Returns once the thread has entered the paused state (or has ended);
  // at once when it does not run.
  virtual void Pause();
  // The wake handle was signalled.
  virtual bool OnWake();
  // A handle was signalled; number counts as if the wake handle were always
  // there (1 the wake handle, 2 the first extra handle, ...).
  virtual bool OnSignal(int number);

  bool PauseIfRunning();
  void Resume();
  // Takes ownership; closes the wake handle it replaces; null removes it.
  void SetWakeHandle(WaitHandlePtr handle);
  // Takes the handle out of holder (the thread owns and closes it) and
  // appends it to the wait list, pausing a running thread meanwhile. The
  // number OnSignal reports it under (2 for the first extra handle, 3 for the
  // next, ...); -1, holder untouched, when it is empty or the list is full.
  int AddWaitHandle(WaitHandlePtr& holder);
  // Asks a running thread to pause without waiting for it, so a handler may
  // call it on its own thread: the pause comes once the handler returns.
  void RequestPause();

  // Applies when the thread starts; false (and no change) once started.
  bool SetPriority(os::ThreadPriority priority);
  // Lets the thread spin up to maxNs before its wait sleeps (os::setWaitSpin),
  // for a handler that follows a busy stream, such as a pool monitor. Takes
  // effect at the thread's next wait; 0 (the default) turns it off.
  void SetWaitSpin(std::int64_t maxNs) { m_waitSpinNs.store(maxNs); }

  const std::string& GetName() const { return m_name; }
  // Whether the thread of this object is the given one (false before Start).
  bool RunsOn(std::thread::id id) const { return m_threadId.load() == id; }
  int GetState() const { return m_state.load(); }
  // kExitStillActive until the thread has ended, then its result.
  int GetExitCode() const;
  // True when the thread has ended within the time-out; false at once when
  // called by the thread itself.
  bool WaitForEnd(int timeoutMs);

 protected:
  // Appends a handle to the wait list; false when the list is full.
  bool AddExtraHandle(WaitHandlePtr handle);
  // Stops the thread and waits for its end; for subclass destructors. From
  // the thread itself it only asks the loop to end after the handler.
  void StopAndWait();
  // What the loop does with one result of its wait: the exit code when the
  // thread is to end. Runs on the thread itself, or before Start.
  std::optional<int> HandleWaitResult(const os::WaitResult& result);
  std::size_t ExtraHandleCount() const { return m_extraHandles.size(); }
  bool HasWakeHandle() const { return m_wakeHandle != nullptr; }

 private:
  static void ThreadStart(VornThread* self);

  bool IsOwnThread() const { return m_threadId.load() == std::this_thread::get_id(); }
  void StartLocked();
  void PauseLocked();
  void PlaceWakeHandle(WaitHandlePtr handle);
  void PlaceExtraHandle(WaitHandlePtr handle);
  void RebuildWaitList();
  void SignalControl();
  std::optional<int> OnSignalled(int position);
  std::optional<int> OnControl();
  std::optional<int> StayPaused();
  std::optional<int> OnAbandoned(int position);
  std::optional<int> OnFailedWait();
  int Ended(int exitCode);

  std::string m_name;
  WaitHandlePtr m_wakeHandle;
  std::vector<WaitHandlePtr> m_extraHandles;
  std::vector<os::WaitItem> m_waitList;
  std::thread m_thread;
  // Set by the thread while it runs; how a call from a handler is told apart.
  std::atomic<std::thread::id> m_threadId{};
  std::optional<os::Event> m_controlEvent;
  std::optional<os::Event> m_acknowledgeEvent;
  // Manual-reset, set when the thread has ended: a Pause that races the end
  // of the thread must not wait for an acknowledgement that never comes.
  std::optional<os::Event> m_endedEvent;
  std::atomic<int> m_command{kCommandRun};
  std::atomic<int> m_state{kStateCreated};
  std::atomic<int> m_exitCode{kExitNeverStarted};
  std::optional<os::ThreadPriority> m_priority;
  std::atomic<std::int64_t> m_waitSpinNs{0};
  int m_failedWaits = 0;
  // Serialises the controlling calls of other threads; never taken by the
  // thread itself.
  std::mutex m_controlLock;
  // Orders the storing of m_thread before the thread's first step.
  std::mutex m_threadLock;
};

// An auto-reset periodic timer: first signal delayMs from the call (0: at
// once), then every periodMs (0: only once). Null when it cannot be made.
WaitHandlePtr CreatePeriodicTimer(std::uint32_t delayMs, std::uint32_t periodMs);
