/*
 * Maps priority classes onto nice values and applies them with setpriority(), one thread id at a
 * time. setProcessPriority() walks the thread list in /proc/self/task, while setThreadPriority()
 * sets the calling thread alone. Both pass the result through report(), which sorts it into
 * applied, refused or failed and writes the warnings. They share g_refusalLogged, so a refusal
 * logged by one also silences the other.
 */
#include "vornlib/os/Priority.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace os {

const char* toString(PriorityOutcome o) {
  switch (o) {
    case PriorityOutcome::Applied: return "applied";
    case PriorityOutcome::Refused: return "refused";
    case PriorityOutcome::Failed: return "failed";
  }
  return "unknown priority outcome";
}

// A lower nice value means a larger share of the processor, so AboveNormal is -5. A value outside
// the enum falls through to 0, the normal priority.
int niceValueOf(PriorityClass c) {
  switch (c) {
    case PriorityClass::Idle: return 19;
    case PriorityClass::Normal: return 0;
    case PriorityClass::AboveNormal: return -5;
    case PriorityClass::High: return -10;
  }
  return 0;
}

int niceValueOf(ThreadPriority p) {
  switch (p) {
    case ThreadPriority::Idle: return 19;
    case ThreadPriority::Lowest: return 10;
    case ThreadPriority::BelowNormal: return 5;
    case ThreadPriority::Normal: return 0;
    case ThreadPriority::AboveNormal: return -5;
    case ThreadPriority::Highest: return -10;
    case ThreadPriority::TimeCritical: return -15;
  }
  return 0;
}

namespace {

std::atomic<bool> g_refusalLogged{false};

bool isRefusal(int err) { return err == EACCES || err == EPERM; }

// Linux keeps the nice value per thread: PRIO_PROCESS with a thread id sets
// that thread alone.
SysResult setNice(pid_t tid, int nice) {
  return sysCall("setpriority", [&] { return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice); });
}

PriorityOutcome report(const SysResult& r, const char* what, int nice) {
  if (!r.failed()) return PriorityOutcome::Applied;
  if (isRefusal(r.err)) {
    // exchange() sets the flag and returns its old value in one step, so of several threads
    // refused at once just one logs.
    if (!g_refusalLogged.exchange(true))
      OS_WARN("Priority of the %s not raised to nice %d (%s); running at the priority it has", what, nice,
              errnoText(r.err).c_str());
    return PriorityOutcome::Refused;
  }
  OS_WARN("Cannot set the priority of the %s to nice %d: %s", what, nice, errnoText(r.err).c_str());
  return PriorityOutcome::Failed;
}

}  // namespace

PriorityOutcome setProcessPriority(PriorityClass c) {
  const int nice = niceValueOf(c);
  DIR* dir = ::opendir("/proc/self/task");
  // setpriority() takes id 0 as the calling thread, so without the listing the value reaches that
  // thread alone.
  if (!dir) return report(setNice(0, nice), "process", nice);
  // Keeps the first failure while the loop goes on, so one refused thread does not stop the others
  // from getting the value.
  SysResult worst{};
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    SysResult r = setNice(static_cast<pid_t>(std::atoi(e->d_name)), nice);
    // A thread that ended since the listing is no failure.
    if (r.failed() && r.err != ESRCH && !worst.failed()) worst = r;
  }
  ::closedir(dir);
  return report(worst, "process", nice);
}

PriorityOutcome setThreadPriority(ThreadPriority p) {
  const int nice = niceValueOf(p);
  return report(setNice(::gettid(), nice), "thread", nice);
}

int niceOfCallingThread() {
  errno = 0;
  // -1 is a valid nice value, so errno tells failure apart; it cannot fail for
  // the calling thread.
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

}  // namespace os
