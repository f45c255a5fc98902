// A wide-band recording replayed by Emulo goes through the three Divaro
// devices of the real server. Everything the test reads back is checked
// against the input as Emulo wrote it into "Main", filtered in one pass in
// this process by the same filter library.

#include "DeviceClients/Divaro/filters/DivaroFilterBank.h"
#include "DivaroSettings.h"
#include "FilterRecord.h"

#include "support/ChildProcess.h"
#include "support/DdtFile.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "support/TestNamespace.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornus/engine/VornusOptions.h"
#include "vornus/engine/tests/support/EngineTopology.h"
#include "vornlib/os/UserFolders.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace p = vdp_param;

// The two rates fix the decimation factor used throughout: 40000 / 1000 = 40 input samples for one
// FP output sample.
constexpr int kChannels = 32;
constexpr int kRate = 40000;
constexpr int kFpRate = 1000;
// Source ids, which also serve as the keys under which MainCollector files the streams.
constexpr std::uint8_t kWideband = 1, kSpike = 2, kFp = 3, kAi = 4;
constexpr double kSeconds = 4.0;

// One source's stream as it arrived: samples channel by channel, and the
// blocks' timestamps and sizes.
struct Stream {
  // Every row must grow by the same amount for each block, because Samples() looks at channel 0
  // alone and the checks index the other rows up to that count.
  std::vector<std::vector<float>> channels = std::vector<std::vector<float>>(kChannels);
  std::vector<std::pair<std::uint64_t, int>> blocks;
  std::size_t Samples() const { return channels[0].size(); }
};

// Reads "Main" as the data comes, so that the pool never laps the reader.
class MainCollector {
 public:
  // Starting at the pool's current write count skips everything written earlier, so the collector
  // has to exist before StartData or the first blocks of the streams are lost.
  explicit MainCollector(DataPool& pool) : m_pool(pool), m_next(pool.GetVDPsWritten()) {}
  void Poll() {
    DataPoolReader reader(m_pool);
    // m_next outlives the call. A null packet means nothing newer is there, and the next Poll asks
    // for that same index again; packets of other types are stepped over by the loop's increment.
    for (;; ++m_next) {
      const VDPHeader* v = reader.GetVDP(m_next);
      if (!v) break;
      if (v->m_cType != VDPTYPE_ANALOG_DEMUX_CONT) continue;
      const auto* b = reinterpret_cast<const std::uint8_t*>(v);
      // Layout of a demultiplexed block: channel count at byte 4, samples per channel at byte 6,
      // timestamp at byte 8, then from byte 16 the floats, one whole channel after another. With
      // 40 samples per channel, channel index 2 starts at float 80.
      const int w = byteorder::loadLe16(b + 4), s = byteorder::loadLe16(b + 6);
      Stream& stream = m_streams[v->m_cSourceId];
      stream.blocks.emplace_back(byteorder::loadLe64(b + 8), s);
      // The second bound keeps a block with more channels than expected from writing past the rows
      // of Stream.
      for (int c = 0; c < w && c < kChannels; ++c) {
        const float* row = reinterpret_cast<const float*>(b + 16) + std::size_t(c) * s;
        stream.channels[c].insert(stream.channels[c].end(), row, row + s);
      }
    }
  }
  // Asking for a source that has not delivered yet creates an empty stream, so a wait condition
  // simply sees 0 samples. References stay valid while other sources are added, since std::map
  // does not move its elements.
  Stream& operator[](std::uint8_t source) { return m_streams[source]; }

 private:
  DataPool& m_pool;
  std::uint64_t m_next;
  std::map<std::uint8_t, Stream> m_streams;
};

