// One frame of the continuous display on the demo chain's spike band at
// 40 kHz: a 45 ms tick of type-63 blocks in Divaro's sizes (10 ms blocks,
// every channel in each packet, as many samples as fit one) with 10 spikes a second a channel, walked, gathered
// and drawn into a 1600 x 1000 back buffer, one row a channel on the page.
// The batch lies in a plain buffer as the tick's reader holds it; no pool.
// Beside the frame: the walk alone, the gathering alone and a full redraw.
// Allocations are counted by interposing malloc (operator new ends there
// too, and so does Qt's own container memory).

#include "vorncontrol/displays/ContSweepPainter.h"

#include "support/DemoTopology.h"

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>


namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1000;
constexpr int kTopStrip = 18;
constexpr int kLabelStrip = 15;
constexpr double kRate = 40000;     // samples and timestamp ticks a second
constexpr int kTickSamples = 1800;  // 45 ms
constexpr int kBlockSamples = 400;  // 10 ms
constexpr int kChannelsPerVdp = 64;
constexpr int kSpikeInterval = 4000;  // 10 a second

struct AllocationCount {
  AllocationCount() {
    alloc_count::allocations = 0;
    alloc_count::counting = true;
  }
  ~AllocationCount() { alloc_count::counting = false; }
};

// The demo's spike band and sorted sources, the frame's state and the tick's batch.
struct FrameBench {
  FrameBench(int channels, int onPage) : rows(onPage), image(kWidth, kHeight, QImage::Format_RGB32) {
    topology.channels = std::uint16_t(channels);
    topology.sourcesPerStage = enginetest::DemoTopology::SourcesNeeded(topology.channels);
    VDPStateMachine state;
    enginetest::defineDemoTopology(state, topology);
    source = topology.Source(enginetest::DemoTopology::kSpikeBand, 0);
    sorter = topology.Source(enginetest::DemoTopology::kSorted, 0);
    const TopologySource* src = state.GetTopology().FindSource(source);
    this->channels = src ? src->numChannels : channels;

    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    wave.resize(1 << 16);
    for (std::size_t i = 0; i < wave.size(); ++i)
      wave[i] = ((i / 2000) % 2 ? 0.3f : -0.3f) + noise(rng);  // the demo's 10 Hz square wave

    ContSweepColors colors;
    colors.signal = 0x00FF00;
    colors.grid = 0x505050;
    colors.chanGrid = 0x783C3C;
    colors.sel = 0x00FFFF;
    colors.thr = 0x0000FF;
    colors.invalid = 0x808080;
    for (std::size_t u = 0; u < colors.units.size(); ++u) colors.units[u] = std::uint32_t(0x2020C0 + u * 0x050000);
    painter.SetColors(colors);

    const float cellHeight = float(kHeight - kTopStrip) / float(rows);
    view.clientHeight = kHeight;
    view.rows = rows;
    view.cellHeight = cellHeight;
    view.topMargin = kTopStrip;
    view.labelStripWidth = kLabelStrip;
    view.tickHeight = std::max(1, int(cellHeight * 0.1));
    view.ticksPerPixel = 1000;
    view.ticksPerSample = 1;
    view.timestampRate = kRate;
    const int pageRows = rows;
    view.channelRect = [cellHeight, pageRows](int k, GridRect& r) {
      if (k < 1 || k > pageRows) return false;
      r = {0, int((k - 1) * cellHeight) + kTopStrip, kWidth, int(k * cellHeight) + kTopStrip};
      return true;
    };
    view.channelColor = [](int) { return 0x000000u; };
    view.magnification = [](int) { return 1.0; };
    view.threshold = [](int) { return -0.25; };
    view.isCurrentChannel = [](int k) { return k == 1; };

    gather.source = source;
    gather.sorterSource = sorter;
    gather.ticksPerSample = 1;
    gather.enabled = [](int) { return true; };
    gather.onPage = [pageRows](int k) { return k <= pageRows; };

    set.Reset(this->channels);
    image.fill(Qt::black);
  }

