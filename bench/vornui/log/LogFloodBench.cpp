// Log flood: four threads log at a fixed total rate while a shown message log
// control follows them. Reports the share of a core that the GUI thread uses
// and how long a posted input event waits behind the log's events.

#include "vornui/log/LogMessagesCtl.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Made in main and gone before the exit handlers: a static application
// would outlive what Qt's own globals need to tear it down.
QApplication* g_app = nullptr;
QApplication& app() { return *g_app; }

// CPU time of the calling thread in nanoseconds (first field of schedstat).
double threadCpuNs() {
  std::ifstream in("/proc/thread-self/schedstat");
  double ns = 0;
  in >> ns;
  return ns;
}

const QEvent::Type kProbe = static_cast<QEvent::Type>(QEvent::registerEventType());

struct ProbeEvent : QEvent {
  explicit ProbeEvent(Clock::time_point t) : QEvent(kProbe), sent(t) {}
  Clock::time_point sent;
};

// Stands for user input: an event posted to the GUI thread that must not
// wait long behind the log's own.
class Probe : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kProbe) return QObject::event(e);
    waitsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - static_cast<ProbeEvent*>(e)->sent).count());
    return true;
  }
  std::vector<double> waitsMs;
};

void BM_LogFlood(benchmark::State& state) {
  QApplication& a = app();
  const int perSecond = int(state.range(0));
  constexpr int kThreads = 4;
  constexpr auto kDuration = std::chrono::milliseconds(1500);

  VornLog log;
  QWidget host;
  CLogMessagesCtl ctl(&log);
  ctl.CreateColumns(&host, -1);
  host.resize(800, 400);
  ctl.resize(800, 400);
  host.show();
  Probe probe;

  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
      loggers.emplace_back([&, t] {
        const auto period = std::chrono::nanoseconds(1'000'000'000LL * kThreads / perSecond);
        auto next = Clock::now();
        for (int s = 0; !stop.load(std::memory_order_relaxed); ++s) {
          log.LogAt(__FILE__, __LINE__, 0, "thread %d entry %d: a line of typical length for the log", t, s);
          next += period;
          std::this_thread::sleep_until(next);
        }
      });
    std::thread prober([&] {
      while (!stop.load()) {
        QCoreApplication::postEvent(&probe, new ProbeEvent(Clock::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });

    QEventLoop loop;
    QTimer::singleShot(kDuration, &loop, &QEventLoop::quit);
    double cpu0 = threadCpuNs();
    auto wall0 = Clock::now();
    loop.exec();
    double cpu = threadCpuNs() - cpu0;
    double wall = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall0).count());

    stop = true;
    for (auto& th : loggers) th.join();
    prober.join();
    a.processEvents();

    std::vector<double> waits = probe.waitsMs;
    probe.waitsMs.clear();
    std::sort(waits.begin(), waits.end());
    state.counters["gui_core_pct"] = 100.0 * cpu / wall;
    state.counters["input_wait_max_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["input_wait_p99_ms"] = waits.empty() ? 0 : waits[std::size_t(0.99 * double(waits.size() - 1))];
    state.counters["entries_per_s"] = double(log.newest.load() + 1) * 1e9 / wall;
    state.counters["rows"] = ctl.RowCount();
    log.Clear();
    ctl.Action(CLogMessagesCtl::kErase)->trigger();
  }
}

BENCHMARK(BM_LogFlood)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication a(qtArgc, qtArgv);
  g_app = &a;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