// Amplitude of the component at hz over whole samples [from, to).
double amplitudeAt(const std::vector<float>& x, double rate, double hz, std::size_t from, std::size_t to) {
  // Correlates the samples with a cosine and a sine and combines both, so the phase of the
  // component does not matter. A range holding whole periods gives the exact amplitude; otherwise
  // other components leak in, less so the longer the range. The range must not be empty, as its
  // length is the divisor.
  double re = 0, im = 0;
  for (std::size_t n = from; n < to; ++n) {
    const double a = 2 * std::numbers::pi * hz * double(n) / rate;
    re += x[n] * std::cos(a);
    im += x[n] * std::sin(a);
  }
  // A sine of amplitude A sums to A * N / 2 over N samples, hence the factor 2. A constant sums to
  // A * N and needs none; its sign is lost in hypot.
  const double scale = hz == 0 ? 1.0 : 2.0;
  return scale * std::hypot(re, im) / double(to - from);
}

// For amplitudes, not powers: a ratio of 0.01 gives -40 and 0.5 about -6. A ratio of 0 gives minus
// infinity, which still passes a "less than" check.
double db(double ratio) { return 20 * std::log10(ratio); }

// The recording: per channel a tone of its own, 60 Hz mains, a DC offset
// and white noise, in counts of a 16-bit converter.
std::vector<std::int16_t> recording(int frames) {
  // The fixed seed makes the noise repeat from run to run, so a failure can be reproduced.
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 150.0);
  std::vector<std::int16_t> out(std::size_t(frames) * kChannels);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < kChannels; ++c) {
      const double t = double(f) / kRate;
      // The tones run from 700 Hz on the first channel to 700 + 60 * 31 = 2560 Hz on the last: all
      // above the 300 Hz highpass of the spike band and far below half the sampling rate.
      const double tone = 2500 * std::sin(2 * std::numbers::pi * (700.0 + 60.0 * c) * t + c);
      const double mains = 4000 * std::sin(2 * std::numbers::pi * 60.0 * t + 0.1 * c);
      const double v = tone + mains + 1500 + 100 * c + noise(rng);
      // Samples are interleaved frame by frame. The last channel peaks near 2500 + 4000 + 1500 +
      // 3100 = 11100 before noise, so the clamp is only a guard: converting a double outside the
      // 16-bit range would be undefined.
      out[std::size_t(f) * kChannels + c] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
    }
  return out;
}

// The referencing the test asks for: CAR over channels 1-16, CMR over 17-32.
std::vector<std::vector<float>> referenced(const Stream& in) {
  // Works on a copy and takes mean and median from the untouched input, so that subtracting a
  // reference from one channel cannot alter the reference of the next.
  std::vector<std::vector<float>> out = in.channels;
  const std::size_t n = in.Samples();
  std::vector<float> v(16);
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0;
    for (int c = 0; c < 16; ++c) sum += in.channels[c][i];
    const float mean = sum * (1.0f / 16.0f);
    for (int c = 0; c < 16; ++c) v[c] = in.channels[16 + c][i];
    std::sort(v.begin(), v.end());
    // With 16 values there is no single middle one, so the two central values of the sorted list
    // are averaged: for 1 to 16 that is (8 + 9) / 2 = 8.5.
    const float median = (v[7] + v[8]) / 2.0f;
    for (int c = 0; c < 16; ++c) {
      out[c][i] -= mean;
      out[16 + c][i] -= median;
    }
  }
  return out;
}

// One pass of a freshly configured bank over a whole channel, in the
// largest pieces the bank takes.
std::vector<float> onePass(divaro::DivaroFilterBank& bank, int kind, int channel, const std::vector<float>& x) {
  // The pieces must go in order through the same bank and channel, since each filter output
  // depends on the samples before it. Running a channel twice through one bank would not start
  // from rest.
  std::vector<float> out;
  std::vector<float> piece(divaro::DivaroFilterBank::kMaxBlock);
  for (std::size_t at = 0; at < x.size(); at += divaro::DivaroFilterBank::kMaxBlock) {
    const int n = int(std::min<std::size_t>(divaro::DivaroFilterBank::kMaxBlock, x.size() - at));
    // Goes in as the input count and comes back as the number of samples written, which is smaller
    // for the decimated FP band. Only that many are appended.
    int produced = n;
    EXPECT_EQ(bank.Process(kind, channel, x.data() + at, n, piece.data(), &produced), 0);
    out.insert(out.end(), piece.begin(), piece.begin() + produced);
  }
  return out;
}

