/*
 * Builds VDPs of many kinds, compares them with literal bytes and reads them back. kindCases()
 * pairs each built VDP with its expected bytes and a check to run on its reader, and the build,
 * walk and timestamp tests share that list. readerCases() pairs each reader with a good VDP that
 * the tests cut short or spoil to see which error comes back. The remaining tests take single VDPs
 * to the limits: texts without a NUL, channel maps, pool sizes, the largest payload and 48-bit
 * times.
 */
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

namespace {

Bytes bytesOf(const VdpBuffer& vdp) { return Bytes(vdp.data(), vdp.data() + vdp.size()); }

// EXPECT_TRUE only records the failure, so a refused build goes on as an empty vector and value()
// is not called on an error.
Bytes bytesOf(const os::Result<VdpBuffer, vdp::Error>& built) {
  EXPECT_TRUE(built.ok()) << "build refused";
  return built.ok() ? bytesOf(built.value()) : Bytes{};
}

// Reads with R and hands the reader to check; fails when R refuses.
template <class R>
std::function<void(ByteSpan)> readBack(std::function<void(const R&)> check) {
  // The reader type is hidden behind a function that takes bytes, which lets cases with different
  // readers share one vector. check is captured by copy because the returned function outlives
  // this call.
  return [check](ByteSpan b) {
    auto r = R::read(b);
    // ASSERT_TRUE returns from this lambda alone: value() is skipped, while the test that called
    // it goes on with its next case.
    ASSERT_TRUE(r.ok()) << "refused: " << vdp::toString(r.error());
    check(r.value());
  };
}

template <class R>
std::optional<vdp::Error> refusalOf(ByteSpan b) {
  // An empty optional means that the reader accepted the bytes, so one comparison covers
  // acceptance as well as a particular error.
  auto r = R::read(b);
  if (r.ok()) return std::nullopt;
  return r.error();
}

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// -0.25f stored low byte first: the bytes make 0xBE800000, with the sign bit set and an exponent
// of 125 - 127 = -2.
const std::uint8_t kFloatMinusQuarter[] = {0x00, 0x00, 0x80, 0xBE};
const std::uint8_t kThreeBytes[] = {1, 2, 3};

// One VDP in three forms: as its builder made it, as its bytes should be, and as checks on what
// its reader returns. A wrong offset shared by builder and reader would pass a round trip, but not
// the comparison with expected.
struct KindCase {
  const char* label;
  Bytes built;
  Bytes expected;
  std::function<void(ByteSpan)> readBack;
};

std::vector<KindCase> kindCases() {
  using namespace vdp;
  // Each expected list starts with the 16 header bytes; bytes 2 and 3 hold the payload length in
  // 16-bit words, low byte first. A text counts its padding in that length: Emulo and its NUL take
  // 6 bytes, are padded to 16 and give 8 words. Binary payloads count only up to the next whole
  // word, and the zeros after that, up to a multiple of 16 bytes, lie outside the length.
  return {
      {"DevDef",
       bytesOf(buildDevDef({.numChannels = 288, .numParts = 2, .deviceId = 510, .subtype = 0, .name = "Emulo"})),
       concat({{10, 0, 8, 0, 0x20, 0x01, 2, 0, 0xFE, 0x01, 0, 0, 0, 0, 0, 0, 'E', 'm', 'u', 'l', 'o', 0},
               zeros(10)}),
       readBack<DevDefReader>([](const DevDefReader& r) {
         // 288 is 0x0120 and stands as 0x20, 0x01 at byte 4; 510 is 0x01FE and stands as 0xFE,
         // 0x01 at byte 8.
         EXPECT_EQ(r.numChannels(), 288);
         EXPECT_EQ(r.numParts(), 2);
         EXPECT_EQ(r.deviceId(), 510);
         EXPECT_EQ(r.subtype(), 0);
         EXPECT_EQ(r.name(), "Emulo");
       })},
      {"SrcDef",
       bytesOf(buildSrcDef({.sourceId = 3,
                            .deviceId = 510,
                            .dataType = 40,
                            .subtype = 0,
                            .physicalStartingChan = 17,
                            .numChannels = 16,
                            .name = "Spikes"})),
       concat({{11, 3, 8, 0, 0xFE, 0x01, 0, 0, 40, 0, 0, 0, 0x11, 0, 0x10, 0, 'S', 'p', 'i', 'k', 'e', 's', 0, 0},
               zeros(8)}),
       readBack<SrcDefReader>([](const SrcDefReader& r) {
         // The device id sits at byte 4 here and not at byte 8 as in DevDef, so offsets cannot be
         // carried over from one kind to another.
         EXPECT_EQ(r.sourceId(), 3);
         EXPECT_EQ(r.deviceId(), 510);
         EXPECT_EQ(r.dataType(), 40);
         EXPECT_EQ(r.subtype(), 0);
         EXPECT_EQ(r.physicalStartingChan(), 17);
         EXPECT_EQ(r.numChannels(), 16);
         EXPECT_EQ(r.name(), "Spikes");
       })},
      {"DataPoolDef",
       bytesOf(buildDataPoolDef({.subtype = 0, .dataPoolId = 1, .size = 2000, .name = "Main"})),
       concat({{12, 0, 8, 0, 0, 0, 1, 0, 0xD0, 0x07, 0, 0, 0, 0, 0, 0, 'M', 'a', 'i', 'n', 0, 0}, zeros(10)}),
       readBack<DataPoolDefReader>([](const DataPoolDefReader& r) {
         EXPECT_EQ(r.subtype(), 0);
         EXPECT_EQ(r.dataPoolId(), kMainDataPoolId);
         EXPECT_EQ(r.size(), 2000u);
         EXPECT_FALSE(r.usesDefaultSize());
         EXPECT_EQ(r.name(), kMainDataPoolName);
       })},
      {"SrcCxnDefWithExplicitMap",
       bytesOf(buildSrcCxnDef({.subtype = VDPSUBTYPE_ADDREQ,
                               .dataType = 62,
                               .startSourceId = 2,
                               .endSourceId = 3,
                               .configValue = 0xBEEF,
                               .startNumChannels = 4,
                               .mappingFactor = 0,
                               .endNumChannels = 3,
                               .channelMap = {{1, 2}, {3, 1}, {4, 3}}})),
       {14, 0, 6, 0, 11, 62, 2, 3, 0xEF, 0xBE, 4, 0, 0, 0, 3, 0,
        1, 0, 2, 0, 3, 0, 1, 0, 4, 0, 3, 0, 0, 0, 0, 0},
       readBack<SrcCxnDefReader>([](const SrcCxnDefReader& r) {
         EXPECT_EQ(r.subtype(), VDPSUBTYPE_ADDREQ);
         EXPECT_EQ(r.dataType(), 62);
         EXPECT_EQ(r.startSourceId(), 2);
         EXPECT_EQ(r.endSourceId(), 3);
         EXPECT_EQ(r.configValue(), 0xBEEF);
         EXPECT_EQ(r.startNumChannels(), 4);
         EXPECT_EQ(r.mappingFactor(), 0);
         EXPECT_EQ(r.endNumChannels(), 3);
         // Three pairs of 16-bit numbers make 12 bytes, so the length is 6 words and the last 4
         // bytes are padding that must not turn up as a fourth entry. ASSERT_EQ stops before an
         // entry is read that the map does not have.
         ASSERT_EQ(r.channelMapSize(), 3u);
         EXPECT_EQ(r.channelMapEntry(0), (ChannelMapEntry{1, 2}));
         EXPECT_EQ(r.channelMapEntry(1), (ChannelMapEntry{3, 1}));
         EXPECT_EQ(r.channelMapEntry(2), (ChannelMapEntry{4, 3}));
       })},
      {"DataPoolCxnDef",
       bytesOf(buildDataPoolCxnDef({.subtype = 0, .startSourceId = 3, .endDataPoolId = 1, .numChannels = 16})),
       {15, 0, 0, 0, 0, 0, 3, 1, 16, 0, 0, 0, 0, 0, 0, 0},
       readBack<DataPoolCxnDefReader>([](const DataPoolCxnDefReader& r) {
         EXPECT_EQ(r.subtype(), 0);
         EXPECT_EQ(r.startSourceId(), 3);
         EXPECT_EQ(r.endDataPoolId(), 1);
         EXPECT_EQ(r.numChannels(), 16);
       })},
      {"DevSettings", bytesOf(buildDevSettings({.deviceId = 510, .settings = "<a/>"})),
       concat({{16, 0, 8, 0, 0xFE, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '<', 'a', '/', '>', 0, 0}, zeros(10)}),
       readBack<DevSettingsReader>([](const DevSettingsReader& r) {
         EXPECT_EQ(r.deviceId(), 510);
         EXPECT_EQ(r.settings(), "<a/>");
       })},
      {"DispInfo",
       bytesOf(buildDispInfo({.objectKind = kDispInfoDataPool, .firstKey = 1, .secondKey = 0,
                              .displayData = {0x10, 0x20, 0x30, 0x40}})),
       concat({{17, 0, 2, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40}, zeros(12)}),
       readBack<DispInfoReader>([](const DispInfoReader& r) {
         EXPECT_EQ(r.objectKind(), kDispInfoDataPool);
         EXPECT_EQ(r.firstKey(), 1);
         EXPECT_EQ(r.secondKey(), 0);
         // Display data has no terminator: 4 bytes give a length of 2 words, and the reader must
         // return those 4 without the 12 zeros behind them.
         EXPECT_EQ(Bytes(r.displayData().begin(), r.displayData().end()), (Bytes{0x10, 0x20, 0x30, 0x40}));
       })},
      {"CfgDouble",
       bytesOf(buildCfg({.sourceId = 3, .parameterId = 150, .subtype = VDPSUBTYPE_REQ, .value = cfgDouble(30000.0)})),
       {20, 3, 0, 0, 150, 0, 10, 0, 0, 0, 0, 0, 0, 0x4C, 0xDD, 0x40},
       readBack<CfgReader>([](const CfgReader& r) {
         EXPECT_EQ(r.sourceId(), 3);
         EXPECT_EQ(r.parameterId(), 150);
         EXPECT_EQ(r.subtype(), VDPSUBTYPE_REQ);
         EXPECT_EQ(r.extra(), 0);
         // 30000.0 is 0x40DD4C0000000000 and fills bytes 8 to 15. It is exact in a double, so the
         // comparison needs no tolerance.
         EXPECT_EQ(r.valueDouble(), 30000.0);
         EXPECT_FALSE(r.isStateDumpMarker());
       })},
      {"CfgWords",
       bytesOf(buildCfg({.sourceId = 0, .parameterId = 220, .subtype = 0, .value = cfgWords(4, 0x01020304)})),
       {20, 0, 0, 0, 220, 0, 0, 0, 4, 0, 0, 0, 4, 3, 2, 1},
       readBack<CfgReader>([](const CfgReader& r) {
         EXPECT_EQ(r.parameterId(), 220);
         // The same eight bytes are seen in several ways: valueA is bytes 8 to 11, valueB is bytes
         // 12 to 15, and value() joins them as valueB << 32 | valueA.
         EXPECT_EQ(r.valueA(), 4u);
         EXPECT_EQ(r.valueB(), 0x01020304u);
         EXPECT_EQ(r.valueByte(), 4);
         EXPECT_EQ(r.value(), 0x0102030400000004ull);
       })},
      {"StateDumpBeginMarker",
       bytesOf(buildStateDumpMarker({.begin = true, .sourceId = kAllSources, .subtype = 0, .tag = 7})),
       {20, 255, 0, 0, 1, 0, 0, 7, 1, 0, 0, 0, 0, 0, 0, 0},
       readBack<CfgReader>([](const CfgReader& r) {
         // A marker is a Cfg with parameter 1. The 1 or 0 at byte 8 tells begin from end, and the
         // tag goes into byte 7, where it is read back as extra.
         EXPECT_TRUE(r.isStateDumpMarker());
         EXPECT_TRUE(r.marksDumpBegin());
         EXPECT_EQ(r.sourceId(), kAllSources);
         EXPECT_EQ(r.extra(), 7);
       })},
      {"StateDumpEndMarker", bytesOf(buildStateDumpMarker({.begin = false})),
       {20, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       readBack<CfgReader>([](const CfgReader& r) {
         EXPECT_TRUE(r.isStateDumpMarker());
         EXPECT_FALSE(r.marksDumpBegin());
       })},
      {"StateDumpRequest", bytesOf(buildStateDumpRequest()),
       {20, 0, 0, 0, 1, 0, 10, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       readBack<CfgReader>([](const CfgReader& r) {
         EXPECT_EQ(r.subtype(), VDPSUBTYPE_REQ);
         // The request has the same parameter and value as a begin marker and differs by its
         // subtype 10, so marksDumpBegin() alone does not tell a request from the start of a dump.
         EXPECT_TRUE(r.marksDumpBegin());
       })},
      {"ServerStateRequest", bytesOf(buildServerStateRequest()),
       {20, 0, 0, 0, 2, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       readBack<CfgReader>([](const CfgReader& r) {
         EXPECT_EQ(r.parameterId(), kVornusStateParam);
         EXPECT_EQ(r.subtype(), VDPSUBTYPE_REQ);
         EXPECT_EQ(r.valueA(), 0u);
       })},
      {"ServerState", bytesOf(buildServerState(0x0107)),
       {20, 0, 0, 0, 2, 0, 0, 0x07, 0x07, 0x01, 0, 0, 0, 0, 0, 0},
       readBack<CfgReader>([](const CfgReader& r) {
         EXPECT_EQ(r.parameterId(), kVornusStateParam);
         EXPECT_EQ(r.subtype(), VDPSUBTYPE_ACK);
         // Extra repeats the low byte of the state: 0x0107 leaves 0x07 there, while the value
         // keeps the full number.
         EXPECT_EQ(r.extra(), 0x07);
         EXPECT_EQ(r.valueA(), 0x0107u);
       })},
      {"CmdFloat",
       bytesOf(buildCmd({.sourceId = 3,
                         .parameterId = 200,
                         .subtype = VDPSUBTYPE_REQ,
                         .unit = 2,
                         .channel = 5,
                         .time = (std::uint64_t(3) << 32) + 5},
                        kFloatMinusQuarter)),
       concat({{22, 3, 2, 0, 200, 0, 10, 2, 5, 0, 3, 0, 5, 0, 0, 0, 0x00, 0x00, 0x80, 0xBE}, zeros(12)}),
       readBack<CmdReader>([](const CmdReader& r) {
         EXPECT_EQ(r.sourceId(), 3);
         EXPECT_EQ(r.parameterId(), 200);
         EXPECT_EQ(r.subtype(), VDPSUBTYPE_REQ);
         EXPECT_EQ(r.unit(), 2);
         EXPECT_EQ(r.channel(), 5);
         // The time is split in two: bits 32 to 47 come first, at byte 10 (3, 0), then bits 0 to
         // 31 at byte 12 (5, 0, 0, 0).
         EXPECT_EQ(r.time(), (std::uint64_t(3) << 32) + 5);
         EXPECT_EQ(Bytes(r.value().begin(), r.value().end()), (Bytes{0x00, 0x00, 0x80, 0xBE}));
       })},
      {"CmdText", bytesOf(buildCmdText({.parameterId = 270}, "f.kv2")),
       concat({{22, 0, 8, 0, 0x0E, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'f', '.', 'k', 'v', '2', 0}, zeros(10)}),
       readBack<CmdReader>([](const CmdReader& r) {
         EXPECT_EQ(r.parameterId(), 270);
         // value() covers the padding too, because the length counts it, so the text has to be cut
         // at its NUL with textIn().
         EXPECT_EQ(vdp::textIn(r.value()), "f.kv2");
       })},
      {"VarWithOddPayload",
       bytesOf(buildVar({.sourceId = 1, .parameterId = 60000, .subtype = 0, .channel = 7, .time = 0x123456789ABC},
                        kThreeBytes)),
       concat({{110, 1, 2, 0, 0x60, 0xEA, 0, 0, 7, 0, 0x34, 0x12, 0xBC, 0x9A, 0x78, 0x56, 1, 2, 3}, zeros(13)}),
       readBack<VarReader>([](const VarReader& r) {
         EXPECT_FALSE(r.isErrVar());
         EXPECT_EQ(r.sourceId(), 1);
         EXPECT_EQ(r.parameterId(), 60000);
         EXPECT_EQ(r.subtype(), 0);
         EXPECT_EQ(r.channel(), 7);
         EXPECT_EQ(r.time(), 0x123456789ABCull);
         // The length counts words, so three bytes are stored as 2 words and come back as four.
         // The added byte is 0, and the original count cannot be recovered from the VDP.
         EXPECT_EQ(Bytes(r.value().begin(), r.value().end()), (Bytes{1, 2, 3, 0}));
       })},
      {"ErrVarEmpty",
       bytesOf(buildErrVar({.sourceId = 1, .parameterId = 60000, .channel = 7, .time = 9}, {})),
       {112, 1, 0, 0, 0x60, 0xEA, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0},
       readBack<VarReader>([](const VarReader& r) {
         // 110 and 112 share this reader and its layout. With no value the VDP is a bare header,
         // and value() is empty rather than an error.
         EXPECT_TRUE(r.isErrVar());
         EXPECT_EQ(r.channel(), 7);
         EXPECT_EQ(r.time(), 9u);
         EXPECT_TRUE(r.value().empty());
       })},
      {"StartStopRequest", bytesOf(buildStartStop({.subtype = VDPSUBTYPE_REQ, .action = VDPSTARTSTOP_START})),
       {25, 0, 0, 0, 0, 0, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0},
       readBack<StartStopReader>([](const StartStopReader& r) {
         EXPECT_FALSE(r.isRecording());
         EXPECT_EQ(r.subtype(), VDPSUBTYPE_REQ);
         EXPECT_EQ(r.action(), VDPSTARTSTOP_START);
         EXPECT_EQ(r.ts(), 0u);
       })},
      {"RecordingPause",
       bytesOf(buildRecordingStartStop({.sourceId = 2, .action = VDPSTARTSTOP_PAUSE, .ts = 0x0102030405060708})),
       {26, 2, 0, 0, 0, 0, 0, 2, 8, 7, 6, 5, 4, 3, 2, 1},
       readBack<StartStopReader>([](const StartStopReader& r) {
         EXPECT_TRUE(r.isRecording());
         EXPECT_EQ(r.sourceId(), 2);
         EXPECT_EQ(r.action(), VDPSTARTSTOP_PAUSE);
         // Unlike the split time of Cmd and Var, this is one 64-bit field at byte 8, so no upper
         // bits are lost.
         EXPECT_EQ(r.ts(), 0x0102030405060708ull);
       })},
      {"TransactionBegin", bytesOf(buildTransactionBegin(1, 4)),
       {27, 1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       readBack<TransactionReader>([](const TransactionReader& r) {
         EXPECT_EQ(r.sourceId(), 1);
         EXPECT_EQ(r.channel(), 4);
         EXPECT_EQ(r.transaction(), VDPTRANSACTION_BEGIN);
         EXPECT_EQ(r.value(), 0u);
       })},
      {"TransactionEnd", bytesOf(buildTransactionEnd(1, 4, 0xAABB)),
       {27, 1, 0, 0, 4, 0, 0, 1, 0xBB, 0xAA, 0, 0, 0, 0, 0, 0},
       readBack<TransactionReader>([](const TransactionReader& r) {
         EXPECT_EQ(r.transaction(), VDPTRANSACTION_END);
         // Begin and end differ in byte 7. The value passed to the end goes to byte 8, which is
         // zero in a begin.
         EXPECT_EQ(r.value(), 0xAABBu);
       })},
      {"Version", bytesOf(buildVersion()),
       {254, 0, 0, 0, 0, 0, 0, 0, 3, 0, 'K', 'O', 'R', 'V', 'A', 'N'},
       readBack<VersionReader>([](const VersionReader& r) {
         EXPECT_EQ(r.lengthWords(), 0);
         EXPECT_EQ(r.majorVersion(), 0);
         EXPECT_EQ(r.minorVersion(), 0);
         EXPECT_EQ(r.bugfixVersion(), 3);
         EXPECT_TRUE(r.hasKorvanMagic());
       })},
  };
}

}  // namespace

TEST(VdpKinds, EveryKindIsBuiltToItsLiteralBytesInWholeUnits) {
  for (const auto& c : kindCases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.built, c.expected);
    // Stops here after a refused build: the calls below read the length from the header, and an
    // empty vector has none.
    ASSERT_GE(c.built.size(), 16u);
    EXPECT_TRUE(IsValidVDP(c.built.data()));
    EXPECT_EQ(c.built.size() % 16, 0u);
    EXPECT_EQ(c.built.size(), vdp::sizeBytes(c.built.data()));
  }
}

TEST(VdpKinds, EveryKindIsWalkedAndReadBackFieldByField) {
  const auto cases = kindCases();
  // The cases are joined without gaps, so a wrong length in one header would make the walker start
  // the next VDP in the wrong place and spoil the cases after it.
  Bytes stream;
  for (const auto& c : cases) stream.insert(stream.end(), c.built.begin(), c.built.end());
  vdp::Walker walker(stream);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto next = walker.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(Bytes(next->begin(), next->end()), c.built);
    c.readBack(*next);
  }
  // One more call has to find nothing, and End rather than Truncated or Invalid shows that the
  // walk came out exactly on the last byte.
  EXPECT_FALSE(walker.next().has_value());
  EXPECT_EQ(walker.status(), vdp::Walker::Status::End);
}

TEST(VdpKinds, DefinitionsAndCfgHaveNoTimestamp) {
  for (const auto& c : kindCases()) {
    const std::uint8_t type = c.built[0];
    // These kinds put ids, sizes or values where others keep a time; the accessor has to answer
    // all ones instead of taking such bytes for a timestamp.
    if (type >= 10 && type <= 20) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(GetVDPTimestamp(c.built.data()), ~std::uint64_t(0));
    }
  }
}

namespace {

using Refusal = std::function<std::optional<vdp::Error>(ByteSpan)>;

struct ReaderCase {
  const char* label;
  Refusal refusal;
  Bytes good;  // a VDP of the kind with a payload
};

std::vector<ReaderCase> readerCases() {
  using namespace vdp;
  // 17 bytes round up to 9 words and so to 48 bytes in all, which makes cutting off the last byte
  // and cutting back to the header two different cases.
  const std::uint8_t payload[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  return {
      {"DevDef", refusalOf<DevDefReader>, bytesOf(buildDevDef({.name = "a device name"}))},
      {"SrcDef", refusalOf<SrcDefReader>, bytesOf(buildSrcDef({.name = "a source name"}))},
      {"DataPoolDef", refusalOf<DataPoolDefReader>, bytesOf(buildDataPoolDef({.name = "a pool name"}))},
      {"SrcCxnDef", refusalOf<SrcCxnDefReader>, bytesOf(buildSrcCxnDef({.channelMap = {{1, 1}, {2, 2}}}))},
      {"DataPoolCxnDef", refusalOf<DataPoolCxnDefReader>, bytesOf(buildDataPoolCxnDef({}))},
      {"DevSettings", refusalOf<DevSettingsReader>, bytesOf(buildDevSettings({.settings = "<settings/>"}))},
      {"DispInfo", refusalOf<DispInfoReader>, bytesOf(buildDispInfo({.displayData = {1, 2, 3, 4, 5}}))},
      {"Cfg", refusalOf<CfgReader>, bytesOf(buildCfg({}))},
      {"Cmd", refusalOf<CmdReader>, bytesOf(buildCmd({}, payload))},
      {"Var", refusalOf<VarReader>, bytesOf(buildVar({}, payload))},
      {"StartStop", refusalOf<StartStopReader>, bytesOf(buildStartStop({}))},
      {"Transaction", refusalOf<TransactionReader>, bytesOf(buildTransactionBegin(0, 0))},
      {"Version", refusalOf<VersionReader>, bytesOf(buildVersion())},
  };
}

// The bytes in a heap block of exactly their size, so the sanitizer build
// catches a read one past the end.
class ExactBuffer {
 public:
  // At least one byte is allocated, so an empty span gets a block of its own too, while m_size
  // stays 0.
  explicit ExactBuffer(ByteSpan b) : m_size(b.size()), m_data(new std::uint8_t[std::max<std::size_t>(b.size(), 1)]) {
    std::copy(b.begin(), b.end(), m_data.get());
  }
  // The span points into this object's block. Taken from a temporary, it lasts until the end of
  // the full expression: it can be passed to a call but not kept.
  ByteSpan span() const { return {m_data.get(), m_size}; }

 private:
  std::size_t m_size;
  std::unique_ptr<std::uint8_t[]> m_data;
};

}  // namespace

TEST(VdpReaders, AcceptTheirKindAndRefuseBuffersThatEndEarly) {
  for (const auto& c : readerCases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.refusal(ExactBuffer(c.good).span()), std::nullopt);
    EXPECT_EQ(c.refusal({}), vdp::Error::Truncated);
    EXPECT_EQ(c.refusal(ExactBuffer(ByteSpan(c.good).first(15)).span()), vdp::Error::Truncated);
    // Kinds built without a payload are a header alone, so there is nothing more to cut from them.
    if (c.good.size() > 16) {
      EXPECT_EQ(c.refusal(ExactBuffer(ByteSpan(c.good).first(c.good.size() - 1)).span()), vdp::Error::Truncated);
      // The header is complete here but announces a payload that the buffer does not hold.
      EXPECT_EQ(c.refusal(ExactBuffer(ByteSpan(c.good).first(16)).span()), vdp::Error::Truncated);
    }
  }
}

TEST(VdpReaders, RefuseInvalidVdpsAndOtherKinds) {
  const Bytes otherKind = bytesOf(vdp::buildDevSettings({.settings = "x"}));
  for (const auto& c : readerCases()) {
    SCOPED_TRACE(c.label);
    Bytes typeZero = c.good;
    // Expecting Invalid and not WrongType means that validity has to be checked before the kind.
    typeZero[0] = 0;
    EXPECT_EQ(c.refusal(typeZero), vdp::Error::Invalid);
    Bytes tooLong = c.good;
    // One word over the limit. The buffer is also far too short for this length, yet Invalid is
    // expected, so the limit has to be checked before the fit.
    tooLong[2] = 0x81;  // 63873 words
    tooLong[3] = 0xF9;
    EXPECT_EQ(c.refusal(tooLong), vdp::Error::Invalid);
    // The DevSettings reader would accept this VDP, so its own case is skipped here and it gets a
    // Version VDP after the loop.
    if (c.good[0] != otherKind[0]) {
      EXPECT_EQ(c.refusal(otherKind), vdp::Error::WrongType);
    }
  }
  EXPECT_EQ(refusalOf<vdp::DevSettingsReader>(bytesOf(vdp::buildVersion())), vdp::Error::WrongType);
}

TEST(VdpReaders, AcceptTheWholeVdpInsideALargerBuffer) {
  // 32 bytes of VDP are followed by 48 that do not belong to it; the reader has to take its extent
  // from the header and not from the span.
  const Bytes stream = concat({bytesOf(vdp::buildDevDef({.deviceId = 510, .name = "Emulo"})), Bytes(48, 0xEE)});
  auto r = vdp::DevDefReader::read(stream);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->bytes().size(), 32u);
  EXPECT_EQ(r->name(), "Emulo");
}

