#include "vornlib/base/VornLog.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

// Counts, as a messages pane that posts (slot, newest) to its window would.
class CountingSubscriber : public VornLogSubscriber {
 public:
  void OnMessage(int, const char*, int, const os::LocalTime*, const char*, int slot,
                 int newest) override {
    m_last.store(slot + newest, std::memory_order_relaxed);
  }

 private:
  std::atomic<int> m_last{0};
};

VornLog& sharedLog() {
  static VornLog log;
  return log;
}

void logMessages(benchmark::State& state, VornLog& log) {
  int i = 0;
  for (auto _ : state) {
    log.SetLocation(__FILE__, __LINE__, 0);
    log.Log("pool %s: %d blocks written, %d readers", "Main", ++i, 3);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_VornLogAppendNoSubscribers(benchmark::State& state) {
  VornLog log;
  logMessages(state, log);
}
BENCHMARK(BM_VornLogAppendNoSubscribers);

void BM_VornLogAppendTwoSubscribers(benchmark::State& state) {
  VornLog log;
  CountingSubscriber a, b;
  log.AddSubscriber(&a);
  log.AddSubscriber(&b);
  logMessages(state, log);
  log.RemoveSubscriber(&a);
  log.RemoveSubscriber(&b);
}
BENCHMARK(BM_VornLogAppendTwoSubscribers);

// Several threads logging into one log with two subscribers: the ring lock and
// the subscriber list are shared.
void BM_VornLogAppendTwoSubscribersThreaded(benchmark::State& state) {
  static CountingSubscriber a, b;
  VornLog& log = sharedLog();
  if (state.thread_index() == 0) {
    log.AddSubscriber(&a);
    log.AddSubscriber(&b);
  }
  logMessages(state, log);
  if (state.thread_index() == 0) {
    log.RemoveSubscriber(&a);
    log.RemoveSubscriber(&b);
  }
}
BENCHMARK(BM_VornLogAppendTwoSubscribersThreaded)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
