// The Divaro client in an engine of the test process: one shared object for
// the three device types, its replies to requests, the settings it keeps
// and the blocks its workers refuse to read.

#include "Divaro.h"

#include "support/EngineFixture.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace enginetest;
namespace p = vdp_param;

// The wideband source is the input; the other three are the client's outputs, each fed from it by
// a connection of its own.
constexpr std::uint8_t kWideband = 1, kSpike = 2, kFp = 3, kAi = 4;
constexpr std::uint16_t kChannels = 8;

// Defines a wideband source and three Divaro devices with one source each in the engine's state,
// then lets tests run the client by direct calls. Requests go in as raw packets and replies are
// read from the same bytes.
class DivaroClient : public EngineFixture {
 protected:
  DivaroClient() {
    VDPStateMachine& m = State();
    define(m, vdp::buildDevDef({.numChannels = kChannels, .numParts = 1, .deviceId = 552, .name = "HSX"}).value());
    define(m, vdp::buildSrcDef({.sourceId = kWideband, .deviceId = 552, .dataType = VDPTYPE_ANALOG_DEMUX_CONT,
                                .numChannels = kChannels, .name = "WB"})
                  .value());
    // Pairs of device id and source id. The source of 582 gets a name that begins with FP, which
    // is what makes a sampling rate request take effect on it; the other two are named SPK.
    const std::pair<std::uint16_t, std::uint8_t> divaros[] = {{580, kSpike}, {582, kFp}, {585, kAi}};
    for (auto [device, source] : divaros) {
      define(m, vdp::buildDevDef({.numChannels = kChannels, .numParts = 1, .deviceId = device, .name = "Divaro"}).value());
      define(m, vdp::buildSrcDef({.sourceId = source, .deviceId = device, .dataType = VDPTYPE_ANALOG_DEMUX_CONT,
                                  .numChannels = kChannels, .name = device == 582 ? "FP" : "SPK"})
                    .value());
      define(m, vdp::buildSrcCxnDef({.startSourceId = kWideband, .endSourceId = source, .startNumChannels = kChannels,
                                     .mappingFactor = 1, .endNumChannels = kChannels, .channelMap = {}})
                    .value());
    }
  }
  // The client is shared by the whole process, so references a test leaves behind are released
  // here, or the next test would start with an old client.
  ~DivaroClient() override {
    while (divaro::referenceCount() > 0) divaro::deleteDeviceClient();
  }

  // Takes one reference per device type, then goes through Define, ReportDefaults and Arm in the
  // order the client needs. It returns a value, so it uses EXPECT; the ASSERT macros only work in
  // functions returning void.
  Divaro* DefineAll() {
    for (int i = 0; i < 3; ++i) divaro::createDeviceClient(m_app.get(), {});
    Divaro* d = divaro::sharedInstance();
    for (std::uint16_t device : {580, 582, 585}) EXPECT_EQ(d->Define(device, nullptr), 0);
    EXPECT_TRUE(d->ReportDefaults());
    EXPECT_TRUE(d->Arm());
    return d;
  }

  // The reply subtype the client gives a request.
  static std::uint8_t Reply(Divaro* d, const Bytes& request) {
    // The client writes its answer into the request itself, so it gets a copy and the caller's
    // request stays usable.
    std::vector<std::uint8_t> copy(request);
    d->HandleCommand(reinterpret_cast<VDPHeader*>(copy.data()));
    // Byte 6 holds the subtype; 0 means the request was taken.
    return copy[6];
  }
  static Bytes FilterRequest(std::uint8_t source, std::uint16_t channel, const FilterRecord& r) {
    const auto bytes = r.Bytes();
    return cmdRequest(source, p::FILTER_PARAMS, channel, {bytes.begin(), bytes.end()});
  }
};