namespace {

// A text kind whose payload of lengthWords words holds no NUL; padding zeros
// follow up to the unit boundary.
Bytes unterminated(std::uint8_t type, std::uint16_t lengthWords) {
  // 8 words fill the block to its last byte, while 2 words leave 12 zero bytes behind the text
  // that lie outside the length.
  Bytes v(VDPUnits(lengthWords) * 16, 0);
  v[0] = type;
  v[2] = std::uint8_t(lengthWords);
  v[3] = std::uint8_t(lengthWords >> 8);
  std::fill(v.begin() + 16, v.begin() + 16 + 2 * lengthWords, 'x');
  return v;
}

}  // namespace

TEST(VdpReaders, RefuseATextWithoutItsNulInsideThePayload) {
  const std::pair<const char*, Refusal> readers[] = {
      {"DevDef", refusalOf<vdp::DevDefReader>},
      {"SrcDef", refusalOf<vdp::SrcDefReader>},
      {"DataPoolDef", refusalOf<vdp::DataPoolDefReader>},
      {"DevSettings", refusalOf<vdp::DevSettingsReader>},
  };
  // Kept in the same order as readers, because the loop uses one index for both.
  const std::uint8_t types[] = {VDPTYPE_DEVDEF, VDPTYPE_SRCDEF, VDPTYPE_DATAPOOLDEF, VDPTYPE_DEVSETTINGS};
  for (std::size_t i = 0; i < std::size(readers); ++i) {
    SCOPED_TRACE(readers[i].first);
    // Fills the VDP to its last byte: a reader that looked for the NUL past
    // the payload would run off the block.
    EXPECT_EQ(readers[i].second(ExactBuffer(unterminated(types[i], 8)).span()), vdp::Error::UnterminatedText);
    // The NUL sits only in the padding after the payload.
    EXPECT_EQ(readers[i].second(unterminated(types[i], 2)), vdp::Error::UnterminatedText);
  }
}

