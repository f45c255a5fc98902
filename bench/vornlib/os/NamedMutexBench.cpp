/*
 * Times a lock and unlock pair on a named mutex that nobody else holds, in a namespace made for
 * this run.
 */
#include "vornlib/os/NamedMutex.h"

#include "BenchNamespace.h"

#include <benchmark/benchmark.h>

static void BM_NamedMutexUncontendedLockUnlock(benchmark::State& state) {
  BenchNamespace ns;
  auto m = os::NamedMutex::open("BenchL");
  if (!m) {
    state.SkipWithError("cannot open the mutex");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(m->lock());
    m->unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexUncontendedLockUnlock);
