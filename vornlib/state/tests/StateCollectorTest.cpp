/*
 * Pins down how StateCollector mirrors a stream of VDPs: which ones it stores, which remove
 * records, how a wide key replaces narrower ones, and how the state is visited and written out
 * again. Records are kept under a key of the VDP type and four fields, so many expectations are
 * lists of keys as text. The tests feed Write with built VDPs, then read back through queries, an
 * Inspector, or WriteState with a RecordingWriter. The last test runs a whole VDPStateMachine to
 * compare the collector with the topology beside it.
 */
#include "vornlib/state/StateCollector.h"

#include "support/StateVdps.h"
#include "support/VdpBytes.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VDPParameterTable.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/state/VornTopology.h"
#include "vornlib/packets/VdpControl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr std::uint16_t kGain = vdp_param::GAIN;             // a channel parameter
constexpr std::uint16_t kUnitBoxes = vdp_param::UNIT_BOXES;  // a unit parameter
constexpr std::uint8_t kAnyB = vdp::kAnyByteId;
constexpr std::uint16_t kAnyW = vdp::kAnyWordId;

// The given VDP serves only for its key, so its other bytes may differ from the record returned.
// No value means that nothing is stored under that key.
std::optional<Bytes> storedWithKeyOf(const StateCollector& c, const Bytes& key) {
  const auto p = c.Find(hdr(key));
  if (p == c.End()) return std::nullopt;
  return p->second;
}

// "type:f0,f1,f2,f3" of every stored VDP, in key order.
std::string keyText(const StateCollector::Key& k) {
  // The settings of device 550 become "16:550,0,0,0"; fields that a type does not use show as 0.
  std::string s = std::to_string(k.type) + ":";
  for (std::size_t i = 0; i < k.fields.size(); ++i) s += (i ? "," : "") + std::to_string(k.fields[i]);
  return s;
}
std::vector<std::string> storedKeys(const StateCollector& c) {
  std::vector<std::string> keys;
  // The collector orders keys as numbers, not as text, so 17:2 comes before 17:11.
  for (auto p = c.Begin(); p != c.End(); ++p) keys.push_back(keyText(p->first));
  return keys;
}
std::vector<std::string> writtenKeys(const RecordingWriter& w) {
  std::vector<std::string> keys;
  for (const auto& v : w.vdps) keys.push_back(keyText(StateCollector::KeyOf(hdr(v))));
  return keys;
}

void writeAll(StateCollector& c, std::initializer_list<Bytes> vdps) {
  for (const auto& v : vdps) c.Write(hdr(v));
}

// --- Write rules -----------------------------------------------------------

enum class Outcome { Stored, Removed, Ignored, Refused };

// Stored, Removed and Ignored all go with Write returning true; Refused is the one outcome that
// returns false.
struct RuleCase {
  const char* label;
  std::uint8_t type;
  int subtypeOffset;  // -1: the kind has no subtype
  std::uint8_t subtype;
  Outcome outcome;
};

// A VDP of the kind with fixed key fields; variant changes a byte outside the key.
Bytes ruleVdp(const RuleCase& r, std::uint8_t subtype, std::uint8_t variant) {
  // In each branch the variant lands outside the key, so seed and probe share a key but differ in
  // bytes. That difference shows whether the old or the new record was kept.
  VdpBytes b(r.type);
  switch (r.type) {
    case VDPTYPE_DEVDEF: b.u16(8, 550).u8(4, variant); break;
    case VDPTYPE_SRCDEF: b.u8(1, 3).u16(4, 550).u8(14, variant); break;
    case VDPTYPE_DATAPOOLDEF: b.u8(6, 2).u8(8, variant); break;
    case VDPTYPE_SRCCXNDEF: b.u8(6, 3).u8(7, 4).u8(10, variant); break;
    case VDPTYPE_DATAPOOLCXNDEF: b.u8(6, 3).u8(7, 2).u8(8, variant); break;
    case VDPTYPE_DEVSETTINGS: b.u16(4, 550).u8(8, variant); break;
    case VDPTYPE_DISPINFO: b.u8(4, 1).u16(6, 3).u8(12, variant); break;
    case VDPTYPE_CFG: b.u8(1, 3).u16(4, kGain).u8(8, variant); break;
    case VDPTYPE_CMD:
    case VDPTYPE_VAR: b.u8(1, 3).u16(4, kGain).u16(8, 5).u8(12, variant); break;
    case VDPTYPE_SUMMARY: b.u8(1, 3).u16(4, kGain).u16(6, 5).u8(8, variant); break;
    // Version and start-stop kinds come here and set no key field, so a second one meets the first
    // under the same key.
    default: b.u8(8, variant); break;
  }
  // The subtype's place depends on the kind: byte 10 in a device definition, 9 in a source
  // definition, 4 in pool and connection definitions, 6 in parameter values.
  if (r.subtypeOffset >= 0) b.u8(std::size_t(r.subtypeOffset), subtype);
  return b.bytes();
}

class WriteRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WriteRule, StoresOnlyAnnouncementsAndRemovesOnRemack) {
  const RuleCase& r = GetParam();
  StateCollector c;
  const Bytes seed = ruleVdp(r, VDPSUBTYPE_ACK, 1);
  // A kind that has a subtype also has an acknowledged form that is stored, so even for a refused
  // probe such as CfgRemack the seed goes in first and must survive. A kind refused outright, such
  // as a spike, gets no seed.
  const bool kept = r.outcome != Outcome::Refused || r.subtypeOffset >= 0;
  if (kept) {
    ASSERT_TRUE(c.Write(hdr(seed)));
  }
  const Bytes probe = ruleVdp(r, r.subtype, 2);
  EXPECT_EQ(c.Write(hdr(probe)), r.outcome != Outcome::Refused);
  const auto stored = storedWithKeyOf(c, seed);
  switch (r.outcome) {
    case Outcome::Stored: EXPECT_EQ(stored, probe); break;
    case Outcome::Removed: EXPECT_FALSE(stored.has_value()); break;
    case Outcome::Ignored: EXPECT_EQ(stored, seed); break;
    case Outcome::Refused:
      EXPECT_EQ(stored, kept ? std::optional<Bytes>(seed) : std::nullopt);
      break;
  }
  // The count is of VDPs offered, not of records kept: a refused probe raises it, and a removal
  // does not lower it.
  EXPECT_EQ(c.GetVDPCount(), kept ? 2u : 1u);
}

