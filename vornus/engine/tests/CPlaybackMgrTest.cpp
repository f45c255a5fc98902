/*
 * Builds small recordings byte by byte, plays them through a real CPlaybackMgr and checks the VDPs
 * that arrive in the "Main" and "Config" pools. A Recording assembles header, pages, non-data area
 * and indexes into one byte string, which the fixture writes to its folder and hands to Open.
 * Restart then starts playback on a thread of its own, so tests poll the pools or the thread
 * state, and those that go on to read several results mostly call Stop first. The fixture puts the
 * timestamp frequency into the server state before any file is opened, because expected times are
 * given in 40 kHz ticks. Damaged files are made by patching or cutting the finished bytes and must
 * be refused at open or end with one exact warning.
 */
#include "vornus/engine/CPlaybackMgr.h"

#include "support/EngineFixture.h"
#include "support/KV2Fixture.h"
#include "support/Kv2Pages.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <utility>

namespace {

using namespace enginetest;
using testsupport::KV2Record;
using testsupport::KV2Records;
using namespace kv2pages;
namespace kv2 = testsupport::kv2;

// Both constants must describe the same rate: kFreq goes into the file header and the server
// state, kSecond is its integer form for computing page times and expected times.
constexpr double kFreq = 40000.0;  // ticks per second, in the file and on the server
constexpr std::int64_t kSecond = 40000;
constexpr std::uint8_t kSpikeSource = 3;
constexpr std::uint8_t kAnalogSource = 4;
constexpr std::uint8_t kEventSource = 5;
constexpr std::uint8_t kNonNativeSource = 6;

// Copies the bytes, so the record does not depend on the buffer's lifetime.
KV2Record fromBuffer(std::string name, const VdpBuffer& b) { return {std::move(name), {b.data(), b.data() + b.size()}}; }
// For builders that return a Result; value() is taken directly, so the arguments must be ones the
// builder accepts.
KV2Record fromBuffer(std::string name, os::Result<VdpBuffer, vdp::Error> b) {
  return fromBuffer(std::move(name), b.value());
}

// Overwrites eight bytes in place with the bit pattern of v, low byte first. The vector must
// already reach to at + 8, since nothing is grown here.
void storeDouble(std::vector<std::uint8_t>& b, std::size_t at, double v) {
  byteorder::storeLe64(b.data() + at, std::bit_cast<std::uint64_t>(v));
}

// An event page with a single entry at time 0, so playback of a file that contains it has
// something due at the very start of each pass.
KV2Record recordingStart() { return eventPage(VDPTYPE_STARTSTOPTSTHENVALUES, 0, 0, {{0, VDPSTARTSTOP_START}}); }

// Payload layout: the data length in 16-bit words at 0, the value at 2, the time at 8 and the data
// from 16 on. Four data bytes therefore give a stored count of 2; data should have an even size,
// as the division drops an odd byte from the count.
KV2Record nonNativePage(std::int64_t time, std::uint16_t value, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> pl(16 + data.size());
  byteorder::storeLe16(pl.data(), std::uint16_t(data.size() / 2));
  byteorder::storeLe16(pl.data() + 2, value);
  byteorder::storeLe64(pl.data() + 8, std::uint64_t(time));
  std::copy(data.begin(), data.end(), pl.begin() + 16);
  KV2Record r = page("NonNativePage", VDPTYPE_NONSYNAPTRAVALUES_MULTI, kNonNativeSource, 1, pl);
  byteorder::storeLe16(r.bytes.data() + 6, 1);
  return r;
}

// The value sits in the lowest byte of a four-byte payload. Tests give each Cmd a different value
// (99 in the state dump, 42 and 5 in the non-data areas), so a Cmd found in a pool can be traced
// to its place in the file.
KV2Record thresholdCmd(std::string name, std::uint64_t time, std::uint8_t value) {
  return fromBuffer(std::move(name), vdp::buildCmd({.sourceId = kSpikeSource, .parameterId = vdp_param::THRESHOLD,
                                                    .channel = 1, .time = time},
                                                   std::vector<std::uint8_t>{value, 0, 0, 0}));
}

// A 64-bit-timed record of the non-data area.
KV2Record startStop(std::int64_t time) {
  // The time goes into the packet header at offset 8, where tsOf later finds it in the played VDP.
  KV2Record r = kv2::plain("StartStop", VDPTYPE_STARTSTOP);
  byteorder::storeLe64(r.bytes.data() + 8, std::uint64_t(time));
  return r;
}

// A recording laid out as the writer lays it out: fixed header records,
// state dump, data pages, non-data area, channel indexes; the FileIndex
// holds the areas' positions. A crashed recording has no non-data area and
// no indexes, and its FileIndex was never rewritten.
struct Recording {
  std::vector<KV2Record> pages;
  std::vector<KV2Record> nonData;
  bool finalised = true;
  // Samples per second, written into the analog channel header. At 1000 one sample lasts 40 ticks
  // of the 40 kHz clock.
  double analogRate = 1000.0;

