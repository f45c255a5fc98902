// The frame's hint paths: one data tick's worth of broadcasts to a full
// set of panes, and posts from several threads while the GUI thread works.

#include "vornui/frame/VornMainFrame.h"
#include "vornui/frame/VornPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class CountingPane : public CVornPane {
 public:
  CountingPane() : CVornPane(1) {}
  QString TypeName() const override { return "Bench"; }
  void OnNotify(CVornPane*, int code, std::uintptr_t argument) override {
    m_sum += std::uint64_t(code) + argument;
    ++m_count;
  }
  std::uint64_t m_sum = 0;
  std::uint64_t m_count = 0;
};

// 1024 hints 14 to 30 panes: what a tick with many changed channels sends.
void BM_Broadcast1024HintsTo30Panes(benchmark::State& state) {
  CVornMainFrame frame(128);
  std::vector<CountingPane*> panes;
  for (int i = 0; i < 30; ++i) {
    panes.push_back(new CountingPane);
    frame.AddPane(panes.back(), CVornMainFrame::kLeft);
  }
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) frame.NotifyPanes(14, 1 + (i >> 7), i & 127);
  }
  benchmark::DoNotOptimize(panes.front()->m_sum);
  state.counters["hints/s"] = benchmark::Counter(double(state.iterations()) * 1024, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Broadcast1024HintsTo30Panes)->Unit(benchmark::kMicrosecond);

// 10^5 posts from 4 threads while the GUI thread delivers them to 3 panes:
// the slowest single post (does a poster ever wait on the GUI thread?) and
// the time until the last hint was delivered.
void BM_Post100kFrom4Threads(benchmark::State& state) {
  constexpr int kThreads = 4, kPerThread = 25000;
  CVornMainFrame frame(128);
  std::vector<CountingPane*> panes;
  for (int i = 0; i < 3; ++i) {
    panes.push_back(new CountingPane);
    frame.AddPane(panes.back(), CVornMainFrame::kLeft);
  }
  double worstPostUs = 0, worstDeliveryMs = 0;
  std::vector<long long> allPosts;
  for (auto _ : state) {
    for (CountingPane* p : panes) p->m_count = 0;
    std::atomic<long long> worstNs{0};
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> threads;
    std::vector<std::vector<long long>> posts(kThreads, std::vector<long long>(kPerThread));
    for (int th = 0; th < kThreads; ++th)
      threads.emplace_back([&worstNs, &posts, th] {
        long long worst = 0;
        for (int i = 0; i < kPerThread; ++i) {
          const auto a = std::chrono::steady_clock::now();
          CVornMainFrame::PostNotify(13, th + 1, i);
          posts[th][i] = (std::chrono::steady_clock::now() - a).count();
          worst = std::max<long long>(worst, posts[th][i]);
        }
        long long seen = worstNs.load();
        while (worst > seen && !worstNs.compare_exchange_weak(seen, worst)) {
        }
      });
    while (panes.back()->m_count < std::uint64_t(kThreads * kPerThread))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double deliveredMs = double(t.nsecsElapsed()) / 1e6;
    for (std::thread& th : threads) th.join();
    for (const auto& p : posts) allPosts.insert(allPosts.end(), p.begin(), p.end());
    state.SetIterationTime(deliveredMs / 1e3);
    worstPostUs = std::max(worstPostUs, double(worstNs.load()) / 1e3);
    worstDeliveryMs = std::max(worstDeliveryMs, deliveredMs);
  }
  std::sort(allPosts.begin(), allPosts.end());
  state.counters["p999_post_us"] = double(allPosts[allPosts.size() * 999 / 1000]) / 1e3;
  state.counters["worst_post_us"] = worstPostUs;
  state.counters["all_delivered_ms"] = worstDeliveryMs;
}
BENCHMARK(BM_Post100kFrom4Threads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The frame makes its settings folder; keep it out of the user's.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