// Compares the common beginning only, because the server may be stopped with input not yet turned
// into output. A mismatch ends this call, not the calling test, so the remaining channels are
// still examined.
void expectSameStream(const std::vector<float>& server, const std::vector<float>& expected, const char* what,
                      int channel) {
  const std::size_t n = std::min(server.size(), expected.size());
  ASSERT_GT(n, 0u);
  for (std::size_t i = 0; i < n; ++i) {
    // Relative for large values and absolute below 1: an expected 4000 may be off by 0.4, an
    // expected 0.2 by 0.0001. A purely relative limit would shrink to nothing near zero crossings.
    const float tolerance = 1e-4f * std::max(1.0f, std::fabs(expected[i]));
    ASSERT_NEAR(server[i], expected[i], tolerance) << what << " channel " << channel + 1 << " sample " << i;
  }
}

// Puts both plugins into a program folder of its own before a server is started from it.
// m_ticksPerSample stays 0 until the test has read the clock rate from "Config", and the timestamp
// check depends on it.
class DivaroEndToEnd : public testsupport::NamespacedTest {
 protected:
  DivaroEndToEnd() {
    m_program.InstallPlugin(EMULO_PLUGIN, "Emulo.so");
    m_program.InstallPlugin(DIVARO_PLUGIN, "Divaro.so");
  }
  ProgramFolder m_program;
  std::uint64_t m_ticksPerSample = 0;
};