  // The order is part of the format under test and the tests rely on it too: the state dump's Cmd
  // must stay at index 9, where it is compared with the played Cmds. Each call builds the records
  // anew with equal bytes, so positions computed from one call fit a file made by another.
  std::vector<KV2Record> Header() const {
    KV2Record fileHeader = kv2::fileHeader();
    // Here and below, 16 is the packet header; the second number is the offset within the payload.
    storeDouble(fileHeader.bytes, 16 + 376, kFreq);
    KV2Record analog = kv2::analogChannelHeader(kAnalogSource, 1);
    storeDouble(analog.bytes, 16 + 96, analogRate);
    KV2Record spike = kv2::spikeChannelHeader(kSpikeSource, 1);
    byteorder::storeLe32(spike.bytes.data() + 16 + 2192, 1);
    return {kv2::version(),
            kv2::fileIndex(),
            fileHeader,
            spike,
            analog,
            kv2::digitalChannelHeader(kEventSource, 1),
            kv2::dumpMarker("DumpBegin", true),
            fromBuffer("DevDef", vdp::buildDevDef({.numChannels = 4, .deviceId = 1, .name = "Emulo"})),
            fromBuffer("TimestampFreqCfg",
                       vdp::buildCfg({.parameterId = vdp_param::TIMESTAMP_FREQ, .value = vdp::cfgDouble(kFreq)})),
            thresholdCmd("DumpCmd", 0, 99),
            kv2::dumpMarker("DumpEnd", false)};
  }

  // Appends the areas one after another and notes where each begins, then writes those positions
  // back into the FileIndex, which lies near the front and was appended before they were known.
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out;
    auto append = [&](const std::vector<KV2Record>& rs) {
      for (const KV2Record& r : rs) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    };
    const std::vector<KV2Record> header = Header();
    append(header);
    const std::uint64_t dataBegin = out.size();
    append(pages);
    const std::uint64_t nonDataBegin = out.size();
    if (finalised) append(nonData);
    const std::uint64_t indexBegin = out.size();
    // One index record is enough to give the index area a start that differs from the end of the
    // non-data area.
    if (finalised) append({kv2::plain("SpikeIndex", VDPTYPE_SPIKECHANNELINDEX, kSpikeSource, 1)});
    // Leaves the FileIndex as kv2::fileIndex() made it, which is the state of a recording that was
    // never closed.
    if (!finalised) return out;
    // Taken only after the last append, since growing the vector could move its storage. The first
    // 16 bytes are the Version record, the next 16 the FileIndex's own header.
    std::uint8_t* index = out.data() + 16 + 16;
    byteorder::storeLe64(index + 0, dataBegin - 16 * 2);  // only the data positions are read
    byteorder::storeLe64(index + 8, dataBegin);
    byteorder::storeLe64(index + 16, nonDataBegin);
    byteorder::storeLe64(index + 24, indexBegin);
    // A large value that shows up at once in the expected times if it were ever added to or
    // subtracted from them.
    byteorder::storeLe64(index + 32, 987654321);  // the raw origin; the file's times are relative to it
    return out;
  }
};

// Samples of a played VDP are 32-bit floats that start behind the 16-byte header; k must lie below
// the VDP's sample count.
float sampleOf(const Bytes& vdp, std::size_t k) {
  return std::bit_cast<float>(byteorder::loadLe32(vdp.data() + 16 + 4 * k));
}
// NonSynaptraValues carry their time at 8 too, though the accessor knows none.
std::uint64_t tsOf(const Bytes& vdp) {
  return vdp[0] == VDPTYPE_NONSYNAPTRAVALUES ? byteorder::loadLe64(vdp.data() + 8) : GetVDPTimestamp(vdp.data());
}

// Owns the manager under test and offers the steps the tests share: write a file, open it, wait
// for VDPs and read the log. The app, its pools and its state come from the base fixture.
class PlaybackMgr : public EngineFixture {
 protected:
  PlaybackMgr() : m_sut(std::make_unique<CPlaybackMgr>(*m_app)) {
    auto cfg = vdp::buildCfg({.parameterId = vdp_param::TIMESTAMP_FREQ, .value = vdp::cfgDouble(kFreq)});
    State().Write(reinterpret_cast<const VDPHeader*>(cfg.data()));
    // Must follow the write above: a state without the frequency makes the manager fall back to 1
    // MHz, and every time in the 40 kHz files would then be due far too early.
    m_sut->SetRateFromState(State());
  }
  // The manager was built on the app, so it goes while the app still exists.
  ~PlaybackMgr() override { m_sut.reset(); }

