// The feed of older on-line clients in the test process: the mappings it
// publishes, the records every kind of VDP becomes, and the settings that
// change while clients read.

#include "support/EngineFixture.h"
#include "support/EngineTopology.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/os/ProcessStamp.h"
#include "vornlib/os/SharedMemory.h"
#include "vornus/engine/CTalvinenServerMgr.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
using namespace talvinen;
namespace p = vdp_param;

void writeCfg(VDPStateMachine& m, std::uint8_t source, std::uint16_t parameter, std::uint64_t value) {
  const VdpBuffer cfg = vdp::buildCfg({.sourceId = source, .parameterId = parameter, .value = value});
  m.Write(reinterpret_cast<const VDPHeader*>(cfg.data()));
}

// Builds the 16-byte header and a zeroed payload that the callers fill in. The two bytes at offset
// 6 stay 0 here because their meaning depends on the kind: unit, sample count or event value.
Bytes vdpOf(std::uint8_t type, std::uint8_t source, std::uint16_t channel, std::size_t payloadBytes,
            std::uint64_t ts) {
  // The payload is rounded up to a multiple of 16. One float sample (4 bytes) takes 16, so the
  // buffer is 32 bytes long; 60 samples (240 bytes) need no padding.
  Bytes v(16 + (payloadBytes + 15) / 16 * 16, 0);
  v[0] = type;
  v[1] = source;
  // The size field counts 16-bit words of the payload before padding: 60 float samples are 240
  // bytes, so 120.
  byteorder::storeLe16(&v[2], static_cast<std::uint16_t>(payloadBytes / 2));
  byteorder::storeLe16(&v[4], channel);
  byteorder::storeLe64(&v[8], ts);
  return v;
}
// A waveform of one channel. The samples go in as the bit patterns of 32-bit floats, with 1.0 as
// full scale.
Bytes spike(std::uint8_t source, std::uint16_t channel, std::uint8_t unit, std::vector<float> samples,
            std::uint64_t ts = 1000) {
  Bytes v = vdpOf(VDPTYPE_SPIKE, source, channel, 4 * samples.size(), ts);
  v[6] = unit;
  for (std::size_t i = 0; i < samples.size(); ++i) byteorder::storeLe32(&v[16 + 4 * i], std::bit_cast<std::uint32_t>(samples[i]));
  return v;
}
// Channel c (0-based) sample i becomes c * 10 + i at the 12-bit full scale.
Bytes continuous(std::uint8_t source, std::uint16_t channels, std::uint16_t samples, std::uint64_t ts,
                 std::size_t payloadBytes = 0) {
  // A nonzero payloadBytes sets the real size while the header still claims the full sample count,
  // which is how the test makes a VDP that holds less than it says.
  Bytes v = vdpOf(VDPTYPE_ANALOG_DEMUX_CONT, source, channels, payloadBytes ? payloadBytes : 4u * channels * samples, ts);
  byteorder::storeLe16(&v[6], samples);
  // Samples lie channel after channel, so channel c begins at float c * samples. The size check in
  // the inner loop keeps a shortened VDP from being written past its end. The added 0.5 makes the
  // value survive truncation: 150.5 / 2047 scaled back may come out slightly off 150.5, but it
  // still truncates to 150.
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < samples && 16 + 4 * (c * samples + i) + 4 <= v.size(); ++i)
      byteorder::storeLe32(&v[16 + 4 * (c * samples + i)], std::bit_cast<std::uint32_t>((float(c * 10 + i) + 0.5f) / 2047.0f));
  return v;
}
// An event has no payload, so the VDP is the bare 16-byte header. The value travels at offset 6.
Bytes event(std::uint8_t type, std::uint8_t source, std::uint16_t channel, std::uint16_t value, std::uint64_t ts) {
  Bytes v = vdpOf(type, source, channel, 0, ts);
  byteorder::storeLe16(&v[6], value);
  return v;
}
// A parameter change as the source confirms it: header plus 16 bytes of payload, hence the size of
// 8 words. Offset 4 holds the parameter instead of a channel, and the channel moves to offset 8,
// where 0 stands for the whole source. A float value is passed as its bit pattern.
Bytes cmdAck(std::uint8_t source, std::uint16_t parameter, std::uint16_t channel, std::uint32_t value) {
  Bytes v(32, 0);
  v[0] = VDPTYPE_CMD;
  v[1] = source;
  byteorder::storeLe16(&v[2], 8);
  byteorder::storeLe16(&v[4], parameter);
  v[6] = VDPSUBTYPE_ACK;
  byteorder::storeLe16(&v[8], channel);
  byteorder::storeLe32(&v[16], value);
  return v;
}

