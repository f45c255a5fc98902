// Test helper: opens the pool "Main" and stops at one point of its use, says
// "ready" and waits there until killed (or until its stdin closes).
//   pool_helper hold-read      holds the read lock
//   pool_helper hold-write     holds the write lock
//   pool_helper wait-read      waits for the read lock (the test holds it)
//   pool_helper wait-write     waits for the write lock
//   pool_helper die-in-write SEQ UNITS
//                              holds the write lock with a VDP reserved and
//                              half copied, the way a writer is caught by a crash

#include "vornlib/DataPool.h"
#include "vornlib/tests/support/PatternVdp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int ready() {
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

int dieInWrite(DataPool& pool, std::uint64_t seq, std::uint32_t units) {
  DataPoolLock& lock = *pool.GetLock();
  if (!lock.AcquireWrite()) return 3;
  auto v = testsupport::patternVdp(seq, units);
  lock.BeginWrite(units);
  std::byte* p = pool.Reserve(1, units);
  if (!p) return 4;
  std::memcpy(p, v.data(), v.size() / 2);
  return ready();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string what = argv[1];
  DataPool pool;
  if (!pool.Open("Main", 0, false, true)) return 2;
  DataPoolLock& lock = *pool.GetLock();
  if (what == "hold-read") return lock.AcquireRead() ? ready() : 3;
  if (what == "hold-write") return lock.AcquireWrite() ? ready() : 3;
  if (what == "wait-read" || what == "wait-write") {
    std::printf("waiting\n");
    std::fflush(stdout);
    const bool ok = what == "wait-read" ? lock.AcquireRead() : lock.AcquireWrite();
    return ok ? ready() : 3;
  }
  if (what == "die-in-write" && argc == 4)
    return dieInWrite(pool, std::strtoull(argv[2], nullptr, 10), static_cast<std::uint32_t>(std::atoi(argv[3])));
  return 64;
}
