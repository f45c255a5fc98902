// Setting events and releasing semaphores that nobody waits on (no system
// call), and the cross-process wake-up latency from set() to the waiter running.

#include "vornlib/os/Event.h"
#include "vornlib/os/Namespace.h"
#include "vornlib/os/Semaphore.h"
#include "vornlib/os/SharedMemory.h"
#include "vornlib/os/Wait.h"

#include "support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Each benchmark gets a namespace and runtime folder of its own, which its
// helper process inherits.
class BenchNamespace {
 public:
  // The random suffix keeps runs that overlap from meeting in one namespace. Construct this before
  // any os object or helper process, since both variables must be set by the time either of them
  // reads the environment.
  BenchNamespace() {
    std::random_device rd;
    m_name = "bench" + std::to_string(rd() % 100000000);
    m_dir = std::filesystem::temp_directory_path() / ("synaptra-" + m_name);
    std::filesystem::create_directories(m_dir);
    // This replaces the permission bits rather than adding to them, so group and others lose
    // access, as a runtime folder requires.
    std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all);
    ::setenv("SYNAPTRA_NAMESPACE", m_name.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
  }
  // Locals declared after the BenchNamespace are destroyed before it, so a benchmark's own events
  // and mappings are gone when this looks for dead objects. Keep it the first local of a
  // benchmark.
  ~BenchNamespace() {
    if (auto ns = os::Namespace::named(m_name)) {
      os::removeDeadObjects(ns.value());
      os::removeNamespaceIfDead(ns.value());
    }
    // With an error_code, a file that cannot be removed is ignored; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

 private:
  std::string m_name;
  std::filesystem::path m_dir;
};

std::uint64_t nowNs() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Takes the sample at rank p * (n - 1), rounded down: with 1000 samples and p = 0.99 that is
// 989.01, so index 989. nth_element reorders the vector, so the samples lose their time order. The
// empty check also keeps size() - 1 from wrapping.
double percentileUs(std::vector<std::uint64_t>& ns, double p) {
  if (ns.empty()) return 0;
  auto k = static_cast<std::size_t>(p * static_cast<double>(ns.size() - 1));
  std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(k), ns.end());
  return static_cast<double>(ns[k]) / 1000.0;
}

void BM_SetEventNobodyWaits(benchmark::State& state) {
  BenchNamespace ns;
  const bool named = state.range(0) != 0;
  auto e = named ? os::Event::createNamed("Reader0", os::Event::Reset::Auto, false)
                 : os::Event::create(os::Event::Reset::Auto, false);
  // For a named event this is a second handle to the same object, held open through the whole
  // loop. In the process-local case it is a separate, unused event.
  auto otherHolder = named ? os::Event::openNamed("Reader0") : os::Event::create(os::Event::Reset::Auto, false);
  if (!e || !otherHolder) return state.SkipWithError("cannot create the event");
  // The reported time covers the reset as well as the set.
  for (auto _ : state) {
    auto r = e->set();
    benchmark::DoNotOptimize(r);
    e->reset();  // so every set is a real change of state
  }
  state.SetLabel(named ? "named" : "process-local");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetEventNobodyWaits)->Arg(0)->Arg(1);

