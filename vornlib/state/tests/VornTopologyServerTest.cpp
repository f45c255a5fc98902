/*
 * Tests the way from a held topology back to packets. WriteDefinitions sends the sample network
 * into a RecordingWriter, and the recorded packets are either written into a second VornTopology
 * or compared byte by byte. CompareTopologies leaves out names and channel maps, so the round-trip
 * and copy tests follow it with expectSameMapsAndNames. The copy test also checks that pointers
 * between records lead into the copy itself.
 */
#include "vornlib/state/VornTopology.h"

#include "vornlib/packets/VdpParams.h"

#include "support/StateVdps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Pairs start channel i with end channel n + 1 - i: for 16 the first pair is {1, 16} and the last
// {16, 1}, the two pairs that the explicit map test reads by offset.
std::vector<vdp::ChannelMapEntry> reversed(std::uint16_t n) {
  std::vector<vdp::ChannelMapEntry> map;
  for (std::uint16_t i = 1; i <= n; ++i) map.push_back({i, std::uint16_t(n + 1 - i)});
  return map;
}

// Two devices, a chain 1 -> 2 -> 3 (linear, then explicit), 1 -> 4 besides,
// two pools; attributes and names set.
VornTopology sample() {
  // Sources come before their connections, because a connection to an absent source is refused and
  // each Write here must return true. 1 -> 4 is written before 1 -> 2 so that creation order
  // differs from ascending order.
  VornTopology t;
  for (const Bytes& v : {devDef(550, 32, "amp"), devDef(552, 8, "sorter"), srcDef(1, 550, 16, "wide"),
                         srcDef(2, 550, 16, "spikes"), srcDef(3, 552, 16, "units"), srcDef(4, 552, 16, "aux"),
                         srcCxn(1, 4, 16, 16, 5), srcCxn(1, 2, 16, 16, 1), srcCxn(2, 3, 16, 16, 0, reversed(16)),
                         bytesOf(vdp::buildDataPoolDef({.attribute = 3, .dataPoolId = 1, .size = 64, .name = "Main"})),
                         poolDef(2, "Aux"),
                         bytesOf(vdp::buildDataPoolCxnDef(
                             {.attribute = 2, .startSourceId = 3, .endDataPoolId = 1, .numChannels = 16})),
                         poolCxn(1, 2)})
    EXPECT_TRUE(t.Write(hdr(v)));
  return t;
}

// Walks the records of a and dereferences the match in b unchecked, so b must hold every record of
// a.
void expectSameMapsAndNames(const VornTopology& a, const VornTopology& b) {
  for (const auto& [key, c] : a.SourceConnections())
    EXPECT_EQ(b.FindSourceConnection(key.first, key.second)->map.Entries(), c->map.Entries());
  for (const auto& [id, s] : a.Sources()) EXPECT_EQ(b.FindSource(id)->name, s->name);
  for (const auto& [id, p] : a.DataPools()) EXPECT_EQ(b.FindDataPool(id)->name, p->name);
  for (const auto& [id, d] : a.Devices()) EXPECT_EQ(b.FindDevice(id)->name, d->name);
}

std::uint16_t le16(const Bytes& b, std::size_t off) { return byteorder::loadLe16(b.data() + off); }

}  // namespace

TEST(VornTopologyServer, WrittenDefinitionsReadBackIntoAnEqualTopology) {
  const VornTopology t = sample();
  for (bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "framed" : "unframed");
    RecordingWriter out;
    t.WriteDefinitions(out, framed);
    // 2 devices, 4 sources, 3 source connections, 2 pools and 2 pool connections give 13 packets,
    // or 15 with both markers.
    ASSERT_EQ(out.vdps.size(), 2u + 4 + 3 + 2 + 2 + (framed ? 2 : 0));
    VornTopology back;
    for (const Bytes& v : out.vdps) back.Write(hdr(v));
    EXPECT_TRUE(CompareTopologies(back, t));
    expectSameMapsAndNames(t, back);
    EXPECT_EQ(back.FindDataPool(1)->attribute, 3);
    EXPECT_EQ(back.FindDataPoolConnection(3, 1)->attribute, 2);
    const std::vector<std::uint8_t> kinds = {out.vdps.front()[0], out.vdps.back()[0]};
    const std::vector<std::uint8_t> ends =
        framed ? std::vector<std::uint8_t>{VDPTYPE_CFG, VDPTYPE_CFG}
               : std::vector<std::uint8_t>{VDPTYPE_DEVDEF, VDPTYPE_DATAPOOLCXNDEF};
    EXPECT_EQ(kinds, ends);
  }
}

