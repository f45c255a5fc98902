/*
 * Measures a StateCollector filled with the configuration of a 512-channel source: replacing held
 * packets, refusing a spike, looking up one command and writing out the whole state.
 * configuration512 builds the packets and holding feeds them to a collector, both before the timed
 * loop starts.
 */
#include "vornlib/state/StateCollector.h"

#include "support/StateVdps.h"
#include "vornlib/packets/VDPParameterIds.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace testsupport;

namespace {

constexpr std::uint16_t kChannels = 512;
// Per-channel parameters a 512-channel recording holds: gain, threshold,
// filter, sampling, enable, and a unit definition for two units.
constexpr std::uint16_t kChannelParams[] = {vdp_param::GAIN, 200, 191, 150, 170};

// One source of 512 channels with its definitions, Cfg values and Cmd values.
std::vector<Bytes> configuration512() {
  std::vector<Bytes> vdps{devDef(550, kChannels), srcDef(1, 550, kChannels), poolDef(1), poolCxn(1, 1),
                          cfg(1, 150, 30000), cfg(0, vdp_param::TIMESTAMP_FREQ, 1000000)};
  // Adds 5 parameters and 2 unit definitions per channel, so with the 6 packets above the list has
  // 6 + 512 * 7 = 3590 entries.
  for (std::uint16_t ch = 1; ch <= kChannels; ++ch) {
    for (std::uint16_t p : kChannelParams) vdps.push_back(cmd(1, ch, p, 0, ch));
    for (std::uint8_t unit = 1; unit <= 2; ++unit) vdps.push_back(cmd(1, ch, vdp_param::UNIT_BOXES, unit, ch));
  }
  return vdps;
}

StateCollector holding(const std::vector<Bytes>& vdps) {
  StateCollector c;
  for (const Bytes& v : vdps) c.Write(hdr(v));
  return c;
}

// Replacing values that are already held: the steady state of "Config".
void BM_WriteReplacingHeldCmd(benchmark::State& state) {
  const auto config = configuration512();
  StateCollector c = holding(config);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Write(hdr(config[i])));
    // Wraps with a compare, because the packet count is not a power of two and a division would
    // add to the timed work.
    i = i + 1 == config.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_WriteReplacingHeldCmd);

// Data packets are counted and refused.
void BM_WriteIgnoredSpike(benchmark::State& state) {
  StateCollector c = holding(configuration512());
  Bytes spike(16 + 128, 0);
  spike[0] = VDPTYPE_SPIKE;
  // Low byte of the length: 64 words of 16 bits are the 128 bytes after the header. The high byte
  // stays 0.
  spike[2] = 64;
  for (auto _ : state) benchmark::DoNotOptimize(c.Write(hdr(spike)));
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_WriteIgnoredSpike);

void BM_GetCmd(benchmark::State& state) {
  StateCollector c = holding(configuration512());
  std::mt19937 rng(42);
  // The channels are drawn beforehand so that the generator is not timed. The size must stay a
  // power of two, since the mask 4095 takes index 4095 back to 0.
  std::vector<std::uint16_t> channels(4096);
  for (auto& ch : channels) ch = std::uint16_t(rng() % kChannels + 1);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.GetCmd(1, channels[i], vdp_param::GAIN, 0));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_GetCmd);

// Accepts and discards each packet, so the time measured is the collector's and not that of a real
// destination.
class NullWriter : public DataWriter {
 public:
  bool Write(const VDPHeader* vdp) override {
    benchmark::DoNotOptimize(vdp);
    return true;
  }
};

void BM_WriteState512Channels(benchmark::State& state) {
  StateCollector c = holding(configuration512());
  NullWriter w;
  std::uint64_t bytes = 0;
  for (auto _ : state) bytes += c.WriteState(w, 31, true, VDPSUBTYPE_ACK);
  // One item is one held entry, so the rate is entries written per second, not whole states.
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(c.Size()));
  state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(BM_WriteState512Channels);

}  // namespace