TEST(VdpDefinitions, RemovalWithoutPayloadReadsItsIdsAndAnEmptyName) {
  // Length 0 means that there is no text at all, which reads as an empty name; a payload that
  // lacks its NUL is an error instead.
  const Bytes removal = {10, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0x01, 1, 0, 0, 0, 0, 0};
  auto r = vdp::DevDefReader::read(removal);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->subtype(), VDPSUBTYPE_REMACK);
  EXPECT_EQ(r->deviceId(), 510);
  EXPECT_EQ(r->name(), "");
}

TEST(VdpDefinitions, TextEndsAtItsNulWhateverFollowsInThePayload) {
  Bytes v = bytesOf(vdp::buildSrcDef({.name = "ab"}));
  // Bytes 16 to 18 are a, b and the NUL, so this changes padding that the length still counts.
  v[19] = 'z';
  auto r = vdp::SrcDefReader::read(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name(), "ab");
}

TEST(VdpDefinitions, MappingFactorMeansThePayloadIsNotRead) {
  // The builder still writes both pairs, hence the 4 words, but with a factor of 1 the reader
  // reports an empty map.
  Bytes v = bytesOf(vdp::buildSrcCxnDef({.mappingFactor = 1, .channelMap = {{1, 2}, {3, 4}}}));
  auto r = vdp::SrcCxnDefReader::read(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->lengthWords(), 4);
  EXPECT_EQ(r->mappingFactor(), 1);
  EXPECT_EQ(r->channelMapSize(), 0u);
}