void BM_SetEventAlreadySet(benchmark::State& state) {
  BenchNamespace ns;
  auto e = os::Event::createNamed("Reader0", os::Event::Reset::Auto, true);
  auto otherHolder = os::Event::openNamed("Reader0");
  if (!e || !otherHolder) return state.SkipWithError("cannot create the event");
  // Nothing in the loop waits or resets, so the event stays set from one iteration to the next.
  for (auto _ : state) {
    auto r = e->set();
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetEventAlreadySet);

void BM_ReleaseSemaphoreNobodyWaits(benchmark::State& state) {
  BenchNamespace ns;
  const bool named = state.range(0) != 0;
  // Nothing takes the count down, so it grows with each release; the largest 32-bit maximum leaves
  // room for 4,294,967,295 of them.
  auto s = named ? os::Semaphore::createNamed("Jobs", 0, 0xffffffffu) : os::Semaphore::create(0, 0xffffffffu);
  if (!s) return state.SkipWithError("cannot create the semaphore");
  for (auto _ : state) {
    auto r = s->release(1);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(named ? "named" : "process-local");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReleaseSemaphoreNobodyWaits)->Arg(0)->Arg(1);

// A wait that finds its object signalled needs no system call either.
void BM_SetThenWaitSignalledEvent(benchmark::State& state) {
  BenchNamespace ns;
  auto e = os::Event::create(os::Event::Reset::Auto, false);
  if (!e) return state.SkipWithError("cannot create the event");
  for (auto _ : state) {
    auto r = e->set();
    benchmark::DoNotOptimize(r);
    // The wait consumes the auto-reset signal, so the next set is a real change again. The
    // infinite timeout cannot hang here: this thread has just set the event and nobody else can
    // take it.
    benchmark::DoNotOptimize(os::waitForSingle(*e, os::kInfinite));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetThenWaitSignalledEvent);

// Round trip: set Ping here, the helper wakes, stamps the time and sets Pong,
// this thread wakes. One-way is set() here to the helper running.
void BM_CrossProcessWakeLatency(benchmark::State& state) {
  BenchNamespace ns;
  auto ping = os::Event::createNamed("Ping", os::Event::Reset::Auto, false);
  auto pong = os::Event::createNamed("Pong", os::Event::Reset::Auto, false);
  auto stamps = os::SharedMemory::open("Stamps", 64, os::SharedMemory::Mode::OpenOrCreate);
  if (!ping || !pong || !stamps) return state.SkipWithError("cannot create the objects");
  auto* words = static_cast<std::uint64_t*>(stamps->data());
  // The helper process touches these words too, so they are accessed through atomic_ref, not as
  // plain memory.
  std::atomic_ref<std::uint64_t> wokeAt(words[0]);
  std::atomic_ref<std::uint64_t> stop(words[1]);
  auto helper = testsupport::ChildProcess::start(std::string(SYNAPTRA_BENCH_HELPER_DIR) + "/event_echo",
                                                 {"Ping", "Pong", "Stamps"});
  // The first Pong means the helper is ready; waiting for it keeps process start-up out of the
  // samples.
  if (!helper.started() || os::waitForSingle(*pong, 10000) != os::WaitResult::signalled(0))
    return state.SkipWithError("helper did not start");
  std::vector<std::uint64_t> oneWay, roundTrip;
  // Room for 1,048,576 samples, so push_back does not reallocate inside the timed loop before
  // that.
  oneWay.reserve(1 << 20);
  roundTrip.reserve(1 << 20);
  for (auto _ : state) {
    std::uint64_t t0 = nowNs();
    if (!ping->set()) return state.SkipWithError("helper gone");
    if (os::waitForSingle(*pong, 10000) != os::WaitResult::signalled(0)) return state.SkipWithError("lost wake-up");
    std::uint64_t t2 = nowNs();
    // Valid only if the helper stamps with the same clock and tick as nowNs. With t0 = 1000, a
    // stamp of 6000 and t2 = 11000, one-way is 5000 ns and the round trip 10000 ns. The stamp is
    // read after Pong, so it belongs to this iteration.
    oneWay.push_back(wokeAt.load() - t0);
    roundTrip.push_back(t2 - t0);
  }
  // Store the flag before the last Ping, so that it is already there when the helper wakes.
  stop.store(1);
  (void)ping->set();
  helper.waitExit(10000);
  state.counters["oneway_p50_us"] = percentileUs(oneWay, 0.50);
  state.counters["oneway_p99_us"] = percentileUs(oneWay, 0.99);
  state.counters["rtt_p50_us"] = percentileUs(roundTrip, 0.50);
  state.counters["rtt_p99_us"] = percentileUs(roundTrip, 0.99);
  state.SetItemsProcessed(state.iterations());
}
// This thread mostly sleeps in the wait, which CPU time would not count.
BENCHMARK(BM_CrossProcessWakeLatency)->UseRealTime();

}  // namespace