// The mappings are read by byte offset in little-endian order, so the checks pin the layout itself
// rather than a struct that could change together with the code.
std::uint32_t word(const std::uint8_t* at) { return byteorder::loadLe32(at); }
double dbl(const std::uint8_t* at) { return std::bit_cast<double>(byteorder::loadLe64(at)); }

// Runs a manager inside the test process over a fixed set of sources and reads its mappings back
// by name, as a client would. The channel numbers expected throughout the tests follow from the
// sources defined in the constructor, so a change there moves them.
class TalvinenMgr : public EngineFixture {
 protected:
  // Continuous source 1 (16 channels, 1 kHz) and 4 (2 channels, 2 kHz), spike
  // source 2 (4 channels), event sources 3 (6 channels) and 5 (3 channels).
  TalvinenMgr() {
    VDPStateMachine& m = State();
    // Cleared first so that the sources defined below are the ones that get channel numbers.
    clearState(m);
    define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 256, .name = "Main"}).value());
    defineDevice(m, 500, 1, VDPTYPE_ANALOG_DEMUX_CONT, 16, "Emulo");
    defineDevice(m, 600, 2, VDPTYPE_SPIKE, 4, "Simple Thresholding");
    defineDevice(m, 1000, 3, VDPTYPE_DIGITAL, 6, "Digital Input Card");
    defineDevice(m, 533, 4, VDPTYPE_ANALOG_DEMUX_CONT, 2, "Aux Analog Input 16");
    defineDevice(m, 20, 5, VDPTYPE_DIGITAL, 3, "Legacy Digital Events");
    // With 40000 ticks per second and source 1 at 1000 Hz, a sample lasts 40 ticks. The record
    // times expected from a split continuous VDP rest on this.
    writeCfg(m, 0, p::TIMESTAMP_FREQ, vdp::cfgDouble(40000.0));
    writeCfg(m, 1, p::SAMPLING_FREQ, vdp::cfgDouble(1000.0));
    // This is above the limit of 1000 that Make() passes. The parameters of source 4 are still
    // published, but its continuous data is dropped.
    writeCfg(m, 4, p::SAMPLING_FREQ, vdp::cfgDouble(2000.0));
  }

  // Whatever the manager is to publish at creation, such as parameters and the hardware family,
  // must be set before this call. The 1000 is the highest continuous rate passed on to clients. A
  // failed Create() is reported but does not stop the test.
  std::unique_ptr<CTalvinenServerMgr> Make(std::uint32_t megabytes = 64, std::uint32_t width = 12) {
    auto mgr = std::make_unique<CTalvinenServerMgr>(*m_app);
    EXPECT_EQ(mgr->Create(&State(), &Config(), megabytes, 1000, false, width), 0);
    return mgr;
  }
  // Opens a mapping that must already exist. On failure the test is marked as failed and an empty
  // mapping comes back, so check valid() before reading through View().
  static os::SharedMemory Open(const std::string& name) {
    auto shm = os::SharedMemory::open(name, 0, os::SharedMemory::Mode::OpenExisting);
    EXPECT_TRUE(shm) << name;
    return shm ? std::move(shm.value()) : os::SharedMemory();
  }
  static const std::uint8_t* View(const os::SharedMemory& shm) { return static_cast<const std::uint8_t*>(shm.data()); }
  // The write index counts records since creation and keeps rising past the size of the ring, so
  // the difference of two readings is the number of records written between them.
  static std::int32_t Index(const os::SharedMemory& data) {
    return static_cast<std::int32_t>(word(View(data) + header::kWriteIndex));
  }
  // Decodes the records from index from up to but not including to. The range must not be longer
  // than the ring, since older slots have been overwritten by then.
  static std::vector<RingRecord> Records(const os::SharedMemory& data, std::int32_t from, std::int32_t to) {
    const RingHeader h = ReadRingHeader(View(data));
    std::vector<RingRecord> out;
    for (std::int32_t i = from; i < to; ++i) out.push_back(DecodeRecord(View(data) + RecordOffset(i, h.records())));
    return out;
  }
  // Calls the conversion directly, without Start(). The records are in the ring when it returns,
  // so the tests can read them at once without waiting.
  static void Convert(CTalvinenServerMgr& mgr, const Bytes& vdp) {
    mgr.ConvertVDP(reinterpret_cast<const VDPHeader*>(vdp.data()));
  }
};

