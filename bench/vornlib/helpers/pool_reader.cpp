// Reader side of the pool benchmarks: waits on its reader event (spinning a
// while first, as a monitor of a busy pool does), pins the pool at its cursor
// and walks every new VDP in place, until the shared word <stop> says so;
// then prints the VDPs walked and the overruns.

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/os/SharedMemory.h"
#include "vornlib/os/Wait.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  DataPool pool;
  if (!pool.Open(argv[1], 0, false, false)) return 2;
  auto stopShm = os::SharedMemory::open(argv[2], 0, os::SharedMemory::Mode::OpenExisting);
  auto event = pool.CreateReaderEvent();
  if (!stopShm || !event) return 3;
  std::atomic_ref<std::uint64_t> stop(*static_cast<std::uint64_t*>(stopShm->data()));
  std::uint64_t cursor = pool.GetVDPsWritten(), walked = 0, overruns = 0, sum = 0;
  os::setWaitSpin(30'000);
  std::printf("ready\n");
  std::fflush(stdout);
  while (!stop.load()) {
    if (os::waitForSingle(*event, 200).kind == os::WaitResult::Kind::Failed) return 4;
    DataPoolReader reader(pool, cursor);
    if (!reader.IsLocked()) continue;
    const std::uint64_t first = reader.GetFirst();
    if (cursor < first) ++overruns, cursor = first;
    while (const VDPHeader* v = reader.GetVDP(cursor)) {
      sum += v->m_ts + v->m_wLength;
      ++cursor;
      ++walked;
    }
  }
  std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(walked), static_cast<unsigned long long>(overruns),
              static_cast<unsigned long long>(sum & 1));
  return 0;
}
