/*
 * Tests how VornTopology turns definition packets into linked records and keeps the links
 * consistent as records are added, moved and removed. Most tests start from chainOfThree, write
 * one or more further packets and then look at both ends of each affected link. The changed flag
 * is cleared before a step whose effect on it matters. Two parameterized suites follow: one for
 * what CompareTopologies counts as a difference, one for the forward and reverse tables of a
 * channel map.
 */
#include "vornlib/state/VornTopology.h"

#include "support/StateVdps.h"
#include "support/VdpBytes.h"
#include "vornlib/state/DeviceTypeTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The result is false for a refused packet and also for a repeated connection that does update its
// record, so tests that must tell the two apart look at the records as well.
bool write(VornTopology& t, const Bytes& v) { return t.Write(hdr(v)); }

// Keeps the list order, so a comparison with the result checks the order of the references as well
// as their ids.
std::vector<std::uint8_t> idsOf(const std::vector<TopologySource*>& sources) {
  std::vector<std::uint8_t> ids;
  for (const auto* s : sources) ids.push_back(s->id);
  return ids;
}
std::vector<std::uint8_t> endsOf(const std::vector<TopologySourceConnection*>& connections) {
  std::vector<std::uint8_t> ids;
  for (const auto* c : connections) ids.push_back(c->end->id);
  return ids;
}

// Devices 550 (sources 1, 2) and 552 (source 3), 1 -> 2 -> 3, all into pool 1.
VornTopology chainOfThree() {
  // Sources precede the connections that name them. Pool 1 is fed by sources 1 and 3 but not 2, so
  // the removal tests can see one pool connection go and the other stay.
  VornTopology t;
  for (const Bytes& v : {devDef(550), devDef(552), srcDef(1, 550), srcDef(2, 550), srcDef(3, 552), poolDef(1),
                         srcCxn(1, 2), srcCxn(2, 3), poolCxn(1, 1), poolCxn(3, 1)})
    EXPECT_TRUE(write(t, v));
  return t;
}

TEST(VornTopology, DefinitionsBuildRecordsWithTheirFieldsAndReferences) {
  VornTopology t = chainOfThree();
  const TopologyDevice* d = t.FindDevice(550);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->numChannels, 16);
  EXPECT_EQ(d->numParts, 1);
  EXPECT_EQ(d->name, "dev");
  EXPECT_EQ(idsOf(d->sources), (std::vector<std::uint8_t>{1, 2}));
  const TopologySource* s2 = t.FindSource(2);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->dataType, VDPTYPE_ANALOG_DEMUX_CONT);
  EXPECT_EQ(s2->physicalStartingChan, 1);
  EXPECT_EQ(s2->numChannels, 16);
  // Pointers are compared, not ids: a reference must lead to the very record that the Find methods
  // return.
  EXPECT_EQ(s2->device, d);
  ASSERT_NE(s2->upstream, nullptr);
  EXPECT_EQ(s2->upstream, t.FindSourceConnection(1, 2));
  EXPECT_EQ(s2->upstream->start, t.FindSource(1));
  EXPECT_EQ(endsOf(s2->downstream), (std::vector<std::uint8_t>{3}));
  const TopologyDataPool* p = t.FindDataPool(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->size, 64u);
  // Stops the test on a wrong size, since both elements are indexed below.
  ASSERT_EQ(p->connections.size(), 2u);
  EXPECT_EQ(p->connections[0], t.FindDataPoolConnection(1, 1));
  EXPECT_EQ(p->connections[1]->source, t.FindSource(3));
  EXPECT_EQ(t.FindSource(3)->poolConnections, std::vector<TopologyPoolConnection*>{p->connections[1]});
  EXPECT_TRUE(t.IsChanged());
}

TEST(VornTopology, AttributesOfPoolsAndPoolConnectionsAreKept) {
  VornTopology t;
  write(t, srcDef(1, 550));
  // Built byte by byte so that the attribute at offset 5 can be set. The values 7, 2 and 9 differ,
  // so a field read from the wrong offset would show.
  write(t, VdpBytes(VDPTYPE_DATAPOOLDEF).u8(5, 7).u8(6, 2).u32(8, 9).bytes());
  write(t, VdpBytes(VDPTYPE_DATAPOOLCXNDEF).u8(5, 3).u8(6, 1).u8(7, 2).u16(8, 12).bytes());
  EXPECT_EQ(t.FindDataPool(2)->attribute, 7);
  EXPECT_EQ(t.FindDataPoolConnection(1, 2)->attribute, 3);
  EXPECT_EQ(t.FindDataPoolConnection(1, 2)->numChannels, 12);
}