TEST_F(DivaroEndToEnd, ReplayedWidebandIsSplitFilteredAndReferencedLikeOnePassOutside) {
  const std::string ddt = m_program.Path() + "/wideband.ddt";
  DdtHeader header;
  header.channels = kChannels;
  // One second longer than the span the test waits for: 5 s, or 200000 frames.
  writeDdt(ddt, header, recording(int(kRate * (kSeconds + 1))));

  VDPStateMachine m;
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 4096, .name = "Main"}).value());
  defineDevice(m, 500, kWideband, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "Emulo");
  define(m, vdp::buildCfg({.sourceId = kWideband, .parameterId = p::SAMPLING_FREQ, .value = vdp::cfgDouble(kRate)}));
  const std::pair<std::uint16_t, std::uint8_t> divaros[] = {{580, kSpike}, {582, kFp}, {585, kAi}};
  for (auto [device, source] : divaros) {
    defineDevice(m, device, source, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, device == 582 ? "FP" : "Divaro");
    define(m, vdp::buildSrcCxnDef({.startSourceId = kWideband, .endSourceId = source, .startNumChannels = kChannels,
                                   .mappingFactor = 1, .endNumChannels = kChannels, .channelMap = {}})
                  .value());
  }
  std::string emulo = "<Settings><m_genMethod>2</m_genMethod><m_strDDTPath>" + ddt + "</m_strDDTPath></Settings>";
  define(m, devSettingsVdp(500, emulo.c_str()));
  DivaroSettings settings;
  settings.m_bEnablePLIFilterFP = true;
  settings.m_PLIFilterFreqFP = 60;
  settings.m_PLINumHarmonicsFP = 1;
  // The settings go under device 580 alone although the fields changed here belong to the FP band;
  // the FP checks below expect the mains filter to be active.
  define(m, devSettingsVdp(580, settings.ToXml()));
  const std::string vrs = m_program.Path() + "/divaro.vrs";
  writeVrs(vrs, m);

  auto server = m_program.StartServer({"--no-autoload", vrs});
  // The document has to be processed before "Main" is opened and requests are sent, because it is
  // what defines the pool and the sources.
  ASSERT_TRUE(ProgramFolder::WaitForLine(server, "Define completed."));
  ASSERT_TRUE(ProgramFolder::WaitForServer());
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  ConfigAPI api(nullptr, 5000);
  // Channels count from 1 in these requests. The value -1 selects the mean and -2 the median,
  // matching referenced(). They are acknowledged before data starts, so the reference holds from
  // the first sample, as the comparison with a single pass needs.
  for (int c = 1; c <= kChannels; ++c)
    ASSERT_EQ(api.SendCmd(p::DIGITAL_REFERENCE, kSpike, std::uint16_t(c), std::uint32_t(c <= 16 ? -1 : -2), 0,
                          VDPSUBTYPE_REQ),
              ConfigAPI::kReplyAck);
  // The auxiliary channels get a band of their own.
  const FilterRecord ai{.highpassEnable = true, .highpassType = 1, .highpassPoles = 2, .highpassCutoff = 10.0f,
                        .lowpassEnable = true, .lowpassType = 1, .lowpassPoles = 4, .lowpassCutoff = 250.0f};
  {
    // The record travels as the raw payload of the request. Its values must stay equal to those
    // given to aiBank below, or the auxiliary comparison fails.
    const auto bytes = ai.Bytes();
    auto request = vdp::buildCmd({.sourceId = kAi, .parameterId = p::FILTER_PARAMS, .subtype = VDPSUBTYPE_REQ}, bytes);
    ASSERT_EQ(api.SendRequest(reinterpret_cast<const VDPHeader*>(request->data())), ConfigAPI::kReplyAck);
  }

  // Every source writes into "Main": the wide-band input is there as well.
  MainCollector main1(main);
  ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);
  // The condition drains the pool each time it is tested, so waiting and reading are one step. FP
  // sets the pace: its 4000 samples need 160000 input samples.
  ASSERT_TRUE(waitFor([&] {
    main1.Poll();
    return main1[kFp].Samples() >= std::size_t(kSeconds * kFpRate) && main1[kSpike].Samples() > 0 &&
           main1[kAi].Samples() > 0;
  }, 30000));
  ASSERT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  // Picks up the blocks written between the last test of the condition and the acknowledged stop.
  main1.Poll();
  {
    // Rebuilds the server's state by replaying the packets in "Config", while the server is still
    // up. Its clock rate divided by 40000 gives the timestamp step between input samples: a clock
    // of 40000000 would give 1000.
    DataPool config;
    ASSERT_TRUE(config.Open("Config", 0, false, false));
    VDPStateMachine state;
    for (const Bytes& v : poolVdps(config)) state.Write(reinterpret_cast<const VDPHeader*>(v.data()));
    m_ticksPerSample = std::uint64_t(state.GetCollector().GetRate(0)) / kRate;
  }
  // The exit code is checked too: a server that dies from the signal instead of shutting down in
  // order fails the test.
  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);

  const Stream& in = main1[kWideband];
  const Stream& spike = main1[kSpike];
  const Stream& fp = main1[kFp];
  const Stream& aux = main1[kAi];
  // Also guards the front() below; the spike stream is known to be non-empty from the wait.
  ASSERT_GT(in.blocks.size(), 10u);
  ASSERT_EQ(in.blocks.front().first, spike.blocks.front().first) << "the outputs start with the input";
  std::set<int> sizes;
  // Filter state must carry across block borders. Equal block sizes would test that at regular
  // positions only.
  for (const auto& b : in.blocks) sizes.insert(b.second);
  EXPECT_GT(sizes.size(), 1u) << "blocks of varying size";

  // Spike band: referenced, then the announced defaults (Bessel highpass 300 Hz, 4 poles).
  divaro::DivaroFilterBank spikeBank;
  spikeBank.Configure(580, kChannels, kRate, kRate);
  // The arguments run lowpass, then highpass, each as on/off, type, poles and cutoff, followed by
  // the mains filter's on/off, frequency and harmonics. One call with channel 0 precedes the
  // processing of all 32 channels.
  ASSERT_EQ(spikeBank.SetChannelFilter(580, 0, false, 2, 2, 6000, true, 2, 4, 300, false, 60, 1, false), 0);
  const auto ref = referenced(in);
  // FP: Bessel lowpass 200 Hz, 4 poles, decimated to 1 kHz, mains removed.
  divaro::DivaroFilterBank fpBank;
  fpBank.Configure(582, kChannels, kRate, kFpRate);
  ASSERT_EQ(fpBank.SetChannelFilter(582, 0, true, 2, 4, 200, false, 2, 2, 10, true, 60, 1, false), 0);
  // Same as fpBank but with the mains filter off. It gives the level 60 Hz would have had, so the
  // check measures the canceller alone and not the lowpass.
  divaro::DivaroFilterBank fpWithMains;
  fpWithMains.Configure(582, kChannels, kRate, kFpRate);
  ASSERT_EQ(fpWithMains.SetChannelFilter(582, 0, true, 2, 4, 200, false, 2, 2, 10, false, 60, 1, false), 0);
  divaro::DivaroFilterBank aiBank;
  aiBank.Configure(585, kChannels, kRate, kRate);
  ASSERT_EQ(aiBank.SetChannelFilter(585, 0, true, 1, 4, 250, true, 1, 2, 10, false, 60, 1, false), 0);

  // The first quarter second, 10000 samples, is left out of the level checks so that the filters'
  // start-up transient does not count.
  const std::size_t settled = kRate / 4;
  for (int c = 0; c < kChannels; ++c) {
    // Only the spike band is referenced; FP and auxiliary are computed from the plain input.
    const auto s = onePass(spikeBank, 580, c, ref[c]);
    expectSameStream(spike.channels[c], s, "spike", c);
    const auto f = onePass(fpBank, 582, c, in.channels[c]);
    expectSameStream(fp.channels[c], f, "FP", c);
    const auto a = onePass(aiBank, 585, c, in.channels[c]);
    expectSameStream(aux.channels[c], a, "aux", c);

    // What the bands keep and remove.
    const std::size_t n = std::min(spike.Samples(), in.Samples());
    ASSERT_GT(n, settled + kRate / 2);
    // Trims the window to a multiple of 666 samples, which is 40000 / 60 in integers. With n =
    // 160000, 150000 / 666 gives 225, so the window ends at 10000 + 149850 = 159850.
    const std::size_t whole = settled + (n - settled) / (kRate / 60) * (kRate / 60);
    const double dcIn = std::fabs(amplitudeAt(in.channels[c], kRate, 0, settled, whole));
    const double mainsIn = amplitudeAt(in.channels[c], kRate, 60, settled, whole);
    EXPECT_LT(db(std::fabs(amplitudeAt(spike.channels[c], kRate, 0, settled, whole)) / dcIn), -40) << c + 1;
    EXPECT_LT(db(amplitudeAt(spike.channels[c], kRate, 60, settled, whole) / mainsIn), -40) << c + 1;
    const double tone = 700.0 + 60.0 * c;
    // Measured against the referenced input, because subtracting a mean or median already changes
    // the tone a little. -3 dB allows a drop to about 0.71 of the amplitude.
    EXPECT_GT(db(amplitudeAt(spike.channels[c], kRate, tone, settled, whole) /
                 amplitudeAt(ref[c], kRate, tone, settled, whole)),
              -3)
        << "the tone passes, channel " << c + 1;
    // The last second of FP, after the canceller has converged.
    const std::size_t last = fp.Samples() / kFpRate * kFpRate;
    ASSERT_GE(last, std::size_t(2 * kFpRate));
    const auto withMains = onePass(fpWithMains, 582, c, in.channels[c]);
    EXPECT_LT(db(amplitudeAt(fp.channels[c], kFpRate, 60, last - kFpRate, last) /
                 amplitudeAt(withMains, kFpRate, 60, last - kFpRate, last)),
              -20)
        << "mains in FP channel " << c + 1;
  }

  // FP timestamps: each block's is the timestamp of the input sample its
  // first output sample was taken from.
  std::vector<std::uint64_t> inputTs;
  // Gives each input sample its own timestamp by counting up from that of its block.
  for (const auto& [ts, n] : in.blocks)
    for (int k = 0; k < n; ++k) inputTs.push_back(ts + std::uint64_t(k) * m_ticksPerSample);
  std::size_t outAt = 0;
  for (const auto& [ts, n] : fp.blocks) {
    // Output sample j comes from input sample 40 * j: a block starting at output sample 25 must
    // carry the timestamp of input sample 1000.
    const std::size_t from = outAt * (kRate / kFpRate);
    ASSERT_LT(from, inputTs.size());
    EXPECT_EQ(ts, inputTs[from]) << "FP block at output sample " << outAt;
    outAt += std::size_t(n);
  }
}