TEST_F(DivaroClient, TheThreeDeviceTypesShareOneReferenceCountedClient) {
  DeviceClient* a = divaro::createDeviceClient(m_app.get(), {});
  DeviceClient* b = divaro::createDeviceClient(m_app.get(), {});
  DeviceClient* c = divaro::createDeviceClient(m_app.get(), {});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  EXPECT_EQ(divaro::referenceCount(), 3);
  for (std::uint16_t device : {580, 582, 585}) EXPECT_EQ(a->Define(device, nullptr), 0);
  // 600 is not one of the three device ids.
  EXPECT_EQ(a->Define(600, nullptr), -1);
  EXPECT_TRUE(a->ServesDevice(582));
  // Two of the three references go, and the client has to outlive them; the third release destroys
  // it.
  divaro::deleteDeviceClient();
  divaro::deleteDeviceClient();
  EXPECT_EQ(divaro::sharedInstance(), a) << "alive while one device holds it";
  divaro::deleteDeviceClient();
  EXPECT_EQ(divaro::sharedInstance(), nullptr);
  EXPECT_EQ(divaro::referenceCount(), 0);
}

TEST_F(DivaroClient, RequestsOutsideTheSourceAreRefusedAndChangeNothing) {
  Divaro* d = DefineAll();
  ASSERT_NE(d->FindDivaroSource(kSpike), nullptr);
  // Channels in requests count from 1 and the stored monitor channel from 0, so 3 is kept as 2.
  ASSERT_EQ(Reply(d, cmdRequest(kSpike, p::SELECT_SRCCHAN, 3)), 0);
  ASSERT_EQ(d->m_audioMonitorChannel, 2);
  // Leaves a mark on channel 3 of the FP source, so the check below can tell an untouched table
  // from one that was reset.
  ASSERT_EQ(Reply(d, cmdIntRequest(kFp, p::DIGITAL_REFERENCE, 3, -1)), 0);
  // Kept as a string, so the later comparison is between texts and not between pointers.
  const std::string settingsBefore = d->GetSettingsXml();

  FilterRecord good{.highpassEnable = true, .highpassType = 1, .highpassPoles = 2, .highpassCutoff = 500.0f,
                    .lowpassEnable = false, .lowpassType = 2, .lowpassPoles = 2, .lowpassCutoff = 6000.0f};
  FilterRecord tooHigh = good;
  tooHigh.highpassCutoff = 25000.0f;  // above half the input rate: no design
  FilterRecord oddPoles = good;
  oddPoles.lowpassEnable = true;
  // Odd pole counts have no design, and the lowpass is switched on so that the count matters.
  oddPoles.lowpassPoles = 3;
  struct Row {
    const char* what;
    Bytes request;
    std::uint8_t reply;
  };
  // Rows cover three kinds of refusal: a channel outside the source, a filter that cannot be
  // designed and a payload shorter than its parameter needs. The last row gets 254 instead of 252,
  // which sets an unhandled parameter apart from a bad value.
  const Row rows[] = {
      {"ENABLE past the last channel", cmdRequest(kSpike, p::ENABLE, kChannels + 1, {1, 0}), 252},
      {"FILTER_PARAMS past the last channel", FilterRequest(kSpike, kChannels + 1, good), 252},
      {"FILTER_PARAMS whose design fails", FilterRequest(kSpike, 2, tooHigh), 252},
      {"FILTER_PARAMS of odd poles", FilterRequest(kSpike, 0, oddPoles), 252},
      // Short payloads are refused, never read as zeros.
      {"FILTER_PARAMS of one word", cmdRequest(kSpike, p::FILTER_PARAMS, 0, {0, 0}), 252},
      {"FILTER_PARAMS one word short", cmdRequest(kFp, p::FILTER_PARAMS, 1, Bytes(110, 0)), 252},
      {"ENABLE without a flag", cmdRequest(kSpike, p::ENABLE, 1), 252},
      {"ENABLE of the source without a flag", cmdRequest(kSpike, p::ENABLE, 0), 252},
      {"DIGITAL_REFERENCE of one word", cmdRequest(kFp, p::DIGITAL_REFERENCE, 3, {0, 0}), 252},
      {"DIGITAL_REFERENCE past the last channel", cmdIntRequest(kSpike, p::DIGITAL_REFERENCE, kChannels + 1, -1), 252},
      {"DIGITAL_REFERENCE far past the source", cmdIntRequest(kFp, p::DIGITAL_REFERENCE, 5000, 2), 252},
      {"SELECT_SRCCHAN past the last channel", cmdRequest(kSpike, p::SELECT_SRCCHAN, kChannels + 1), 252},
      {"SELECT_SRCCHAN of channel 0", cmdRequest(kSpike, p::SELECT_SRCCHAN, 0), 252},
      {"a parameter Divaro does not handle", cmdIntRequest(kSpike, p::TRODALITY, 1, 2), 254},
  };
  for (const Row& r : rows) EXPECT_EQ(Reply(d, r.request), r.reply) << r.what;
  EXPECT_EQ(d->GetSettingsXml(), settingsBefore) << "no refused filter reached the settings";
  EXPECT_EQ(d->m_audioMonitorChannel, 2);
  EXPECT_EQ(d->FindDivaroSource(kSpike)->m_enable[0], 1);
  EXPECT_EQ(d->FindDivaroSource(kSpike)->m_enable[1], 1);
  {
    // The codes are read under their lock. The block ends before the next requests, because a
    // handler that takes the same lock on this thread would otherwise deadlock.
    std::lock_guard<std::mutex> g(d->ReferencingLock());
    for (DivaroSource* s : {d->FindDivaroSource(kSpike), d->FindDivaroSource(kFp)})
      for (std::size_t c = 0; c < s->m_ref.codes.size(); ++c)
        ASSERT_EQ(s->m_ref.codes[c], s == d->FindDivaroSource(kFp) && c == 2 ? -1 : 0) << "channel " << c + 1;
  }

  // The same requests inside the source are taken.
  EXPECT_EQ(Reply(d, cmdRequest(kSpike, p::ENABLE, kChannels, {0, 0})), 0);
  // Channel numbers up to and including kChannels are valid. A spike filter sent for one channel
  // also reaches the settings, as the next two checks show.
  EXPECT_EQ(Reply(d, FilterRequest(kSpike, 2, good)), 0);
  EXPECT_EQ(d->Settings()->m_highpassFilterType, 1);
  EXPECT_FLOAT_EQ(d->Settings()->m_highpassFreq, 500.0f);
  EXPECT_EQ(Reply(d, cmdIntRequest(kSpike, p::DIGITAL_REFERENCE, kChannels, -1)), 0);
  EXPECT_EQ(Reply(d, cmdRequest(99, p::ENABLE, 1, {0, 0})), 0) << "an unknown source: acknowledged, no effect";
}

