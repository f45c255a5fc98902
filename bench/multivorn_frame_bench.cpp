// One frame of the MultiVorn overview: 32 continuous rows of the demo's
// spike band at 40 kHz and 32 spike rows of its sorted source (3 units,
// per-unit scopes with envelopes), fit mode, 1600 x 1000, one 45 ms tick at
// 10 or 100 spikes a second a channel; also with 8 of the continuous rows as
// field-potential spectrogram rows at 1 kHz. Timed: the tick's scan, the
// incremental frame (scan and drawing of the new data) and a full redraw.
// The frames and labels are the window's and not part of these figures.
// Allocations are counted by interposing malloc, as the continuous frame does.

#include "vorncontrol/displays/MultiVornPainter.h"
#include "vorncontrol/displays/MultiVornRows.h"

#include "support/DemoTopology.h"

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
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
constexpr double kTsRate = 40000;  // timestamp ticks a second
constexpr int kTickSamples = 1800; // 45 ms at 40 kHz
constexpr int kBlockSamples = 400; // 10 ms
constexpr int kChannels = 32;
constexpr int kSpectrogramRows = 8;
constexpr int kSlowRate = 1000;

struct Packet {
  std::size_t offset;
  std::uint64_t tsOffset;  // from the tick's start
};

struct MultiVornFrame {
  MultiVornFrame(int spikesPerSecond, bool spectrograms)
      : image(kWidth, kHeight, QImage::Format_RGB32), m_spectrograms(spectrograms) {
    topology.channels = kChannels;
    topology.sourcesPerStage = enginetest::DemoTopology::SourcesNeeded(topology.channels);
    enginetest::defineDemoTopology(state, topology);
    cont = topology.Source(enginetest::DemoTopology::kSpikeBand, 0);
    spk = topology.Source(enginetest::DemoTopology::kSorted, 0);
    fp = topology.Source(enginetest::DemoTopology::kFieldPotential, 0);
    layout.settings.m_bFitChansInWindow = true;
    layout.SetTimestampFrequency(kTsRate);
    for (int c = 1; c <= kChannels; ++c) {
      const bool slow = spectrograms && c <= kSpectrogramRows;
      layout.AddChannel(state, slow ? fp : cont, std::uint16_t(c), nullptr, 0, 1);
    }
    for (int c = 1; c <= kChannels; ++c) layout.AddChannel(state, spk, std::uint16_t(c), nullptr, 0, 1);
    for (const auto& row : layout.Rows()) {
      if (row->IsSpike()) row->unitCount = 3;
      if (row->source == fp) {
        // The demo's field-potential lane runs at the acquisition rate; the overview's
        // spectrograms are for slow channels.
        row->rate = kSlowRate;
        row->spectrogram = true;
      }
    }
    layout.Layout(MultiVornRect{0, 0, kWidth, kHeight}, 0, 0);
    scan.SetSettings({true, true, 50});
    scan.SyncLayout(layout);
    scan.ResetSweep(kTsRate, 1, layout.Traces().Width());

    MultiVornColors colors;
    colors.signal = 0x00FF00;
    colors.sel = 0x00FFFF;
    colors.grid = 0x505050;
    colors.invalid = 0x808080;
    for (std::size_t u = 0; u < colors.units.size(); ++u) colors.units[u] = std::uint32_t(0x2020C0 + u * 0x050000);
    painter.SetColors(colors);
    painter.BuildUnitPens(40);
    settings.overlayBottom = layout.LastRowBottom();
    image.fill(Qt::black);
    BuildTick(spikesPerSecond);
  }

  void Append(const std::vector<std::uint8_t>& vdp, std::uint64_t tsOffset) {
    packets.push_back({batch.size(), tsOffset});
    batch.insert(batch.end(), vdp.begin(), vdp.end());
  }