TEST_F(TalvinenMgr, PublishesTheHeaderTheParametersAndTheHandle) {
  auto mgr = Make();
  const auto data = Open("Korvan.MMF");
  const auto params = Open("KorvanPars.MMF");
  ASSERT_TRUE(data.valid() && params.valid());
  // Channels: spikes 1-4; continuous 0-15 and 16-17; events 241-246 and 257-259.
  const std::uint32_t header[] = {150, 1147732, 25, 128, 500000, 1147732, 500000u * 128 + 1147732, 0, 0, 0, 4, 12, 19};
  // The ring size follows from the 64 given to Make(): 64,000,000 bytes / 128 bytes per record =
  // 500000 records. The seventh word is the total size, the ring plus the 1147732 bytes in front
  // of it.
  for (int i = 0; i < kHeaderWords; ++i) EXPECT_EQ(word(View(data) + 4 * i), header[i]) << "offset " << 4 * i;
  // Only a lower bound, because a mapping can be larger than asked for, for instance when rounded
  // up to whole pages.
  EXPECT_GE(data.size(), 500000u * 128 + 1147732);

  const std::uint8_t* b = View(params);
  // One 32-bit word of the parameter block and the byte offset where clients look for it.
  struct Field {
    std::size_t offset;
    std::uint32_t value;
  };
  const Field fields[] = {
      {0, 4}, {4, 4}, {12, 0}, {16, 19}, {20, 25}, {24, 32}, {28, 8}, {32, 1}, {48, 1000}, {64, 56}, {84, 10},
      {92, 19}, {112, 80000}, {140, 12},
      // Spike channel 1 is source 2 channel 1; channel 5 is not mapped.
      {params::SpikeRecord(1) + 64, 1}, {params::SpikeRecord(1) + 72, 1}, {params::SpikeRecord(5) + 64, 0},
      {params::SpikeRecord(5) + 72, 5}, {params::SpikeRecord(5) + 80, 250}, {params::SpikeRecord(5) + 88, 409},
      {params::SpikeRecord(5) + 92, 1}, {params::SpikeRecord(5) + 760, 32},
      // Continuous 0 is source 1 channel 1 at 1 kHz, 16 is source 4 channel 1 at 2 kHz.
      {params::ContRecord(0) + 32, 0}, {params::ContRecord(0) + 36, 1000}, {params::ContRecord(15) + 32, 15},
      {params::ContRecord(16) + 32, 16}, {params::ContRecord(16) + 36, 2000}, {params::ContRecord(18) + 36, 0},
      {params::ContRecord(18) + 40, 1}, {params::ContRecord(18) + 48, 1},
  };
  for (const Field& f : fields) EXPECT_EQ(word(b + f.offset), f.value) << "offset " << f.offset;
  // Each spike record names its origin: the source in one byte at 976 and the channel within the
  // source in two bytes at 978. Spike channel 4 is source 2, channel 4.
  EXPECT_EQ(b[params::SpikeRecord(4) + 976], 2);
  EXPECT_EQ(byteorder::loadLe16(b + params::SpikeRecord(4) + 978), 4);
  // Source 1 takes continuous numbers 0 to 15, so number 17 is the second channel of source 4.
  EXPECT_EQ(b[params::ContRecord(17) + 184], 4);
  EXPECT_EQ(byteorder::loadLe16(b + params::ContRecord(17) + 186), 2);
  // Names are filled in for unmapped channels too. Spike and event records are numbered from 1 and
  // continuous records from 0, so record 99 carries the name ad100.
  EXPECT_STREQ(reinterpret_cast<const char*>(b + params::SpikeRecord(5)), "sig005");
  EXPECT_STREQ(reinterpret_cast<const char*>(b + params::ContRecord(99)), "ad100");
  EXPECT_STREQ(reinterpret_cast<const char*>(b + params::EventRecord(300)), "Event300");

  // The manager runs in this process, so the published handle is the test's own process id.
  EXPECT_EQ(ReadRegistryString("", "Software\\Korvan\\Server\\General", "Handle"),
            std::to_string(os::ProcessStamp::self().pid));
}