// A refused filter leaves the one in force running, its state included.
TEST_F(DivaroClient, ARefusedFilterLeavesThePreviousOneInForce) {
  Divaro* d = DefineAll();
  DivaroSource* s = d->FindDivaroSource(kSpike);
  // Output goes to the main pool alone, where the test can read it back.
  s->m_outputPools = {&Main()};
  const FilterRecord inForce{.highpassEnable = true, .highpassType = 1, .highpassPoles = 4, .highpassCutoff = 800.0f,
                             .lowpassEnable = true, .lowpassType = 1, .lowpassPoles = 2, .lowpassCutoff = 5000.0f};
  FilterRecord refused = inForce;
  refused.lowpassCutoff = 30000.0f;
  ASSERT_EQ(Reply(d, FilterRequest(kSpike, 0, inForce)), 0);

  // An independent filter bank with the same design computes the expected output. It never sees
  // the refused requests, so a difference means that one of them had an effect.
  divaro::DivaroFilterBank reference;
  reference.Configure(580, kChannels, 40000, 40000);
  ASSERT_EQ(reference.SetChannelFilter(580, 0, true, 1, 2, 5000, true, 1, 4, 800, false, 60, 1, false), 0);
  constexpr int kSamples = 64;
  // 16 bytes of header, the samples as 4-byte floats, and 16 spare bytes at the end.
  std::vector<std::uint8_t> v(16 + kChannels * kSamples * 4 + 16, 0);
  v[0] = VDPTYPE_ANALOG_DEMUX_CONT;
  v[1] = kWideband;
  // The length field counts 16-bit words, two for each float: 8 * 64 * 2 = 1024.
  byteorder::storeLe16(&v[2], kChannels * kSamples * 2);
  byteorder::storeLe16(&v[4], kChannels);
  byteorder::storeLe16(&v[6], kSamples);
  auto* in = reinterpret_cast<float*>(&v[16]);
  std::vector<float> expected(kChannels * kSamples);
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < kChannels * kSamples; ++i) in[i] = std::sin(0.37f * float(block * 1000 + i));
    // The refusals come after the first block, when the filters already hold state. Clearing that
    // state would leave the design intact but change the output of this block.
    if (block == 1) {
      ASSERT_EQ(Reply(d, FilterRequest(kSpike, 0, refused)), 252);
      ASSERT_EQ(Reply(d, cmdRequest(kSpike, p::FILTER_PARAMS, 0, {0, 0})), 252) << "a short record";
    }
    const std::uint64_t before = Main().GetVDPsWritten();
    // Called directly on the test's thread, with no worker started, so the output is in the pool
    // when the call returns.
    s->m_thread->ProcessBlock(reinterpret_cast<const VDPHeader*>(v.data()));
    ASSERT_EQ(reference.ProcessBlock(580, kChannels, in, kSamples, expected.data()), 0);
    const auto out = ofKind(poolVdps(Main(), before), VDPTYPE_ANALOG_DEMUX_CONT, kSpike);
    ASSERT_EQ(out.size(), 1u);
    const auto* got = reinterpret_cast<const float*>(&out[0][16]);
    // Exact equality is fair here, since both sides run the same filter code on the same input.
    for (int i = 0; i < kChannels * kSamples; ++i) ASSERT_EQ(got[i], expected[i]) << "block " << block << " at " << i;
  }
}

