// Test helper: a writer and reader of one pool of its namespace, for tests
// that reach a second server living in another namespace.
//
//   vornnet_probe POOL
//
// Says "ready" once the pool is open. Stdin lines:
//   write SEQ UNITS         writes one pattern VDP; "written" or "failed"
//   burst FIRST N UNITS     writes N pattern VDPs from FIRST on, as fast as
//                           the pool takes them; "written" or "failed"
//   seqs                    "seqs S1 S2 ..." the sequences of the pattern
//                           VDPs the pool holds, in order (-1: damaged)
// Ends when stdin closes.

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/tests/support/PatternVdp.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void say(const std::string& what) {
  std::printf("%s\n", what.c_str());
  std::fflush(stdout);
}

bool burst(DataPool& pool, std::uint64_t first, std::uint64_t count, std::uint32_t units) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto vdp = testsupport::patternVdp(first + i, units);
    if (!pool.WriteVDP(vdp.data())) return false;
  }
  return true;
}

std::string sequences(DataPool& pool) {
  std::string out = "seqs";
  DataPoolReader reader(pool);
  for (std::uint64_t s = reader.GetFirst();; ++s) {
    const VDPHeader* v = reader.GetVDP(s);
    if (!v) break;
    if (v->m_cType == VDPTYPE_DIGITAL) out += " " + std::to_string(testsupport::patternSequence(v));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  DataPool pool;
  if (!pool.Open(argv[1], 0, false, true)) return 2;
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    std::uint64_t first = 0, count = 1;
    std::uint32_t units = 0;
    if (what == "seqs") {
      say(sequences(pool));
      continue;
    }
    if (what == "write") in >> first >> units;
    else if (what == "burst") in >> first >> count >> units;
    else return 3;
    if (!in || units == 0) return 3;
    say(burst(pool, first, count, units) ? "written" : "failed");
  }
  return 0;
}
