// Test helper: a writer or a reader of the pool "Main" in a process of its own.
//   pool_writer write INTERVAL_US   writes a VDP every INTERVAL_US (spinning in
//                                   between) and says
//                                   "writing"; on the stdin line "stop" stops
//                                   and says "stopped N" (N VDPs written), on
//                                   "one" writes one more and says "wrote"
//   pool_writer reader              takes a reader event, says "ready" and
//                                   waits until killed
// Ends when its stdin closes.

#include "vornlib/pools/DataPool.h"
#include "vornlib/tests/support/HelperLines.h"
#include "vornlib/tests/support/PatternVdp.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using helperlines::readLine;
using helperlines::say;

int write(DataPool& pool, long intervalUs) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> written{0};
  std::thread writer([&] {
    for (std::uint64_t s = 0; !stop.load(); ++s) {
      if (!pool.WriteVDP(testsupport::patternVdp(s, 1).data())) std::_Exit(4);
      written = s + 1;
      const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(intervalUs);
      while (std::chrono::steady_clock::now() < next) {
      }
    }
  });
  say("writing");
  std::string line;
  while (readLine(line)) {
    if (line == "stop" && !stop.exchange(true)) {
      writer.join();
      say("stopped " + std::to_string(written.load()));
    } else if (line == "one" && stop.load()) {
      if (!pool.WriteVDP(testsupport::patternVdp(0, 1).data())) return 4;
      say("wrote");
    }
  }
  if (!stop.exchange(true)) writer.join();
  return 0;
}

int reader(DataPool& pool) {
  auto event = pool.CreateReaderEvent();
  if (!event) return 3;
  say("ready");
  std::string line;
  while (readLine(line)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  DataPool pool;
  if (cmd == "write" && argc == 3) {
    if (!pool.Open("Main", 0, false, true)) return 3;
    return write(pool, std::atol(argv[2]));
  }
  if (cmd == "reader" && argc == 2) {
    if (!pool.Open("Main", 0, false, false)) return 3;
    return reader(pool);
  }
  std::fprintf(stderr, "pool_writer: bad arguments\n");
  return 64;
}