TEST_F(DivaroClient, AFilterForChannelZeroOfAnFpSourceRewritesTheFpSettings) {
  Divaro* d = DefineAll();
  FilterRecord fp{.highpassEnable = true, .highpassType = 1, .highpassPoles = 2, .highpassCutoff = 1.0f,
                  .lowpassEnable = false, .lowpassType = 1, .lowpassPoles = 4, .lowpassCutoff = 150.0f,
                  .powerLineEnable = true, .powerLineFreq = 50, .powerLineHarmonics = 3};
  // Channel 0 addresses the whole source, so the record becomes the source's settings. The lowpass
  // cutoff and type are stored even though the lowpass is switched off.
  ASSERT_EQ(Reply(d, FilterRequest(kFp, 0, fp)), 0);
  const DivaroSettings& s = *d->Settings();
  EXPECT_TRUE(s.m_bEnableHighpassFilterFP);
  EXPECT_FLOAT_EQ(s.m_lowpassFreq, 150.0f);
  EXPECT_EQ(s.m_lowpassFilterType, 1);
  EXPECT_TRUE(s.m_bEnablePLIFilterFP);
  EXPECT_EQ(s.m_PLIFilterFreqFP, 50);
  EXPECT_EQ(s.m_PLINumHarmonicsFP, 3);
  EXPECT_TRUE(d->FindDivaroSource(kFp)->m_bank.PowerLineEnabled(kChannels));
}

TEST_F(DivaroClient, ArmingWithoutSourcesKeepsTheSettings) {
  // Removes the devices and sources the fixture defined, so Arm finds nothing to work on.
  clearState(State());
  divaro::createDeviceClient(m_app.get(), {});
  Divaro* d = divaro::sharedInstance();
  ASSERT_EQ(d->Define(580, "<Settings><m_highpassFreq>450</m_highpassFreq></Settings>"), 0);
  ASSERT_TRUE(d->ReportDefaults());
  EXPECT_TRUE(d->Arm());
  // Checked first because building a string from a null pointer is undefined.
  ASSERT_NE(d->GetSettingsXml(), nullptr) << "the next save of the document still has them";
  EXPECT_NE(std::string(d->GetSettingsXml()).find("450"), std::string::npos);
}

