// Test helper: a writer of a known load into the pool "Main" of its
// namespace, the way a device client in another process writes data.
//
//   stats_load_writer
//
// Says "ready" once the pool is open; each stdin line "write N UNITS" writes
// N VDPs of UNITS units (16 bytes each) and says "written", or "failed" when
// the pool refused one. Ends when stdin closes.

#include "vornlib/pools/DataPool.h"
#include "vornlib/tests/support/PatternVdp.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void say(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

bool writeLoad(DataPool& pool, std::uint64_t count, std::uint32_t units) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto vdp = testsupport::patternVdp(i, units);
    if (!pool.WriteVDP(vdp.data())) return false;
  }
  return true;
}

}  // namespace

int main() {
  DataPool pool;
  if (!pool.Open("Main", 0, false, true)) return 2;
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what;
    std::uint64_t count = 0;
    std::uint32_t units = 0;
    if (!(in >> what >> count >> units) || what != "write" || units == 0) return 3;
    say(writeLoad(pool, count, units) ? "written" : "failed");
  }
  return 0;
}