TEST_F(TalvinenMgr, ConvertsEveryKindOfVdpIntoRingRecords) {
  auto mgr = Make();
  const auto data = Open("Korvan.MMF");
  ASSERT_TRUE(data.valid());
  // Four more samples than the 56 that fit in a record.
  const std::vector<float> sixty(60, 0.5f);
  // The fields of a record that are compared. For a strobe the unit holds the event value, and
  // events carry no samples.
  struct Expected {
    std::uint8_t kind;
    std::uint64_t ts;
    std::int16_t channel, unit;
    std::uint8_t count;
  };
  // One VDP and the records it must add to the ring; an empty list means that it is dropped.
  struct Case {
    const char* what;
    Bytes vdp;
    std::vector<Expected> records;
  };
  const std::uint64_t t = 0xFFFFFF00;  // the second record's time carries into bits 32-39
  // A record holds at most 56 samples. A longer spike loses its tail, while continuous data is
  // split: 120 samples become 56 + 56 + 8, each piece starting 56 * 40 = 2240 ticks later. From
  // 0xFFFFFF00 the second piece starts at 0x1000007C0, beyond 32 bits. Digital bits map to 240
  // plus the channel, so channel 6 gives 246. Strobes become event 257, taken from channel 3 of
  // the 6-channel source and from channel 1 of the 3-channel one.
  const Case cases[] = {
      {"spike of 60 samples", spike(2, 3, 2, sixty), {{kSpikeRecord, 1000, 3, 2, 56}}},
      {"spike on a channel past the source's", spike(2, 9, 1, {0.1f}), {}},
      {"spike of a source not in the map", spike(7, 1, 1, {0.1f}), {}},
      {"continuous 2 x 120",
       continuous(1, 2, 120, t),
       {{kContinuousRecord, t, 0, 0, 56},
        {kContinuousRecord, t + 56 * 40, 0, 0, 56},
        {kContinuousRecord, t + 112 * 40, 0, 0, 8},
        {kContinuousRecord, t, 1, 0, 56},
        {kContinuousRecord, t + 56 * 40, 1, 0, 56},
        {kContinuousRecord, t + 112 * 40, 1, 0, 8}}},
      {"continuous above the rate limit", continuous(4, 2, 10, 5), {}},
      {"continuous claiming more samples than it holds", continuous(1, 2, 100, 5, 64), {}},
      {"strobe on channel 3 of a 6-channel source", event(VDPTYPE_DIGITAL, 3, 3, 4321, 77),
       {{kEventRecord, 77, 257, 4321, 0}}},
      {"strobe on channel 1 of a 3-channel source", event(VDPTYPE_DIGITAL, 5, 1, 99, 78), {{kEventRecord, 78, 257, 99, 0}}},
      {"channel 2 of a 3-channel source", event(VDPTYPE_DIGITAL, 5, 2, 99, 79), {}},
      {"digital bit on the 6-channel source", event(VDPTYPE_DIGITALBIT, 3, 6, 1, 80), {{kEventRecord, 80, 246, 0, 0}}},
      {"a kind the clients do not read", vdpOf(VDPTYPE_NONSYNAPTRAVALUES, 1, 1, 0, 81), {}},
  };
  for (const Case& c : cases) {
    // The cases share one ring, so each looks only at what was written since its own start.
    const std::int32_t before = Index(data);
    Convert(*mgr, c.vdp);
    const auto got = Records(data, before, Index(data));
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(got.size(), c.records.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Expected& e = c.records[i];
      EXPECT_EQ(got[i].kind, e.kind) << c.what << " #" << i;
      EXPECT_EQ(got[i].timestamp, e.ts) << c.what << " #" << i;
      EXPECT_EQ(got[i].channel, e.channel) << c.what << " #" << i;
      EXPECT_EQ(got[i].unit, e.unit) << c.what << " #" << i;
      EXPECT_EQ(got[i].sampleCount, e.count) << c.what << " #" << i;
    }
  }
  // 18 channels on a source of 16: the last two would take the numbers of
  // source 4.
  const std::int32_t before = Index(data);
  Convert(*mgr, continuous(1, 18, 1, 5));
  const auto got = Records(data, before, Index(data));
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.back().channel, 15);
  // Sample 0 of channel 15 was built as 15 * 10 + 0 = 150.
  EXPECT_EQ(got.back().samples, std::vector<std::int16_t>{150});
}

