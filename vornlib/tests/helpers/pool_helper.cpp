// Test helper: opens the pool "Main" and stops at one point of its use, says
// "ready" (or as below) and waits there until killed (or until its stdin
// closes).
//   pool_helper hold-read      holds a pin at the pool's first VDP
//   pool_helper hold-write     holds the write lock
//   pool_helper take-all-pins  pins from as many threads as there are pin
//                              slots, so no other reader can get in
//   pool_helper wait-write     waits for the write lock (the test holds it)
//   pool_helper wait-pins SEQ  writes VDP SEQ, which waits for the test's pin
//   pool_helper die-in-write SEQ UNITS
//                              holds the write lock with a VDP reserved and
//                              half copied, the way a writer is caught by a crash
//   pool_helper pin-at SEQ     pins at SEQ and says "pinned F" (F: its first
//                              readable sequence); then answers each stdin line
//                              "check" with "ok N" (N VDPs from F intact, the
//                              pin held) or "bad S", and "release" with
//                              "released" (pin let go)
//   pool_helper stress-read TOTAL SEED
//                              follows the pool to sequence TOTAL with random
//                              pauses, by pinned walks and by ReadVDPs, checking
//                              every VDP; says "done OVERRUNS" or "bad S"

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/os/Clock.h"
#include "vornlib/os/Wait.h"
#include "vornlib/tests/support/HelperLines.h"
#include "vornlib/tests/support/PatternVdp.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using helperlines::readLine;
using helperlines::say;

int ready(const char* what = "ready") {
  std::printf("%s\n", what);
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

int pinAt(DataPool& pool, std::uint64_t seq) {
  auto reader = std::make_unique<DataPoolReader>(pool, seq);
  if (!reader->IsLocked()) return 3;
  const std::uint64_t first = reader->GetFirst();
  say("pinned " + std::to_string(first));
  std::string line;
  while (readLine(line)) {
    if (line == "release") {
      reader.reset();
      say("released");
      continue;
    }
    if (line != "check" || !reader) continue;
    std::uint64_t s = first;
    bool intact = true;
    for (; const VDPHeader* v = reader->GetVDP(s); ++s) {
      if (testsupport::patternSequence(v) != std::int64_t(s)) {
        intact = false;
        break;
      }
    }
    say(intact ? "ok " + std::to_string(s - first) : "bad " + std::to_string(s));
  }
  return 0;
}

void pause(std::mt19937& rng) {
  const std::int64_t until = os::counterNow() + std::uniform_int_distribution<std::int64_t>(0, 40'000)(rng);
  while (os::counterNow() < until) {
  }
}

int stressRead(DataPool& pool, std::uint64_t total, unsigned seed) {
  auto event = pool.CreateReaderEvent();
  if (!event) return 3;
  os::setWaitSpin(20'000);
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> buffer(4096);
  std::uint64_t cursor = 0, overruns = 0;
  say("ready");
  while (cursor < total) {
    if (os::waitForSingle(*event, 100).kind == os::WaitResult::Kind::Failed) return 4;
    if (rng() % 2 == 0) {
      DataPoolReader reader(pool, cursor);
      if (!reader.IsLocked()) return 5;
      if (cursor < reader.GetFirst()) ++overruns, cursor = reader.GetFirst();
      while (const VDPHeader* v = reader.GetVDP(cursor)) {
        if (testsupport::patternSequence(v) != std::int64_t(cursor)) return say("bad " + std::to_string(cursor)), 0;
        ++cursor;
        if (rng() % 16 == 0) pause(rng);
      }
      continue;
    }
    for (;;) {
      const int maxCount = 1 + static_cast<int>(rng() % 40);
      const int n = pool.ReadVDPs(cursor, buffer.data(), maxCount, buffer.size());
      if (n == -1) {
        DataPoolReader now(pool);
        if (now.GetFirst() <= cursor) return say("bad overrun at " + std::to_string(cursor)), 0;
        ++overruns, cursor = now.GetFirst();
        continue;
      }
      if (n <= 0) break;
      const std::uint8_t* p = buffer.data();
      for (int i = 0; i < n; ++i, ++cursor) {
        if (testsupport::patternSequence(p) != std::int64_t(cursor)) return say("bad " + std::to_string(cursor)), 0;
        p += vdp::sizeBytes(p);
      }
      if (rng() % 4 == 0) pause(rng);
    }
  }
  say("done " + std::to_string(overruns));
  return 0;
}

// Readers never wait for writers; a read fails only when every pin slot is
// taken, which is how tests reach the read failure paths.
int takeAllPins(DataPool& pool) {
  std::mutex m;
  std::condition_variable cv;
  int pinned = 0;
  bool release = false;
  std::vector<std::thread> threads;
  for (std::uint32_t i = 0; i < lock_layout::kPinCount; ++i)
    threads.emplace_back([&] {
      DataPoolReader r(pool);
      std::unique_lock<std::mutex> g(m);
      ++pinned;
      cv.notify_all();
      cv.wait(g, [&] { return release; });
    });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return pinned == static_cast<int>(lock_layout::kPinCount); });
  }
  const int rc = ready();
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  return rc;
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
  if (what == "take-all-pins") return takeAllPins(pool);
  if (what == "wait-write") {
    say("waiting");
    return lock.AcquireWrite() ? ready() : 3;
  }
  if (what == "wait-pins" && argc == 3) {
    say("waiting");
    return pool.WriteVDP(testsupport::patternVdp(std::strtoull(argv[2], nullptr, 10), 1).data()) ? ready() : 3;
  }
  if (what == "die-in-write" && argc == 4)
    return dieInWrite(pool, std::strtoull(argv[2], nullptr, 10), static_cast<std::uint32_t>(std::atoi(argv[3])));
  if (what == "pin-at" && argc == 3) return pinAt(pool, std::strtoull(argv[2], nullptr, 10));
  if (what == "stress-read" && argc == 4)
    return stressRead(pool, std::strtoull(argv[2], nullptr, 10), static_cast<unsigned>(std::atoi(argv[3])));
  return 64;
}