// Emulo replays the recording into the spike and FP bands only, with the
// defaults the devices announce; the server autosaves its document when a
// recording stops.
class DivaroRequests : public DivaroEndToEnd {
 protected:
  // Writes the document and the server settings, starts the server and hands the process to the
  // caller, who has to end it. Failures are recorded with EXPECT because the ASSERT macros cannot
  // be used in a function that returns a value.
  testsupport::ChildProcess Start() {
    const std::string ddt = m_program.Path() + "/wideband.ddt";
    DdtHeader header;
    header.channels = kChannels;
    writeDdt(ddt, header, recording(kRate * 3));
    VDPStateMachine m;
    define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 4096, .name = "Main"}).value());
    defineDevice(m, 500, kWideband, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "Emulo");
    define(m, vdp::buildCfg({.sourceId = kWideband, .parameterId = p::SAMPLING_FREQ, .value = vdp::cfgDouble(kRate)}));
    for (auto [device, source] : {std::pair<std::uint16_t, std::uint8_t>{580, kSpike}, {582, kFp}}) {
      defineDevice(m, device, source, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, device == 582 ? "FP" : "Divaro");
      define(m, vdp::buildSrcCxnDef({.startSourceId = kWideband, .endSourceId = source, .startNumChannels = kChannels,
                                     .mappingFactor = 1, .endNumChannels = kChannels, .channelMap = {}})
                    .value());
    }
    const std::string emulo =
        "<Settings><m_genMethod>2</m_genMethod><m_strDDTPath>" + ddt + "</m_strDDTPath></Settings>";
    // Device 500 alone gets settings here, which leaves 580 and 582 on what they announce
    // themselves.
    define(m, devSettingsVdp(500, emulo.c_str()));
    const std::string vrs = m_program.Path() + "/requests.vrs";
    writeVrs(vrs, m);

    // Server settings of the program folder's own: autosave on.
    const std::string folder = m_program.DataFolder() + "/Korvan/Config_SynaptraServer";
    EXPECT_TRUE(os::makeFolders(folder));
    SettingsDocument document;
    VornusOptions options;
    VornusColorOptions colors;
    options.m_bAutoSaveVrs = true;
    // Saved before the server starts, so that autosave is already on when it reads its settings.
    EXPECT_TRUE(SaveServerSettings(document, folder + "/Settings_V160.xml", options, colors));

    auto server = m_program.StartServer({"--no-autoload", vrs});
    EXPECT_TRUE(ProgramFolder::WaitForLine(server, "Define completed."));
    EXPECT_TRUE(ProgramFolder::WaitForServer());
    return server;
  }

  // The server's state as "Config" tells it.
  static void ReadConfig(VDPStateMachine& state) {
    // Opened anew for each reading. The caller passes a fresh state machine when it wants to
    // compare two moments, since packets are added to whatever the state already holds.
    DataPool config;
    ASSERT_TRUE(config.Open("Config", 0, false, false));
    for (const Bytes& v : poolVdps(config)) state.Write(reinterpret_cast<const VDPHeader*>(v.data()));
  }
  static Bytes StoredFilter(VDPStateMachine& state, std::uint8_t source) {
    // The lock must outlive the use of the packet pointer, which points into the state; the
    // payload is therefore copied out before returning. No stored command gives an empty result.
    const auto hold = state.Acquire();
    const VDPHeader* v = state.GetCollector().GetCmd(source, 0, p::FILTER_PARAMS, 0);
    if (!v) return {};
    const auto* b = reinterpret_cast<const std::uint8_t*>(v);
    // The length field counts 16-bit words after the 16-byte header, so a record of 112 bytes has
    // a length of 56.
    return Bytes(b + 16, b + 16 + std::size_t(v->m_wLength) * 2);
  }
  static double StoredRate(VDPStateMachine& state, std::uint8_t source) {
    const auto hold = state.Acquire();
    return state.GetCollector().GetSourceSamplingFreq(source);
  }
};

