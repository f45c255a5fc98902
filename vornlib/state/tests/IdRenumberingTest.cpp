// Renumbering of pools and sources, one table of cases for both mirrors: a
// case's stream renumbered must equal its expected stream fed as it is.

#include "vornlib/state/IdRenumbering.h"

#include "vornlib/state/StateCollector.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/state/VornTopology.h"

#include "support/StateVdps.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

using Pairs = std::vector<id_renumbering::Pair>;

// Returns the packets in the collector's order, so two equal results agree in order and in every
// byte.
std::vector<Bytes> contents(const StateCollector& c) {
  std::vector<Bytes> all;
  for (auto p = c.Begin(); p != c.End(); ++p) all.push_back(p->second);
  return all;
}

// Serves the collector, the topology and the state machine alike. The order of the stream matters,
// as definitions come before what refers to them.
template <class Mirror>
void feed(Mirror& m, const std::vector<Bytes>& stream) {
  for (const Bytes& v : stream) m.Write(hdr(v));
}

// CompareTopologies leaves names and channel maps out; a renumbering must
// carry them over too.
void expectSameTopology(const VornTopology& got, const VornTopology& want) {
  // The loops below walk only the wanted records, so a surplus record in got is left to this
  // comparison to find.
  EXPECT_TRUE(CompareTopologies(got, want));
  for (const auto& [key, c] : want.SourceConnections()) {
    const TopologySourceConnection* g = got.FindSourceConnection(key.first, key.second);
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(g, nullptr) << int(key.first) << " -> " << int(key.second);
    EXPECT_EQ(g->map.Entries(), c->map.Entries());
  }
  for (const auto& [id, s] : want.Sources()) {
    ASSERT_NE(got.FindSource(id), nullptr);
    EXPECT_EQ(got.FindSource(id)->name, s->name);
    EXPECT_EQ(got.FindSource(id)->device->id, s->device->id);
  }
  // Compares the order of each device's source list too. After a renumbering it must be that of
  // the new ids, as if the sources had been defined under them from the start.
  for (const auto& [id, d] : want.Devices()) {
    std::vector<std::uint8_t> gotIds, wantIds;
    for (const auto* s : got.FindDevice(id)->sources) gotIds.push_back(s->id);
    for (const auto* s : d->sources) wantIds.push_back(s->id);
    EXPECT_EQ(gotIds, wantIds) << "sources of device " << id;
  }
}

enum class Op { CompactPools, CompactSources, RemapSources };

// One case serves both mirrors, so its streams may hold display records and parameter values that
// matter to the collector alone.
struct RenumberCase {
  const char* label;
  std::vector<Bytes> before;
  Op op;
  // Old id first, new id second; used only by RemapSources.
  Pairs pairs;
  // What the collector's call must return: the highest old id plus one, or 0 when nothing is
  // renumbered. Sources 1, 3 and 5 give 6.
  int tableSize;
  std::vector<Bytes> after;
};
void PrintTo(const RenumberCase& c, std::ostream* os) { *os << c.label; }

// Both mirrors offer the same three calls, so one template runs a case on either.
template <class Mirror>
int apply(Mirror& m, const RenumberCase& c) {
  switch (c.op) {
    case Op::CompactPools: return m.CompactPoolIds();
    case Op::CompactSources: return m.CompactSourceIds();
    case Op::RemapSources: return m.RemapSourceIds(c.pairs);
  }
  // No call returns -1, so an operation without a branch above would fail the size check.
  return -1;
}

class Renumbering : public ::testing::TestWithParam<RenumberCase> {};

// The expected collector never sees a renumbering. Records left under old ids, lost values or a
// wrong order therefore all show as a difference.
TEST_P(Renumbering, CollectorEndsAsIfTheRenumberedStreamHadBeenWritten) {
  StateCollector got, want;
  feed(got, GetParam().before);
  feed(want, GetParam().after);
  EXPECT_EQ(apply(got, GetParam()), GetParam().tableSize);
  EXPECT_EQ(contents(got), contents(want));
}

