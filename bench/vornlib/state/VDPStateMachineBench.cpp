/*
 * Times single reads and writes on a state machine that already holds a chain of three sources.
 * configure512 builds its packets as byte buffers and feeds them to Write in dependency order:
 * device, sources, connections, then parameter values. Each benchmark fills its own machine before
 * the timed loop and then makes one call per iteration, cycling through the 512 channels, so items
 * per second are calls per second.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "support/StateVdps.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"

using namespace testsupport;

namespace {

constexpr std::uint16_t kChannels = 512;
constexpr std::uint16_t kChannelParams[] = {vdp_param::GAIN, vdp_param::SAMPLING_FREQ, vdp_param::ENABLE,
                                            vdp_param::FILTER, vdp_param::SAMPLES_PER_VDP};

// The payload is the float's own four bytes, copied with memcpy, so the bit pattern arrives
// unchanged and no aliasing rule is broken.
Bytes floatCmd(std::uint8_t source, std::uint16_t channel, std::uint16_t param, float value) {
  std::uint8_t v[4];
  std::memcpy(v, &value, 4);
  return bytesOf(vdp::buildCmd({.sourceId = source, .parameterId = param, .channel = channel}, v));
}

// Wide band (1) -> spike band (2) -> thresholder (3), 512 channels each,
// with per-channel values on every source and the thresholds on the wide
// band only, so a threshold query of the thresholder walks two sources up.
void configure512(VDPStateMachine& m) {
  std::vector<Bytes> vdps{devDef(550, kChannels),
                          srcDef(1, 550, kChannels),
                          srcDef(2, 550, kChannels),
                          srcDef(3, 550, kChannels),
                          srcCxn(1, 2, kChannels, kChannels),
                          srcCxn(2, 3, kChannels, kChannels),
                          cfg(1, vdp_param::SAMPLING_FREQ, 30000)};
  for (std::uint8_t s = 1; s <= 3; ++s) {
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch) {
      // The channel number doubles as the value, so neighbouring channels hold different settings.
      // This makes 3 sources x 512 channels x 5 parameters = 7680 Cmds, before the 512 thresholds.
      for (std::uint16_t p : kChannelParams) vdps.push_back(cmd(s, ch, p, 0, ch));
    }
  }
  for (std::uint16_t ch = 1; ch <= kChannels; ++ch) vdps.push_back(floatCmd(1, ch, vdp_param::THRESHOLD, -0.1f));
  for (const Bytes& v : vdps) m.Write(hdr(v));
}

void BM_ChainedThresholdTwoSourcesUp(benchmark::State& state) {
  VDPStateMachine m;
  configure512(m);
  std::uint16_t ch = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.GetThreshold(3, ch));
    // Channel numbers start at 1, so 512 is followed by 1 and not by 0.
    ch = ch == kChannels ? 1 : ch + 1;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_ChainedThresholdTwoSourcesUp);

void BM_GainAtTheSource(benchmark::State& state) {
  VDPStateMachine m;
  configure512(m);
  std::uint16_t ch = 1;
  for (auto _ : state) {
    // Source 3 was given a GAIN of its own for each channel, unlike the threshold, which was
    // written to source 1 alone.
    benchmark::DoNotOptimize(m.GetGain(3, ch));
    ch = ch == kChannels ? 1 : ch + 1;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_GainAtTheSource);

// Replacing a held Cmd: the steady state of "Config" on the data tick.
void BM_WriteCmd(benchmark::State& state) {
  VDPStateMachine m;
  configure512(m);
  std::vector<Bytes> cmds;
  // Building all 512 packets up front keeps allocation and packing out of the timed loop.
  for (std::uint16_t ch = 1; ch <= kChannels; ++ch) cmds.push_back(floatCmd(3, ch, vdp_param::GAIN, 2.0f));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Write(hdr(cmds[i])));
    i = i + 1 == cmds.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_WriteCmd);

}  // namespace