TEST_F(DivaroClient, ArmWorksOncePerCycle) {
  Divaro* d = DefineAll();
  EXPECT_TRUE(d->Arm()) << "the second Arm does nothing";
  // StopData ends the cycle, after which Arm does its work again.
  EXPECT_TRUE(d->StopData());
  EXPECT_TRUE(d->Arm());
  // After arming again the source may have no output pool, but a first entry that exists must not
  // be null.
  EXPECT_FALSE(d->FindDivaroSource(kSpike)->m_outputPools.size() > 0 &&
               d->FindDivaroSource(kSpike)->m_outputPools[0] == nullptr);
}

// Type-63 blocks whose counts do not fit their payload or the source.
TEST_F(DivaroClient, BlocksThatDoNotFitTheirPayloadAreDropped) {
  Divaro* d = DefineAll();
  DivaroSource* s = d->FindDivaroSource(kSpike);
  ASSERT_NE(s, nullptr);
  s->m_outputPools = {&Main()};
  // Builds a block whose length, channel count and sample count are set separately, so they can
  // contradict each other. The buffer follows the word count.
  auto block = [](std::uint16_t channels, std::uint16_t declared, std::uint16_t words) {
    std::vector<std::uint8_t> v(16 + std::size_t(words) * 2 + 16, 0);
    v[0] = VDPTYPE_ANALOG_DEMUX_CONT;
    v[1] = kWideband;
    byteorder::storeLe16(&v[2], words);
    byteorder::storeLe16(&v[4], channels);
    byteorder::storeLe16(&v[6], declared);
    return v;
  };
  struct Row {
    const char* what;
    std::vector<std::uint8_t> vdp;
    bool written;
  };
  // Ten samples of eight floats are 160 words. A declared count of 0 is worked out from the
  // payload, 160 / (8 * 2) = 10, while a declared 11 would need 176 words and is dropped. Eight
  // words hold four floats, less than one sample for eight channels.
  const Row rows[] = {
      {"fits", block(kChannels, 10, kChannels * 10 * 2), true},
      {"sample count from the payload", block(kChannels, 0, kChannels * 10 * 2), true},
      {"declared samples past the payload", block(kChannels, 11, kChannels * 10 * 2), false},
      {"no channels", block(0, 10, 160), false},
      {"more channels than the source", block(kChannels + 1, 10, (kChannels + 1) * 10 * 2), false},
      {"payload shorter than one sample per channel", block(kChannels, 0, kChannels), false},
      {"channels past the payload", block(4000, 1, 100), false},
  };
  for (const Row& r : rows) {
    const std::uint64_t before = Main().GetVDPsWritten();
    s->m_thread->ProcessBlock(reinterpret_cast<const VDPHeader*>(r.vdp.data()));
    // The difference in the pool's counter shows whether exactly one block or none was written.
    EXPECT_EQ(Main().GetVDPsWritten() - before, r.written ? 1u : 0u) << r.what;
  }
}