  std::string WriteFile(const std::vector<std::uint8_t>& bytes, const char* name = "recording.kv2") {
    const std::string path = m_folder + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when the path is returned. An existing file of the same name is replaced.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  std::string WriteFile(const KV2Records& records) {
    std::vector<std::uint8_t> bytes;
    for (const KV2Record& r : records.records()) bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    return WriteFile(bytes);
  }
  bool Open(const Recording& r) { return m_sut->Open(WriteFile(r.Bytes())); }

  // Keeps the order in which the pool returns the VDPs, so index 0 is the first of its type and
  // index 1, for a looping file, usually the one from the second pass.
  static std::vector<Bytes> OfType(DataPool& pool, std::uint8_t type) {
    std::vector<Bytes> out;
    for (Bytes& v : poolVdps(pool))
      if (v[0] == type) out.push_back(std::move(v));
    return out;
  }
  // Waits for count VDPs of the type in the pool.
  std::vector<Bytes> WaitFor(DataPool& pool, std::uint8_t type, std::size_t count) {
    std::vector<Bytes> got;
    // Playback goes on while this polls, so the result can hold more than count VDPs, and after a
    // timeout it holds fewer. Callers must check the size before they index.
    waitFor([&] { return (got = OfType(pool, type)).size() >= count; }, 15000);
    return got;
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    VornLog* log = m_app->GetLog();
    // newest is the index of the latest entry, hence the inclusive bound.
    for (int i = 0; i <= log->newest.load(); ++i) {
      const std::string m = log->GetEntryMessage(i);
      // rfind from position 0 tests for the prefix, whose 10 characters are then cut off so that
      // tests compare the bare message.
      if (m.rfind("WARNING : ", 0) == 0) out.push_back(m.substr(10));
    }
    return out;
  }

  std::unique_ptr<CPlaybackMgr> m_sut;
};

// Pages in the order they filled up, which is not the order of their times.
Recording session() {
  Recording r;
  // Due at 5 * 40000 / 2 = 100000 ticks, the latest time of all, yet first in the file: a player
  // that followed file order would fail at once. The samples include both ends of the range, zero
  // and a middle value to check the scaling.
  r.pages = {spikePage(kSpikeSource, 1, 4, {{5 * kSecond / 2, 2, {32767, -32767, 0, 16384}}}),
             recordingStart(),
             kv2::plain("Description", VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION, kNonNativeSource, 1),
             analogPage(kAnalogSource, 1, kSecond / 2, std::vector<std::int16_t>(25, 16384)),
             eventPage(VDPTYPE_DIGITALLONGTSTHENVALUES, kEventSource, 1, {{3 * kSecond / 2, 7}}),
             nonNativePage(2 * kSecond, 9, {1, 2, 3, 4})};
  // The Cmd is timed at tick 40000; the Cfg has no time and can be placed only by its neighbour.
  r.nonData = {thresholdCmd("Cmd", kSecond, 42),
               fromBuffer("GainCfg", vdp::buildCfg({.sourceId = kSpikeSource, .parameterId = vdp_param::GAIN}))};
  return r;
}

TEST_F(PlaybackMgr, PlaysEachRecordedItemAsALiveVdpAtItsTimeOnTheVirtualClock) {
  const Recording rec = session();
  ASSERT_TRUE(Open(rec));
  m_sut->Restart();
  // The spike is the last item of a pass, so once it is in the pool the whole first pass is there.
  // The next one would be due 2.5 s later, which is why exactly one is expected.
  ASSERT_EQ(WaitFor(Main(), VDPTYPE_SPIKE, 1).size(), 1u);
  m_sut->Stop();

  // Time order: the description and the recording start at 0, continuous
  // blocks of 10 ms, the untimed Cfg in its place after the Cmd at 1 s, the
  // event, the non-native entry and the spike.
  std::vector<Bytes> main = poolVdps(Main());
  ASSERT_GE(main.size(), 9u);
  // The file may already have started over before Stop took effect; only the nine VDPs of the
  // first pass are compared.
  main.resize(9);
  std::vector<std::pair<int, std::uint64_t>> seen;
  for (const Bytes& v : main) seen.emplace_back(v[0], tsOf(v));
  // What the timestamp accessor yields for a VDP that carries no time.
  const std::uint64_t none = ~std::uint64_t(0);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint64_t>>{{VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION, none},
                                                             {VDPTYPE_RECORDINGSTARTSTOP, 0},
                                                             {VDPTYPE_ANALOG_DEMUX, 20000},
                                                             {VDPTYPE_ANALOG_DEMUX, 20400},
                                                             {VDPTYPE_ANALOG_DEMUX, 20800},
                                                             {VDPTYPE_CFG, none},
                                                             {VDPTYPE_DIGITAL, 60000},
                                                             {VDPTYPE_NONSYNAPTRAVALUES, 80000},
                                                             {VDPTYPE_SPIKE, 100000}}));
  EXPECT_EQ(main[0], rec.pages[2].bytes);
  EXPECT_EQ(main[1][7], VDPSTARTSTOP_START);
  EXPECT_EQ(main[5], rec.nonData[1].bytes);

  // The blocks hold 10, 10 and 5 samples. Each full one spans 10 * 40 = 400 ticks, hence 20000,
  // 20400 and 20800.
  const Bytes& block = main[4];
  EXPECT_EQ(block[1], kAnalogSource);
  EXPECT_EQ(byteorder::loadLe16(block.data() + 4), 1);
  // The length field counts 16-bit words, and a float takes two.
  EXPECT_EQ(byteorder::loadLe16(block.data() + 2), 2 * 5);  // the last 5 of 25 samples
  EXPECT_FLOAT_EQ(sampleOf(block, 4), 16384.0f / 32767.0f);

  EXPECT_EQ(main[6][1], kEventSource);
  EXPECT_EQ(byteorder::loadLe16(main[6].data() + 6), 7);
  EXPECT_EQ(byteorder::loadLe16(main[7].data() + 6), 9);
  EXPECT_EQ(std::vector<std::uint8_t>(main[7].begin() + 16, main[7].begin() + 20),
            (std::vector<std::uint8_t>{1, 2, 3, 4}));

  const Bytes& spike = main[8];
  EXPECT_EQ(spike[1], kSpikeSource);
  EXPECT_EQ(spike[6], 2);  // unit
  EXPECT_EQ(spike[7], 1);  // trodality
  ASSERT_EQ(byteorder::loadLe16(spike.data() + 2), 8);
  // Stored 16-bit samples come out divided by 32767, so the extremes map to exactly 1 and -1.
  EXPECT_FLOAT_EQ(sampleOf(spike, 0), 1.0f);
  EXPECT_FLOAT_EQ(sampleOf(spike, 1), -1.0f);
  EXPECT_FLOAT_EQ(sampleOf(spike, 2), 0.0f);
  EXPECT_FLOAT_EQ(sampleOf(spike, 3), 16384.0f / 32767.0f);

  // The recorded parameter change goes to "Config" as it was recorded; the
  // state dump's one (and every other header record) never leaves the file.
  const std::vector<Bytes> cmds = OfType(Config(), VDPTYPE_CMD);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0], rec.nonData[0].bytes);
  // The dump's Cmd carries 99 where the played one carries 42, so a leak would show even though
  // both set the same parameter.
  for (const Bytes& c : cmds) EXPECT_NE(c, rec.Header()[9].bytes);
  for (DataPool* pool : {&Config(), &Main()})
    for (const Bytes& v : poolVdps(*pool)) {
      // The file's header record types form one contiguous range of type numbers, so a single
      // range check covers them.
      EXPECT_TRUE(v[0] < VDPTYPE_FILEINDEX || v[0] > VDPTYPE_DIGITALCHANNELHEADER) << int(v[0]);
      EXPECT_NE(v[0], VDPTYPE_VERSION);
      EXPECT_NE(v[0], VDPTYPE_DEVDEF);
      // Cfg as a type is allowed here, since the recorded gain change is one; only the dump's
      // frequency setting must stay out.
      EXPECT_FALSE(v[0] == VDPTYPE_CFG && byteorder::loadLe16(v.data() + 4) == vdp_param::TIMESTAMP_FREQ);
    }
  EXPECT_TRUE(Warnings().empty());
}

