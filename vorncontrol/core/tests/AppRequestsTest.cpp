/*
 * Checks which requests the application writes when thresholds, gains, enables, references and
 * feature spaces are changed. A test defines a topology, feeds stored values into the
 * application's mirror, calls the setter and compares what went out, in order. Sends() gives
 * parameter, source, channel and unit, while Requests() gives the whole blocks where payload
 * values matter. Records pile up over a test, so ClearRecords() has to run before each case that
 * compares a complete list.
 */
#include "vorncontrol/core/CVornControlApp.h"

#include "ClientFixture.h"

#include <cstring>

using namespace clienttest;
using namespace vdp_param;
using testsupport::cmdOf;

namespace {

class AppRequests : public ClientFixture {
 protected:
  // The offset counts from the start of the payload, behind the 16-byte header.
  float FloatOf(const Bytes& vdp, std::size_t payloadOffset = 0) {
    float f;
    std::memcpy(&f, vdp.data() + 16 + payloadOffset, 4);
    return f;
  }
};

}  // namespace

TEST_F(AppRequests, GangedThresholdsGoToTheWholeTrodeInOneTransaction) {
  Define();
  SetTrodality(kSPKT, 4);
  struct Case {
    const char* label;
    bool gang;
    std::uint16_t channel;
    std::vector<Sent> sent;
  };
  // With four channels to a trode, channel 6 lies in the trode of channels 5 to 8, so all four are
  // sent between a begin and an end. Channel 0 stands for the first trode, 1 to 4. Without ganging
  // only the channel itself goes out, with no transaction around it.
  const Case cases[] = {
      {"Channel6", true, 6,
       {begin(kSPKT, 0), cmd(THRESHOLD, kSPKT, 5), cmd(THRESHOLD, kSPKT, 6), cmd(THRESHOLD, kSPKT, 7),
        cmd(THRESHOLD, kSPKT, 8), end(kSPKT, 0)}},
      {"Channel0", true, 0,
       {begin(kSPKT, 0), cmd(THRESHOLD, kSPKT, 1), cmd(THRESHOLD, kSPKT, 2), cmd(THRESHOLD, kSPKT, 3),
        cmd(THRESHOLD, kSPKT, 4), end(kSPKT, 0)}},
      {"NotGanged", false, 6, {cmd(THRESHOLD, kSPKT, 6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearRecords();
    m_frame.m_options.m_bGangTrodes = c.gang;
    EXPECT_TRUE(m_app->SetThreshold(kSPKT, c.channel, -0.2f, false));
    EXPECT_EQ(Sends(), c.sent);
  }
  // A stored trodality of 0 is a single electrode.
  ClearRecords();
  m_frame.m_options.m_bGangTrodes = true;
  SetTrodality(kSPKT, 0);
  EXPECT_TRUE(m_app->SetThreshold(kSPKT, 6, -0.2f, false));
  EXPECT_EQ(Sends(), (std::vector<Sent>{cmd(THRESHOLD, kSPKT, 6)}));
}

TEST_F(AppRequests, ARefusalIsLoggedWithTheParameterName) {
  Define();
  m_responder->Refuse(DIGITAL_REFERENCE);
  EXPECT_FALSE(m_app->SetDigitalReference(kSPKC, 3, -1));
  EXPECT_EQ(m_lines.Count("Nack occurred on attempt to set DIGITAL_REFERENCE!"), 1);
  // A refusal concerns its own parameter only; another setting on the same channel still succeeds.
  EXPECT_TRUE(m_app->SetReference(kSPKC, 3, 2));
}

// The stored gain of 1 becomes 2, so the ratio is 2. The second and fourth floats of the unit's
// line are scaled: 0.3 becomes 0.6, while 0.7 would become 1.4 and is held at 1.0. The threshold
// goes from -0.3 to -0.6.
TEST_F(AppRequests, GainChangesRescaleUnitsAndThresholdsByTheRatio) {
  Define();
  m_frame.m_options.m_bScaleTemplatesWithGain = true;
  Feed(cmdOf(kSPKC, 3, GAIN, 1.0f));
  Feed(cmdOf(kSPKT, 3, THRESHOLD, -0.3f));
  Feed(cmdOf(kSPK, 0, SORT_METHOD, std::int32_t(1)));
  SetUnits(kSPK, 3, 1);
  // Payload of one unit's lines: a four-byte count, then four floats for each line.
  std::uint8_t lines[4 + 16];
  const std::uint32_t count = 1;
  const float line[4] = {4.0f, 0.3f, 9.0f, 0.7f};
  std::memcpy(lines, &count, 4);
  std::memcpy(lines + 4, line, 16);
  Feed(testsupport::cmdBytes(kSPK, 3, UNIT_LINES, lines, 1));

  EXPECT_TRUE(m_app->ApplyGainAndThreshold(kSPKC, 3, 2.0f, kSPK, kSPKT, 0, 0, false, false));
  const std::vector<Sent> expected = {cmd(GAIN, kSPKC, 3), begin(kSPK, 3), cmd(UNIT_LINES, kSPK, 3, 1), end(kSPK, 3),
                                      cmd(THRESHOLD, kSPKT, 3)};
  ASSERT_EQ(Sends(), expected);
  const std::vector<Bytes> sent = Requests();
  // Skips the line count and the first float. The indexes into sent follow the expected list
  // above, which is why that comparison is an ASSERT.
  EXPECT_FLOAT_EQ(FloatOf(sent[2], 4 + 4), 0.6f);
  EXPECT_FLOAT_EQ(FloatOf(sent[2], 4 + 12), 1.0f);
  EXPECT_FLOAT_EQ(FloatOf(sent[4]), -0.6f);
}

TEST_F(AppRequests, AGainChangeSendsOnlyTheGainWhenNothingCanBeScaled) {
  Define();
  m_frame.m_options.m_bScaleTemplatesWithGain = true;
  Feed(cmdOf(kSPKT, 3, THRESHOLD, -0.3f));
  struct Case {
    const char* label;
    float stored;
    float gain;
    std::uint8_t thresholdSource;
  };
  // A new gain of 0 would zero the threshold, and no later gain could
  // scale it back.
  const Case cases[] = {{"NoSourceToScale", 1.0f, 2.0f, 0}, {"OldGainZero", 0.0f, 2.0f, kSPKT},
                        {"NewGainZero", 1.0f, 0.0f, kSPKT}, {"NewGainInfinite", 1.0f, INFINITY, kSPKT}};
  // The ratio is new gain over stored gain: 2/0 has no value, 0/1 is 0 and infinity/1 is infinite.
  // In each case the gain itself is still sent, but no threshold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearRecords();
    Feed(cmdOf(kSPKC, 3, GAIN, c.stored));
    EXPECT_TRUE(m_app->ApplyGainAndThreshold(kSPKC, 3, c.gain, 0, c.thresholdSource, 0, 0, false, false));
    EXPECT_EQ(Sends(), (std::vector<Sent>{cmd(GAIN, kSPKC, 3)}));
  }
  // Thresholds follow without the option only when forced.
  ClearRecords();
  m_frame.m_options.m_bScaleTemplatesWithGain = false;
  Feed(cmdOf(kSPKC, 3, GAIN, 1.0f));
  // The last argument forces the threshold to follow although the option is off.
  EXPECT_TRUE(m_app->ApplyGainAndThreshold(kSPKC, 3, 2.0f, 0, kSPKT, 0, 0, false, true));
  EXPECT_EQ(Sends(), (std::vector<Sent>{cmd(GAIN, kSPKC, 3), cmd(THRESHOLD, kSPKT, 3)}));
}

TEST_F(AppRequests, EnablesFollowTheChainOnlyBelowAnAcquisitionSource) {
  for (const bool acquisitionHead : {true, false}) {
    SCOPED_TRACE(acquisitionHead);
    m_app->InitSession();
    Define(deviceCodes(acquisitionHead));
    ClearRecords();
    EXPECT_TRUE(m_app->SetChannelEnable(true, kSPK, 3));
    // The enable climbs from the spike source through the thresholder and the continuous source to
    // the wideband source, and then reaches the field potentials as well.
    const std::vector<Sent> chain = {cmd(ENABLE, kSPK, 3), cmd(ENABLE, kSPKT, 3), cmd(ENABLE, kSPKC, 3),
                                     cmd(ENABLE, kWB, 3), cmd(ENABLE, kFP, 3)};
    EXPECT_EQ(Sends(), acquisitionHead ? chain : std::vector<Sent>{cmd(ENABLE, kSPK, 3)});
  }
  // Disabling a field-potential channel with a digital reference clears it.
  Feed(cmdOf(kFP, 3, DIGITAL_REFERENCE, std::int32_t(-1)));
  ClearRecords();
  EXPECT_TRUE(m_app->SetChannelEnable(false, kFP, 3));
  // The loop ended on a topology without an acquisition head, so the chain is not followed here.
  // The channel's own enable goes first, then the request that clears its reference.
  EXPECT_EQ(Sends(), (std::vector<Sent>{cmd(ENABLE, kFP, 3), cmd(DIGITAL_REFERENCE, kFP, 3)}));
}

TEST_F(AppRequests, ReferenceDefinitionsOutsideTheTableAreNotSent) {
  Define();
  // The indexes just outside both ends: 1 to 511 are accepted.
  for (const int index : {0, 512}) EXPECT_FALSE(m_app->SetReferenceDef(kSPKC, index, 3)) << index;
  EXPECT_TRUE(Sends().empty());
  EXPECT_TRUE(m_app->SetReferenceDef(kSPKC, 12, 64));
  const std::vector<Bytes> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  // The default table holds 1 in every entry, so 11 to 15 go out raised.
  std::int32_t e11, e12;
  std::memcpy(&e11, sent[0].data() + 16 + 44, 4);
  std::memcpy(&e12, sent[0].data() + 16 + 48, 4);
  // Entry n lies at byte 4n of the payload, so 11 is at 44 and 12 at 48. Both go out raised by 64:
  // the default 1 as 65, the new value 64 as 128.
  EXPECT_EQ(e11, 65);
  EXPECT_EQ(e12, 128);
}

TEST_F(AppRequests, FeatureSpacesGoToTheSourceAsTheirDefinitions) {
  Define();
  m_app->SetTrodalFeatureAxes(1025, 1026, 4);
  // Two different axes on four channels make 2 x 4 = 8 features. The same axis given twice counts
  // once, so two channels make 2.
  EXPECT_EQ(m_app->GetTrodalFeatureSpace().GetNumFeatures(), 8u);
  m_app->SetTrodalFeatureAxes(1025, 1025, 2);
  EXPECT_EQ(m_app->GetTrodalFeatureSpace().GetNumFeatures(), 2u);
  m_app->SendFeatureSpaceDef(kSPK);
  m_app->SendTrodalFeatureSpaceDef(kSPK);
  const std::vector<Bytes> sent = Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(vdp::loadHeader(sent[0].data()).m_wLength, 36);
  EXPECT_EQ(vdp::loadHeader(sent[1].data()).m_wLength, 24);
}

// The call blocks for its full 500 ms before it answers false.
TEST_F(AppRequests, TheEchoWaitGivesUpWhenNoEchoComes) {
  // The frame's pump runs no tick here; the sort enable echo's wait is the
  // short one (50 steps of 10 ms).
  EXPECT_FALSE(m_app->WaitForSortEnableEcho());
}
