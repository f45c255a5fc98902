// The on-line client feed's conversion of "Main" VDPs into ring records, as
// its subscriber thread does it for every VDP: a continuous block of 16 or
// 256 channels x 32 samples (1 kHz) and a spike of 32 samples.

#include "../../vornlib/BenchNamespace.h"
#include "BenchEngineFolder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"
#include "vornus/engine/CTalvinenServerMgr.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/HeadlessHost.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <memory>

namespace {

namespace p = vdp_param;

// Sets up the feed without opening a document: the topology goes straight into the application's
// own state machine, and the manager is then created on that machine. A benchmark must check ok
// before it converts anything.
struct Feed {
  explicit Feed(std::uint16_t channels) {
    host = std::make_unique<HeadlessHost>();
    app = std::make_unique<CVornusApp>(*host, folder.PluginFolder());
    VDPStateMachine& m = *app->GetStateMachine();
    enginetest::define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 256, .name = "Main"}).value());
    enginetest::defineDevice(m, 500, 1, VDPTYPE_ANALOG_DEMUX_CONT, channels, "Emulo");
    enginetest::defineDevice(m, 600, 2, VDPTYPE_SPIKE, channels, "Thresholder");
    // Source 0 gets the 40 kHz timestamp clock and source 1 a 1 kHz sampling rate, so one
    // continuous sample lasts 40 ticks. The continuous benchmark relies on this ratio for its
    // timestamps.
    for (auto [source, parameter, value] : {std::tuple{0, p::TIMESTAMP_FREQ, 40000.0}, {1, p::SAMPLING_FREQ, 1000.0}}) {
      const VdpBuffer cfg = vdp::buildCfg(
          {.sourceId = std::uint8_t(source), .parameterId = parameter, .value = vdp::cfgDouble(value)});
      m.Write(reinterpret_cast<const VDPHeader*>(cfg.data()));
    }
    mgr = std::make_unique<CTalvinenServerMgr>(*app);
    ok = mgr->Create(&m, nullptr, 64, 1000, false, 12) == 0;
  }
  ~Feed() {
    // Taken down in reverse order of creation, because the manager refers to the application and
    // the application to the host.
    mgr.reset();
    app.reset();
    host.reset();
  }
  BenchEngineFolder folder;
  std::unique_ptr<HeadlessHost> host;
  std::unique_ptr<CVornusApp> app;
  std::unique_ptr<CTalvinenServerMgr> mgr;
  bool ok = false;
};

// Builds a zeroed 16-byte header and a payload rounded up to whole 16-byte units: 32 floats take
// 128 bytes, so 144 in all, while 3 floats would still take 16. The length field counts 16-bit
// words, two per float, so it can describe at most 32,767 floats.
std::vector<std::uint8_t> vdpOf(std::uint8_t type, std::uint8_t source, std::size_t floats) {
  std::vector<std::uint8_t> v(16 + (4 * floats + 15) / 16 * 16, 0);
  v[0] = type;
  v[1] = source;
  byteorder::storeLe16(&v[2], static_cast<std::uint16_t>(2 * floats));
  // Samples repeat a ramp from 0 to 0.99 and are stored as little-endian bit patterns.
  for (std::size_t i = 0; i < floats; ++i)
    byteorder::storeLe32(&v[16 + 4 * i], std::bit_cast<std::uint32_t>(float(i % 100) / 100.0f));
  return v;
}

void BM_ConvertContinuousBlock(benchmark::State& state) {
  BenchNamespace ns;
  const auto channels = static_cast<std::uint16_t>(state.range(0));
  Feed feed(channels);
  if (!feed.ok) {
    state.SkipWithError("the feed was not created");
    return;
  }
  constexpr std::uint16_t kSamples = 32;
  auto vdp = vdpOf(VDPTYPE_ANALOG_DEMUX_CONT, 1, std::size_t(channels) * kSamples);
  // In a continuous block bytes 4 and 5 hold the number of channels and bytes 6 and 7 the samples
  // per channel. In a spike, bytes 4 and 5 hold the channel itself.
  byteorder::storeLe16(&vdp[4], channels);
  byteorder::storeLe16(&vdp[6], kSamples);
  std::uint64_t ts = 0;
  for (auto _ : state) {
    // A block spans 32 x 40 = 1280 ticks, so each one starts exactly where the last ended and the
    // stream has no gaps.
    byteorder::storeLe64(&vdp[8], ts += kSamples * 40);
    feed.mgr->ConvertVDP(reinterpret_cast<const VDPHeader*>(vdp.data()));
  }
  // Items are single samples, 8192 per block at 256 channels, so the two sizes can be compared per
  // sample.
  state.SetItemsProcessed(state.iterations() * channels * kSamples);
}
BENCHMARK(BM_ConvertContinuousBlock)->Arg(16)->Arg(256);

void BM_ConvertSpike(benchmark::State& state) {
  BenchNamespace ns;
  Feed feed(16);
  if (!feed.ok) {
    state.SkipWithError("the feed was not created");
    return;
  }
  auto vdp = vdpOf(VDPTYPE_SPIKE, 2, 32);
  std::uint64_t ts = 0;
  std::uint16_t channel = 0;
  for (auto _ : state) {
    // Channels go from 1 to 16 and round again. The 16-bit counter wraps at 65,536, a multiple of
    // 16, so the cycle is not disturbed.
    byteorder::storeLe16(&vdp[4], std::uint16_t(channel++ % 16 + 1));
    // Spikes come 7 ticks apart, so the same channel fires again after 16 x 7 = 112 ticks, or 2.8
    // ms at 40 kHz.
    byteorder::storeLe64(&vdp[8], ts += 7);
    feed.mgr->ConvertVDP(reinterpret_cast<const VDPHeader*>(vdp.data()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertSpike);

}  // namespace