TEST(VornTopology, SourceBeforeItsDeviceGetsAPlaceholderThatTheDevDefFillsIn) {
  VornTopology t;
  ASSERT_TRUE(write(t, srcDef(5, 580)));
  const TopologyDevice* d = t.FindDevice(580);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(DeviceTypeTable::Instance().Find(580), nullptr);
  // Until the device is defined, the placeholder takes its name from the device type table and has
  // no channels.
  EXPECT_EQ(d->name, DeviceTypeTable::Instance().Find(580)->name);
  EXPECT_EQ(d->numChannels, 0);
  ASSERT_TRUE(write(t, devDef(580, 32, "Separator")));
  // The definition fills in the placeholder rather than replacing it; source 5 already points to
  // that record, and a new one would leave its pointer behind.
  EXPECT_EQ(t.FindDevice(580), d);
  EXPECT_EQ(d->numChannels, 32);
  EXPECT_EQ(d->name, "Separator");
  EXPECT_EQ(idsOf(d->sources), std::vector<std::uint8_t>{5});
}

TEST(VornTopology, PlaceholderForACodeTheTableLacksIsNamedUnknown) {
  VornTopology t;
  write(t, srcDef(5, 9999));
  // The placeholder is still created when the table has no entry for the code, so a source is
  // never left without a device.
  EXPECT_EQ(t.FindDevice(9999)->name, "Unknown");
}

TEST(VornTopology, SourceMovedToAnotherDeviceLeavesTheFirst) {
  VornTopology t;
  // The last packet defines source 5 a second time, now on 552. Its id must leave the list of 550
  // as well as enter that of 552, while source 6 stays where it was.
  for (const Bytes& v : {devDef(550), devDef(552), srcDef(5, 550), srcDef(6, 550), srcDef(5, 552)}) write(t, v);
  EXPECT_EQ(idsOf(t.FindDevice(550)->sources), std::vector<std::uint8_t>{6});
  EXPECT_EQ(idsOf(t.FindDevice(552)->sources), std::vector<std::uint8_t>{5});
  EXPECT_EQ(t.FindSource(5)->device, t.FindDevice(552));
}

TEST(VornTopology, ConnectionToAnAbsentSourceIsCreatedOnceTheSourceExists) {
  VornTopology t;
  write(t, srcDef(1, 550));
  t.SetChanged(false);
  // Source 2 is not defined yet. Unlike a missing device, a missing source gets no placeholder,
  // and the changed flag stays clear.
  EXPECT_FALSE(write(t, srcCxn(1, 2)));
  EXPECT_EQ(t.FindSourceConnection(1, 2), nullptr);
  EXPECT_FALSE(t.IsChanged());
  write(t, srcDef(2, 550));
  // True also shows that defining source 2 did not bring the refused connection back by itself,
  // since a repeated one would return false. The sender has to announce it again.
  EXPECT_TRUE(write(t, srcCxn(1, 2)));
  EXPECT_NE(t.FindSourceConnection(1, 2), nullptr);
}

TEST(VornTopology, RepeatedConnectionRebuildsItsMapButReportsNoChange) {
  VornTopology t = chainOfThree();
  t.SetChanged(false);
  // The connection exists, so the result is false and the flag stays clear, yet the new factor is
  // applied: factor 3 sends start channel 1 to end channel 3.
  EXPECT_FALSE(write(t, srcCxn(1, 2, 16, 16, 3)));
  EXPECT_FALSE(t.IsChanged());
  const TopologySourceConnection* c = t.FindSourceConnection(1, 2);
  EXPECT_EQ(c->mappingFactor, 3);
  EXPECT_EQ(c->map.EndChannelFor(1), 3);
  EXPECT_FALSE(write(t, poolCxn(1, 1)));
  EXPECT_FALSE(t.IsChanged());
}