// Decimation by 40 in blocks of 100: input indices 0, 40, 80, then 20 and
// 60 of the next block, stamped with the phase; a block shorter than the
// distance to the next kept sample writes nothing.
TEST_F(DivaroClient, FpBlocksCarryTheDecimationPhaseIntoTheirTimestamps) {
  Divaro* d = DefineAll();
  DivaroSource* s = d->FindDivaroSource(kFp);
  s->m_outputPools = {&Main()};
  // Ticks per input sample, not per output sample: phases and block lengths are both counted at
  // the input rate.
  const std::uint64_t ticks = std::uint64_t(s->m_ticksPerSample);
  auto block = [&](int samples, std::uint64_t ts) {
    std::vector<std::uint8_t> v(16 + std::size_t(samples) * kChannels * 4 + 16, 0);
    v[0] = VDPTYPE_ANALOG_DEMUX_CONT;
    v[1] = kWideband;
    byteorder::storeLe16(&v[2], std::uint16_t(samples * kChannels * 2));
    byteorder::storeLe16(&v[4], kChannels);
    byteorder::storeLe16(&v[6], std::uint16_t(samples));
    byteorder::storeLe64(&v[8], ts);
    return v;
  };
  struct Row {
    int samples;
    int written;    // output samples, 0 for no VDP
    int phase;      // input samples from the block's start to its first output
  };
  // From the third row on: the next kept sample falls on index 0 of the block of 10, then 30 more
  // are needed, so the block of 30 just misses it. The block of 40 and the one of 25 start on a
  // kept sample, which leaves 40 - 25 = 15 for the last.
  const Row rows[] = {{100, 3, 0}, {100, 2, 20}, {10, 1, 0}, {30, 0, 0}, {40, 1, 0}, {25, 1, 0}, {30, 1, 15}};
  std::uint64_t ts = 1000;
  for (const Row& r : rows) {
    const std::uint64_t before = Main().GetVDPsWritten();
    const auto v = block(r.samples, ts);
    s->m_thread->ProcessBlock(reinterpret_cast<const VDPHeader*>(v.data()));
    const auto out = ofKind(poolVdps(Main(), before), VDPTYPE_ANALOG_DEMUX_CONT, kFp);
    if (r.written == 0) {
      EXPECT_TRUE(out.empty()) << r.samples;
    } else {
      ASSERT_EQ(out.size(), 1u) << r.samples;
      EXPECT_EQ(byteorder::loadLe16(&out[0][6]), r.written);
      EXPECT_EQ(byteorder::loadLe16(&out[0][2]), r.written * kChannels * 2);
      // The stamp is that of the first kept sample: in the second block, 20 input samples after
      // the block's own time.
      EXPECT_EQ(byteorder::loadLe64(&out[0][8]), ts + ticks * std::uint64_t(r.phase));
    }
    // Time moves on by the full block even when nothing was written, as the decimation phase does.
    ts += ticks * std::uint64_t(r.samples);
  }
}

// Stop and Start again, as the server runs them, on the kept input pool:
// the first run's block was still unread when it stopped (its worker was
// not scheduled in a run that short). The second run's field potentials
// begin with its own first block at its time zero, never with that tail.
TEST_F(DivaroClient, ARestartedRunNeverReadsThePreviousRunsUnreadTail) {
  // The steps of DefineAll without its Arm, because here the engine has to be armed before the
  // client, and twice.
  for (int i = 0; i < 3; ++i) divaro::createDeviceClient(m_app.get(), {});
  Divaro* d = divaro::sharedInstance();
  for (std::uint16_t device : {580, 582, 585}) ASSERT_EQ(d->Define(device, nullptr), 0);
  ASSERT_TRUE(d->ReportDefaults());
  DivaroSource* s = d->FindDivaroSource(kFp);
  ASSERT_NE(s, nullptr);
  // A failed ASSERT only leaves the lambda, so the calls are wrapped in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well. The output pool is set again after each Arm.
  auto arm = [&] {
    ASSERT_TRUE(m_app->Arm());
    ASSERT_TRUE(d->Arm());
    s->m_outputPools = {&Main()};
  };
  auto block = [&](int samples) {
    std::vector<std::uint8_t> v(16 + std::size_t(samples) * kChannels * 4 + 16, 0);
    v[0] = VDPTYPE_ANALOG_DEMUX_CONT;
    v[1] = kWideband;
    byteorder::storeLe16(&v[2], std::uint16_t(samples * kChannels * 2));
    byteorder::storeLe16(&v[4], kChannels);
    byteorder::storeLe16(&v[6], std::uint16_t(samples));
    return v;  // stamped 0: each run's first block
  };
  ASSERT_NO_FATAL_FAILURE(arm());
  DataPool* input = m_app->GetInputDataPool(kFp);
  ASSERT_NE(input, nullptr);
  // StartData has not been called in this run, so no worker reads the block and it remains in the
  // pool as the unread tail.
  ASSERT_TRUE(input->WriteVDP(block(40).data()));
  ASSERT_TRUE(d->StopData());

  ASSERT_NO_FATAL_FAILURE(arm());
  ASSERT_EQ(m_app->GetInputDataPool(kFp), input) << "the connection keeps its pool";
  // Taken before the worker starts, so nothing the second run writes can be missed.
  const std::uint64_t before = Main().GetVDPsWritten();
  ASSERT_TRUE(d->StartData());
  // Ten times as long as the first run's block: decimated by 40 it gives 10 samples where the tail
  // would give 1, so the counts below tell them apart.
  ASSERT_TRUE(input->WriteVDP(block(400).data()));
  std::vector<Bytes> out;
  // The worker runs on its own thread, so the test polls until a block appears.
  ASSERT_TRUE(waitFor([&] {
    out = ofKind(poolVdps(Main(), before), VDPTYPE_ANALOG_DEMUX_CONT, kFp);
    return !out.empty();
  }));
  EXPECT_TRUE(d->StopData());
  EXPECT_EQ(byteorder::loadLe64(&out[0][8]), 0u);
  EXPECT_EQ(byteorder::loadLe16(&out[0][6]), 10) << "the second run's block, decimated by 40";
  // A second block would mean that the tail was processed as well.
  EXPECT_EQ(out.size(), 1u);
}

