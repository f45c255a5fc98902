// Other side of the wake-up latency benchmark: waits on <ping>, stores the
// time it woke in the shared object <stamps> and sets <pong>, until <stamps>
// says stop.

#include "vornlib/os/Event.h"
#include "vornlib/os/SharedMemory.h"
#include "vornlib/os/Wait.h"

#include <atomic>
#include <chrono>
#include <cstdint>

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  auto ping = os::Event::openNamed(argv[1]);
  auto pong = os::Event::openNamed(argv[2]);
  auto stamps = os::SharedMemory::open(argv[3], 0, os::SharedMemory::Mode::OpenExisting);
  if (!ping || !pong || !stamps) return 3;
  auto* words = static_cast<std::uint64_t*>(stamps->data());
  std::atomic_ref<std::uint64_t> wokeAt(words[0]);
  std::atomic_ref<std::uint64_t> stop(words[1]);
  if (!pong->set()) return 4;
  for (;;) {
    if (os::waitForSingle(*ping, os::kInfinite) != os::WaitResult::signalled(0)) return 2;
    if (stop.load()) return 0;
    wokeAt.store(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    if (!pong->set()) return 4;
  }
}