// Data of 0.3 s, so that the file loops within a second or so.
Recording shortSession() {
  Recording r;
  // In time order a pass holds the recording start at 0, the StartStop at 2000, the Cmd at 4000,
  // the spike at 10000 and the event at 12000.
  r.pages = {recordingStart(), spikePage(kSpikeSource, 1, 1, {{kSecond / 4, 1, {100}}}),
             eventPage(VDPTYPE_DIGITALLONGTSTHENVALUES, kEventSource, 1, {{3 * kSecond / 10, 1}})};
  r.nonData = {startStop(kSecond / 20), thresholdCmd("Cmd", kSecond / 10, 5)};
  return r;
}

TEST_F(PlaybackMgr, LoopsAtTheEndOfTheDataWithTimesThatKeepIncreasing) {
  const Recording rec = shortSession();
  ASSERT_TRUE(Open(rec));
  m_sut->Restart();
  // The event is the last record of a pass.
  const std::vector<Bytes> events = WaitFor(Main(), VDPTYPE_DIGITAL, 2);
  m_sut->Stop();
  ASSERT_GE(events.size(), 2u);
  const std::vector<Bytes> spikes = OfType(Main(), VDPTYPE_SPIKE);
  ASSERT_GE(spikes.size(), 2u);

  // The loop's virtual time L is the time of the second pass's start.
  const std::vector<Bytes> starts = OfType(Main(), VDPTYPE_RECORDINGSTARTSTOP);
  ASSERT_GE(starts.size(), 2u);
  // Measured, not computed: where the second pass starts depends on how far the clock had run when
  // the first one ended. It can only be bounded from below, by the 12000 ticks of the last record.
  const std::uint64_t loop = tsOf(starts[1]);
  EXPECT_GE(loop, std::uint64_t(3 * kSecond / 10));
  EXPECT_EQ(tsOf(spikes[0]), std::uint64_t(kSecond / 4));
  EXPECT_EQ(tsOf(spikes[1]), loop + kSecond / 4);

  EXPECT_EQ(tsOf(events[1]), loop + 3 * kSecond / 10);
  const std::vector<Bytes> stamped = OfType(Main(), VDPTYPE_STARTSTOP);
  ASSERT_GE(stamped.size(), 2u);
  EXPECT_EQ(tsOf(stamped[0]), std::uint64_t(kSecond / 20));
  EXPECT_EQ(tsOf(stamped[1]), loop + kSecond / 20);

  // Unlike the timed data in "Main", a parameter change is not moved by the loop time: both passes
  // deliver the very bytes that were recorded.
  const std::vector<Bytes> cmds = OfType(Config(), VDPTYPE_CMD);
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], rec.nonData[1].bytes);
  EXPECT_EQ(cmds[1], rec.nonData[1].bytes);
}

