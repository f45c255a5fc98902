// An editor's delete (ApplyRemoval with the definition itself) must remove
// exactly what the server's subtype-1 announcement of it removes, in the
// state collector and in the topology.

#include "vornlib/state/DefinitionRemoval.h"

#include "vornlib/state/StateCollector.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VornTopology.h"

#include "support/StateVdps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Keeps the collector's own order, so comparing two results checks the order of the packets as
// well as their bytes.
std::vector<Bytes> contents(const StateCollector& c) {
  std::vector<Bytes> all;
  for (auto p = c.Begin(); p != c.End(); ++p) all.push_back(p->second);
  return all;
}

// Devices 550 (sources 1, 2) and 552 (source 3), 1 -> 2 -> 3, sources 1 and 3
// into pool 1, display records and values of every kind.
std::vector<Bytes> state() {
  // Definitions precede the records that refer to them. Sources 2 and 3 each have a command with
  // the same parameter, so removing the one of source 3 must leave that of source 2.
  constexpr std::uint16_t kGain = vdp_param::GAIN;
  return {devDef(550), devDef(552), devSettings(550), srcDef(1, 550), srcDef(2, 550), srcDef(3, 552), poolDef(1),
          srcCxn(1, 2), srcCxn(2, 3), poolCxn(1, 1), poolCxn(3, 1), dispInfo(vdp::kDispInfoDevice, 550),
          dispInfo(vdp::kDispInfoSource, 2), dispInfo(vdp::kDispInfoDataPool, 1),
          dispInfo(vdp::kDispInfoSourceConnection, 1, 2), dispInfo(vdp::kDispInfoDataPoolConnection, 3, 1),
          cfg(2, kGain), cmd(2, 1, kGain), var(2, 1, kGain), summary(2, 1, kGain), cmd(3, 1, kGain)};
}

struct RemovalCase {
  const char* label;
  Bytes definition;  // as stored, subtype 0
  Bytes announcement;  // the same with subtype 1
};
// Lets a failing case show its label in place of the raw packet bytes.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.label; }

class DefinitionRemoval : public ::testing::TestWithParam<RemovalCase> {};

// Feeds two collectors and two topologies the same state, then deletes through ApplyRemoval in one
// of each and through a written announcement in the other. Equal results mean that both paths
// cascade alike.
TEST_P(DefinitionRemoval, ApplyRemovalEqualsTheRemovalAnnouncement) {
  StateCollector removed, announced;
  VornTopology removedGraph, announcedGraph;
  for (const Bytes& v : state()) {
    removed.Write(hdr(v));
    announced.Write(hdr(v));
    removedGraph.Write(hdr(v));
    announcedGraph.Write(hdr(v));
  }
  // The size check guards against an empty success: if neither path removed anything, the
  // comparisons would still hold.
  const std::size_t before = removed.Size();
  removed.ApplyRemoval(hdr(GetParam().definition));
  removedGraph.ApplyRemoval(hdr(GetParam().definition));
  announced.Write(hdr(GetParam().announcement));
  announcedGraph.Write(hdr(GetParam().announcement));

  EXPECT_LT(removed.Size(), before) << "the case removes something";
  EXPECT_EQ(contents(removed), contents(announced));
  EXPECT_TRUE(CompareTopologies(removedGraph, announcedGraph));
}

// The arguments before the subtype only spell out values so that the last parameter can be
// reached. In the Command case the size check sees the removal in the collector.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DefinitionRemoval,
    ::testing::Values(
        RemovalCase{"Device", devDef(550), devDef(550, 16, "dev", VDPSUBTYPE_REMACK)},
        RemovalCase{"Source", srcDef(2, 550), srcDef(2, 550, 16, "src", VDPSUBTYPE_REMACK)},
        RemovalCase{"DataPool", poolDef(1), poolDef(1, "pool", VDPSUBTYPE_REMACK)},
        RemovalCase{"SourceConnection", srcCxn(1, 2), srcCxn(1, 2, 16, 16, 1, {}, VDPSUBTYPE_REMACK)},
        RemovalCase{"DataPoolConnection", poolCxn(3, 1), poolCxn(3, 1, VDPSUBTYPE_REMACK)},
        RemovalCase{"Command", cmd(3, 1, vdp_param::GAIN),
                    cmd(3, 1, vdp_param::GAIN, 0, 0, VDPSUBTYPE_REMACK)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DefinitionRemoval, OtherKindsEraseTheRecordOfTheSameKeyFromTheCollectorOnly) {
  StateCollector c;
  VornTopology t;
  for (const Bytes& v : state()) {
    c.Write(hdr(v));
    t.Write(hdr(v));
  }
  const std::size_t before = c.Size();
  // Two of these four calls find a record, hence the size drops by 2. The device settings go
  // although their text differs from the stored one, because the key alone decides.
  c.ApplyRemoval(hdr(dispInfo(vdp::kDispInfoSource, 2)));
  c.ApplyRemoval(hdr(devSettings(550, "<other/>")));
  c.ApplyRemoval(hdr(cfg(9, vdp_param::GAIN)));  // stored nowhere
  c.ApplyRemoval(nullptr);
  EXPECT_EQ(c.Size(), before - 2);
  EXPECT_EQ(c.FindDevSettings(550), nullptr);
  // Writing the state marked the topology as changed; clearing the flag makes it tell about the
  // two removals below alone.
  t.SetChanged(false);
  t.ApplyRemoval(hdr(cfg(2, vdp_param::GAIN)));
  t.ApplyRemoval(nullptr);
  EXPECT_FALSE(t.IsChanged());
}

}  // namespace
