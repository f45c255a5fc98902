/*
 * Checks how connected sources are gathered into chains, and how a pool's sources and their
 * capabilities are looked up along them. Helpers write source definitions and connections into a
 * VornTopology; the tests hand it to the free chain functions or to PoolSourceList::Fill and
 * compare ids. A chain runs from its tail, the source furthest downstream, to its head. Id 0 means
 * no source in a search result, while pool 0 asks for every pool.
 */
#include "vornlib/state/SourceChains.h"

#include "support/StateVdps.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/PoolSourceList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;
using Ids = std::vector<std::uint8_t>;

namespace {

using device_capability::Gain;
using device_capability::Sorting;
using device_capability::Thresholding;

// A device-type code of the built-in table that fits, so the tests follow the table.
std::uint16_t codeWhere(const std::function<bool(const DeviceTypeInfo&)>& fits) {
  // Entries are tried in table order and the first fit wins. Code 0 is skipped, as it is the
  // result that goes with a recorded failure.
  for (const auto& e : DeviceTypeTable::Instance().Entries()) {
    if (e.code != 0 && fits(e)) return e.code;
  }
  ADD_FAILURE() << "no device type fits";
  return 0;
}
bool has(const DeviceTypeInfo& e, int k) { return e.HasCapability(k); }
// A code whose type has exactly these of gain, thresholding and sorting.
std::uint16_t codeWith(bool gain, bool thresholding, bool sorting) {
  // All three flags must match, so asking for gain alone rejects a type that also sorts; otherwise
  // a search for Sorting could stop at the wrong source.
  return codeWhere([=](const DeviceTypeInfo& e) {
    return has(e, Gain) == gain && has(e, Thresholding) == thresholding && has(e, Sorting) == sorting;
  });
}
std::uint16_t gainCode() { return codeWith(true, false, false); }
std::uint16_t plainCode() { return codeWith(false, false, false); }
std::uint16_t thresholdCode() { return codeWith(false, true, false); }
std::uint16_t sorterCode() { return codeWith(false, false, true); }

// Sources with their devices, then connections (start, end) in the order given.
VornTopology topologyOf(const std::vector<std::pair<std::uint8_t, std::uint16_t>>& sources,
                        const std::vector<std::pair<std::uint8_t, std::uint8_t>>& connections) {
  VornTopology t;
  // Connections are written in the order given, because that order decides which branch's chain
  // comes first.
  for (auto [id, device] : sources) EXPECT_TRUE(t.Write(hdr(srcDef(id, device))));
  for (auto [start, end] : connections) EXPECT_TRUE(t.Write(hdr(srcCxn(start, end))));
  return t;
}

struct ChainCase {
  const char* label;
  std::vector<std::uint8_t> sources;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> connections;
  std::vector<Ids> chains;
};

class SourceChainsTable : public ::testing::TestWithParam<ChainCase> {};

TEST_P(SourceChainsTable, BuildsOneChainPerBranchFromItsTailToItsHead) {
  const ChainCase& c = GetParam();
  std::vector<std::pair<std::uint8_t, std::uint16_t>> sources;
  for (std::uint8_t id : c.sources) sources.push_back({id, 550});
  const VornTopology t = topologyOf(sources, c.connections);
  SourceChainList chains;
  EXPECT_EQ(BuildSourceChains(t, chains), c.chains.size());
  EXPECT_EQ(chains, c.chains);
}

// In the row with 3 -> 1, 1 -> 2 and 3 -> 4, the smallest id 1 is not a head. Going up from it
// reaches head 3, whose branches then give {2, 1, 3} before {4, 3}. Unconnected sources come by
// ascending id, so {4, 2} gives {2} and {4}.
INSTANTIATE_TEST_SUITE_P(
    Examples, SourceChainsTable,
    ::testing::Values(ChainCase{"Straight", {1, 2, 3}, {{1, 2}, {2, 3}}, {{3, 2, 1}}},
                      ChainCase{"BranchSharesItsHead", {1, 2, 3}, {{1, 2}, {1, 3}}, {{2, 1}, {3, 1}}},
                      ChainCase{"FirstListedBranchComesFirst", {1, 2, 3}, {{1, 3}, {1, 2}}, {{3, 1}, {2, 1}}},
                      ChainCase{"UnconnectedSourcesEachAChain", {4, 2}, {}, {{2}, {4}}},
                      ChainCase{"SmallestIdAboveTheBranchStartsTheWalk", {1, 2, 3, 4}, {{3, 1}, {1, 2}, {3, 4}},
                                {{2, 1, 3}, {4, 3}}},
                      ChainCase{"NoSources", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SourceChains, BuildingAppendsToTheListAndCountsAllItsChains) {
  const VornTopology t = topologyOf({{1, 550}, {2, 550}}, {{1, 2}});
  SourceChainList chains{{9}};
  // The returned 2 counts the preset chain {9} along with the new {2, 1}. A topology without
  // sources returns 0, not the list's size, and leaves both chains in place.
  EXPECT_EQ(BuildSourceChains(t, chains), 2u);
  EXPECT_EQ(chains, (SourceChainList{{9}, {2, 1}}));
  const VornTopology empty;
  EXPECT_EQ(BuildSourceChains(empty, chains), 0u);
  EXPECT_EQ(chains.size(), 2u);
}

TEST(SourceChains, FindChainContainingGivesTheFirstChainWithTheSource) {
  const SourceChainList chains{{2, 1}, {3, 1}};
  // Source 1 is the head of both chains, so the first is returned. The result points into the
  // caller's vector and is invalid once that reallocates.
  EXPECT_EQ(FindChainContaining(chains, 1), &chains[0]);
  EXPECT_EQ(FindChainContaining(chains, 3), &chains[1]);
  EXPECT_EQ(FindChainContaining(chains, 7), nullptr);
}

TEST(SourceChains, UpstreamSourcesComeNearestFirst) {
  const VornTopology t = topologyOf({{1, 550}, {2, 550}, {3, 550}}, {{1, 2}, {2, 3}});
  // The preset 9 shows that the output is replaced, not extended. Head 1 and unknown source 8 both
  // end with an empty list, so the return value alone tells them apart.
  Ids up{9};
  EXPECT_TRUE(GetUpstreamSources(t, up, 3));
  EXPECT_EQ(up, (Ids{2, 1}));
  EXPECT_TRUE(GetUpstreamSources(t, up, 1));
  EXPECT_TRUE(up.empty());
  up = {9};
  EXPECT_FALSE(GetUpstreamSources(t, up, 8));
  EXPECT_TRUE(up.empty());
}

TEST(SourceChains, SourcesAreOnOneChainWhenOneIsUpstreamOfTheOther) {
  // Sources 3 and 4 share head 1, but neither feeds the other, so they are not on one chain. A
  // known source is on one chain with itself; the unknown 9 is not.
  const VornTopology t = topologyOf({{1, 550}, {2, 550}, {3, 550}, {4, 550}}, {{1, 2}, {2, 3}, {1, 4}});
  struct Row {
    std::uint8_t a, b;
    bool expected;
  };
  for (const Row& r : {Row{1, 3, true}, Row{3, 1, true}, Row{2, 2, true}, Row{3, 4, false}, Row{4, 1, true},
                       Row{9, 9, false}, Row{1, 9, false}}) {
    SCOPED_TRACE(std::to_string(r.a) + " and " + std::to_string(r.b));
    EXPECT_EQ(AreSourcesOnOneChain(t, r.a, r.b), r.expected);
  }
}

TEST(SourceChains, DeviceTypeOfASourceComesFromTheTable) {
  const VornTopology t = topologyOf({{1, 550}, {2, 9999}}, {});
  // Null is the answer both for a device type missing from the table (9999) and for an unknown
  // source.
  ASSERT_NE(GetSourceDeviceType(t, 1), nullptr);
  EXPECT_EQ(GetSourceDeviceType(t, 1)->code, 550);
  EXPECT_EQ(GetSourceDeviceType(t, 2), nullptr);
  EXPECT_EQ(GetSourceDeviceType(t, 3), nullptr);
  EXPECT_EQ(GetDeviceTypeInfo(nullptr), nullptr);
  EXPECT_EQ(FindDevice(t, 550), t.FindDevice(550));
  EXPECT_EQ(FindDataPool(t, 1), nullptr);
}

// Source 5 in pools 1 and 2, spike source 6 in pool 2, source 7 in none.
VornTopology pooled() {
  VornTopology t;
  // Pool 2 is defined before pool 1, and source 6 joins it before 5, so the tests can tell id
  // order from writing order.
  for (const Bytes& v : {srcDef(5, 550), srcDef(6, 550, 16, "spikes", VDPSUBTYPE_ACK, VDPTYPE_SPIKE), srcDef(7, 550),
                         poolDef(2), poolDef(1), poolCxn(6, 2), poolCxn(5, 2), poolCxn(5, 1)})
    EXPECT_TRUE(t.Write(hdr(v)));
  return t;
}

Ids idsOf(const std::vector<const TopologySource*>& sources) {
  Ids ids;
  for (const auto* s : sources) ids.push_back(s->id);
  return ids;
}

TEST(SourceChains, PoolSourcesFollowConnectionOrderAndPoolZeroMeansEveryPool) {
  const VornTopology t = pooled();
  std::vector<const TopologySource*> sources;
  GetDataPoolSources(t, sources, 2);
  EXPECT_EQ(idsOf(sources), (Ids{6, 5}));
  // Results are appended: after {6, 5}, pool 0 adds {5} from pool 1 and then {6, 5} from pool 2.
  // Pools go by ascending id, sources within a pool by connection order.
  GetDataPoolSources(t, sources, 0);
  EXPECT_EQ(idsOf(sources), (Ids{6, 5, 5, 6, 5}));
  sources.clear();
  GetDataPoolSources(t, sources, 9);
  EXPECT_TRUE(sources.empty());
  GetDataPoolSourcesOfCategory(t, sources, 0, VDPCATEGORY_SPIKE);
  EXPECT_EQ(idsOf(sources), (Ids{6}));
}

TEST(PoolSourceList, FillListsASourceOncePerPool) {
  const VornTopology t = pooled();
  PoolSourceList list;
  EXPECT_EQ(list.GetDeviceType(5), nullptr);
  list.Fill(t, 0);
  EXPECT_EQ(list.Sources(), (Ids{5, 6, 5}));
  EXPECT_TRUE(list.Contains(6));
  EXPECT_FALSE(list.Contains(7));
  // Source 7 is in no pool, so the list does not contain it, yet Fill has taken over its device
  // type as well.
  ASSERT_NE(list.GetDeviceType(7), nullptr);
  // Filling again replaces the old content, so an unknown pool leaves the list empty.
  list.Fill(t, 9);
  EXPECT_TRUE(list.Sources().empty());
}

TEST(PoolSourceList, ListedSourceInChainIsTheNearestListedOneDownstream) {
  VornTopology withPool = topologyOf({{1, 550}, {2, 550}, {3, 550}, {7, 550}}, {{1, 2}, {2, 3}});
  withPool.Write(hdr(poolDef(1)));
  withPool.Write(hdr(poolCxn(3, 1)));
  withPool.Write(hdr(poolDef(2)));
  withPool.Write(hdr(poolCxn(7, 2)));
  PoolSourceList three;
  EXPECT_EQ(three.FindListedSourceInChain(1), 0);
  three.Fill(withPool, 1);
  // The list holds source 3 alone, so the search from 1 passes 2 and stops at 3.
  EXPECT_EQ(three.FindListedSourceInChain(1), 3);
  EXPECT_EQ(three.FindListedSourceInChain(3), 3);
  EXPECT_EQ(three.FindListedSourceInChain(0), 0);
  EXPECT_EQ(three.FindListedSourceInChain(9), 0);
  PoolSourceList seven;
  seven.Fill(withPool, 2);
  // Source 7 is listed but not connected to 1, so the search cannot reach it and gives 0.
  EXPECT_EQ(seven.FindListedSourceInChain(1), 0);
  EXPECT_EQ(seven.FindListedSourceInChain(7), 7);
}

struct CapabilityCase {
  const char* label;
  std::uint8_t source;
  int capability;
  // False confines the search to the source itself and those upstream of it.
  bool downstream;
  std::uint8_t expected;
};

class FindSourceWithCapability : public ::testing::TestWithParam<CapabilityCase> {};

// Headstage 1 (gain) -> separator 2 -> thresholder 3 -> sorter 4, and
// separator 2 -> separator 5 -> sorter 6; source 8 of an unknown type.
TEST_P(FindSourceWithCapability, PrefersItselfThenUpstreamThenDownstreamDepthFirst) {
  const CapabilityCase& c = GetParam();
  VornTopology t = topologyOf({{1, gainCode()}, {2, plainCode()}, {3, thresholdCode()}, {4, sorterCode()},
                               {5, plainCode()}, {6, sorterCode()}, {8, 9999}},
                              {{1, 2}, {2, 3}, {3, 4}, {2, 5}, {5, 6}});
  PoolSourceList list;
  // No pool is defined here, so no source is listed; the search works on the connections and
  // device types alone.
  list.Fill(t, 0);
  EXPECT_EQ(list.FindSourceWithCapability(c.source, c.capability, c.downstream), c.expected);
}

// From 2 the first branch is followed to its end, so sorter 4 is found before sorter 6. From 5 the
// search goes up to 2 and 1 and down to 6, but does not turn into the other branch at 2, so
// thresholder 3 is not found.
INSTANTIATE_TEST_SUITE_P(
    Chain, FindSourceWithCapability,
    ::testing::Values(CapabilityCase{"GainUpstreamOfTheThresholder", 3, Gain, true, 1},
                      CapabilityCase{"ItselfFirst", 3, Thresholding, true, 3},
                      CapabilityCase{"SorterDownstream", 3, Sorting, true, 4},
                      CapabilityCase{"DownstreamNotAllowed", 3, Sorting, false, 0},
                      CapabilityCase{"FirstBranchDepthFirst", 2, Sorting, true, 4},
                      CapabilityCase{"NoThresholderOnTheOtherBranch", 5, Thresholding, true, 0},
                      CapabilityCase{"UnknownDeviceType", 8, Gain, true, 0},
                      CapabilityCase{"UnknownSource", 9, Gain, true, 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

TEST(PoolSourceList, SearchOnAChainOfTwoHundredSourcesWithoutTheCapabilityEnds) {
  VornTopology t;
  for (int id = 1; id <= 200; ++id) t.Write(hdr(srcDef(std::uint8_t(id), plainCode())));
  for (int id = 1; id < 200; ++id) t.Write(hdr(srcCxn(std::uint8_t(id), std::uint8_t(id + 1))));
  PoolSourceList list;
  list.Fill(t, 0);
  // Starting at each end makes one search go up past 199 sources and the other go down past as
  // many.
  EXPECT_EQ(list.FindSourceWithCapability(200, Gain, true), 0);
  EXPECT_EQ(list.FindSourceWithCapability(1, Gain, true), 0);
}

}  // namespace