TEST(VdpDefinitions, ChannelMapIgnoresAnOddTrailingWord) {
  // The three payload words are 1, 2 and 9: the first two make an entry, and 9 has no partner and
  // is left out.
  const Bytes v = {14, 0, 3, 0, 0, 62, 1, 2, 0, 0, 2, 0, 0, 0, 2, 0, 1, 0, 2, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto r = vdp::SrcCxnDefReader::read(v);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->channelMapSize(), 1u);
  EXPECT_EQ(r->channelMapEntry(0), (vdp::ChannelMapEntry{1, 2}));
}

TEST(VdpDefinitions, PoolSizeZeroOrAboveTheLimitMeansTheDefault) {
  // Both edges of the range: 1 and 1000000 are taken as given. The builder accepts 0 and 1000001
  // as well, and it is the reader that reports them as the default.
  const std::pair<std::uint32_t, bool> cases[] = {{0, true}, {1, false}, {1000000, false}, {1000001, true}};
  for (const auto& [size, isDefault] : cases) {
    SCOPED_TRACE(size);
    const Bytes v = bytesOf(vdp::buildDataPoolDef({.size = size, .name = "Main"}));
    auto r = vdp::DataPoolDefReader::read(v);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->usesDefaultSize(), isDefault);
  }
}

TEST(VdpDefinitions, BuildersRefuseWhatDoesNotFitTheLargestVdp) {
  // The characters alone fill the largest payload, so the NUL is what no longer fits.
  const std::string hugeXml(vdp::kMaxPayloadBytes, 'x');
  auto settings = vdp::buildDevSettings({.deviceId = 1, .settings = hugeXml});
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error(), vdp::Error::TooLong);

  const std::vector<std::uint8_t> hugeValue(vdp::kMaxPayloadBytes + 1);
  auto cmd = vdp::buildCmd({}, hugeValue);
  ASSERT_FALSE(cmd.ok());
  EXPECT_EQ(cmd.error(), vdp::Error::TooLong);

  // An entry takes 4 bytes, so the largest payload of 127744 bytes holds 31936 entries, and this
  // asks for one more.
  auto map = vdp::buildSrcCxnDef({.channelMap = std::vector<vdp::ChannelMapEntry>(vdp::kMaxPayloadBytes / 4 + 1)});
  ASSERT_FALSE(map.ok());
  EXPECT_EQ(map.error(), vdp::Error::TooLong);

  // The accepted side of the limit: a payload of exactly the largest size must pass, or the check
  // is off by one.
  auto largest = vdp::buildVar({}, std::vector<std::uint8_t>(vdp::kMaxPayloadBytes, 1));
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->size(), vdp::kMaxBytes);
  EXPECT_TRUE(IsValidVDP(largest->data()));
}