TEST_F(TalvinenMgr, SamplesFollowTheDataWidth) {
  // The full scale is 32767 at 16 bits and 2047 at 12 bits, and a width of 0 is treated as 12.
  // Values are cut toward zero: 0.5 * 2047 = 1023.5 gives 1023, and -0.5 gives -1023 rather than
  // -1024.
  for (auto [width, expected] : {std::pair{16u, 16383}, std::pair{12u, 1023}, std::pair{0u, 1023}}) {
    auto mgr = Make(1, width);
    const auto data = Open(mgr->DataName());
    Convert(*mgr, spike(2, 1, 0, {0.5f, -0.5f}));
    const auto got = Records(data, 0, Index(data));
    ASSERT_EQ(got.size(), 1u) << width;
    EXPECT_EQ(got[0].samples, (std::vector<std::int16_t>{std::int16_t(expected), std::int16_t(-expected)})) << width;
  }
}

TEST_F(TalvinenMgr, TheRingWrapsAndTheFillFractionFollows) {
  auto mgr = Make(1);  // 7812 records
  const auto data = Open("Korvan.MMF");
  const std::uint32_t records = ReadRingHeader(View(data)).records();
  // 1,000,000 bytes / 128 = 7812.5, rounded down.
  ASSERT_EQ(records, 7812u);
  // The timestamp equals the index of the event, which later tells whether a slot still holds its
  // first record.
  for (std::uint32_t i = 0; i < records / 2; ++i) Convert(*mgr, event(VDPTYPE_DIGITALBIT, 3, 1, 0, i));
  EXPECT_FLOAT_EQ(mgr->GetFillFraction(), 0.5f);
  for (std::uint32_t i = records / 2; i < records; ++i) Convert(*mgr, event(VDPTYPE_DIGITALBIT, 3, 1, 0, i));
  // The ring is now exactly full and nothing has been overwritten: slot 0 still holds the event
  // with time 0.
  EXPECT_EQ(DecodeRecord(View(data) + kRingOffset).timestamp, 0u);
  // Record number 7813 goes back to slot 0. A spike with a time of its own makes the overwrite
  // visible.
  Convert(*mgr, spike(2, 4, 1, {0.1f}, 123456));
  EXPECT_EQ(Index(data), std::int32_t(records) + 1);
  const RingRecord first = DecodeRecord(View(data) + kRingOffset);
  EXPECT_EQ(first.kind, kSpikeRecord);
  EXPECT_EQ(first.timestamp, 123456u);
  // The fraction is the position within the ring, not the share ever used: 7813 modulo 7812 is 1,
  // so it starts again at 1 / 7812.
  EXPECT_FLOAT_EQ(mgr->GetFillFraction(), 1.0f / float(records));
}

TEST_F(TalvinenMgr, RecordingCommandsBecomeEventsAndRunStates) {
  // Must come before Make(), since the extended block is filled in at creation.
  m_app->SetHardwareFamily(kHardwareEmulo);
  auto mgr = Make(1);
  const auto data = Open("Korvan.MMF");
  const auto ext = Open("KorvanAXNPars.MMF");
  struct Case {
    int command;
    std::int16_t channel;
    std::uint32_t runState;
  };
  // Commands 1, 2, 3 and 0 start, pause, resume and stop a recording. Start and resume both lead
  // to run state 3, so the event channel is what tells them apart.
  const Case cases[] = {{1, 258, 3}, {2, 260, 4}, {3, 261, 3}, {0, 259, 2}};
  for (const Case& c : cases) {
    const std::int32_t before = Index(data);
    // The command number is added to the time so that a record left over from the previous command
    // would not match.
    mgr->OnRecordingCommand(c.command, 9000 + c.command);
    const auto got = Records(data, before, Index(data));
    ASSERT_EQ(got.size(), 1u) << c.command;
    EXPECT_EQ(got[0].kind, kEventRecord);
    EXPECT_EQ(got[0].channel, c.channel);
    EXPECT_EQ(got[0].timestamp, 9000u + c.command);
    EXPECT_EQ(word(View(ext) + extended::kRunState), c.runState) << c.command;
  }
  const std::int32_t before = Index(data);
  mgr->OnRecordingCommand(7, 1);
  EXPECT_EQ(Index(data), before) << "an unknown command writes nothing";
}