// A remack has no single meaning. Definitions and commands are removed by it, start-stop and
// variable records ignore it, and Cfg refuses it as it refuses a request. Settings and display
// records are stored whatever the byte holds, so their rows put a nonzero number there.
INSTANTIATE_TEST_SUITE_P(
    TypeBySubtype, WriteRule,
    ::testing::Values(RuleCase{"DevDefAck", VDPTYPE_DEVDEF, 10, 0, Outcome::Stored},
                      RuleCase{"DevDefRemack", VDPTYPE_DEVDEF, 10, 1, Outcome::Removed},
                      RuleCase{"DevDefRequest", VDPTYPE_DEVDEF, 10, 10, Outcome::Ignored},
                      RuleCase{"DevDefRefusal", VDPTYPE_DEVDEF, 10, 255, Outcome::Ignored},
                      RuleCase{"SrcDefAck", VDPTYPE_SRCDEF, 9, 0, Outcome::Stored},
                      RuleCase{"SrcDefRemack", VDPTYPE_SRCDEF, 9, 1, Outcome::Removed},
                      RuleCase{"SrcDefAddRequest", VDPTYPE_SRCDEF, 9, 11, Outcome::Ignored},
                      RuleCase{"DataPoolDefAck", VDPTYPE_DATAPOOLDEF, 4, 0, Outcome::Stored},
                      RuleCase{"DataPoolDefRemack", VDPTYPE_DATAPOOLDEF, 4, 1, Outcome::Removed},
                      RuleCase{"DataPoolDefRemoveRequest", VDPTYPE_DATAPOOLDEF, 4, 12, Outcome::Ignored},
                      RuleCase{"SrcCxnDefAck", VDPTYPE_SRCCXNDEF, 4, 0, Outcome::Stored},
                      RuleCase{"SrcCxnDefRemack", VDPTYPE_SRCCXNDEF, 4, 1, Outcome::Removed},
                      RuleCase{"SrcCxnDefRequest", VDPTYPE_SRCCXNDEF, 4, 10, Outcome::Ignored},
                      RuleCase{"DataPoolCxnDefAck", VDPTYPE_DATAPOOLCXNDEF, 4, 0, Outcome::Stored},
                      RuleCase{"DataPoolCxnDefRemack", VDPTYPE_DATAPOOLCXNDEF, 4, 1, Outcome::Removed},
                      RuleCase{"DataPoolCxnDefScopeRefusal", VDPTYPE_DATAPOOLCXNDEF, 4, 250, Outcome::Ignored},
                      RuleCase{"DevSettingsWhateverByteSix", VDPTYPE_DEVSETTINGS, 6, 10, Outcome::Stored},
                      RuleCase{"DispInfoWhateverByteFive", VDPTYPE_DISPINFO, 5, 1, Outcome::Stored},
                      RuleCase{"VersionReplacesVersion", VDPTYPE_VERSION, -1, 0, Outcome::Stored},
                      RuleCase{"CfgAck", VDPTYPE_CFG, 6, 0, Outcome::Stored},
                      RuleCase{"CfgRemack", VDPTYPE_CFG, 6, 1, Outcome::Refused},
                      RuleCase{"CfgRequest", VDPTYPE_CFG, 6, 10, Outcome::Refused},
                      RuleCase{"CmdAck", VDPTYPE_CMD, 6, 0, Outcome::Stored},
                      RuleCase{"CmdRemack", VDPTYPE_CMD, 6, 1, Outcome::Removed},
                      RuleCase{"CmdRequest", VDPTYPE_CMD, 6, 10, Outcome::Ignored},
                      RuleCase{"CmdWrongState", VDPTYPE_CMD, 6, 253, Outcome::Ignored},
                      RuleCase{"StartStopReplacesStartStop", VDPTYPE_STARTSTOP, 6, 0, Outcome::Stored},
                      RuleCase{"StartStopRemack", VDPTYPE_STARTSTOP, 6, 1, Outcome::Ignored},
                      RuleCase{"StartStopRequest", VDPTYPE_STARTSTOP, 6, 10, Outcome::Ignored},
                      RuleCase{"RecordingStartStopAck", VDPTYPE_RECORDINGSTARTSTOP, 6, 0, Outcome::Stored},
                      RuleCase{"RecordingStartStopRequest", VDPTYPE_RECORDINGSTARTSTOP, 6, 10, Outcome::Ignored},
                      RuleCase{"VarAck", VDPTYPE_VAR, 6, 0, Outcome::Stored},
                      RuleCase{"VarRemack", VDPTYPE_VAR, 6, 1, Outcome::Ignored},
                      RuleCase{"SummaryStored", VDPTYPE_SUMMARY, -1, 0, Outcome::Stored},
                      RuleCase{"SpikeRefused", VDPTYPE_SPIKE, -1, 0, Outcome::Refused},
                      RuleCase{"TransactionRefused", VDPTYPE_TRANSACTION, -1, 0, Outcome::Refused},
                      RuleCase{"TypeZeroRefused", 0, -1, 0, Outcome::Refused}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StateCollector, NullVdpIsRefusedAndNotCounted) {
  StateCollector c;
  EXPECT_FALSE(c.Write(nullptr));
  EXPECT_EQ(c.GetVDPCount(), 0u);
}

TEST(StateCollector, LengthBeyondTheLargestVdpIsRefusedWithoutReadingThePayload) {
  StateCollector c;
  // Only the 16 header bytes exist; a copy by this length would overrun.
  const Bytes lying = VdpBytes(VDPTYPE_DEVSETTINGS).lengthWords(0xFFFF).u16(4, 550).bytes();
  EXPECT_FALSE(c.Write(hdr(lying)));
  EXPECT_EQ(c.Size(), 0u);
  // Unlike a null pointer, a VDP refused for its length is still counted.
  EXPECT_EQ(c.GetVDPCount(), 1u);
}

TEST(StateCollector, ReplacementKeepsTheNewSizeAndClearResetsTheCount) {
  StateCollector c;
  writeAll(c, {devSettings(550, "<a/>"), devSettings(550, std::string(100, 'x').c_str())});
  ASSERT_EQ(c.Size(), 1u);
  // The longer text must be stored whole; keeping the size of the first record would cut it off.
  EXPECT_EQ(c.Begin()->second, devSettings(550, std::string(100, 'x').c_str()));
  c.Clear();
  EXPECT_EQ(c.Size(), 0u);
  EXPECT_EQ(c.GetVDPCount(), 0u);
}

// --- Parameter values --------------------------------------------------------

TEST(StateCollector, CmdForSourceZeroReplacesTheParameterOnEverySourceChannelAndUnit) {
  StateCollector c;
  writeAll(c, {cmd(3, 5, kGain), cmd(4, 7, kGain), cmd(3, 5, kUnitBoxes, 2), cmd(3, 6, 200)});
  // The incoming channel 5 does not narrow the replacement: the gain of source 4 on channel 7 goes
  // too. Other parameters of source 3 stay.
  ASSERT_TRUE(c.Write(hdr(cmd(0, 5, kGain, 0, 9))));
  EXPECT_EQ(c.GetCmd(3, 5, kGain, 0), nullptr);
  EXPECT_EQ(c.GetCmd(4, 7, kGain, 0), nullptr);
  ASSERT_NE(c.GetCmd(0, 5, kGain, 0), nullptr);
  EXPECT_NE(c.GetCmd(3, 5, kUnitBoxes, 2), nullptr);
  EXPECT_NE(c.GetCmd(3, 6, 200, 0), nullptr);
}

TEST(StateCollector, CmdForChannelZeroReplacesOnlyThatSourcesValues) {
  StateCollector c;
  writeAll(c, {cmd(3, 5, kGain), cmd(3, 9, kGain), cmd(4, 5, kGain)});
  // Channel 0 covers all channels of source 3, so its values on channels 5 and 9 give way to one
  // record.
  ASSERT_TRUE(c.Write(hdr(cmd(3, 0, kGain))));
  EXPECT_EQ(c.GetCmd(3, 5, kGain, 0), nullptr);
  EXPECT_EQ(c.GetCmd(3, 9, kGain, 0), nullptr);
  EXPECT_NE(c.GetCmd(3, 0, kGain, 0), nullptr);
  EXPECT_NE(c.GetCmd(4, 5, kGain, 0), nullptr);
}

TEST(StateCollector, UnitCountsInTheKeyOnlyForUnitParameters) {
  // The rest of the test depends on these two scopes, so a change in the parameter table shows up
  // here first.
  ASSERT_EQ(GetVDPParameterScope(kUnitBoxes), kVDPParameterScopeUnit);
  ASSERT_NE(GetVDPParameterScope(kGain), kVDPParameterScopeUnit);
  StateCollector c;
  writeAll(c, {cmd(3, 5, kUnitBoxes, 2), cmd(3, 5, kGain, 0, 1)});
  EXPECT_EQ(c.GetCmd(3, 5, kUnitBoxes, 3), nullptr);
  EXPECT_NE(c.GetCmd(3, 5, kUnitBoxes, 2), nullptr);
  // The unit is not part of the key for gain, so a query with unit 7 finds the record written with
  // unit 0, and a write with unit 7 replaces it.
  EXPECT_NE(c.GetCmd(3, 5, kGain, 7), nullptr);
  c.Write(hdr(cmd(3, 5, kGain, 7, 2)));
  const Bytes replaced = cmd(3, 5, kGain, 7, 2);
  ASSERT_NE(c.GetCmd(3, 5, kGain, 0), nullptr);
  // The bytes are compared because a non-null result alone would also fit the old value.
  EXPECT_EQ(std::memcmp(c.GetCmd(3, 5, kGain, 0), replaced.data(), replaced.size()), 0);
}

TEST(StateCollector, SystemCfgReplacesThatParameterOfEverySource) {
  StateCollector c;
  writeAll(c, {cfg(3, kGain, 1), cfg(4, kGain, 2), cfg(4, 150, 3)});
  // Source 0 supersedes the gain held by sources 3 and 4. Parameter 150 of source 4 has a
  // different key and stays.
  c.Write(hdr(cfg(0, kGain, 4)));
  EXPECT_EQ(c.GetCfg(3, kGain), nullptr);
  EXPECT_EQ(c.GetCfg(4, kGain), nullptr);
  EXPECT_NE(c.GetCfg(0, kGain), nullptr);
  EXPECT_NE(c.GetCfg(4, 150), nullptr);
}

TEST(StateCollector, SummaryForChannelZeroReplacesThatSourcesSummariesOfTheParameter) {
  StateCollector c;
  writeAll(c, {summary(3, 5, 280), summary(3, 6, 280), summary(3, 6, 281), summary(4, 5, 280)});
  c.Write(hdr(summary(3, 0, 280)));
  // Channels 5 and 6 of source 3 are gone for parameter 280, while parameter 281 and source 4 are
  // untouched. In the key the channel stands before the parameter.
  EXPECT_EQ(storedKeys(c), (std::vector<std::string>{"201:3,0,280,0", "201:3,6,281,0", "201:4,5,280,0"}));
}

TEST(StateCollector, QueriesDoNotFallBackToWiderKeys) {
  StateCollector c;
  // Storing a value for source 0 or channel 0 clears the narrower ones, but a lookup does not go
  // the other way: each query below is narrower than the record held and finds nothing. A caller
  // who wants the wider value has to ask for its exact key.
  writeAll(c, {cmd(3, 0, kGain), cmd(0, 0, 200), cfg(0, 150)});
  EXPECT_EQ(c.GetCmd(3, 5, kGain, 0), nullptr);
  EXPECT_EQ(c.GetCmd(3, 0, 200, 0), nullptr);
  EXPECT_EQ(c.GetCfg(3, 150), nullptr);
}

TEST(StateCollector, RateIsTheSourcesOwnTimestampFrequencyOrTheDefault) {
  StateCollector c;
  // No subtype is named here, yet the value is stored, so the builder's default is one that Cfg
  // accepts.
  c.Write(hdr(bytesOf(vdp::buildCfg(
      {.sourceId = 0, .parameterId = vdp_param::TIMESTAMP_FREQ, .value = vdp::cfgDouble(40000.0)}))));
  EXPECT_EQ(c.GetRate(0), 40000.0);
  EXPECT_EQ(c.GetRate(3), 1000000.0);
}

// --- Visits ------------------------------------------------------------------

struct SeenInspector : StateCollector::Inspector {
  // The range is half open: last marks the end and is not part of it.
  void VisitRange(StateCollector::Position first, StateCollector::Position last) override {
    ++ranges;
    for (auto p = first; p != last; ++p) keys.push_back(keyText(p->first));
  }
  void Visit(StateCollector::Position p) override {
    ++singles;
    keys.push_back(keyText(p->first));
  }
  // Ranges and singles are counted apart, so a test can tell one range of two records from two
  // separate visits.
  int ranges = 0;
  int singles = 0;
  std::vector<std::string> keys;
};

struct VisitCase {
  const char* label;
  std::uint8_t source;
  std::uint16_t channel;
  std::uint16_t param;
  std::uint8_t unit;
  int ranges;
  int singles;
  std::vector<std::string> keys;
};

class CmdVisit : public ::testing::TestWithParam<VisitCase> {};

TEST_P(CmdVisit, ShowsRangesForTrailingAnyAndSinglesOtherwise) {
  const VisitCase& v = GetParam();
  StateCollector c;
  writeAll(c, {cmd(3, 5, kGain), cmd(3, 6, kGain), cmd(4, 5, kGain), cmd(4, 5, 200), cmd(4, 5, kUnitBoxes, 2),
               cmd(4, 5, kUnitBoxes, 3)});
  SeenInspector seen;
  // Keys sort by source, channel, parameter and unit. When the any values are all at the end, the
  // matches lie side by side and arrive as one range. An any value ahead of a fixed field scatters
  // the matches, so each one is shown singly.
  c.InspectCmd(seen, v.source, v.channel, v.param, v.unit);
  EXPECT_EQ(seen.ranges, v.ranges);
  EXPECT_EQ(seen.singles, v.singles);
  EXPECT_EQ(seen.keys, v.keys);
}

// The last row asks for source 4, channel 5, any parameter, unit 3. Parameter 240 matches with
// unit 3 and not with 2, while 180 and 200 match as well, because their unit does not count. A
// range without records brings no call at all, as the row for source 9 shows.
INSTANTIATE_TEST_SUITE_P(
    AnyFields, CmdVisit,
    ::testing::Values(
        VisitCase{"ExactKey", 3, 5, kGain, 0, 0, 1, {"22:3,5,180,0"}},
        VisitCase{"ExactKeyIgnoresUnitOfChannelParameter", 3, 5, kGain, 9, 0, 1, {"22:3,5,180,0"}},
        VisitCase{"AbsentKey", 3, 7, kGain, 0, 0, 0, {}},
        VisitCase{"SourceFixedRestAny", 3, kAnyW, kAnyW, kAnyB, 1, 0, {"22:3,5,180,0", "22:3,6,180,0"}},
        VisitCase{"UnitOnlyAny", 4, 5, kUnitBoxes, kAnyB, 1, 0, {"22:4,5,240,2", "22:4,5,240,3"}},
        VisitCase{"EmptyRangeIsNotShown", 9, kAnyW, kAnyW, kAnyB, 0, 0, {}},
        VisitCase{"AnySourceOnChannelFive", kAnyB, 5, kGain, kAnyB, 0, 2, {"22:3,5,180,0", "22:4,5,180,0"}},
        VisitCase{"AnyParameterWithUnitThree", 4, 5, kAnyW, 3, 0, 3,
                  {"22:4,5,180,0", "22:4,5,200,0", "22:4,5,240,3"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StateCollector, DispInfoVisitTakesAnyForEachOfItsThreeFields) {
  StateCollector c;
  writeAll(c, {dispInfo(1, 3), dispInfo(1, 4), dispInfo(11, 3, 4), dispInfo(11, 5, 4), dispInfo(12, 3, 1)});
  SeenInspector seen;
  // Only the second id is fixed. The record dispInfo(1, 4) has 4 as its first id and must not
  // match, whereas both records that have 4 as their second id do.
  c.InspectDispInfo(seen, kAnyB, kAnyW, 4);
  EXPECT_EQ(seen.keys, (std::vector<std::string>{"17:11,3,4,0", "17:11,5,4,0"}));
  EXPECT_EQ(seen.singles, 2);
}

// --- Removals ----------------------------------------------------------------

// Device 550 with sources 3 and 4, device 552 with source 5, pool 1.
StateCollector populated() {
  // The sources form 3 -> 4 -> 5 and cross from device 550 to 552, so removing one device also
  // cuts a connection to a source that stays. Of the two pool connections, the one of source 3
  // alone has a display record.
  StateCollector c;
  writeAll(c, {devDef(550), devDef(552), devSettings(550), devSettings(552), dispInfo(0, 550), dispInfo(0, 552),
               srcDef(3, 550), srcDef(4, 550), srcDef(5, 552), dispInfo(1, 3), dispInfo(1, 5), srcCxn(3, 4),
               srcCxn(4, 5), dispInfo(11, 3, 4), dispInfo(11, 4, 5), poolDef(1), dispInfo(2, 1), poolCxn(3, 1),
               poolCxn(5, 1), dispInfo(12, 3, 1), cfg(3, 150), cfg(5, 150), cmd(3, 1, kGain), cmd(4, 1, kGain),
               cmd(5, 1, kGain), var(3, 1, 300), summary(4, 1, 280)});
  return c;
}

TEST(StateCollector, RemovingADeviceRemovesItsSourcesWithTheirValuesButKeepsTheirPoolConnections) {
  StateCollector c = populated();
  // The removal spreads from the device to sources 3 and 4, then to their connections, display
  // records and values. The keys 15:3,1 and 17:12,3,1 remain although source 3 is gone; they go
  // when the pool does.
  ASSERT_TRUE(c.Write(hdr(devDef(550, 16, "dev", VDPSUBTYPE_REMACK))));
  EXPECT_EQ(storedKeys(c), (std::vector<std::string>{
                               "10:552,0,0,0", "11:5,0,0,0", "12:1,0,0,0", "15:3,1,0,0", "15:5,1,0,0",
                               "16:552,0,0,0", "17:0,552,0,0", "17:1,5,0,0", "17:2,1,0,0", "17:12,3,1,0",
                               "20:5,150,0,0", "22:5,1,180,0"}));
}

TEST(StateCollector, RemovingAnOutgoingConnectionWildcardRemovesTheirDisplayRecords) {
  StateCollector c = populated();
  // With start 4 and any end, 4 -> 5 matches. The connection 3 -> 4 has 4 as its end, so it must
  // stay.
  c.RemoveSourceConnection(4, kAnyB);
  EXPECT_EQ(storedWithKeyOf(c, srcCxn(4, 5)), std::nullopt);
  EXPECT_EQ(storedWithKeyOf(c, dispInfo(11, 4, 5)), std::nullopt);
  EXPECT_NE(storedWithKeyOf(c, srcCxn(3, 4)), std::nullopt);
  EXPECT_NE(storedWithKeyOf(c, dispInfo(11, 3, 4)), std::nullopt);
}

TEST(StateCollector, RemovingAPoolRemovesItsConnectionsAndTheirDisplayRecords) {
  StateCollector c = populated();
  c.Write(hdr(poolDef(1, "pool", VDPSUBTYPE_REMACK)));
  // Both connections of the pool go, and so does the display record of the one that has it, but
  // the connected sources stay defined.
  for (const Bytes& gone : {poolDef(1), dispInfo(2, 1), poolCxn(3, 1), poolCxn(5, 1), dispInfo(12, 3, 1)})
    EXPECT_EQ(storedWithKeyOf(c, gone), std::nullopt);
  EXPECT_NE(storedWithKeyOf(c, srcDef(3, 550)), std::nullopt);
}

TEST(StateCollector, RemovingASourceTakesBothConnectionDirectionsAndEveryValueOfIt) {
  StateCollector c = populated();
  c.Write(hdr(srcDef(4, 550, 16, "src", VDPSUBTYPE_REMACK)));
  // Source 4 ends one connection and starts another, so the removal has to look for it on both
  // sides.
  for (const Bytes& gone : {srcDef(4, 550), srcCxn(3, 4), srcCxn(4, 5), dispInfo(11, 3, 4), dispInfo(11, 4, 5),
                            cmd(4, 1, kGain), summary(4, 1, 280)})
    EXPECT_EQ(storedWithKeyOf(c, gone), std::nullopt);
  EXPECT_NE(storedWithKeyOf(c, cmd(3, 1, kGain)), std::nullopt);
}

TEST(StateCollector, CmdRemackRemovesWithAnyFieldsAndAbsentRemovalsDoNothing) {
  StateCollector c = populated();
  const std::size_t before = c.Size();
  c.RemoveCfg(9, kAnyW);
  c.RemoveDevice(9999);
  EXPECT_EQ(c.Size(), before);
  // Any source with channel 1 and gain matches the records of sources 3, 4 and 5, hence three
  // fewer. Any values therefore work in the fields of a written remack just as they do in the
  // direct calls.
  c.Write(hdr(cmd(kAnyB, 1, kGain, 0, 0, VDPSUBTYPE_REMACK)));
  EXPECT_EQ(c.Size(), before - 3);
}

TEST(StateCollector, RemovingAnySourceEmptiesSourcesConnectionsAndValues) {
  StateCollector c = populated();
  c.RemoveSource(kAnyB);
  // Of the 27 records 11 are left: the devices with their settings, the pool, its connections, and
  // the display records of these.
  EXPECT_EQ(storedKeys(c), (std::vector<std::string>{
                               "10:550,0,0,0", "10:552,0,0,0", "12:1,0,0,0", "15:3,1,0,0", "15:5,1,0,0",
                               "16:550,0,0,0", "16:552,0,0,0", "17:0,550,0,0", "17:0,552,0,0", "17:2,1,0,0",
                               "17:12,3,1,0"}));
}

// --- WriteState --------------------------------------------------------------

struct DumpCase {
  const char* label;
  // Bits that choose the kinds: the rows show 8 for Cfg, 16 for Cmd, 32 for variables and 128 for
  // display records, with 1, 2 and 4 together covering devices, sources and pools.
  std::uint32_t flags;
  bool framed;
  std::uint8_t subtype;
  std::vector<std::string> keys;
};

StateCollector everyKind() {
  StateCollector c = populated();
  // The marker, version and start-stop records are stored, but no dump expected below replays
  // them, not even the one with 0xFF. The markers at both ends of a framed dump are built afresh.
  writeAll(c, {var(5, 2, 300), cfg(0, vdp::kStateDumpMarkerParam, 1), bytesOf(vdp::buildVersion()),
               bytesOf(vdp::buildStartStop({.action = 1}))});
  return c;
}

const std::vector<std::string> kMarker = {"20:0,1,0,0"};
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// The groups follow the order of the dump, not of the keys: settings, type 16, come with the
// devices and so before the source definitions, type 11. Within a group, key order holds.
const std::vector<std::string> kDevices = {"10:550,0,0,0", "10:552,0,0,0", "16:550,0,0,0", "16:552,0,0,0"};
const std::vector<std::string> kSources = {"11:3,0,0,0", "11:4,0,0,0", "11:5,0,0,0", "14:3,4,0,0", "14:4,5,0,0"};
const std::vector<std::string> kPools = {"12:1,0,0,0", "15:3,1,0,0", "15:5,1,0,0"};
const std::vector<std::string> kDisp = {"17:0,550,0,0", "17:0,552,0,0", "17:1,3,0,0", "17:1,5,0,0",
                                        "17:2,1,0,0",   "17:11,3,4,0",  "17:11,4,5,0", "17:12,3,1,0"};
const std::vector<std::string> kCfgs = {"20:3,150,0,0", "20:5,150,0,0"};
const std::vector<std::string> kCmds = {"22:3,1,180,0", "22:4,1,180,0", "22:5,1,180,0"};

class WriteState : public ::testing::TestWithParam<DumpCase> {};

TEST_P(WriteState, WritesTheKindsInTheirFixedOrderWithTheSubtypeSet) {
  const DumpCase& d = GetParam();
  StateCollector c = everyKind();
  const std::vector<std::string> before = storedKeys(c);
  RecordingWriter w;
  // The 7 is the tag that both markers must carry. The returned count has to cover every byte
  // handed to the writer, markers included.
  const std::uint64_t bytes = c.WriteState(w, d.flags, d.framed, d.subtype, 7);
  EXPECT_EQ(writtenKeys(w), d.keys);
  EXPECT_EQ(bytes, w.Concatenated().size());
  for (const Bytes& v : w.vdps) {
    // Gives the byte where a kind keeps its subtype, or -1 for kinds whose subtype is not checked,
    // such as settings and display records. The markers are Cfg VDPs, so their byte 6 is checked
    // too.
    const auto off = [&]() -> int {
      switch (v[0]) {
        case VDPTYPE_DEVDEF: return 10;
        case VDPTYPE_SRCDEF: return 9;
        case VDPTYPE_DATAPOOLDEF:
        case VDPTYPE_SRCCXNDEF:
        case VDPTYPE_DATAPOOLCXNDEF: return 4;
        case VDPTYPE_CFG:
        case VDPTYPE_CMD:
        case VDPTYPE_VAR: return 6;
        default: return -1;
      }
    }();
    if (off >= 0) {
      EXPECT_EQ(v[std::size_t(off)], d.subtype) << "type " << int(v[0]);
    }
  }
  if (d.framed) {
    EXPECT_EQ(w.vdps.front(), bytesOf(vdp::buildStateDumpMarker({.begin = true, .subtype = d.subtype, .tag = 7})));
    EXPECT_EQ(w.vdps.back(), bytesOf(vdp::buildStateDumpMarker({.begin = false, .subtype = d.subtype, .tag = 7})));
  }
  EXPECT_EQ(storedKeys(c), before);
  // The subtype is set on what goes to the writer and not in the store, so the command still reads
  // as an acknowledgement after the row that writes requests.
  EXPECT_EQ(c.GetCmd(3, 1, kGain, 0)->m_cSubType, VDPSUBTYPE_ACK);
}

// The flags 31 are 1 + 2 + 4 + 8 + 16, and 135 is 7 + 128, which brings display records but no
// parameter values. Even with 0xFF the stored summary is missing from the list, since summaries
// have a mode of their own.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WriteState,
    ::testing::Values(
        DumpCase{"SettingsFileAndStateDump31", 31, true, 0,
                 join({kMarker, kDevices, kSources, kPools, kCfgs, kCmds, kMarker})},
        DumpCase{"ServerDocument135", 135, true, 0, join({kMarker, kDevices, kSources, kPools, kDisp, kMarker})},
        DumpCase{"SorterRebuild16", 16, true, 0, join({kMarker, kCmds, kMarker})},
        DumpCase{"ParametersAsRequests24", 24, false, VDPSUBTYPE_REQ, join({kCfgs, kCmds})},
        DumpCase{"VarOnly32", 32, false, 0, {"110:3,1,300,0", "110:5,2,300,0"}},
        DumpCase{"NothingButMarkers", 0, true, 0, join({kMarker, kMarker})},
        DumpCase{"EverythingOfTheNormalMode", 0xFF, true, 0,
                 join({kMarker, kDevices, kSources, kPools, kDisp, kCfgs, kCmds, {"110:3,1,300,0", "110:5,2,300,0"},
                       kMarker})}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StateCollector, SummaryModeFramesTheSummariesWithTheirByteCount) {
  StateCollector c;
  writeAll(c, {summary(4, 2, 280, 16), summary(3, 1, 280, 16), cmd(3, 1, kGain)});
  RecordingWriter w;
  // Each summary takes 32 bytes, so two make 64, with 16 for each of the two frames. The stored
  // command is left out.
  EXPECT_EQ(c.WriteState(w, StateCollector::kSummaryOnly, true, 0), 16u + 64u + 16u);
  ASSERT_EQ(w.vdps.size(), 4u);
  EXPECT_EQ(w.vdps[0], VdpBytes(VDPTYPE_SUMMARYOFFSET).bytes());
  // Source 3 comes first by its key, although source 4 was written first.
  EXPECT_EQ(w.vdps[1], summary(3, 1, 280, 16));
  EXPECT_EQ(w.vdps[2], summary(4, 2, 280, 16));
  // The closing frame tells at byte 8 how many bytes precede it: 16 for the opening frame plus 64
  // for the summaries, without its own 16.
  EXPECT_EQ(w.vdps[3], VdpBytes(VDPTYPE_SUMMARYOFFSET).u64(8, 80).bytes());
  RecordingWriter bare;
  c.WriteState(bare, StateCollector::kSummaryOnly, false, 0);
  EXPECT_EQ(bare.vdps.size(), 2u);
}

TEST(StateCollector, FramedDumpReadIntoAFreshCollectorGivesTheSameState) {
  StateCollector c = everyKind();
  RecordingWriter first;
  c.WriteState(first, 0xBF, true, 0);
  StateCollector fresh;
  // The markers in the stream are fed in like the rest and end up as a Cfg record of source 0. The
  // second dump can equal the first because that record is skipped on writing.
  for (const Bytes& v : first.vdps) fresh.Write(hdr(v));
  RecordingWriter second;
  fresh.WriteState(second, 0xBF, true, 0);
  EXPECT_EQ(second.vdps, first.vdps);
}

TEST(StateCollector, StoredMarkerIsNeverReplayed) {
  StateCollector c;
  c.Write(hdr(cfg(0, vdp::kStateDumpMarkerParam, 1)));
  // The marker is stored like other Cfg values, so the skipping happens when the state is written.
  // Without it, a dump could carry a marker among its values, where a reader would take it for a
  // start or an end.
  ASSERT_EQ(c.Size(), 1u);
  RecordingWriter w;
  c.WriteState(w, StateCollector::kCfgValues, false, 0);
  EXPECT_TRUE(w.vdps.empty());
}


// --- The two mirrors on a name without its NUL -------------------------------

// The topology cannot read a definition whose name runs to the end of the
// payload; the collector beside it refuses the same VDP, so a settings file
// written from the collector holds nothing the topology never had. A removal
// of that form is refused by both as well.
TEST(StateCollector, ADefinitionWithAnUnterminatedNameReachesNeitherMirror) {
  struct Row {
    const char* label;
    VdpBytes vdp;
    std::size_t subtypeAt;
    bool (*inTopology)(const VornTopology&);
  };
  auto named = [](std::uint8_t type) {
    // The 16 letters start at byte 16 and fill the VDP to its last byte, leaving no room for a
    // NUL. Clearing that last byte later gives a readable twin with a name of 15 letters.
    VdpBytes b(type, 32);
    return b.lengthWords(8).chars(16, "ABCDEFGHIJKLMNOP");
  };
  // The topology has a separate lookup for each kind, so each row brings its own. The lambdas
  // capture nothing, which lets them convert to plain function pointers.
  const Row rows[] = {
      {"DevDef", named(VDPTYPE_DEVDEF).u16(8, 550), 10,
       [](const VornTopology& t) { return t.FindDevice(550) != nullptr; }},
      {"SrcDef", named(VDPTYPE_SRCDEF).u8(1, 3).u16(4, 550).u16(14, 4), 9,
       [](const VornTopology& t) { return t.FindSource(3) != nullptr; }},
      {"DataPoolDef", named(VDPTYPE_DATAPOOLDEF).u8(6, 2).u32(8, 16), 4,
       [](const VornTopology& t) { return t.FindDataPool(2) != nullptr; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Bytes unterminated = r.vdp.bytes();
    Bytes terminated = unterminated;
    terminated.back() = 0;
    auto holds = [&](VDPStateMachine& m) {
      // The name is not part of the key, so the terminated form would find a record stored from
      // either form.
      const bool collected = m.GetCollector().Find(hdr(terminated)) != m.GetCollector().End();
      EXPECT_EQ(collected, r.inTopology(m.GetTopology())) << "the mirrors agree";
      return collected;
    };

    VDPStateMachine fresh;
    fresh.Write(hdr(unterminated));
    // The collector is also offered the VDP directly, to show that its own Write refuses it and
    // does not depend on the state machine to hold it back.
    EXPECT_FALSE(fresh.GetCollector().Write(hdr(unterminated)));
    EXPECT_FALSE(holds(fresh));

    VDPStateMachine defined;
    defined.Write(hdr(terminated));
    ASSERT_TRUE(holds(defined));
    // The removal has the same key as the stored definition, so nothing but its refusal keeps that
    // definition in place.
    unterminated[r.subtypeAt] = VDPSUBTYPE_REMACK;
    defined.Write(hdr(unterminated));
    EXPECT_TRUE(holds(defined)) << "an unreadable removal removes nothing";
  }
}

}  // namespace