TEST_P(Renumbering, TopologyEndsAsIfTheRenumberedStreamHadBeenWritten) {
  VornTopology got, want;
  feed(got, GetParam().before);
  feed(want, GetParam().after);
  // Feeding the stream set the flag; it is cleared so that it tells about the renumbering alone.
  got.SetChanged(false);
  const int size = apply(got, GetParam());
  // The topology has no parameter values, so its tables can be smaller.
  if (GetParam().tableSize == 0) EXPECT_EQ(size, 0);
  else EXPECT_TRUE(got.IsChanged());
  expectSameTopology(got, want);
}

// Crosses two channels, which no single factor can express, so the entries themselves must survive
// the renumbering.
const std::vector<vdp::ChannelMapEntry> kCrossed = {{1, 2}, {2, 1}};
constexpr std::uint16_t kGain = vdp_param::GAIN;
constexpr std::uint16_t kThreshold = vdp_param::THRESHOLD;

// In the first case pools 1, 4 and 9 become 1, 2 and 3: the pool's definition, its connection from
// source 2 and its display records all move from 9 to 3, and the table size is 10. In the pair
// case source 5 takes id 1, so source 1 moves to 2 and source 3 keeps 3, each with its name and
// values. The refused cases share one result: size 0 and an unchanged stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, Renumbering,
    ::testing::Values(
        RenumberCase{"PoolsOneFourNineBecomeOneTwoThree",
                     {devDef(550), srcDef(2, 550), poolDef(1, "a"), poolDef(4, "b"), poolDef(9, "c"), poolCxn(2, 9),
                      dispInfo(vdp::kDispInfoDataPool, 9), dispInfo(vdp::kDispInfoDataPool, 4),
                      dispInfo(vdp::kDispInfoDataPoolConnection, 2, 9)},
                     Op::CompactPools, {}, 10,
                     {devDef(550), srcDef(2, 550), poolDef(1, "a"), poolDef(2, "b"), poolDef(3, "c"), poolCxn(2, 3),
                      dispInfo(vdp::kDispInfoDataPool, 3), dispInfo(vdp::kDispInfoDataPool, 2),
                      dispInfo(vdp::kDispInfoDataPoolConnection, 2, 3)}},
        RenumberCase{"PoolsTwoSevenFollowedByTheirConnections",
                     {devDef(550), srcDef(1, 550), srcDef(3, 550), poolDef(2, "a"), poolDef(7, "b"), poolCxn(1, 7),
                      poolCxn(3, 2), poolCxn(3, 7)},
                     Op::CompactPools, {}, 8,
                     {devDef(550), srcDef(1, 550), srcDef(3, 550), poolDef(1, "a"), poolDef(2, "b"), poolCxn(1, 2),
                      poolCxn(3, 1), poolCxn(3, 2)}},
        RenumberCase{"PairFiveToOneTakesTheLowestIdTheOthersShiftUp",
                     {devDef(550), srcDef(1, 550, 16, "one"), srcDef(3, 550, 16, "three"), srcDef(5, 550, 16, "five"),
                      cfg(5, kGain, 7), cmd(5, 2, kGain, 0, 8), var(5, 2, kGain, 9), summary(5, 2, kGain),
                      cfg(1, kGain, 1), cfg(0, vdp_param::TIMESTAMP_FREQ, 3)},
                     Op::RemapSources, {{5, 1}}, 6,
                     {devDef(550), srcDef(1, 550, 16, "five"), srcDef(2, 550, 16, "one"), srcDef(3, 550, 16, "three"),
                      cfg(1, kGain, 7), cmd(1, 2, kGain, 0, 8), var(1, 2, kGain, 9), summary(1, 2, kGain),
                      cfg(2, kGain, 1), cfg(0, vdp_param::TIMESTAMP_FREQ, 3)}},
        RenumberCase{"PairThreeToOneTurnsConnectionOneThreeIntoTwoOne",
                     {devDef(550), devDef(552), srcDef(1, 550), srcDef(3, 552), srcCxn(1, 3, 2, 2, 0, kCrossed),
                      dispInfo(vdp::kDispInfoSourceConnection, 1, 3)},
                     Op::RemapSources, {{3, 1}}, 4,
                     {devDef(550), devDef(552), srcDef(2, 550), srcDef(1, 552), srcCxn(2, 1, 2, 2, 0, kCrossed),
                      dispInfo(vdp::kDispInfoSourceConnection, 2, 1)}},
        RenumberCase{"SourcesCompactedWithConnectionsAndDisplayRecords",
                     {devDef(550), srcDef(2, 550), srcDef(7, 550), poolDef(1), srcCxn(2, 7), poolCxn(7, 1),
                      dispInfo(vdp::kDispInfoSource, 7), dispInfo(vdp::kDispInfoSourceConnection, 2, 7),
                      dispInfo(vdp::kDispInfoDataPoolConnection, 7, 1), cmd(7, 1, kGain)},
                     Op::CompactSources, {}, 8,
                     {devDef(550), srcDef(1, 550), srcDef(2, 550), poolDef(1), srcCxn(1, 2), poolCxn(2, 1),
                      dispInfo(vdp::kDispInfoSource, 2), dispInfo(vdp::kDispInfoSourceConnection, 1, 2),
                      dispInfo(vdp::kDispInfoDataPoolConnection, 2, 1), cmd(2, 1, kGain)}},
        // Ids past the table (16-bit display ids among them) and ids inside it
        // that name nothing are dropped; the system's values stay at 0.
        RenumberCase{"RecordsOfUndefinedSourcesAreDroppedSystemStays",
                     {devDef(550), srcDef(3, 550), srcDef(5, 550), cfg(0, kGain, 2), cmd(0, 0, kGain), cfg(9, kGain),
                      cmd(4, 1, kThreshold), dispInfo(vdp::kDispInfoSource, 300), dispInfo(vdp::kDispInfoSource, 4),
                      dispInfo(vdp::kDispInfoSourceConnection, 3, 0x1234)},
                     Op::CompactSources, {}, 6,
                     {devDef(550), srcDef(1, 550), srcDef(2, 550), cfg(0, kGain, 2), cmd(0, 0, kGain)}},
        RenumberCase{"RecordsOfUndefinedPoolsAreDropped",
                     {devDef(550), srcDef(1, 550), poolDef(3), dispInfo(vdp::kDispInfoDataPool, 0x1234),
                      dispInfo(vdp::kDispInfoDataPoolConnection, 1, 2), dispInfo(vdp::kDispInfoDataPool, 3)},
                     Op::CompactPools, {}, 4,
                     {devDef(550), srcDef(1, 550), poolDef(1), dispInfo(vdp::kDispInfoDataPool, 1)}},
        RenumberCase{"PairsThatWouldMergeSourcesAreRefused",
                     {devDef(550), srcDef(1, 550), srcDef(3, 550)}, Op::RemapSources, {{1, 2}, {3, 2}}, 0,
                     {devDef(550), srcDef(1, 550), srcDef(3, 550)}},
        RenumberCase{"PairOfAnUndefinedSourceIsRefused",
                     {devDef(550), srcDef(1, 550)}, Op::RemapSources, {{4, 1}}, 0, {devDef(550), srcDef(1, 550)}},
        RenumberCase{"PairToIdZeroIsRefused",
                     {devDef(550), srcDef(1, 550)}, Op::RemapSources, {{1, 0}}, 0, {devDef(550), srcDef(1, 550)}},
        RenumberCase{"NothingDefinedRenumbersNothing", {cfg(0, kGain, 2)}, Op::CompactSources, {}, 0,
                     {cfg(0, kGain, 2)}},
        RenumberCase{"NoPoolRenumbersNothing", {devDef(550), srcDef(1, 550)}, Op::CompactPools, {}, 0,
                     {devDef(550), srcDef(1, 550)}}),
    [](const auto& info) { return std::string(info.param.label); });