TEST_F(PlaybackMgr, StartingDataAgainPlaysFromTheFirstDataRecordOnAFreshClock) {
  Recording rec;
  // The event at 100 s keeps the file from looping during the test, so the second spike can come
  // only from the second Restart.
  rec.pages = {recordingStart(), spikePage(kSpikeSource, 1, 1, {{kSecond / 10, 1, {100}}}),
               eventPage(VDPTYPE_DIGITALLONGTSTHENVALUES, kEventSource, 1, {{100 * kSecond, 1}})};
  ASSERT_TRUE(Open(rec));
  m_sut->Restart();
  ASSERT_EQ(WaitFor(Main(), VDPTYPE_SPIKE, 1).size(), 1u);
  m_sut->Stop();
  // Marks the end of the first run in the pool, so that the second can be read on its own.
  const std::uint64_t before = Main().GetVDPsWritten();

  m_sut->Restart();
  // The pool still holds the first run's spike, hence a total of two.
  ASSERT_EQ(WaitFor(Main(), VDPTYPE_SPIKE, 2).size(), 2u);
  m_sut->Stop();
  const std::vector<Bytes> again = poolVdps(Main(), before);
  ASSERT_GE(again.size(), 2u);
  EXPECT_EQ(again[0][0], VDPTYPE_RECORDINGSTARTSTOP);
  EXPECT_EQ(tsOf(again[0]), 0u);
  EXPECT_EQ(again[1][0], VDPTYPE_SPIKE);
  EXPECT_EQ(tsOf(again[1]), std::uint64_t(kSecond / 10));
}

// Two clock readings in seconds, a rate in ticks per second and the whole ticks expected between
// them.
struct ClockCase {
  const char* label;
  double rate;
  double last;
  double now;
  std::uint64_t ticks;
};
class PlaybackClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(PlaybackClock, AdvancesByWholeTicksCutTowardZero) {
  const ClockCase& c = GetParam();
  // The result is unsigned, so a clock that went back must give 0 and not a wrapped, huge count.
  EXPECT_EQ(CPlaybackMgr::ElapsedTicks(c.rate, c.last, c.now), c.ticks);
}

// FractionIsCut: 0.10002 s * 40000 = 4000.8, which gives 4000. BelowOneTick: 0.00001 s * 40000 =
// 0.4, which gives 0.
INSTANTIATE_TEST_SUITE_P(Readings, PlaybackClock,
                         ::testing::Values(ClockCase{"FractionIsCut", 40000.0, 1.0, 1.10002, 4000},
                                           ClockCase{"WholeTicks", 40000.0, 2.0, 2.5, 20000},
                                           ClockCase{"BelowOneTick", 40000.0, 5.0, 5.00001, 0},
                                           ClockCase{"ClockStood", 40000.0, 3.0, 3.0, 0},
                                           ClockCase{"ClockWentBack", 40000.0, 3.0, 2.0, 0},
                                           ClockCase{"MegaHertz", 1e6, 100.0, 101.0, 1000000}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PlaybackRate, IsTheSystemTimestampFrequencyOrOneMegahertzWithoutOne) {
  HeadlessHost host;
  CVornusApp app(host, "/nonexistent");
  CPlaybackMgr sut(app);
  // The rate of a new manager differs from the 1 MHz fallback, so the next check proves that an
  // empty state really replaces it. It must therefore be read before the first SetRateFromState.
  EXPECT_EQ(sut.GetRate(), 40000.0);
  VDPStateMachine state;
  EXPECT_TRUE(sut.SetRateFromState(state));
  EXPECT_EQ(sut.GetRate(), 1000000.0);
  auto cfg = vdp::buildCfg({.parameterId = vdp_param::TIMESTAMP_FREQ, .value = vdp::cfgDouble(30000.0)});
  state.Write(reinterpret_cast<const VDPHeader*>(cfg.data()));
  sut.SetRateFromState(state);
  EXPECT_EQ(sut.GetRate(), 30000.0);
}

struct RefusedCase {
  const char* label;
  KV2Records file;
};
// GoogleTest finds this by argument type and prints the label in place of the raw bytes of the
// record list.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

// The fixture already derives from a GoogleTest class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PlaybackRefuses : public PlaybackMgr, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PlaybackRefuses, FilesThatAreNoValidRecording) {
  EXPECT_FALSE(m_sut->Open(WriteFile(GetParam().file)));
}