TEST_F(DivaroClient, ASamplingRateRequestOverridesTheFpRateOnlyForFpSources) {
  Divaro* d = DefineAll();
  auto request = [&](std::uint8_t source, double rate) {
    std::vector<std::uint8_t> v = cfgRequest(source, p::SAMPLING_FREQ);
    // The rate travels as the eight bytes of a double in little-endian order, so its bits are
    // copied to an integer first.
    std::uint64_t bits;
    std::memcpy(&bits, &rate, 8);
    byteorder::storeLe64(&v[8], bits);
    d->HandleConfig(reinterpret_cast<VDPHeader*>(v.data()));
    return v[6];
  };
  // The rate can be set only in the right server state: the same kind of request is refused in
  // state 1 and taken in state 3.
  m_app->SetServerState(1);
  EXPECT_EQ(request(kFp, 2000.0), VDPSUBTYPE_NACK_WRONGSTATE) << "before Define";
  m_app->SetServerState(3);
  // A request for the input rate of 40000 is acknowledged, yet the output rate is 1000, the
  // decimation by 40 seen in the FP block test.
  EXPECT_EQ(request(kFp, 40000.0), 0);
  EXPECT_EQ(d->m_fpOutputRate, 1000);
  EXPECT_EQ(request(kFp, 1999.7), 0);
  // Rounded to the nearest whole number; cutting off the fraction would give 1999.
  EXPECT_EQ(d->m_fpOutputRate, 2000);
  EXPECT_EQ(request(kSpike, 3000.0), 0);
  EXPECT_EQ(d->m_fpOutputRate, 2000) << "the spike source's name does not begin with FP";
  // Rates the int conversion cannot hold are refused and change nothing.
  for (double rate : {std::nan(""), 1e12, -1e12, 2147483647.5})
    EXPECT_EQ(request(kFp, rate), VDPSUBTYPE_NACK_OUTOFRANGE) << rate;
  // 2147483647.5 would round to 2147483648, one more than an int can hold, and NaN has no integer
  // value at all. The range must be checked before the conversion, which is undefined for such
  // values.
  EXPECT_EQ(d->m_fpOutputRate, 2000);
  EXPECT_EQ(d->Settings()->m_downsamplingRate, 2000);
  EXPECT_EQ(request(kFp, 2147483646.0), 0) << "the largest rate an int holds";
}

}  // namespace