// Covers the tables on their own, where the index is the old id and the element the new one.
TEST(IdRenumbering, TablesMapEveryDefinedIdAndNothingElse) {
  const std::vector<std::uint8_t> defined = {1, 3, 5};
  // Old ids 1, 3 and 5 become 1, 2 and 3 in ascending order; the gaps 0, 2 and 4 hold 0.
  EXPECT_EQ(id_renumbering::Compact(defined), (id_renumbering::Table{0, 1, 0, 2, 0, 3}));
  const Pairs pairs = {{5, 1}};
  // Source 5 takes id 1 first, and sources 1 and 3 then get the lowest free ids, 2 and 3.
  EXPECT_EQ(id_renumbering::FromPairs(defined, pairs), (id_renumbering::Table{0, 2, 0, 3, 0, 1}));
  const Pairs twoTaken = {{1, 2}, {3, 1}};
  // The pairs take ids 2 and 1, so 3 is the lowest one left for source 5.
  EXPECT_EQ(id_renumbering::FromPairs(defined, twoTaken), (id_renumbering::Table{0, 2, 0, 1, 0, 3}));
  EXPECT_TRUE(id_renumbering::Compact({}).empty());
  EXPECT_EQ(id_renumbering::Renumbered({0, 1, 0, 2}, 0), 0);
  // Display records carry 16-bit ids, so a lookup can lie far beyond a table made for 8-bit ones.
  EXPECT_EQ(id_renumbering::Renumbered({0, 1, 0, 2}, 0xFFFF), 0) << "an id past the table maps to nothing";
  // Old ids 1 and 2 would both become 1. Repeated zeros don't count as a merge, since they mark
  // ids that are dropped, as in the compacted table above.
  EXPECT_FALSE(id_renumbering::IsInjective({0, 1, 1}));
}