KV2Records minimal() { return KV2Records::minimalFile(); }

// Each case breaks one rule of the header order in an otherwise complete minimal file: Version
// comes first, FileIndex before FileHeader, and the state dump stands between its two markers with
// no data page inside. VersionThenDefinitions removes everything between the Version and the
// dump's definitions, the opening marker included.
INSTANTIATE_TEST_SUITE_P(
    Files, PlaybackRefuses,
    ::testing::Values(RefusedCase{"NoVersionFirst", minimal().erase("Version")},
                      RefusedCase{"VersionThenDefinitions", minimal()
                                                                .erase("FileIndex")
                                                                .erase("FileHeader")
                                                                .erase("SpikeChannelHeader")
                                                                .erase("AnalogChannelHeader")
                                                                .erase("DigitalChannelHeader")
                                                                .erase("DumpBegin")},
                      RefusedCase{"FileHeaderBeforeFileIndex", minimal().moveBefore("FileHeader", "FileIndex")},
                      RefusedCase{"DumpWithoutOpeningMarker", minimal().erase("DumpBegin")},
                      RefusedCase{"DataPageInsideTheDump", minimal().moveBefore("SpikePage", "DumpEnd")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlaybackMgr, RefusesMissingAndEmptyFiles) {
  EXPECT_FALSE(m_sut->Open(m_folder + "/missing.kv2"));
  EXPECT_FALSE(m_sut->Open(WriteFile({}, "empty.kv2")));
  // 64 bytes have room for several packet headers, so the refusal rests on the content and not on
  // the file being too short.
  std::vector<std::uint8_t> text(64, 'x');
  EXPECT_FALSE(m_sut->Open(WriteFile(text, "text.kv2")));
}

// What a crash leaves: no non-data area, no indexes, the last page cut short.
TEST_F(PlaybackMgr, PlaysACrashedRecordingUpToItsLastWholePageAndLoops) {
  Recording rec;
  rec.finalised = false;
  rec.pages = {recordingStart(), spikePage(kSpikeSource, 1, 1, {{kSecond / 10, 1, {100}}}),
               analogPage(kAnalogSource, 1, kSecond / 20, std::vector<std::int16_t>(100, 1))};
  std::vector<std::uint8_t> bytes = rec.Bytes();
  // The last page holds 200 bytes of samples, so this cut leaves its header in place but takes
  // away part of the data it announces.
  bytes.resize(bytes.size() - 48);
  ASSERT_TRUE(m_sut->Open(WriteFile(bytes)));
  m_sut->Restart();
  // A second spike proves the loop: the player treats the cut page as the end of the data and
  // starts over.
  ASSERT_EQ(WaitFor(Main(), VDPTYPE_SPIKE, 2).size(), 2u);
  m_sut->Stop();
  // The cut page was due at 0.05 s, before the spike, so it would have shown up by now had any of
  // it been played.
  EXPECT_TRUE(OfType(Main(), VDPTYPE_ANALOG_DEMUX).empty());
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(PlaybackMgr, WarnsOfAHeaderCutShortAndPlaysNothing) {
  std::vector<std::uint8_t> bytes = session().Bytes();
  // The Version, FileIndex and FileHeader records take 16, 192 and 944 bytes. Open still succeeds
  // and has logged the warning by the time it returns; no Restart is needed to see it.
  bytes.resize(16 + 192 + 944 + 100);  // inside the spike channel header
  ASSERT_TRUE(m_sut->Open(WriteFile(bytes)));
  EXPECT_EQ(Warnings(), std::vector<std::string>{"Error reading kv2 header"});
}

TEST_F(PlaybackMgr, EndsWithAWarningAtAPageWhoseCountsDisagreeWithItsLength) {
  Recording rec;
  KV2Record broken = spikePage(kSpikeSource, 1, 1, {{kSecond / 5, 1, {1}}});
  // The record's length stays right, so the page itself can be found and read in full; only its
  // entry count contradicts that length.
  byteorder::storeLe16(broken.bytes.data() + 8, 2);  // two spikes claimed, one stored
  rec.pages = {recordingStart(), broken};
  ASSERT_TRUE(Open(rec));
  m_sut->Restart();
  // Playback ends by itself here, so the test waits for the thread's state and calls no Stop.
  ASSERT_TRUE(waitFor([&] { return m_sut->GetState() == VornThread::kStateEnded; }, 15000));
  EXPECT_EQ(Warnings(), std::vector<std::string>{"Error reading kv2 file"});
  EXPECT_TRUE(OfType(Main(), VDPTYPE_SPIKE).empty());
}

// Damaged recordings never play nothing without a word: either the file is
// refused at open or playback ends with the warning.
enum class Damage { RefusedAtOpen, EndsWithWarning };
// bytes is a function, so a file is built when its test runs and not when the cases are
// registered.
struct DamagedCase {
  const char* label;
  Damage damage;
  std::function<std::vector<std::uint8_t>()> bytes;
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.label; }

// Ten ticks below the largest 64-bit time, so that adding even a short duration would overflow.
constexpr std::int64_t kNearLargest = std::numeric_limits<std::int64_t>::max() - 10;
// Skips the Version record, the FileIndex's packet header and its first two positions. It must
// match the place where Recording::Bytes stores nonDataBegin.
constexpr std::size_t kNonDataField = 16 + 16 + 16;  // FileIndex payload offset 16

// The position of the first data page, equal to the one Recording::Bytes computes, because both
// sum the same header records.
std::uint64_t dataBegin(const Recording& r) {
  std::uint64_t n = 0;
  for (const KV2Record& h : r.Header()) n += h.bytes.size();
  return n;
}
// A recording whose FileIndex places the non-data area `into` bytes into its data.
std::vector<std::uint8_t> nonDataAt(std::uint64_t into) {
  const Recording rec = shortSession();
  std::vector<std::uint8_t> b = rec.Bytes();
  // Only this field changes; the areas stay where they were. The addition is unsigned and wraps,
  // so an offset of -16 lands 16 bytes before the data.
  byteorder::storeLe64(b.data() + kNonDataField, dataBegin(rec) + into);
  return b;
}
std::vector<std::uint8_t> withPages(std::vector<KV2Record> pages, std::vector<KV2Record> nonData = {}) {
  Recording rec;
  rec.pages = std::move(pages);
  rec.nonData = std::move(nonData);
  return rec.Bytes();
}

class PlaybackOfDamage : public PlaybackMgr, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(PlaybackOfDamage, IsRefusedOrEndsWithTheWarning) {
  const DamagedCase& c = GetParam();
  const bool opened = m_sut->Open(WriteFile(c.bytes()));
  if (c.damage == Damage::RefusedAtOpen) {
    EXPECT_FALSE(opened);
    // Nothing more to check: a refused file is not played.
    return;
  }
  ASSERT_TRUE(opened);
  m_sut->Restart();
  ASSERT_TRUE(waitFor([&] { return m_sut->GetState() == VornThread::kStateEnded; }, 15000));
  EXPECT_EQ(Warnings(), std::vector<std::string>{"Error reading kv2 file"});
}

// The four offsets try each kind of wrong position: inside a page (16), at the start of the second
// page (32), at the very start of the data (0) and before it (-16). Even a position on a page
// boundary is refused. The other cases open normally and fail only during playback.
INSTANTIATE_TEST_SUITE_P(
    Recordings, PlaybackOfDamage,
    ::testing::Values(
        // The first page (the recording start) is 16 + 16 bytes long.
        DamagedCase{"NonDataInsideTheFirstPage", Damage::RefusedAtOpen, [] { return nonDataAt(16); }},
        DamagedCase{"NonDataAtAPageOfTheData", Damage::RefusedAtOpen, [] { return nonDataAt(32); }},
        DamagedCase{"NonDataAtTheStartOfTheData", Damage::RefusedAtOpen, [] { return nonDataAt(0); }},
        DamagedCase{"NonDataBeforeTheData", Damage::RefusedAtOpen,
                    [] { return nonDataAt(std::uint64_t(-16)); }},
        DamagedCase{"ContinuousPageNearTheLargestTime", Damage::EndsWithWarning,
                    [] {
                      // 25 samples of 40 ticks span 1000 ticks, which does not fit into the 10
                      // that remain below the largest time.
                      return withPages({recordingStart(),
                                        analogPage(kAnalogSource, 1, kNearLargest, std::vector<std::int16_t>(25, 1))});
                    }},
        DamagedCase{"SpikeNearTheLargestTime", Damage::EndsWithWarning,
                    [] {
                      return withPages({recordingStart(), spikePage(kSpikeSource, 1, 1, {{kNearLargest, 1, {1}}})});
                    }},
        DamagedCase{"NonDataRecordNearTheLargestTime", Damage::EndsWithWarning,
                    [] { return withPages({recordingStart()}, {startStop(kNearLargest)}); }},
        DamagedCase{"OnlyEmptyPages", Damage::EndsWithWarning,
                    [] {
                      // Both pages are well formed but hold no entries, so a pass would deliver
                      // nothing; playback must end with the warning and not loop without output.
                      return withPages({eventPage(VDPTYPE_DIGITALLONGTSTHENVALUES, kEventSource, 1, {}),
                                        spikePage(kSpikeSource, 1, 1, {})});
                    }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlaybackMgr, PlaysAFullPageThatIsLongerThanAPoolVdp) {
  Recording rec;
  rec.analogRate = 400000.0;  // 0.1 tick per sample: 65535 samples in 0.16 s
  // 65535 is the largest count a 16-bit field can hold.
  std::vector<std::int16_t> samples(65535);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = std::int16_t(k % 1000);
  rec.pages = {recordingStart(), analogPage(kAnalogSource, 1, 1000, samples)};
  ASSERT_TRUE(Open(rec));
  m_sut->Restart();
  std::vector<Bytes> blocks;
  ASSERT_TRUE(waitFor(
      [&] {
        blocks = OfType(Main(), VDPTYPE_ANALOG_DEMUX);
        std::size_t n = 0;
        // The length is in 16-bit words, two to a float, so half of it is the sample count.
        for (const Bytes& b : blocks) n += byteorder::loadLe16(b.data() + 2) / 2;
        return n >= samples.size();
      },
      15000));
  m_sut->Stop();
  // Blocks of 4000 samples (10 ms), each at its first sample's whole tick.
  ASSERT_GE(blocks.size(), 17u);
  EXPECT_EQ(tsOf(blocks[0]), 1000u);
  EXPECT_EQ(tsOf(blocks[1]), 1400u);
  EXPECT_EQ(tsOf(blocks[16]), 1000u + 6400u);
  EXPECT_EQ(byteorder::loadLe16(blocks[16].data() + 2), 2 * 1535);
  // Sample 1534 of block 16 is number 16 * 4000 + 1534 = 65534 of the page, the very last one.
  EXPECT_FLOAT_EQ(sampleOf(blocks[16], 1534), float(65534 % 1000) / 32767.0f);
}

}  // namespace

namespace {

// The whole road: the document opens the recording, Define takes its state,
// and StartData plays it instead of starting device clients.
TEST_F(PlaybackMgr, ARecordingOpensIntoPlaybackThroughTheDocument) {
  // The app's own playback is under test here, so the fixture's separate manager goes first.
  m_sut.reset();
  InitWithSmallPools();
  ASSERT_TRUE(m_app->OpenDocumentFile(WriteFile(session().Bytes())));
  EXPECT_TRUE(m_app->IsPlayback());
  {
    // Held while the topology is searched, so that the state stays put for the lookup.
    const auto hold = State().Acquire();
    // Device 1 is the one defined by the DevDef in the recording's state dump.
    EXPECT_NE(State().GetTopology().FindDevice(1), nullptr) << "the recorded definitions are the live ones";
  }
  ASSERT_TRUE(m_app->StartData());
  EXPECT_EQ(m_app->GetServerState(), 7);
  const auto spikes = WaitFor(*m_app->GetDataPool(1), VDPTYPE_SPIKE, 1);
  ASSERT_EQ(spikes.size(), 1u);
  // The same 2.5 s spike as in the direct test, with its recorded time unchanged by the way
  // through the document.
  EXPECT_EQ(GetVDPTimestamp(spikes[0].data()), std::uint64_t(5 * kSecond / 2));
  EXPECT_TRUE(m_app->StopData());
  // A file that is no recording and no settings file is refused whole.
  std::vector<std::uint8_t> broken = session().Bytes();
  broken[16 + 16 + 200] ^= 0xFF;
  // The Version and FileIndex records together take 208 bytes, so the file now ends inside the
  // FileIndex.
  broken.resize(200);
  EXPECT_FALSE(m_app->OpenDocumentFile(WriteFile(broken, "broken.kv2")));
  EXPECT_TRUE(m_app->IsPlayback()) << "the open recording stays";
}

// With a 40 kHz channel recorded, the data area begins with a full page,
// which is longer than any pool VDP.
TEST_F(PlaybackMgr, ARecordingWhoseFirstPageIsLongerThanAPoolVdpOpensThroughTheDocument) {
  m_sut.reset();
  InitWithSmallPools();
  Recording rec;
  rec.pages = {analogPage(kAnalogSource, 1, 1000, std::vector<std::int16_t>(65535, 7)), recordingStart()};
  // Guards the premise: should the pool limit grow beyond this page, the test would no longer
  // cover the case it is named for.
  ASSERT_GT(rec.pages[0].bytes.size(), vdp::kMaxBytes);
  ASSERT_TRUE(m_app->OpenDocumentFile(WriteFile(rec.Bytes())));
  EXPECT_TRUE(m_app->IsPlayback());
}

}  // namespace
