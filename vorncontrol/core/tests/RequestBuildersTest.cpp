/*
 * Checks the requests and texts that the builders produce, purely in memory, with no pool or
 * server behind them. A test feeds a builder a stored table, packet or feature space, then reads
 * the result back at fixed byte offsets after the header, so a change of layout shows up here as
 * well as a wrong value. Header lengths are expected in 16-bit words, while the buffer sizes are
 * in bytes. The amplitude tests also fix the limits of -1 and 1 that scaled values are held to.
 */
#include "vorncontrol/core/RequestBuilders.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Takes an entry index, not a byte offset: entry 40 lies 160 bytes into the payload. The index is
// not checked, so it must lie within the buffer.
std::int32_t entryOf(const VdpBuffer& b, std::size_t i) {
  return std::int32_t(byteorder::loadLe32(b.data() + vdp_layout::kPayload + 4 * i));
}
// Takes a byte offset, unlike entryOf. The copy through memcpy avoids reading a float through a
// pointer of another type.
float floatAt(const VdpBuffer& b, std::size_t payloadOffset) {
  float f;
  std::memcpy(&f, b.data() + vdp_layout::kPayload + payloadOffset, 4);
  return f;
}

}  // namespace

TEST(ReportSetResult, NamesTheFailureAndTheParameter) {
  struct Case {
    int result;
    std::uint16_t parameter;
    const char* text;
  };
  // The result picks the wording and the parameter id the name; an id without a known name still
  // gives a full sentence. Success gives an empty text, and is the one result here for which
  // ReportSetResult returns true.
  const Case cases[] = {
      {0, vdp_param::GAIN, ""},
      {-1, vdp_param::DIGITAL_REFERENCE, "Nack occurred on attempt to set DIGITAL_REFERENCE!"},
      {-2, vdp_param::THRESHOLD, "Timeout occurred on attempt to set THRESHOLD!"},
      {-3, vdp_param::ENABLE, "Problem occurred on attempt to set ENABLE!"},
      {-1, 9999, "Nack occurred on attempt to set UNKNOWN!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SetFailureText(c.result, c.parameter), c.text);
    EXPECT_EQ(ReportSetResult(c.result, c.parameter), c.result == 0);
  }
}

TEST(ReferenceDefRequest, SetsOneEntryNamesItLastAndRaisesLowReferencesOf11To15) {
  std::array<std::uint8_t, kReferenceDefBytes> current{};
  // The values lie around the limit of 64: 1, 64 and 3 are raised by 64 to 65, 128 and 67, while
  // 65 is already above it and 0 stays 0.
  const std::int32_t stored[] = {1, 64, 65, 0, 3};  // entries 11 to 15
  for (std::size_t i = 0; i < 5; ++i) byteorder::storeLe32(current.data() + 4 * (11 + i), std::uint32_t(stored[i]));
  const auto request = BuildReferenceDefRequest(7, current, 40, 0xFFFF);
  ASSERT_TRUE(request);
  const VDPHeader h = vdp::loadHeader(request->data());
  EXPECT_EQ(h.m_cType, VDPTYPE_CMD);
  EXPECT_EQ(h.m_cSourceId, 7);
  // 513 entries of 4 bytes, the 512 of the table and the index after them, make 2052 bytes or 1026
  // words. The buffer pads those 2052 bytes to 2064, the next multiple of 16, and adds the 16-byte
  // header.
  EXPECT_EQ(h.m_wLength, 1026);
  EXPECT_EQ(h.m_wChannel, vdp_param::REFERENCE_DEF);
  EXPECT_EQ(h.m_cSubType, VDPSUBTYPE_REQ);
  EXPECT_EQ(GetVDPChannel(request->data()), 0);
  EXPECT_EQ(request->size(), 16 + 2064u);
  EXPECT_EQ(entryOf(*request, 40), 65535);  // zero-extended
  EXPECT_EQ(entryOf(*request, 512), 40);
  const std::int32_t sent[] = {65, 128, 65, 0, 67};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(entryOf(*request, 11 + i), sent[i]) << "entry " << 11 + i;
}

TEST(ReferenceDefRequest, RefusesAnIndexOutsideTheTable) {
  std::array<std::uint8_t, kReferenceDefBytes> current{};
  // Index 0 is refused although the table has such an entry, and 512 is the place of the trailing
  // index, so the valid range is 1 to 511.
  for (const int index : {0, -1, 512, 513, 100000}) EXPECT_FALSE(BuildReferenceDefRequest(1, current, index, 5)) << index;
  for (const int index : {1, 511}) EXPECT_TRUE(BuildReferenceDefRequest(1, current, index, 5)) << index;
}

TEST(RescaledUnitRequest, ScalesTheAmplitudeFloatsClampedAndAsksAgain) {
  // A stored UNIT_BOXES echo: two boxes, (amplitude, time) halves.
  const float boxes[8] = {0.3f, 5.0f, -0.7f, 6.0f, 0.6f, 7.0f, -0.2f, 8.0f};
  std::uint8_t payload[32];
  std::memcpy(payload, boxes, 32);
  auto stored = vdp::buildCmd({.sourceId = 5, .parameterId = vdp_param::UNIT_BOXES, .unit = 2, .channel = 3}, payload);
  ASSERT_TRUE(stored.ok());
  // The arguments after the packet are the first byte offset, the step in bytes, the count of
  // floats and the factor. A step of 8 touches offsets 0, 8, 16 and 24, the amplitudes, and passes
  // over the times between them.
  const VdpBuffer request =
      BuildRescaledRequest(*reinterpret_cast<const VDPHeader*>(stored.value().data()), 0, 8, 4, 2.0f);
  EXPECT_EQ(request.data()[vdp_layout::kSubType], VDPSUBTYPE_REQ);
  EXPECT_EQ(request.data()[vdp_layout::kExtra], 2);
  // Doubling -0.7 gives -1.4, held at -1, and 0.6 gives 1.2, held at 1; the times stay 5 to 8
  // although they are far above the limit.
  const float expected[8] = {0.6f, 5.0f, -1.0f, 6.0f, 1.0f, 7.0f, -0.4f, 8.0f};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(floatAt(request, 4 * i), expected[i]) << i;

  // More floats asked than the payload holds: the payload's end bounds it.
  const VdpBuffer templ =
      BuildRescaledRequest(*reinterpret_cast<const VDPHeader*>(stored.value().data()), 0, 4, 1000, 0.5f);
  EXPECT_EQ(templ.size(), stored.value().size());
  // Half of the stored -0.2. Had the first call changed the stored packet to -0.4, this would be
  // -0.2, so the builder must work on a copy.
  EXPECT_FLOAT_EQ(floatAt(templ, 24), -0.1f);
  // With a step of 4 the last float counts as an amplitude too: 8.0 becomes 4.0 and is held at 1.
  EXPECT_FLOAT_EQ(floatAt(templ, 28), 1.0f);
}

TEST(RescaledUnitRequest, LineAmplitudesScaleAndClamp) {
  LineUnitInfo unit(5, 3, 1, 32);
  unit.AddLine({4.0f, 0.3f, 9.0f, 0.7f});
  unit.AddLine({1.0f, -0.8f, 2.0f, 0.1f});
  RescaleLineAmplitudes(unit, 2.0f);
  EXPECT_FLOAT_EQ(unit.m_lines[0].y1, 0.6f);
  EXPECT_FLOAT_EQ(unit.m_lines[0].y2, 1.0f);
  // An x value must be neither scaled nor clamped; treated as an amplitude, 9 would have come out
  // as 1.
  EXPECT_FLOAT_EQ(unit.m_lines[0].x2, 9.0f);
  EXPECT_FLOAT_EQ(unit.m_lines[1].y1, -1.0f);
  EXPECT_FLOAT_EQ(unit.m_lines[1].y2, 0.2f);
}

TEST(FeatureSpaceRequest, CarriesEveryDefinitionOf24Bytes) {
  FeatureSpace space;
  for (std::uint16_t i = 0; i < 8; ++i) {
    FeatureDefinition d;
    // Definitions 0 to 3 get feature 1025 and 4 to 7 get 1026, with parameters 1 to 4 in each
    // group, so no two are alike and a misplaced one is noticed.
    d.m_wFeature = std::uint16_t(1025 + i / 4);
    d.m_wParam = std::uint16_t(1 + i % 4);
    ASSERT_TRUE(space.SetDefinition(i, d));
  }
  const VdpBuffer request = BuildFeatureSpaceRequest(vdp_param::SORT_TRODAL_FEATURESPACE_DEF, 4, space);
  const VDPHeader h = vdp::loadHeader(request.data());
  // A definition of 24 bytes is 12 words, so eight of them make 96.
  EXPECT_EQ(h.m_wLength, 12 * 8);
  EXPECT_EQ(h.m_wChannel, vdp_param::SORT_TRODAL_FEATURESPACE_DEF);
  EXPECT_EQ(h.m_cSourceId, 4);
  EXPECT_EQ(h.m_cSubType, VDPSUBTYPE_REQ);
  // Definition 5 starts 120 bytes into the payload: its feature is 1025 + 5 / 4 = 1026, and its
  // parameter, two bytes on, is 1 + 5 % 4 = 2.
  EXPECT_EQ(byteorder::loadLe16(request.data() + 16 + 24 * 5), 1026);
  EXPECT_EQ(byteorder::loadLe16(request.data() + 16 + 24 * 5 + 2), 2);
}
