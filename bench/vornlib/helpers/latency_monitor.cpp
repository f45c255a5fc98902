// Reader side of the write-to-OnVDP latency benchmark: a DataPoolMonitor on
// <pool> whose OnVDP stores, in the shared object <stamps>, how long after the
// send time carried in the VDP's timestamp it was handed the VDP (word 1) and
// then the count handed on (word 0). Runs until its stdin closes.

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/os/Clock.h"
#include "vornlib/os/SharedMemory.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

class Stamper : public DataPoolMonitor {
 public:
  Stamper(DataPool& pool, std::uint64_t* words)
      : DataPoolMonitor(&pool, "latency", true), m_count(words[0]), m_latency(words[1]) {}
  ~Stamper() override { StopAndWait(); }
  void OnVDP(const VDPHeader* vdp, DataReader&) override {
    const auto now = static_cast<std::uint64_t>(os::counterNow());
    m_latency.store(now - vdp->m_ts, std::memory_order_relaxed);
    m_count.fetch_add(1, std::memory_order_release);
  }

 private:
  std::atomic_ref<std::uint64_t> m_count;
  std::atomic_ref<std::uint64_t> m_latency;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  DataPool pool;
  if (!pool.Open(argv[1], 0, false, false)) return 2;
  auto stamps = os::SharedMemory::open(argv[2], 0, os::SharedMemory::Mode::OpenExisting);
  if (!stamps) return 3;
  Stamper monitor(pool, static_cast<std::uint64_t*>(stamps->data()));
  monitor.Start();
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
