#include "vornlib/base/VornThread.h"

#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/OsLog.h"
#include "vornlib/os/ThreadName.h"

#include <cassert>
#include <system_error>

namespace {

// Control event and wake handle take the first two places.
constexpr std::size_t kMaxExtraHandles = os::kMaxWaitItems - 2;

// A persistent failure (a descriptor closed under the wait) would spin the
// core forever; a passing one (poll out of memory) deserves a few retries.
constexpr int kFailedWaitsBeforeEnd = 100;

// The object that a handler destroyed from its own thread: the loop must
// leave without touching it.
thread_local const VornThread* t_destroyedByItsHandler = nullptr;

bool destroyedByItsHandler(const VornThread* thread) { return t_destroyedByItsHandler == thread; }

std::optional<os::Event> makeEvent(os::Event::Reset reset) {
  auto e = os::Event::create(reset, false);
  if (!e) return std::nullopt;
  return std::move(e.value());
}

}  // namespace

VornThread::VornThread(const char* name) : m_name(name ? name : "") {
  m_controlEvent = makeEvent(os::Event::Reset::Auto);
  m_acknowledgeEvent = makeEvent(os::Event::Reset::Auto);
  m_endedEvent = makeEvent(os::Event::Reset::Manual);
  m_waitList.reserve(os::kMaxWaitItems);
  m_extraHandles.reserve(kMaxExtraHandles);
  if (!m_controlEvent || !m_acknowledgeEvent || !m_endedEvent) {
    os::debugOutput("**** VornThread creation failed (1) ****\n");
    // Without its events the thread could neither be controlled nor
    // stopped: it counts as ended, so no call on it can hang.
    m_state = kStateEnded;
    return;
  }
  RebuildWaitList();
}

VornThread::~VornThread() {
  if (IsOwnThread()) {
    VORN_LOG(0, "Thread '%s' destroyed by its own handler; it ends when the handler returns", m_name.c_str());
    t_destroyedByItsHandler = this;
    m_thread.detach();
    return;
  }
  StopAndWait();
}

void VornThread::ThreadStart(VornThread* self) {
  // Start may still be storing the thread object, which a handler that
  // destroys its own thread detaches.
  { std::lock_guard threadLock(self->m_threadLock); }
  self->m_threadId = std::this_thread::get_id();
  if (!self->m_name.empty()) (void)os::setThreadName(self->m_name);
  if (self->m_priority) os::setThreadPriority(*self->m_priority);
  const int exitCode = self->Run();
  if (destroyedByItsHandler(self)) return;
  self->m_exitCode = exitCode;
  self->m_state = kStateEnded;
  self->m_threadId = std::thread::id();
  (void)self->m_endedEvent->set();
}

int VornThread::Run() {
  try {
    for (;;) {
      os::setWaitSpin(m_waitSpinNs.load(std::memory_order_relaxed));
      const os::WaitResult result = os::waitForMultiple(m_waitList, os::kInfinite);
      const std::optional<int> exitCode = HandleWaitResult(result);
      if (destroyedByItsHandler(this)) return 0;
      if (exitCode) return Ended(*exitCode);
    }
  } catch (const VornException& e) {
    if (destroyedByItsHandler(this)) return kExitVornException;
    VORN_LOG(0, "Vorn exception! Thread '%s' terminated.", m_name.c_str());
    VORN_LOG(0, "Reason: %s", e.what());
    return Ended(kExitVornException);
  } catch (const std::exception& e) {
    if (destroyedByItsHandler(this)) return kExitStdException;
    VORN_LOG(0, "std exception! Thread '%s' terminated.", m_name.c_str());
    VORN_LOG(0, "Reason: %s", e.what());
    return Ended(kExitStdException);
  }
}

int VornThread::Ended(int exitCode) {
  m_exitCode = exitCode;  // before the state, so that an ended thread shows its code
  m_state = kStateEnded;
  return exitCode;
}

std::optional<int> VornThread::HandleWaitResult(const os::WaitResult& result) {
  assert((IsOwnThread() || m_state == kStateCreated) && "wait results belong to the thread itself");
  const bool inList = result.index >= 0 && static_cast<std::size_t>(result.index) < m_waitList.size();
  if (result.kind == os::WaitResult::Kind::Signalled && inList) return OnSignalled(result.index);
  if (result.kind == os::WaitResult::Kind::Abandoned && inList) return OnAbandoned(result.index);
  return OnFailedWait();
}