  void BuildTick(int spikesPerSecond) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    // Continuous blocks: every channel of the source in each 10 ms packet.
    for (int at = 0; at < kTickSamples; at += kBlockSamples) {
      const int m = std::min(kBlockSamples, kTickSamples - at);
      std::vector<std::uint8_t> b(16 + std::size_t(kChannels) * m * 4, 0);
      b[0] = VDPTYPE_ANALOG_DEMUX_CONT;
      b[1] = cont;
      const auto words = std::uint16_t(kChannels * m * 2);
      const auto n = std::uint16_t(kChannels), mm = std::uint16_t(m);
      std::memcpy(&b[2], &words, 2);
      std::memcpy(&b[4], &n, 2);
      std::memcpy(&b[6], &mm, 2);
      for (int k = 0; k < kChannels * m; ++k) {
        const float v = (((at + k % m) / 2000) % 2 ? 0.3f : -0.3f) + noise(rng);
        std::memcpy(&b[16 + std::size_t(k) * 4], &v, 4);
      }
      Append(b, std::uint64_t(at));
    }
    if (m_spectrograms) {
      const int m = kTickSamples * kSlowRate / int(kTsRate);  // 45
      std::vector<std::uint8_t> b(16 + (std::size_t(kChannels) * m * 4 + 15) / 16 * 16, 0);
      b[0] = VDPTYPE_ANALOG_DEMUX_CONT;
      b[1] = fp;
      const auto words = std::uint16_t(kChannels * m * 2);
      const auto n = std::uint16_t(kChannels), mm = std::uint16_t(m);
      std::memcpy(&b[2], &words, 2);
      std::memcpy(&b[4], &n, 2);
      std::memcpy(&b[6], &mm, 2);
      for (int k = 0; k < kChannels * m; ++k) {
        const float v = 0.05f * float(std::sin(k * 0.3)) + noise(rng);
        std::memcpy(&b[16 + std::size_t(k) * 4], &v, 4);
      }
      Append(b, 0);
    }
    // Spikes of 32 samples, units 1 .. 3, spread over the tick.
    const double perTick = spikesPerSecond * 0.045;
    std::uniform_int_distribution<int> unit(1, 3);
    std::uniform_int_distribution<int> when(0, kTickSamples - 1);
    int carry = 0;
    for (int c = 1; c <= kChannels; ++c) {
      const int count = int(perTick) + ((c * 37 + carry++) % 10 < int((perTick - int(perTick)) * 10) ? 1 : 0);
      for (int k = 0; k < count; ++k) {
        std::vector<std::uint8_t> b(16 + 128, 0);
        b[0] = VDPTYPE_SPIKE;
        b[1] = spk;
        const std::uint16_t words = 64, ch = std::uint16_t(c);
        std::memcpy(&b[2], &words, 2);
        std::memcpy(&b[4], &ch, 2);
        b[6] = std::uint8_t(unit(rng));
        b[7] = 1;
        for (int i = 0; i < 32; ++i) {
          const float v = -0.5f * float(std::exp(-(i - 10) * (i - 10) / 8.0)) + noise(rng);
          std::memcpy(&b[16 + std::size_t(i) * 4], &v, 4);
        }
        Append(b, std::uint64_t(when(rng)));
      }
    }
    vdps = std::uint32_t(packets.size());
  }

  // The next tick's timestamps into the same batch.
  void NextTick() {
    for (const Packet& p : packets) {
      const std::uint64_t ts = start + p.tsOffset;
      std::memcpy(&batch[p.offset + 8], &ts, 8);
    }
    start += kTickSamples;
    walk.Reset({batch.data(), batch.size()}, vdps);
  }

  void Frame(QPainter& p) {
    if (scan.Scan(walk))
      painter.DrawRows(p, scan, scan.Order(), settings, double(start) / kTsRate);
    else
      painter.AdvanceWithoutData(p, scan, scan.Order(), start);
    scan.AlignSweepStarts();
  }

  enginetest::DemoTopology topology;
  VDPStateMachine state;
  std::uint8_t cont = 0, spk = 0, fp = 0;
  MultiVornLayout layout;
  MultiVornScan scan;
  MultiVornPainter painter;
  MultiVornDrawSettings settings;
  QImage image;
  std::vector<std::uint8_t> batch;
  std::vector<Packet> packets;
  std::uint32_t vdps = 0;
  std::uint64_t start = 1;
  BatchWalk walk;
  bool m_spectrograms;
};

enum Mode { kScan = 0, kIncremental = 1, kFullRedraw = 2 };

// The spectral graph's label needs fonts.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "multivorn_frame_bench";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
}

void BM_MultiVornFrame(benchmark::State& state) {
  EnsureApplication();
  const int mode = int(state.range(0));
  MultiVornFrame frame(int(state.range(1)), state.range(2) != 0);
  QPainter p(&frame.image);
  // Warm up: two sweeps' worth fills every ring and buffer once.
  for (int i = 0; i < 250; ++i) {
    frame.NextTick();
    frame.Frame(p);
  }
  long ticks = 0;
  alloc_count::allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame.NextTick();
    alloc_count::counting = true;
    state.ResumeTiming();
    if (mode == kScan) {
      frame.scan.Scan(frame.walk);
      frame.scan.ClearUpdated();
    } else {
      if (mode == kFullRedraw) p.fillRect(0, 0, kWidth, kHeight, Qt::black);
      frame.Frame(p);
    }
    state.PauseTiming();
    alloc_count::counting = false;
    ++ticks;
    state.ResumeTiming();
  }
  state.counters["allocs/tick"] = benchmark::Counter(double(alloc_count::allocations) / double(std::max(1L, ticks)));
  state.counters["rows"] = double(frame.layout.RowCount());
}

}  // namespace

BENCHMARK(BM_MultiVornFrame)
    ->ArgNames({"mode", "spikes/s", "spectro"})
    ->ArgsProduct({{kScan, kIncremental, kFullRedraw}, {10, 100}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
