// Test helper: takes hold of one named object, says "ready", then keeps it
// until killed or until its stdin closes.
//   os_holder mutex NAME      lock the named mutex and keep it locked
//   os_holder presence NAME   hold the presence lock
//   os_holder shm NAME TEXT   create/open shared memory and write TEXT into it
//   os_holder probe NAME N    probe the presence N times, then say "done"

#include "vornlib/os/NamedMutex.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/os/SharedMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int holdUntilStdinCloses() {
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string what = argv[1];
  const char* name = argv[2];
  if (what == "mutex") {
    auto m = os::NamedMutex::open(name);
    if (!m || m->lock() == os::LockResult::Failed) return 1;
    return holdUntilStdinCloses();
  }
  if (what == "presence") {
    bool existed = false;
    auto p = os::PresenceLock::create(name, existed);
    if (!p) return 1;
    std::printf("%s\n", existed ? "existed" : "new");
    return holdUntilStdinCloses();
  }
  if (what == "shm" && argc >= 4) {
    auto s = os::SharedMemory::open(name, 4096, os::SharedMemory::Mode::OpenOrCreate);
    if (!s) {
      std::printf("error %s\n", os::toString(s.error()));
      return 1;
    }
    std::strncpy(static_cast<char*>(s->data()), argv[3], 4095);
    return holdUntilStdinCloses();
  }
  if (what == "probe" && argc >= 4) {
    int n = std::atoi(argv[3]);
    std::printf("ready\n");
    std::fflush(stdout);
    int seen = 0;
    for (int i = 0; i < n; ++i) seen += os::PresenceLock::exists(name) ? 1 : 0;
    std::printf("done %d\n", seen);
    return 0;
  }
  return 64;
}