TEST(VornTopology, UnknownSubtypesOtherKindsAndBadPacketsAreRefused) {
  VornTopology t;
  EXPECT_FALSE(t.Write(nullptr));
  // A request asks for a device and defines none, so it must not create a record although its
  // other fields are valid.
  EXPECT_FALSE(write(t, devDef(550, 16, "dev", VDPSUBTYPE_REQ)));
  EXPECT_FALSE(write(t, cmd(1, 1, 180)));
  // A name without its NUL inside the payload.
  EXPECT_FALSE(write(t, VdpBytes(VDPTYPE_DEVDEF, 32).u16(8, 550).lengthWords(8).chars(16, "0123456789abcdef").bytes()));
  // A length past the largest VDP: only the header exists.
  EXPECT_FALSE(write(t, VdpBytes(VDPTYPE_SRCDEF).u8(1, 1).lengthWords(0xFFFF).bytes()));
  // A refused packet must leave nothing behind, not even a placeholder device for the source
  // definition.
  EXPECT_TRUE(t.Devices().empty());
  EXPECT_TRUE(t.Sources().empty());
  EXPECT_FALSE(t.IsChanged());
}

TEST(VornTopology, RemovingADeviceRemovesItsSourcesWithBothConnectionDirectionsButKeepsPools) {
  VornTopology t = chainOfThree();
  // Device 550 owns sources 1 and 2, so 1 -> 2, 2 -> 3 and the pool connection of source 1 all go
  // with it. Source 3 belongs to 552 and stays, without an input.
  ASSERT_TRUE(write(t, devDef(550, 16, "dev", VDPSUBTYPE_REMACK)));
  EXPECT_EQ(t.FindDevice(550), nullptr);
  EXPECT_EQ(t.FindSource(1), nullptr);
  EXPECT_EQ(t.FindSource(2), nullptr);
  EXPECT_TRUE(t.SourceConnections().empty());
  EXPECT_EQ(t.FindDataPoolConnection(1, 1), nullptr);
  ASSERT_NE(t.FindDataPool(1), nullptr);
  // What remains is the connection from source 3; the pool must not keep a pointer to the removed
  // one.
  EXPECT_EQ(t.FindDataPool(1)->connections.size(), 1u);
  EXPECT_EQ(t.FindSource(3)->upstream, nullptr);
}

TEST(VornTopology, RemovingAPoolRemovesItsConnectionsFromTheirSources) {
  VornTopology t = chainOfThree();
  // A pool connection is listed at both its pool and its source, so removing the pool has to clear
  // the lists of sources 1 and 3 too.
  t.RemoveDataPool(1);
  EXPECT_TRUE(t.PoolConnections().empty());
  EXPECT_TRUE(t.FindSource(1)->poolConnections.empty());
  EXPECT_TRUE(t.FindSource(3)->poolConnections.empty());
}

TEST(VornTopology, SecondConnectionIntoASourceIsRefused) {
  VornTopology t = chainOfThree();
  write(t, srcDef(4, 552));
  // A source has one upstream reference and so one input. Source 3 is already fed by 2, and the
  // refusal must leave that link as it was.
  EXPECT_FALSE(write(t, srcCxn(4, 3)));
  EXPECT_EQ(t.FindSourceConnection(4, 3), nullptr);
  EXPECT_EQ(t.FindSource(3)->upstream, t.FindSourceConnection(2, 3));
  // Once the input is gone the other source may feed it.
  write(t, srcCxn(2, 3, 16, 16, 1, {}, VDPSUBTYPE_REMACK));
  EXPECT_EQ(t.FindSource(3)->upstream, nullptr);
  EXPECT_TRUE(write(t, srcCxn(4, 3)));
  // 4 -> 3 goes with source 4 and 2 -> 3 was removed above, so only 1 -> 2 is left in the end.
  t.RemoveSource(4);
  t.RemoveSource(3);
  EXPECT_TRUE(t.FindSource(2)->downstream.empty());
  EXPECT_EQ(t.SourceConnections().size(), 1u);
}