TEST(VdpParameters, CmdTimeKeepsOnlyItsLow48Bits) {
  // 0xABCD stands in bits 48 to 63, which have no room in the field; it is dropped without an
  // error and 1 remains.
  auto cmd = vdp::buildCmd({.time = 0xABCD000000000001ull}, {});
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(GetVDPTimestamp(cmd->data()), 1u);
}

TEST(VdpParameters, CmdChannelAndTimeAreTheOnesTheAccessorsRead) {
  // The upper half is 0xFFFF and the lower half 1, so halves stored or read in the wrong order
  // would show.
  auto cmd = vdp::buildCmd({.channel = 12, .time = 0x0000FFFF00000001ull}, {});
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(GetVDPChannel(cmd->data()), 12);
  EXPECT_EQ(GetVDPTimestamp(cmd->data()), 0x0000FFFF00000001ull);
}

TEST(VdpVersion, IsExactlyOneUnitAndItsMagicHasNoNul) {
  const Bytes v = bytesOf(vdp::buildVersion());
  ASSERT_EQ(v.size(), 16u);
  EXPECT_EQ(vdp::lengthWords(v.data()), 0);
  // The six letters run to the last byte without a terminator, so they have to be compared by
  // length and not read as a C string.
  EXPECT_EQ(std::find(v.begin() + 10, v.end(), 0), v.end());
}

TEST(VdpVersion, AnotherMagicIsReadButTold) {
  Bytes v = bytesOf(vdp::buildVersion());
  // Reading succeeds with a different magic, so a caller that depends on it has to ask
  // hasKorvanMagic() itself.
  v[15] = 'X';
  auto r = vdp::VersionReader::read(v);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->hasKorvanMagic());
}
