// What the client sends before a settings file is loaded: every pool
// source enabled, then the defaults of the first thresholder, sorter,
// acquisition source, digital-reference sources, referencing and gain source
// the topology has, each found by its capability and device type.

#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/packets/VDPParameterIds.h"

#include "vornlib/base/ByteOrder.h"

#include "ClientFixture.h"

#include <cstring>
#include <optional>

using namespace clienttest;
using namespace vdp_param;
using testsupport::devDef;
using testsupport::poolCxn;
using testsupport::poolDef;
using testsupport::srcCxn;
using testsupport::srcDef;

namespace {

constexpr std::uint16_t kAcquisition = 500, kSpikeSeparator = 580, kFpSeparator = 582, kThresholder = 600,
                        kSorter = 700;

// Wide band (1) into the spike (2) and field-potential (3) separators, the
// spike band thresholded (4) and sorted (5); a second lane's thresholder (6)
// and sorter (7) on the same spike band when asked.
std::vector<Bytes> topology(bool sorter, bool secondLane) {
  std::vector<Bytes> v = {devDef(kAcquisition, 16, "acq"), devDef(kSpikeSeparator, 16, "spk"),
                          devDef(kFpSeparator, 16, "fp"), devDef(kThresholder, 16, "thr"),
                          srcDef(1, kAcquisition, 16, "WB"), srcDef(2, kSpikeSeparator, 16, "SPKC"),
                          srcDef(3, kFpSeparator, 16, "FP"),
                          srcDef(4, kThresholder, 16, "SPKT", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
                          srcCxn(1, 2), srcCxn(1, 3), srcCxn(2, 4), poolDef(1, "Main"), poolCxn(2, 1), poolCxn(3, 1)};
  if (sorter) {
    v.push_back(devDef(kSorter, 16, "sort"));
    v.push_back(srcDef(5, kSorter, 16, "SPK", VDPSUBTYPE_ACK, VDPTYPE_SPIKE));
    v.push_back(srcCxn(4, 5));
    v.push_back(poolCxn(5, 1));
  } else {
    v.push_back(poolCxn(4, 1));
  }
  if (secondLane) {
    v.push_back(srcDef(6, kThresholder, 16, "SPKT2", VDPSUBTYPE_ACK, VDPTYPE_SPIKE));
    v.push_back(srcCxn(2, 6));
    v.push_back(poolCxn(6, 1));
  }
  return v;
}

float floatOf(const Bytes& request) {
  float f;
  std::memcpy(&f, request.data() + 16, 4);
  return f;
}

class DefaultSettings : public ClientFixture {};

TEST_F(DefaultSettings, EachRoleGetsItsDefaultsOnceFromTheFirstSourceThatFillsIt) {
  const struct Case {
    const char* what;
    bool sorter;
    bool secondLane;
    int hardwareKind;
    std::optional<float> gain;
  } cases[] = {
      {"the demo's chain", true, false, 1, 1000.0f},
      {"two thresholders", true, true, 2, 1000.0f},
      {"no sorter", false, false, 4, 1000.0f},
      {"the digital headstage amplifier", true, false, 8, 783.0f},
      {"another hardware kind", true, false, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_app = std::make_unique<CVornControlApp>(m_frame, kReplyPolls);
    Feed(topology(c.sorter, c.secondLane));
    m_app->RebuildSourceLists();
    m_app->SetTopologyValid(true);
    m_app->SetHardwareKind(c.hardwareKind);
    ClearRecords();
    m_app->SendDefaultSettings();

    std::vector<Sent> expected;
    for (const std::uint8_t s : m_app->GetPoolSources().Sources()) expected.push_back(cmd(ENABLE, s, 0));
    // The first thresholder in source-list order; the second gets nothing.
    expected.push_back(cmd(ENABLE, 4, 0));
    expected.push_back(cmd(THRESHOLD, 4, 0));
    if (c.sorter)
      for (const std::uint16_t p : {ENABLE, SORT_METHOD, SORT_MAX_UNITS, RECORD_ENABLE}) expected.push_back(cmd(p, 5, 0));
    for (const std::uint16_t p : {ENABLE, RECORD_ENABLE}) expected.push_back(cmd(p, 1, 0));
    for (const std::uint8_t s : {std::uint8_t(2), std::uint8_t(3)})
      for (const std::uint16_t p : {ENABLE, DIGITAL_REFERENCE, RECORD_ENABLE}) expected.push_back(cmd(p, s, 0));
    // The acquisition source, not the spike separator before it in the scan.
    if (c.gain) expected.push_back(cmd(GAIN, 1, 0));

    const std::vector<Bytes> requests = Requests();
    std::vector<Sent> sent;
    for (const Bytes& r : requests)
      if (sentOf(r).parameter != REFERENCE) sent.push_back(sentOf(r));
    EXPECT_EQ(sent, expected);
    for (const Bytes& r : requests) {
      const Sent s = sentOf(r);
      switch (s.parameter) {
        case THRESHOLD: EXPECT_EQ(floatOf(r), -0.15f); break;
        case GAIN: EXPECT_EQ(floatOf(r), *c.gain); break;
        case SORT_METHOD: EXPECT_EQ(byteorder::loadLe32(r.data() + 16), 3u); break;
        case SORT_MAX_UNITS:
        case DIGITAL_REFERENCE:
        case REFERENCE: EXPECT_EQ(byteorder::loadLe32(r.data() + 16), 0u) << s; break;
        case RECORD_ENABLE: EXPECT_EQ(r[16], s.source == 5 || s.source == 3 ? 1 : 0) << s; break;
        case ENABLE: EXPECT_EQ(r[16], 1) << s; break;
        default: ADD_FAILURE() << "unexpected " << s;
      }
    }
    m_app.reset();
  }
}

}  // namespace