// A record shorter than its 112 bytes is no record: the default one stays in
// force (the spike band keeps its high-pass) and in the saved document.
TEST_F(DivaroRequests, AShortFilterRecordIsRefusedAndTheSpikeBandKeepsItsHighpass) {
  auto server = Start();
  VDPStateMachine before;
  ReadConfig(before);
  const Bytes announced = StoredFilter(before, kSpike);
  // Without this check, two empty results would compare equal below and prove nothing.
  ASSERT_EQ(announced.size(), 112u) << "the default record of the spike band";
  ConfigAPI api(nullptr, 5000);
  // The shortest payload of one word, and one that lacks only the last word of a full record.
  for (std::size_t bytes : {2u, 110u}) {
    const std::vector<std::uint8_t> payload(bytes, 0);
    auto request = vdp::buildCmd({.sourceId = kSpike, .parameterId = p::FILTER_PARAMS, .subtype = VDPSUBTYPE_REQ},
                                 payload);
    ASSERT_TRUE(request);
    EXPECT_EQ(api.SendRequest(reinterpret_cast<const VDPHeader*>(request->data())), ConfigAPI::kReplyRefused)
        << bytes << " bytes";
  }
  VDPStateMachine after;
  ReadConfig(after);
  EXPECT_EQ(StoredFilter(after, kSpike), announced);

  // A recording that stops saves the document beside it.
  DataPool config;
  ASSERT_TRUE(config.Open("Config", 0, false, true));
  const std::string recordingPath = m_program.DataFolder() + "/take.kvx";
  auto path = vdp::buildCmdText({.sourceId = 0, .parameterId = 271, .subtype = VDPSUBTYPE_REQ}, recordingPath.c_str());
  ASSERT_TRUE(path);
  // The path goes in before recording is started. The document is later expected under the same
  // name with the other extension: take.kvx gives take.vrs.
  ASSERT_TRUE(config.WriteVDP(path->data()));

  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  MainCollector collected(main);
  // Taken before the start request, so that the announcement cannot slip by between the request
  // and the wait.
  const std::uint64_t beforeStart = config.GetVDPsWritten();
  ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);
  // Recording is taken only while data runs: once the start is announced.
  ASSERT_TRUE(waitForServerState(config, beforeStart, 7));
  ASSERT_EQ(api.StartRecording(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(waitFor([&] {
    collected.Poll();
    return collected[kSpike].Samples() >= std::size_t(kRate) && collected[kWideband].Samples() >= std::size_t(kRate);
  }, 30000));
  ASSERT_EQ(api.StopRecording(), ConfigAPI::kReplyAck);
  const std::string saved = m_program.DataFolder() + "/take.vrs";
  // The log line has to appear before the file is opened further down; until then the document may
  // not be on disk.
  EXPECT_TRUE(ProgramFolder::WaitForLine(server, "Autosaved " + saved));
  ASSERT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);

  // The input's DC offset (1500 counts and more) is gone from every spike channel.
  const Stream& in = collected[kWideband];
  const Stream& spike = collected[kSpike];
  const std::size_t settled = kRate / 4;
  const std::size_t n = std::min(spike.Samples(), in.Samples());
  ASSERT_GT(n, settled + kRate / 2);
  const std::size_t whole = settled + (n - settled) / (kRate / 60) * (kRate / 60);
  for (int c = 0; c < kChannels; ++c) {
    const double dcIn = std::fabs(amplitudeAt(in.channels[c], kRate, 0, settled, whole));
    // Below -40 dB means less than a hundredth: an offset of 1500 counts has to fall under 15.
    EXPECT_LT(db(std::fabs(amplitudeAt(spike.channels[c], kRate, 0, settled, whole)) / dcIn), -40)
        << "spike channel " << c + 1;
  }

  std::ifstream file(saved, std::ios::binary);
  ASSERT_TRUE(file) << saved;
  const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The document keeps the filter in the spike device's settings.
  std::string xml;
  // The document is a row of packets laid end to end, each at least a 16-byte header and as long
  // as its header says. Checking the size against the rest of the file comes before the text is
  // read, so a truncated file fails instead of being overrun.
  for (std::size_t at = 0; at + 16 <= bytes.size();) {
    const auto* v = reinterpret_cast<const VDPHeader*>(bytes.data() + at);
    const std::size_t size = vdp::sizeBytes(v);
    ASSERT_LE(at + size, bytes.size());
    if (v->m_cType == VDPTYPE_DEVSETTINGS && byteorder::loadLe16(bytes.data() + at + 4) == 580) {
      const char* text = reinterpret_cast<const char*>(bytes.data() + at + 16);
      // The text is bounded by the payload size in case no terminating zero is found. If several
      // packets carry settings for device 580, the last one counts.
      xml.assign(text, strnlen(text, size - 16));
    }
    at += size;
  }
  ASSERT_FALSE(xml.empty()) << "the spike device's settings are saved";
  DivaroSettings stored, defaults;
  stored.FromXml(xml.c_str());
  EXPECT_EQ(stored.m_highpassFilterType, 2);
  EXPECT_EQ(stored.m_highpassPoles, 4);
  EXPECT_EQ(stored.m_highpassFreq, 300.0f);
  // Comparing the whole text catches a change in any setting that is written out, not just the
  // three above.
  EXPECT_STREQ(stored.ToXml(), defaults.ToXml()) << "the settings it had";
}