TEST_F(TalvinenMgr, TheExtendedBlockDescribesTheSourcesOnlyWithAHardwareFamily) {
  {
    // Servers that are alive together share the extended mapping, so this manager and its view end
    // with the block, before one with a hardware family is made.
    auto mgr = Make(1);
    const auto ext = Open("KorvanAXNPars.MMF");
    EXPECT_EQ(word(View(ext)), 0u) << "no header without a hardware family";
    EXPECT_EQ(word(View(ext) + extended::kSourceCount), 0u);
    mgr->OnRecordingCommand(1, 5);
    EXPECT_EQ(word(View(ext) + extended::kRunState), 3u) << "later updates still land";
  }
  m_app->SetHardwareFamily(kHardwareEmulo);
  auto mgr = Make(1);
  const auto ext = Open("KorvanAXNPars.MMF");
  const std::uint8_t* b = View(ext);
  EXPECT_EQ(word(b), 61613u);
  EXPECT_EQ(word(b + 92), kExtendedBytes);
  EXPECT_EQ(word(b + extended::kFamily), std::uint32_t(kHardwareEmulo));
  // Spike sources first, then continuous, then event sources.
  ASSERT_EQ(word(b + extended::kSourceCount), 5u);
  // Within a kind the sources keep ascending order: 2 for spikes, 1 and 4 for continuous, 3 and 5
  // for events.
  const std::uint32_t order[] = {2, 1, 4, 3, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(word(b + extended::kSourceList + 4 * i), order[i]);
  EXPECT_EQ(dbl(b + extended::kTimestampFreq), 40000.0);
  EXPECT_EQ(dbl(b + extended::kRateLimit), 1000.0);
  // The word at 256 of a source entry differs by kind: 40 for the spike source, 63 for a
  // continuous one, and the VDP type itself for an event source.
  EXPECT_EQ(word(b + extended::Source(2) + 256), 40u);
  EXPECT_EQ(word(b + extended::Source(1) + 256), 63u);
  EXPECT_EQ(word(b + extended::Source(3) + 256), std::uint32_t(VDPTYPE_DIGITAL));
  EXPECT_EQ(word(b + extended::Source(1) + 264), 16u);
  // The real rate of source 4 is listed although it exceeds the limit and its data is not passed
  // on.
  EXPECT_EQ(dbl(b + extended::Source(4) + 280), 2000.0);
  EXPECT_EQ(byteorder::loadLe16(b + *extended::ContChannel(17)), 4);
  EXPECT_EQ(byteorder::loadLe16(b + *extended::ContChannel(17) + 2), 2);
  EXPECT_EQ(byteorder::loadLe16(b + *extended::SpikeChannel(3) + 2), 3);
  // The 3-channel source occupies events 257 to 259, so 258 belongs to source 5.
  EXPECT_EQ(byteorder::loadLe16(b + *extended::EventChannel(258)), 5);
}

TEST_F(TalvinenMgr, ASecondServerTakesTheNextNamesAndSharesTheExtendedMapping) {
  // Both managers must be alive at the same time: the second finds the plain names taken and adds
  // a 1 to its mappings and to its handle entry. The handles are equal because both run in this
  // process.
  auto first = Make(1);
  auto second = Make(1);
  EXPECT_EQ(first->DataName(), "Korvan.MMF");
  EXPECT_EQ(second->DataName(), "Korvan.MMF1");
  EXPECT_EQ(second->ParamName(), "KorvanPars.MMF1");
  EXPECT_TRUE(Open("Korvan.MMF1").valid());
  EXPECT_TRUE(Open("KorvanPars.MMF1").valid());
  const std::string pid = std::to_string(os::ProcessStamp::self().pid);
  EXPECT_EQ(ReadRegistryString("", "Software\\Korvan\\Server\\General", "Handle"), pid);
  EXPECT_EQ(ReadRegistryString("", "Software\\Korvan\\Server\\General", "Handle1"), pid);
  // The same extended mapping: what one writes the other's readers see.
  first->OnRecordingCommand(2, 1);
  // The temporary mapping from Open() lives until the end of the full expression, so the pointer
  // from View() is still valid while word() reads it.
  EXPECT_EQ(word(View(Open("KorvanAXNPars.MMF")) + extended::kRunState), 4u);
  second->OnRecordingCommand(1, 1);
  EXPECT_EQ(word(View(Open("KorvanAXNPars.MMF")) + extended::kRunState), 3u);
}

TEST_F(TalvinenMgr, LongWaveformsAreTruncatedToARecord) {
  // 64 samples do not fit in a record of 56, so clients are told 56, and the 30 samples before the
  // threshold become 28. Both are written before Make() because they are published at creation.
  writeCfg(State(), 2, p::SAMPLES_PER_VDP, vdp::cfgWords(64));
  writeCfg(State(), 2, p::PRETHRESHOLD_SAMPLES, vdp::cfgWords(30));
  auto mgr = Make(1);
  const auto params = Open("KorvanPars.MMF");
  EXPECT_EQ(word(View(params) + 24), 56u);
  EXPECT_EQ(word(View(params) + 28), 28u);
}

TEST_F(TalvinenMgr, GainAndUnitCountsChangeWhileClientsRead) {
  auto mgr = Make(1);
  // From here on the manager picks up changes written to Config(). They arrive some time after
  // WriteVDP returns, hence the waits below.
  mgr->Start();
  const auto params = Open("KorvanPars.MMF");
  const std::uint8_t* b = View(params);
  // Channel 0 of the spike source: every spike channel, and the continuous
  // channels j - 1, j - 1 + n and j - 1 + 2n of each.
  Config().WriteVDP(cmdAck(2, p::GAIN, 0, std::bit_cast<std::uint32_t>(99.6f)).data());
  // The published gain is a whole number, so 99.6 is rounded to 100.
  ASSERT_TRUE(waitFor([&] { return word(b + params::SpikeRecord(4) + params::kSpikeGain) == 100; }));
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(word(b + params::SpikeRecord(j) + params::kSpikeGain), 100u) << j;
  // With 4 spike channels the continuous numbers touched are 0 to 3, 4 to 7 and 8 to 11; 12 is the
  // first one left alone.
  for (int k : {0, 3, 4, 11}) EXPECT_EQ(word(b + params::ContRecord(k) + params::kContGain), 100u) << k;
  EXPECT_EQ(word(b + params::ContRecord(12) + params::kContGain), 1u) << "not among them";

  Config().WriteVDP(cmdAck(2, p::GAIN, 2, std::bit_cast<std::uint32_t>(7.0f)).data());
  Config().WriteVDP(cmdAck(2, p::SORT_MAX_UNITS, 3, 3).data());
  // Waits for the later of the two commands. Commands are handled in the order written, so the
  // gain sent before it has been applied as well.
  ASSERT_TRUE(waitFor([&] { return word(b + params::SpikeRecord(3) + params::kSpikeUnits) == 3; }));
  EXPECT_EQ(word(b + params::SpikeRecord(2) + params::kSpikeGain), 7u);
  EXPECT_EQ(word(b + params::SpikeRecord(1) + params::kSpikeGain), 100u);
  // Requests and channels out of range change nothing.
  Config().WriteVDP(cmdAck(2, p::SORT_MAX_UNITS, 9, 5).data());
  Bytes request = cmdAck(2, p::SORT_MAX_UNITS, 1, 4);
  // Turns the confirmation into a mere request, which asks for 4 units on channel 1 but has not
  // taken effect at the source.
  request[6] = VDPSUBTYPE_REQ;
  Config().WriteVDP(request.data());
  Config().WriteVDP(cmdAck(2, p::SORT_MAX_UNITS, 4, 2).data());
  // The valid command for channel 4 serves as a marker: once it shows, the two written before it
  // have been handled, so the 0 for channel 1 is a real result and not just an early look.
  ASSERT_TRUE(waitFor([&] { return word(b + params::SpikeRecord(4) + params::kSpikeUnits) == 2; }));
  EXPECT_EQ(word(b + params::SpikeRecord(1) + params::kSpikeUnits), 0u);
  mgr->Stop();
}

}  // namespace
