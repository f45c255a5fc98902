// Stands in for the server in the launcher tests, under the name
// SynaptraServer. Started with no arguments, as the server is: after a short
// start-up it holds "VornusIsRunning" until killed. With SERVER_STANDIN_SILENT
// set it never does, like a server that fails to come up.

#include "vornlib/os/PresenceLock.h"

#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

int main() {
  // A test that dies must not leave this process behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  os::PresenceLock presence;
  if (!std::getenv("SERVER_STANDIN_SILENT")) {
    // Stands for the server's start-up, so the launcher has to check again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool existed = false;
    auto created = os::PresenceLock::create("VornusIsRunning", existed);
    if (!created) return 1;
    presence = std::move(created.value());
  }
  for (;;) ::pause();
}