// Renumbers sources and pools through the state machine, then looks at the collector, the topology
// and a value found by following a connection, which must all agree on the new ids.
TEST(IdRenumbering, StateMachineRenumbersCollectorAndTopologyTogether) {
  VDPStateMachine m;
  // The file name is stored on source 4 alone, so source 9 can get it only through the connection
  // 4 to 9.
  const Bytes name = bytesOf(vdp::buildCmdText(
      {.sourceId = 4, .parameterId = vdp_param::CHANMAP_FILENAME, .subtype = VDPSUBTYPE_ACK, .channel = 0},
      "probe.cmf"));
  feed(m, {devDef(550), srcDef(4, 550), srcDef(9, 550), srcCxn(4, 9), poolDef(3), poolCxn(9, 3), name});
  // Queried before, so that the presence of the old ids is cached.
  EXPECT_EQ(m.GetChanMapFilename(9, 1), "probe.cmf");

  // Sources 4 and 9 become 1 and 2, and the highest old id, 9, makes a table of 10. Pool 3 becomes
  // 1 with a table of 4.
  EXPECT_EQ(m.CompactSourceIds(), 10);
  EXPECT_EQ(m.CompactPoolIds(), 4);
  // Held to the end of the test, across the reads of the collector and the topology below.
  const auto hold = m.Acquire();
  EXPECT_EQ(m.GetCollector().DefinedSourceIds(), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_NE(m.GetTopology().FindSourceConnection(1, 2), nullptr);
  // This connection was 9 to 3, so it shows both renumberings at once: its source became 2 and its
  // pool 1.
  EXPECT_NE(m.GetTopology().FindDataPoolConnection(2, 1), nullptr);
  EXPECT_EQ(m.GetChanMapFilename(2, 1), "probe.cmf") << "the upstream value moved with its source";
  // Source 1 is the former source 4, which holds the value itself.
  EXPECT_EQ(m.GetChanMapFilename(1, 0), "probe.cmf");
}

}  // namespace