std::optional<int> VornThread::OnSignalled(int position) {
  m_failedWaits = 0;
  if (position == 0) return OnControl();
  const int number = m_wakeHandle ? position : position + 1;
  const bool keepRunning = number == 1 ? OnWake() : OnSignal(number);
  if (!keepRunning) return 0;
  return std::nullopt;
}

std::optional<int> VornThread::OnControl() {
  switch (m_command.load()) {
    case kCommandPause: return StayPaused();
    case kCommandStop: return 0;
    default: return std::nullopt;
  }
}

std::optional<int> VornThread::StayPaused() {
  for (;;) {
    m_state = kStatePaused;
    (void)m_acknowledgeEvent->set();
    for (;;) {
      const os::WaitResult r = os::waitForSingle(*m_controlEvent, os::kInfinite);
      if (r.kind != os::WaitResult::Kind::Signalled) return kExitWaitFailed;
      const int command = m_command.load();
      if (command == kCommandStop) return 0;
      if (command == kCommandRun) {
        m_state = kStateRunning;
        return std::nullopt;
      }
      // A resume and the next pause can reach us as one signal: that pause
      // waits for an acknowledgement of its own.
      break;
    }
  }
}

std::optional<int> VornThread::OnAbandoned(int position) {
  m_failedWaits = 0;
  if (position == 0) return kExitWaitFailed;
  if (m_wakeHandle && position == 1) {
    m_wakeHandle.reset();
  } else {
    const std::size_t extra = static_cast<std::size_t>(position) - (m_wakeHandle ? 2 : 1);
    m_extraHandles.erase(m_extraHandles.begin() + static_cast<std::ptrdiff_t>(extra));
  }
  RebuildWaitList();
  return std::nullopt;
}

std::optional<int> VornThread::OnFailedWait() {
  // Waiting again at once is what the loop does; only a wait that never
  // stops failing ends it, logged, instead of burning a core for good.
  ++m_failedWaits;
  if (m_failedWaits == 1) VORN_LOG(0, "Thread '%s': its wait failed; waiting again", m_name.c_str());
  if (m_failedWaits < kFailedWaitsBeforeEnd) return std::nullopt;
  VORN_LOG(0, "Thread '%s' ended: its wait failed %d times in a row", m_name.c_str(), m_failedWaits);
  return kExitWaitFailed;
}

void VornThread::Start() {
  if (IsOwnThread()) return;  // it runs: a handler is calling
  std::lock_guard lock(m_controlLock);
  StartLocked();
}

void VornThread::StartLocked() {
  const int state = m_state.load();
  if (state == kStateCreated) {
    m_state = kStateRunning;
    try {
      std::lock_guard threadLock(m_threadLock);
      m_thread = std::thread(&VornThread::ThreadStart, this);
    } catch (const std::system_error&) {
      os::debugOutput("**** VornThread creation failed (2) ****\n");
      m_state = kStateEnded;
      (void)m_endedEvent->set();
    }
    return;
  }
  if (state != kStatePaused) return;
  // Set here, not only by the thread once it wakes: a Pause right after this
  // must see a running thread and wait for it.
  m_state = kStateRunning;
  m_command = kCommandRun;
  SignalControl();
}

void VornThread::Pause() {
  if (IsOwnThread()) {
    VORN_LOG(0, "Thread '%s' cannot pause itself from its handler; refused", m_name.c_str());
    return;
  }
  std::lock_guard lock(m_controlLock);
  PauseLocked();
}

void VornThread::PauseLocked() {
  if (m_state.load() != kStateRunning) return;
  m_command = kCommandPause;
  m_acknowledgeEvent->reset();
  SignalControl();
  const os::WaitResult r = os::waitForMultiple({*m_acknowledgeEvent, *m_endedEvent}, os::kInfinite);
  if (r.kind != os::WaitResult::Kind::Signalled)
    VORN_LOG(0, "Thread '%s': waiting for it to pause failed", m_name.c_str());
}

bool VornThread::PauseIfRunning() {
  if (IsOwnThread()) {
    VORN_LOG(0, "Thread '%s' cannot pause itself from its handler; refused", m_name.c_str());
    return false;
  }
  std::lock_guard lock(m_controlLock);
  if (m_state.load() != kStateRunning) return false;
  PauseLocked();
  return true;
}