TEST(VornTopology, ConnectionThatWouldCloseACycleIsRefused) {
  VornTopology t = chainOfThree();
  // Source 1 has no input yet, so the one-input rule would let 3 -> 1 through; only the walk along
  // 1 -> 2 -> 3 shows the cycle.
  EXPECT_FALSE(write(t, srcCxn(3, 1)));
  EXPECT_FALSE(write(t, srcCxn(2, 2)));
  write(t, srcDef(4, 552));
  // Source 2 already has an input, so 2 -> 2 could be refused for that reason alone. Source 4 has
  // none, which leaves the connection to itself as the only ground.
  EXPECT_FALSE(write(t, srcCxn(4, 4)));
  EXPECT_EQ(t.SourceConnections().size(), 2u);
}

TEST(VornTopology, RemovingASourceConnectionClearsOnlyItsOwnUpstreamReference) {
  VornTopology t = chainOfThree();
  // Clearing the upstream of the end source without checking that the connection exists would cut
  // 2 -> 3 here.
  t.RemoveSourceConnection(1, 3);  // absent: 3 is fed by 2
  EXPECT_EQ(t.FindSource(3)->upstream, t.FindSourceConnection(2, 3));
  t.RemoveSourceConnection(2, 3);
  EXPECT_EQ(t.FindSource(3)->upstream, nullptr);
  EXPECT_TRUE(t.FindSource(2)->downstream.empty());
}

TEST(VornTopology, RenumberedSourceAnnouncedAgainKeepsEveryReferenceConsistent) {
  VornTopology t = chainOfThree();
  // The server moves source 3 to id 7: the old one goes, the new one comes.
  for (const Bytes& v : {srcDef(3, 552, 16, "src", VDPSUBTYPE_REMACK), srcDef(7, 552), srcCxn(2, 7), poolCxn(7, 1)})
    write(t, v);
  EXPECT_EQ(t.FindSource(3), nullptr);
  EXPECT_EQ(idsOf(t.FindDevice(552)->sources), std::vector<std::uint8_t>{7});
  EXPECT_EQ(endsOf(t.FindSource(2)->downstream), std::vector<std::uint8_t>{7});
  EXPECT_EQ(t.FindSource(7)->upstream, t.FindSourceConnection(2, 7));
  // Removing source 3 took its pool connection out of the list, so the one from source 7 is
  // appended as the second entry, after that of source 1.
  ASSERT_EQ(t.FindDataPool(1)->connections.size(), 2u);
  EXPECT_EQ(t.FindDataPool(1)->connections[1]->source->id, 7);
}

TEST(VornTopology, ClearSetsTheChangedFlagOnlyWhenSomethingWasHeld) {
  VornTopology t;
  t.Clear();
  EXPECT_FALSE(t.IsChanged());
  t = chainOfThree();
  // Building and assigning the chain leaves the flag set, so it is reset to show the effect of
  // Clear alone.
  t.SetChanged(false);
  t.Clear();
  EXPECT_TRUE(t.IsChanged());
  EXPECT_TRUE(t.Devices().empty());
  EXPECT_TRUE(t.PoolConnections().empty());
}

// One difference to apply to a chainOfThree. An empty change writes nothing and leaves both
// topologies alike.
struct CompareCase {
  const char* label;
  Bytes change;  // written into the second topology only
  bool equal;
};

class CompareTopologiesTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTopologiesTable, ComparesEverythingButNamesAndChannelMaps) {
  VornTopology a = chainOfThree();
  VornTopology b = chainOfThree();
  if (!GetParam().change.empty()) b.Write(hdr(GetParam().change));
  // Compared both ways, since a walk over the records of one side only would miss a record that
  // just the other holds, as in ExtraPool.
  EXPECT_EQ(CompareTopologies(a, b), GetParam().equal);
  EXPECT_EQ(CompareTopologies(b, a), GetParam().equal);
}

