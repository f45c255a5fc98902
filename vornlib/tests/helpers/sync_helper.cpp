// Other-process side of the event and semaphore tests.
//   wait <e|s> <name> <timeoutMs>           waits once
//   set <name>                              sets an event
//   consume <e|s> <name> <quit> <woken>     waits on {name, quit}; on name releases woken
//   hold <name> <ready> <0|1>               opens name, sets ready, then waits on it (1) or elsewhere (0), for ever
//   pingpong <ping> <pong> <rounds>         sets pong, then rounds times: wait ping, set pong
//   bind <name> <ready>                     creates name bound to itself, sets ready, sleeps for ever
//   set-full <name>                         fills its descriptor table, then sets name
//   clean                                   removes the namespace's dead objects in a loop, for ever
// Exit codes: 0 done, 1 time-out, 2 wait failed, 3 cannot open, 4 set failed, 5 quit first.

#include "vornlib/os/Event.h"
#include "vornlib/os/Semaphore.h"
#include "vornlib/os/SharedMemory.h"
#include "vornlib/os/Wait.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr int kTimeout = 1, kWaitFailed = 2, kCannotOpen = 3, kSetFailed = 4, kQuitFirst = 5;

struct Target {
  std::optional<os::Event> event;
  std::optional<os::Semaphore> semaphore;
  os::WaitItem item() { return event ? os::WaitItem(*event) : os::WaitItem(*semaphore); }
};

bool open(Target& t, const std::string& kind, const char* name) {
  if (kind == "s") {
    auto s = os::Semaphore::openNamed(name);
    if (s) t.semaphore.emplace(std::move(s.value()));
    return s.ok();
  }
  auto e = os::Event::openNamed(name);
  if (e) t.event.emplace(std::move(e.value()));
  return e.ok();
}

int exitFor(os::WaitResult r) {
  if (r.kind == os::WaitResult::Kind::Signalled) return 0;
  return r.kind == os::WaitResult::Kind::Timeout ? kTimeout : kWaitFailed;
}

int waitOnce(const std::string& kind, const char* name, int timeoutMs) {
  Target t;
  if (!open(t, kind, name)) return kCannotOpen;
  return exitFor(os::waitForSingle(t.item(), timeoutMs));
}

int setOnce(const char* name) {
  auto e = os::Event::openNamed(name);
  if (!e) return kCannotOpen;
  return e->set() ? 0 : kSetFailed;
}

int consume(const std::string& kind, const char* name, const char* quitName, const char* wokenName) {
  Target t;
  auto quit = os::Event::openNamed(quitName);
  auto woken = os::Semaphore::openNamed(wokenName);
  if (!open(t, kind, name) || !quit || !woken) return kCannotOpen;
  os::WaitResult r = os::waitForMultiple({t.item(), *quit}, 30000);
  if (r == os::WaitResult::signalled(1)) return kQuitFirst;
  if (r != os::WaitResult::signalled(0)) return exitFor(r);
  return woken->release(1) ? 0 : kSetFailed;
}

int hold(const char* name, const char* readyName, bool waitOnIt) {
  auto e = os::Event::openNamed(name);
  auto ready = os::Event::openNamed(readyName);
  auto elsewhere = os::Event::create(os::Event::Reset::Manual, false);
  if (!e || !ready || !elsewhere) return kCannotOpen;
  if (!ready->set()) return kSetFailed;
  os::waitForSingle(waitOnIt ? os::WaitItem(*e) : os::WaitItem(*elsewhere), os::kInfinite);
  return kWaitFailed;  // killed before this
}

int pingPong(const char* pingName, const char* pongName, long rounds) {
  auto ping = os::Event::openNamed(pingName);
  auto pong = os::Event::openNamed(pongName);
  if (!ping || !pong) return kCannotOpen;
  if (!pong->set()) return kSetFailed;
  for (long i = 0; i < rounds; ++i) {
    if (os::waitForSingle(*ping, os::kInfinite) != os::WaitResult::signalled(0)) {
      std::fprintf(stderr, "pingpong: no ping in round %ld\n", i);
      return kTimeout;
    }
    if (!pong->set()) return kSetFailed;
  }
  return 0;
}

int bind(const char* name, const char* readyName) {
  auto e = os::Event::createBound(name, os::Event::Reset::Auto, false);
  auto ready = os::Event::openNamed(readyName);
  if (!e || !ready) return kCannotOpen;
  if (!ready->set()) return kSetFailed;
  for (;;) ::pause();
}

// A setter that cannot open one more descriptor, so it cannot reach the
// waiter's FIFO.
int setWithFullTable(const char* name) {
  auto e = os::Event::openNamed(name);
  if (!e) return kCannotOpen;
  rlimit low{64, 64};
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return kCannotOpen;
  while (::dup(0) >= 0) {
  }
  if (errno != EMFILE) return kCannotOpen;
  return e->set() ? 0 : kSetFailed;
}

int cleanForEver() {
  auto ns = os::Namespace::current();
  if (!ns) return kCannotOpen;
  for (;;) os::removeDeadObjects(ns.value());
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "wait" && argc == 5) return waitOnce(argv[2], argv[3], std::atoi(argv[4]));
  if (cmd == "set" && argc == 3) return setOnce(argv[2]);
  if (cmd == "consume" && argc == 6) return consume(argv[2], argv[3], argv[4], argv[5]);
  if (cmd == "hold" && argc == 5) return hold(argv[2], argv[3], std::string(argv[4]) == "1");
  if (cmd == "pingpong" && argc == 5) return pingPong(argv[2], argv[3], std::atol(argv[4]));
  if (cmd == "bind" && argc == 4) return bind(argv[2], argv[3]);
  if (cmd == "set-full" && argc == 3) return setWithFullTable(argv[2]);
  if (cmd == "clean" && argc == 2) return cleanForEver();
  std::fprintf(stderr, "sync_helper: bad arguments\n");
  return 64;
}