  // Tick i's packets into the batch buffer: the blocks that start in its
  // 45 ms, then the spikes of those 45 ms.
  void BuildTick(std::int64_t i) {
    const std::int64_t from = i * kTickSamples, to = from + kTickSamples;
    std::size_t at = 0;
    count = 0;
    auto put = [&](const void* p, std::size_t n) {
      if (batch.size() < at + n) batch.resize(at + n);
      std::memcpy(batch.data() + at, p, n);
      at += n;
    };
    // Every channel in each packet, as many samples as fit (Divaro passes on Emulo's blocks).
    const int fits = int(vdp::kMaxPayloadBytes / (4 * std::size_t(channels)));
    for (std::int64_t b = (from + kBlockSamples - 1) / kBlockSamples * kBlockSamples; b < to; b += kBlockSamples) {
      for (int done = 0; done < kBlockSamples;) {
        const auto n = std::uint16_t(channels);
        const auto m = std::uint16_t(std::min(fits, kBlockSamples - done));
        const auto words = std::uint16_t(n * m * 2);
        std::uint8_t h[16] = {VDPTYPE_ANALOG_DEMUX_CONT, source};
        std::memcpy(h + 2, &words, 2);
        std::memcpy(h + 4, &n, 2);
        std::memcpy(h + 6, &m, 2);
        const auto ts = std::uint64_t(b + done);
        std::memcpy(h + 8, &ts, 8);
        put(h, 16);
        for (int k = 0; k < n; ++k)
          put(wave.data() + (std::size_t(ts) + std::size_t(k) * 37) % (wave.size() - kBlockSamples), m * sizeof(float));
        const std::size_t padding = (16 - (std::size_t(n) * m * 4) % 16) % 16;
        static const std::uint8_t zeros[16] = {};
        put(zeros, padding);
        done += m;
        ++count;
      }
    }
    for (int c = 1; c <= channels; ++c) {
      const std::int64_t phase = (std::int64_t(c) * 397) % kSpikeInterval;
      for (std::int64_t t = from + ((phase - from) % kSpikeInterval + kSpikeInterval) % kSpikeInterval; t < to;
           t += kSpikeInterval) {
        std::uint8_t h[16] = {VDPTYPE_SPIKE, sorter};
        const auto ch = std::uint16_t(c);
        std::memcpy(h + 4, &ch, 2);
        h[6] = std::uint8_t(1 + c % 3);
        h[7] = 1;
        const auto ts = std::uint64_t(t);
        std::memcpy(h + 8, &ts, 8);
        put(h, 16);
        ++count;
      }
    }
    walk.Reset({batch.data(), at}, count);
  }

  // The next tick's batch, built outside the timing.
  void NextTick(benchmark::State& state) {
    state.PauseTiming();
    BuildTick(tick++);
    state.ResumeTiming();
  }

  void Frame() {
    QPainter p(&image);
    set.Gather(walk, gather);
    painter.DrawTouched(p, set, view);
  }

  enginetest::DemoTopology topology;
  std::uint8_t source = 0, sorter = 0;
  int channels = 0;
  int rows = 0;
  std::vector<float> wave;
  std::vector<std::uint8_t> batch;
  std::uint32_t count = 0;
  std::int64_t tick = 0;
  BatchWalk walk;
  QImage image;
  ContSweepPainter painter;
  ContSweepSet set;
  ContSweepView view;
  ContGatherParams gather;
};

void args(benchmark::internal::Benchmark* b) {
  b->Args({32, 32})->Args({128, 128})->Args({512, 512})->Args({512, 32})->Unit(benchmark::kMillisecond);
}

// Gather and draw of the touched channels, tick after tick (the sweeps wrap).
void BM_ContinuousFrame(benchmark::State& state) {
  FrameBench bench(int(state.range(0)), int(state.range(1)));
  for (; bench.tick < 40; ++bench.tick) bench.BuildTick(bench.tick), bench.Frame();
  long dataAllocations = 0, painterAllocations = 0;
  for (auto _ : state) {
    bench.NextTick(state);
    long begin = 0;
    QPainter p;
    {
      AllocationCount count;
      p.begin(&bench.image);
      begin = alloc_count::allocations;
    }
    {
      AllocationCount count;
      bench.set.Gather(bench.walk, bench.gather);
      bench.painter.DrawTouched(p, bench.set, bench.view);
      dataAllocations += alloc_count::allocations;
    }
    AllocationCount count;
    p.end();
    painterAllocations += alloc_count::allocations + begin;
  }
  state.counters["allocs/tick"] = benchmark::Counter(double(dataAllocations) / double(state.iterations()));
  state.counters["painter allocs/tick"] =
      benchmark::Counter(double(painterAllocations) / double(state.iterations()));
  state.counters["touched"] = double(bench.set.Touched().size());
}
BENCHMARK(BM_ContinuousFrame)->Apply(args);

// The walk alone over one tick's packets, reading each block's header.
void BM_ContinuousWalk(benchmark::State& state) {
  FrameBench bench(int(state.range(0)), int(state.range(1)));
  bench.BuildTick(3);
  std::uint64_t samples = 0;
  for (auto _ : state) {
    bench.walk.Rewind();
    while (const std::uint8_t* vdp = bench.walk.Next()) {
      ContBlock block;
      if (ReadContBlock(vdp, block)) samples += block.samplesPerChannel;
    }
    benchmark::DoNotOptimize(samples);
  }
  state.counters["packets"] = double(bench.count);
}
BENCHMARK(BM_ContinuousWalk)->Apply(args)->Unit(benchmark::kMicrosecond);

// The gathering alone: every touched channel's samples copied into its record.
void BM_ContinuousGather(benchmark::State& state) {
  FrameBench bench(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    bench.NextTick(state);
    bench.set.Gather(bench.walk, bench.gather);
    state.PauseTiming();
    for (int k : bench.set.Touched()) bench.set.AfterDraw(k, 1);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ContinuousGather)->Apply(args);

// A full redraw: the back buffer cleared, every sweep restarted, the tick drawn.
void BM_ContinuousFullRedraw(benchmark::State& state) {
  FrameBench bench(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    bench.NextTick(state);
    bench.image.fill(Qt::black);
    bench.set.Reset(bench.channels);
    bench.Frame();
  }
}
BENCHMARK(BM_ContinuousFullRedraw)->Apply(args);

}  // namespace
