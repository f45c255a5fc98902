// Started by the crash-handling and version tests. Installs the crash handlers
// as the programs do, then, by its argument:
//   segv | abort | fpe | overflow   dies of that fault
//   throw                           leaves an exception uncaught
//   new                             asks for an allocation that cannot succeed
//   wait                            prints "ready", waits for a shutdown
//                                   request, prints "shutdown" and exits 0
//   version                         prints its own version text
// Standard error goes to standard output, so that the test reads the message.

#include "vornlib/base/CrashHandler.h"
#include "vornlib/base/VersionInfo.h"
#include "vornlib/os/Wait.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Volatile, so that the compiler can neither see the fault nor drop it.
volatile int g_zero = 0;
volatile int g_never = -1;
volatile std::uintptr_t g_badAddress = 16;
char* volatile g_allocated = nullptr;

// A real SIGFPE in the sanitizer build too, where UBSan would report first.
__attribute__((no_sanitize_undefined)) int divideByZero() { return 10 / g_zero; }

int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = char(depth);
  if (depth == g_never) return 0;
  return recurse(depth + 1) + frame[0];
}

int waitForShutdown() {
  std::printf("ready\n");
  std::fflush(stdout);
  auto r = os::waitForSingle(os::WaitItem::descriptor(ShutdownDescriptor(), os::kReadable), 30000);
  (void)r;
  if (!ShutdownRequested()) return 2;
  std::printf("shutdown\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  ::dup2(1, 2);
  InstallCrashHandlers();
  InstallSignalHandlers();
  std::string mode = argv[1];
  if (mode == "segv") *reinterpret_cast<volatile int*>(g_badAddress) = 1;
  if (mode == "abort") std::abort();
  if (mode == "fpe") return divideByZero();
  if (mode == "overflow") return recurse(0);
  if (mode == "throw") throw std::runtime_error("helper failure");
  if (mode == "new") {
    volatile std::size_t huge = SIZE_MAX / 2;
    // Kept in a volatile, or the compiler may leave out the allocation.
    g_allocated = new char[huge];
    return 3;
  }
  if (mode == "wait") return waitForShutdown();
  if (mode == "version") {
    std::printf("%s\n", FileVersionInfo::FormatVersion().c_str());
    return 0;
  }
  return 100;
}
