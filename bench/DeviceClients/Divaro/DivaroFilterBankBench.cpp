// Throughput of the filter bank's chains per core, in channel-samples per
// second, beside a plain scalar biquad cascade run one channel at a time.
// Blocks of 10 ms at 40 kHz, as the worker gets them.

#include "DeviceClients/Divaro/filters/DivaroFilterBank.h"
#include "vornlib/dsp/Biquad.h"
#include "vornlib/dsp/TileKernels.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using divaro::DivaroFilterBank;

constexpr int kBlock = 400;

std::vector<float> Noise(int channels) {
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<float> x(std::size_t(channels) * kBlock);
  for (float& v : x) v = g(rng);
  return x;
}

// The announced defaults: spike highpass Bessel 4 poles 300 Hz, no lowpass;
// FP lowpass Bessel 4 poles 200 Hz and 60 Hz removal with its first
// harmonic; `full` adds 5 harmonics and a 2-pole 10 Hz highpass.
void Configure(DivaroFilterBank& bank, int kind, int channels, bool full) {
  if (kind == DivaroFilterBank::kSpike) {
    bank.Configure(kind, channels, 40000, 40000);
    bank.SetChannelFilter(kind, 0, full, 2, 2, 6000.0, true, 2, 4, 300.0, false, 60, 1, false);
    return;
  }
  bank.Configure(kind, channels, 40000, 1000);
  bank.SetChannelFilter(kind, 0, true, 2, 4, 200.0, full, 1, 2, 10.0, true, 60, full ? 5 : 1, false);
}

void RunBank(benchmark::State& state, int kind, bool full, bool byChannel) {
  const int channels = int(state.range(0));
  DivaroFilterBank bank;
  Configure(bank, kind, channels, full);
  const std::vector<float> in = Noise(channels);
  std::vector<float> out(in.size());
  for (auto _ : state) {
    if (byChannel) {
      std::size_t offset = 0;
      for (int c = 0; c < channels; ++c) {
        int n = 0;
        bank.Process(kind, c, in.data() + std::size_t(c) * kBlock, kBlock, out.data() + offset, &n);
        offset += std::size_t(n);
      }
    } else {
      bank.ProcessBlock(kind, channels, in.data(), kBlock, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * channels * kBlock);
}

// Channels that fall silent after a burst: their delay lines decay through
// the subnormal range.
void RunSilent(benchmark::State& state, int kind) {
  const int channels = int(state.range(0));
  DivaroFilterBank bank;
  Configure(bank, kind, channels, false);
  const std::vector<float> burst = Noise(channels);
  const std::vector<float> silence(burst.size(), 0.0f);
  std::vector<float> out(burst.size());
  bank.ProcessBlock(kind, channels, burst.data(), kBlock, out.data());
  for (auto _ : state) {
    bank.ProcessBlock(kind, channels, silence.data(), kBlock, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * channels * kBlock);
}

void BM_SpikeChainSilent(benchmark::State& s) { RunSilent(s, DivaroFilterBank::kSpike); }
void BM_FieldPotentialChainSilent(benchmark::State& s) { RunSilent(s, DivaroFilterBank::kFieldPotential); }

void BM_SpikeChain(benchmark::State& s) { RunBank(s, DivaroFilterBank::kSpike, false, false); }
void BM_SpikeChainWithLowpass(benchmark::State& s) { RunBank(s, DivaroFilterBank::kSpike, true, false); }
void BM_SpikeChainByChannel(benchmark::State& s) { RunBank(s, DivaroFilterBank::kSpike, false, true); }
void BM_FieldPotentialChain(benchmark::State& s) { RunBank(s, DivaroFilterBank::kFieldPotential, false, false); }
void BM_FieldPotentialChainFull(benchmark::State& s) {
  RunBank(s, DivaroFilterBank::kFieldPotential, true, false);
}
void BM_FieldPotentialChainByChannel(benchmark::State& s) {
  RunBank(s, DivaroFilterBank::kFieldPotential, false, true);
}

// The baseline: each channel's block through the spike highpass's two float
// sections, one channel after the other, in place on a copy.
void BM_ScalarBiquadCascade(benchmark::State& state) {
  const int channels = int(state.range(0));
  const dsp::BiquadTaps<float> taps[2] = {
      dsp::MakeBiquadTaps<float>(0.96, 1.0, -2.0, 1.0, -1.93, 0.93),
      dsp::MakeBiquadTaps<float>(0.97, 1.0, -2.0, 1.0, -1.95, 0.95)};
  std::vector<float> delay(std::size_t(channels) * 4, 0.0f);
  const std::vector<float> in = Noise(channels);
  std::vector<float> out(in.size());
  for (auto _ : state) {
    out = in;
    for (int c = 0; c < channels; ++c)
      dsp::FilterBiquadCascade(out.data() + std::size_t(c) * kBlock, kBlock, taps, delay.data() + 4 * c, 2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * channels * kBlock);
}

// The tile kernel alone (no transposes) on the spike highpass's two
// sections, in the x86-64 baseline build and in the AVX2 build.
void RunTileKernel(benchmark::State& state, bool avx2) {
  const int channels = int(state.range(0));
  if (avx2 && !dsp::CpuHasAvx2()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  using V = dsp::LaneFloats;
  const float taps[2][5] = {{0.96f, -1.92f, 0.96f, -1.93f, 0.93f}, {0.97f, -1.94f, 0.97f, -1.95f, 0.95f}};
  dsp::AlignedBuffer<float> tapLanes(2 * 5 * dsp::kLanes), delay(std::size_t(dsp::TileCount(channels)) * 4 * dsp::kLanes);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 5; ++i)
      for (int l = 0; l < dsp::kLanes; ++l) tapLanes[dsp::TileIndex(5 * k + i, l)] = taps[k][i];
  const std::vector<float> noise = Noise(channels);
  dsp::AlignedBuffer<float> x(noise.size());
  for (auto _ : state) {
    std::copy(noise.begin(), noise.end(), x.data());
    for (int tile = 0; tile < dsp::TileCount(channels); ++tile) {
      V* block = reinterpret_cast<V*>(x.data() + std::size_t(tile) * kBlock * dsp::kLanes);
      V* st = reinterpret_cast<V*>(delay.data() + std::size_t(tile) * 4 * dsp::kLanes);
      const V* t = reinterpret_cast<const V*>(tapLanes.data());
      if (avx2)
        dsp::avx2::RunTileSections(block, kBlock, t, st, 2);
      else
        dsp::baseline::RunTileSections(block, kBlock, t, st, 2);
    }
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * channels * kBlock);
}

void BM_TileKernelBaseline(benchmark::State& s) { RunTileKernel(s, false); }
void BM_TileKernelAvx2(benchmark::State& s) { RunTileKernel(s, true); }

#define CHANNELS ->Arg(128)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ScalarBiquadCascade) CHANNELS;
BENCHMARK(BM_SpikeChain) CHANNELS;
BENCHMARK(BM_SpikeChainWithLowpass) CHANNELS;
BENCHMARK(BM_SpikeChainByChannel) CHANNELS;
BENCHMARK(BM_FieldPotentialChain) CHANNELS;
BENCHMARK(BM_FieldPotentialChainFull) CHANNELS;
BENCHMARK(BM_FieldPotentialChainByChannel) CHANNELS;
BENCHMARK(BM_SpikeChainSilent) CHANNELS;
BENCHMARK(BM_FieldPotentialChainSilent) CHANNELS;
BENCHMARK(BM_TileKernelBaseline) CHANNELS;
BENCHMARK(BM_TileKernelAvx2) CHANNELS;

}  // namespace