// The two name cases must compare equal. Those that rewrite 1 -> 2 or 2 -> 3 repeat a held
// connection, for which Write returns false, yet its record changes and the comparison must see
// it.
INSTANTIATE_TEST_SUITE_P(
    Differences, CompareTopologiesTable,
    ::testing::Values(CompareCase{"Identical", {}, true},
                      CompareCase{"SourceName", srcDef(2, 550, 16, "other"), true},
                      CompareCase{"DeviceName", devDef(550, 16, "other"), true},
                      CompareCase{"ExplicitInsteadOfLinear", srcCxn(1, 2, 16, 16, 0, {{1, 2}}), false},
                      CompareCase{"SourceChannelCount", srcDef(2, 550, 8), false},
                      CompareCase{"DeviceChannelCount", devDef(550, 8), false},
                      CompareCase{"ExtraPool", poolDef(2), false},
                      CompareCase{"PoolConnectionRemoved", poolCxn(3, 1, VDPSUBTYPE_REMACK), false},
                      CompareCase{"MappingFactor", srcCxn(2, 3, 16, 16, 2), false}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Channel maps ------------------------------------------------------------

struct MapCase {
  const char* label;
  Bytes def;
  std::vector<std::uint16_t> endOfStart;  // end channel of start channels 1, 2, ...
  std::vector<std::uint16_t> reverse;     // the whole reverse table
};

// The counter is wider than the arguments so that the loop also ends when to is 65535. The result
// is empty when from is greater than to.
std::vector<std::uint16_t> range(std::uint16_t from, std::uint16_t to) {
  std::vector<std::uint16_t> r;
  for (std::uint32_t i = from; i <= to; ++i) r.push_back(std::uint16_t(i));
  return r;
}
std::vector<std::uint16_t> cat(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ChannelMap : public ::testing::TestWithParam<MapCase> {};

// Entry e - 1 of the reverse table holds the start channel that feeds end channel e, or 0 for
// none. The packet is read with the same reader type that BuildFrom takes, and channels are asked
// for from 1 up.
TEST_P(ChannelMap, MapsStartChannelsAndKeepsTheReverseTableInsideTheEndSource) {
  const MapCase& m = GetParam();
  auto reader = vdp::SrcCxnDefReader::read(m.def);
  ASSERT_TRUE(reader.ok());
  ChannelConnectionMap map;
  map.BuildFrom(reader.value());
  std::vector<std::uint16_t> ends;
  for (std::uint16_t s = 1; s <= m.endOfStart.size(); ++s) ends.push_back(map.EndChannelFor(s));
  EXPECT_EQ(ends, m.endOfStart);
  EXPECT_EQ(std::vector<std::uint16_t>(map.ReverseTable().begin(), map.ReverseTable().end()), m.reverse);
}

// With factor f, start channel s goes to s + f - 1, held to the last end channel: factor 3 sends 1
// to 3 and 14, 15 and 16 all to 16, where the reverse table keeps the last, 16. With factor 0 the
// pairs decide, or one to one without a payload. A pair with end channel 0 or past the end count
// is dropped: of {1, 0}, {2, 3}, {3, 2} and {4, 9} with two end channels only {3, 2} counts. A
// later pair for the same start also clears the earlier reverse entry.
INSTANTIATE_TEST_SUITE_P(
    Rules, ChannelMap,
    ::testing::Values(
        MapCase{"FactorThreeClampsOntoTheLastEndChannel", srcCxn(1, 2, 16, 16, 3),
                cat(range(3, 16), {16, 16}), cat(cat({0, 0}, range(1, 13)), {16})},
        MapCase{"EqualCountsWithoutPayloadMapOneToOne", srcCxn(1, 2, 4, 4, 0), range(1, 4), range(1, 4)},
        MapCase{"NoEndCountWithoutPayloadMapsOneToOne", srcCxn(1, 2, 3, 0, 0), range(1, 3), range(1, 3)},
        MapCase{"FactorIntoAWiderSourceUsesItsChannels", srcCxn(1, 2, 16, 32, 17), range(17, 32),
                cat(std::vector<std::uint16_t>(16, 0), range(1, 16))},
        MapCase{"ExplicitWhenCountsDiffer", srcCxn(1, 2, 2, 4, 0, {{1, 4}, {2, 1}}), {4, 1}, {2, 0, 0, 1}},
        MapCase{"ExplicitWithEqualCountsAndPayload", srcCxn(1, 2, 2, 2, 0, {{1, 2}, {2, 1}}), {2, 1}, {2, 1}},
        MapCase{"EndChannelsOutsideTheEndSourceAreDropped", srcCxn(1, 2, 3, 2, 0, {{1, 0}, {2, 3}, {3, 2}, {4, 9}}),
                {0, 0, 2}, {0, 3}},
        MapCase{"LaterPairOfOneStartChannelWins", srcCxn(1, 2, 2, 3, 0, {{1, 1}, {1, 3}}), {3, 0}, {0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
