// Test helper: a process that holds a pool and waits to be killed there.
//
//   pool_holder POOL pin     a reader pinned at the newest VDP: writers may
//                            not drop anything from there on while it lives
//   pool_holder POOL write   a requester inside its request: the write lock
//                            taken and a server-state request written, the
//                            readers not yet woken
//
// Prints "holding" once it holds the pool; exit code 2 when it cannot.

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/packets/VdpParams.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

[[noreturn]] void holdForever() {
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "pin") != 0 && std::strcmp(argv[2], "write") != 0)) {
    std::fprintf(stderr, "usage: pool_holder POOL pin|write\n");
    return 2;
  }
  const bool write = std::strcmp(argv[2], "write") == 0;
  DataPool pool;
  if (!pool.Open(argv[1], 0, false, write)) {
    std::fprintf(stderr, "pool_holder: cannot open %s\n", argv[1]);
    return 2;
  }
  if (write) {
    DataPoolWriter writer(pool);
    const VdpBuffer request = vdp::buildServerStateRequest();
    if (!writer.IsLocked() || !writer.Write(reinterpret_cast<const VDPHeader*>(request.data()))) return 2;
    holdForever();
  }
  DataPoolReader reader(pool, pool.GetVDPsWritten());
  if (!reader.IsLocked()) return 2;
  holdForever();
}
