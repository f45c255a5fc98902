// Started by the priority tests, so that nice values set here never slow down
// the test process itself:
//   idle      sets the process class to idle; exits 0 when both its threads
//             run at nice 19
//   refused   drops root, lowers itself, then asks twice for a time-critical
//             thread; exits 0 when both are refused, the nice value stays and
//             only one warning was logged, 2 when the raise was allowed

#include "vornlib/os/OsLog.h"
#include "vornlib/os/Priority.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_warnings{0};

void countWarning(const char*, int, const char*) { ++g_warnings; }

int idle() {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
  int otherNice = 0;
  std::thread other([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return set; });
    otherNice = os::niceOfCallingThread();
  });
  auto outcome = os::setProcessPriority(os::PriorityClass::Idle);
  {
    std::lock_guard lock(m);
    set = true;
  }
  cv.notify_one();
  other.join();
  return outcome == os::PriorityOutcome::Applied && os::niceOfCallingThread() == 19 && otherNice == 19 ? 0 : 1;
}

int refused() {
  // Root may raise priorities at will; nobody (65534) may not.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 4;
  if (os::setThreadPriority(os::ThreadPriority::Lowest) != os::PriorityOutcome::Applied) return 5;
  os::setLogSink(countWarning);
  auto first = os::setThreadPriority(os::ThreadPriority::TimeCritical);
  if (first == os::PriorityOutcome::Applied) return 2;
  auto second = os::setThreadPriority(os::ThreadPriority::TimeCritical);
  bool ok = first == os::PriorityOutcome::Refused && second == os::PriorityOutcome::Refused &&
            os::niceOfCallingThread() == os::niceValueOf(os::ThreadPriority::Lowest) && g_warnings == 1;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "idle") return idle();
  if (mode == "refused") return refused();
  return 100;
}
