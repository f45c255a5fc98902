/*
 * Covers the StateCollector lookups that pick stored VDPs by device, source or display kind, and
 * the erasing of a single position. Each test fills a collector from a short stream of VDPs and
 * then queries it. Lookups for one record return null when it is absent, while a selection fills a
 * caller's vector.
 */
#include "vornlib/state/StateCollector.h"

#include "vornlib/packets/VDPParameterIds.h"

#include "support/StateVdps.h"

#include <gtest/gtest.h>

#include <vector>

using namespace testsupport;

namespace {

StateCollector collectorOf(const std::vector<Bytes>& stream) {
  StateCollector c;
  for (const Bytes& v : stream) c.Write(hdr(v));
  return c;
}

std::vector<std::uint16_t> firstIds(const std::vector<const VDPHeader*>& records) {
  std::vector<std::uint16_t> ids;
  // A display record holds its first id in bytes 6 and 7, little endian.
  for (const VDPHeader* r : records) ids.push_back(byteorder::loadLe16(reinterpret_cast<const std::uint8_t*>(r) + 6));
  return ids;
}

}  // namespace

TEST(StateCollectorServer, RateIsTheObjectsOwnTimestampFrequencyWithoutFallback) {
  StateCollector c = collectorOf({bytesOf(vdp::buildCfg({.sourceId = 0,
                                                         .parameterId = vdp_param::TIMESTAMP_FREQ,
                                                         .subtype = VDPSUBTYPE_ACK,
                                                         .value = vdp::cfgDouble(30000.0)})),
                                  bytesOf(vdp::buildCfg({.sourceId = 4,
                                                         .parameterId = vdp_param::TIMESTAMP_FREQ,
                                                         .subtype = VDPSUBTYPE_ACK,
                                                         .value = vdp::cfgDouble(40000.0)}))});
  // The two stored rates differ from each other and from the default of 1000000, so each result
  // shows where it came from.
  EXPECT_EQ(c.GetRate(0), 30000.0);
  EXPECT_EQ(c.GetRate(4), 40000.0);
  EXPECT_EQ(c.GetRate(5), 1000000.0) << "no fallback to the system's value";
}

TEST(StateCollectorServer, FindsADevicesDefinitionAndSettings) {
  StateCollector c = collectorOf({devDef(550, 32), devSettings(550, "<a/>"), devDef(552)});
  const VDPHeader* def = c.FindDevDef(550);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->m_wChannel, 32) << "channel count at 4";
  const VDPHeader* settings = c.FindDevSettings(550);
  ASSERT_NE(settings, nullptr);
  // The settings text starts 16 bytes into the record and is read up to its NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(settings) + 16), "<a/>");
  // Device 552 has a definition but no settings, and the one does not stand in for the other.
  EXPECT_EQ(c.FindDevSettings(552), nullptr);
  EXPECT_EQ(c.FindDevDef(9999), nullptr);
}

TEST(StateCollectorServer, SelectDispInfoGivesTheSelectedRecordsInKeyOrder) {
  // Ids are ordered as 16-bit numbers, so 7, 2, 300 as written come out as 2, 7, 300.
  StateCollector c = collectorOf({dispInfo(vdp::kDispInfoSource, 7), dispInfo(vdp::kDispInfoSource, 2),
                                  dispInfo(vdp::kDispInfoDataPool, 1), dispInfo(vdp::kDispInfoSource, 300),
                                  dispInfo(vdp::kDispInfoSourceConnection, 2, 7),
                                  dispInfo(vdp::kDispInfoSourceConnection, 3, 7)});
  std::vector<const VDPHeader*> out = {nullptr};
  c.SelectDispInfo(out, vdp::kDispInfoSource, vdp::kAnyWordId, vdp::kAnyWordId);
  EXPECT_EQ(firstIds(out), (std::vector<std::uint16_t>{2, 7, 300})) << "emptied first, then ascending";
  c.SelectDispInfo(out, vdp::kDispInfoSourceConnection, vdp::kAnyWordId, 7);
  EXPECT_EQ(firstIds(out), (std::vector<std::uint16_t>{2, 3})) << "any before a fixed id";
  // A pool's display record has no second id and is found with 0 in its place.
  c.SelectDispInfo(out, vdp::kDispInfoDataPool, 1, 0);
  EXPECT_EQ(firstIds(out), (std::vector<std::uint16_t>{1}));
  c.SelectDispInfo(out, vdp::kDispInfoDevice, vdp::kAnyWordId, vdp::kAnyWordId);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(c.Size(), 6u) << "a selection changes nothing";
}

TEST(StateCollectorServer, ErasePositionErasesOneRecordAndNothingAtTheEnd) {
  StateCollector c = collectorOf({devDef(550), devDef(552)});
  // Find gives End() for a key that is not stored, so the result of a failed lookup can be passed
  // on without a check.
  c.ErasePosition(c.End());
  EXPECT_EQ(c.Size(), 2u);
  c.ErasePosition(c.Find(hdr(devDef(552))));
  EXPECT_EQ(c.Size(), 1u);
  EXPECT_EQ(c.FindDevDef(552), nullptr);
}