// Rates that no arithmetic of the two clients holds are refused and reach
// no state; usable ones keep their replies.
TEST_F(DivaroRequests, UnconvertibleSamplingRatesAreRefusedByEmuloAndDivaro) {
  auto server = Start();
  ConfigAPI api(nullptr, 5000);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* what;
    std::uint8_t source;
    double rate;
    int reply;
  };
  // NaN compares false with everything, so a range check can miss it, and 1e12 lies far beyond the
  // 2147483647 of a 32-bit int. The two accepted rates equal those in force, so the stored state
  // is the same whichever rows are answered.
  const Row rows[] = {
      {"Emulo, not a number", kWideband, nan, ConfigAPI::kReplyRefused},
      {"Emulo, 1e12 Hz", kWideband, 1e12, ConfigAPI::kReplyRefused},
      {"Emulo, infinite", kWideband, inf, ConfigAPI::kReplyRefused},
      {"Emulo, its own rate", kWideband, kRate, ConfigAPI::kReplyAck},
      {"Divaro, not a number", kFp, nan, ConfigAPI::kReplyRefused},
      {"Divaro, 1e12 Hz", kFp, 1e12, ConfigAPI::kReplyRefused},
      {"Divaro, below the int range", kFp, -1e12, ConfigAPI::kReplyRefused},
      {"Divaro, the FP rate", kFp, kFpRate, ConfigAPI::kReplyAck},
  };
  // EXPECT lets all rows run, so one wrong reply does not hide the others.
  for (const Row& r : rows) EXPECT_EQ(api.SetCfgDouble(p::SAMPLING_FREQ, r.source, r.rate), r.reply) << r.what;
  VDPStateMachine state;
  ReadConfig(state);
  EXPECT_EQ(StoredRate(state, kWideband), kRate);
  EXPECT_EQ(StoredRate(state, kFp), kFpRate);

  // The data still flows at the rates in force.
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  MainCollector collected(main);
  ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);
  // Half a second of FP, 500 samples, which takes 20000 input samples.
  ASSERT_TRUE(waitFor([&] {
    collected.Poll();
    return collected[kFp].Samples() >= std::size_t(kFpRate / 2) && collected[kWideband].Samples() > 0;
  }, 30000));
  ASSERT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  // The line must not appear, so this waits out its limit of 500 when all is well. It comes before
  // the signal, while the server is still running.
  EXPECT_FALSE(ProgramFolder::WaitForLine(server, "Overriding default FP downsampling rate", nullptr, 500));
  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

}  // namespace