void VornThread::Resume() {
  if (IsOwnThread()) return;
  std::lock_guard lock(m_controlLock);
  if (m_state.load() == kStatePaused) StartLocked();
}

void VornThread::StopAndWait() {
  if (IsOwnThread()) {
    m_command = kCommandStop;
    SignalControl();
    return;
  }
  std::lock_guard lock(m_controlLock);
  const int state = m_state.load();
  if (state == kStateCreated) {
    // Never started: it ends here, without a thread and without Run.
    m_state = kStateEnded;
    (void)m_endedEvent->set();
  } else if (state == kStateRunning || state == kStatePaused) {
    m_command = kCommandStop;
    SignalControl();
  }
  if (m_thread.joinable()) m_thread.join();
}

void VornThread::SignalControl() {
  // A process-local event has no other holders to lose: it cannot fail.
  (void)m_controlEvent->set();
}

bool VornThread::WaitForEnd(int timeoutMs) {
  if (!m_endedEvent) return true;
  if (IsOwnThread()) return false;
  return os::waitForSingle(*m_endedEvent, timeoutMs).kind == os::WaitResult::Kind::Signalled;
}

bool VornThread::SetPriority(os::ThreadPriority priority) {
  if (IsOwnThread()) return false;
  std::lock_guard lock(m_controlLock);
  if (m_state.load() != kStateCreated) return false;
  m_priority = priority;
  return true;
}

void VornThread::SetWakeHandle(WaitHandlePtr handle) {
  // From a handler the thread is not in its wait: the list may change.
  if (IsOwnThread()) {
    PlaceWakeHandle(std::move(handle));
    return;
  }
  std::lock_guard lock(m_controlLock);
  const bool wasRunning = m_state.load() == kStateRunning;
  if (wasRunning) PauseLocked();
  PlaceWakeHandle(std::move(handle));
  if (wasRunning) StartLocked();
}

bool VornThread::AddExtraHandle(WaitHandlePtr handle) { return AddWaitHandle(handle) >= 0; }

int VornThread::AddWaitHandle(WaitHandlePtr& holder) {
  if (!holder) return -1;
  auto place = [&] {
    if (m_extraHandles.size() >= kMaxExtraHandles) return -1;
    PlaceExtraHandle(std::move(holder));
    return static_cast<int>(m_extraHandles.size()) + 1;
  };
  if (IsOwnThread()) return place();
  std::lock_guard lock(m_controlLock);
  const bool wasRunning = m_state.load() == kStateRunning;
  if (wasRunning) PauseLocked();
  const int number = place();
  if (wasRunning) StartLocked();
  return number;
}

void VornThread::RequestPause() {
  auto request = [this] {
    if (m_state.load() != kStateRunning) return;
    m_command = kCommandPause;
    SignalControl();
  };
  // From its own handler the control lock may be held by a Pause of another
  // thread that waits for this very handler to return.
  if (IsOwnThread()) return request();
  std::lock_guard lock(m_controlLock);
  request();
}

int VornThread::GetExitCode() const {
  if (m_state.load() != kStateEnded) return kExitStillActive;
  return m_exitCode.load();
}

void VornThread::PlaceWakeHandle(WaitHandlePtr handle) {
  m_wakeHandle = std::move(handle);  // closes the one it replaces
  RebuildWaitList();
}

void VornThread::PlaceExtraHandle(WaitHandlePtr handle) {
  m_extraHandles.push_back(std::move(handle));
  RebuildWaitList();
}

void VornThread::RebuildWaitList() {
  m_waitList.clear();
  if (!m_controlEvent) return;
  m_waitList.push_back(*m_controlEvent);
  if (m_wakeHandle) m_waitList.push_back(m_wakeHandle->Item());
  for (const WaitHandlePtr& h : m_extraHandles) m_waitList.push_back(h->Item());
}

bool VornThread::OnWake() { return OnSignal(1); }

bool VornThread::OnSignal(int) { return true; }

WaitHandlePtr CreatePeriodicTimer(std::uint32_t delayMs, std::uint32_t periodMs) {
  auto timer = os::Timer::create();
  if (!timer) return nullptr;
  // A failed start leaves the timer in its result, which closes it.
  auto started = periodMs == 0 ? timer->startOnce(delayMs) : timer->startPeriodicAfter(delayMs, periodMs);
  if (!started) return nullptr;
  return WaitHandle::Of(std::move(timer.value()));
}