TEST(VornTopologyServer, FramedEmptyTopologyIsTheTwoMarkers) {
  RecordingWriter out;
  VornTopology().WriteDefinitions(out, true);
  // Byte 0 is the packet type. The two markers differ only in byte 8, which is 1 to open and 0 to
  // close.
  const Bytes open = {20, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const Bytes close = {20, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out.vdps, (std::vector<Bytes>{open, close}));
}

TEST(VornTopologyServer, LinearConnectionTravelsWithoutPayloadExplicitOneWithItsPairs) {
  RecordingWriter out;
  sample().WriteDefinitions(out, false);
  std::vector<Bytes> connections;
  for (const Bytes& v : out.vdps)
    if (v[0] == VDPTYPE_SRCCXNDEF) connections.push_back(v);
  ASSERT_EQ(connections.size(), 3u);
  // Source by source, each in its downstream order: 1 -> 4 was created first.
  const Bytes linear = {14, 0, 0, 0, 0, 0, 1, 4, 0, 0, 16, 0, 5, 0, 16, 0};
  // The length in bytes 2 and 3 is zero: the mapping factor, 5, is enough to rebuild the map.
  // Bytes 6 and 7 name the start and end source.
  EXPECT_EQ(connections[0], linear);
  EXPECT_EQ(connections[1][7], 2);
  const Bytes& explicitMap = connections[2];
  // 16 pairs of two 16-bit channels take 64 bytes after the 16-byte header, so the last pair
  // starts at 16 + 15 * 4 = 76.
  EXPECT_EQ(explicitMap.size(), 16u + 64u);
  EXPECT_EQ(le16(explicitMap, 2), 32) << "length in words";
  EXPECT_EQ(le16(explicitMap, 16), 1);
  EXPECT_EQ(le16(explicitMap, 18), 16);
  EXPECT_EQ(le16(explicitMap, 76), 16);
  EXPECT_EQ(le16(explicitMap, 78), 1);
}

TEST(VornTopologyServer, CopyIsDeepWithReferenceListsInAscendingOrder) {
  const VornTopology original = sample();
  VornTopology copy;
  // Device 560 exists only in the target and must vanish in the assignment. The flag is cleared so
  // that a set flag can come only from the assignment.
  copy.Write(hdr(devDef(560)));
  copy.SetChanged(false);
  copy = original;
  EXPECT_TRUE(copy.IsChanged());
  EXPECT_TRUE(CompareTopologies(copy, original));
  expectSameMapsAndNames(original, copy);
  EXPECT_EQ(copy.FindDevice(560), nullptr);
  const TopologySource* one = copy.FindSource(1);
  ASSERT_EQ(one->downstream.size(), 2u);
  EXPECT_EQ(one->downstream[0]->end, copy.FindSource(2)) << "ascending, whatever the creation order";
  EXPECT_EQ(one->downstream[1]->end, copy.FindSource(4));
  EXPECT_EQ(one->device, copy.FindDevice(550));
  EXPECT_EQ(copy.FindSource(3)->upstream, copy.FindSourceConnection(2, 3));
  EXPECT_EQ(copy.FindDataPool(1)->connections[0]->source, copy.FindSource(3));
  EXPECT_NE(copy.FindSource(1), original.FindSource(1)) << "records of its own";
  // Assignment replaces what the target held, so assigning to itself must not lose the records
  // first.
  copy = copy;
  EXPECT_TRUE(CompareTopologies(copy, original));
}
