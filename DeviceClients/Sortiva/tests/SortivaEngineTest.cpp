// Sortiva loaded by an engine in the test process (the module from its
// DeviceClients folder, fed by the test plug-in): what it refuses, how it
// follows units when adaptive sorting is on, and that its settings survive
// an arming without sources.

#include "DeviceClients/Sortiva/SortivaSettings.h"
#include "SortivaTestSupport.h"
#include "support/EngineFixture.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/CVornusDoc.h"
#include "vornus/engine/DeviceMgr.h"
#include "vornus/engine/framework/DeviceClient.h"
#include "vornus/engine/VornusOptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

using namespace sortivatest;
using enginetest::waitFor;
namespace fs = std::filesystem;
namespace p = vdp_param;

// A test calls Open before anything else: it loads the definitions from a file and makes the probe
// that Reply sends with. Feed goes through Reply too, so spikes enter as an acknowledged request,
// while Count looks at the outcome in the engine's log.
class SortivaEngine : public enginetest::EngineFixture {
 protected:
  SortivaEngine() {
    InitWithSmallPools();
    Install(SORTIVA_MODULE, "Sortiva.so");
    // The test plug-in takes the file name of Crestal, so a device definition that names Crestal
    // loads it instead and it can write the spikes a test hands over.
    Install(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/Lowpass.so", "Crestal.so");
  }

  void Install(const std::string& built, const std::string& as) {
    const std::string target = PluginFolder() + "/" + as;
    fs::copy_file(built, target, fs::copy_options::overwrite_existing);
    // The copy takes over the mode of the built file; replacing it gives the owner read, write and
    // execute whatever the build left.
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
  }

  bool Open(VDPStateMachine& m) {
    const std::string path = m_folder + "/sortiva.vrs";
    enginetest::writeVrs(path, m);
    // The result is kept, not returned at once, so that the probe is renewed even when opening
    // fails.
    const bool opened = m_app->OpenDocumentFile(path);
    // Define made "Config" anew.
    m_probe = std::make_unique<enginetest::ConfigProbe>(Config());
    return opened;
  }

  // The one reply of Sortiva to a request for one of its sources.
  int Reply(const Bytes& request) {
    const auto replies = m_probe->Ask(request, request[1] == 0 ? 6 : request[1]);
    // Byte 6 of the reply is its subtype. With no reply or several the result is the negated
    // number of them, 0 or -2 for example, so a failed comparison shows how many came.
    return replies.size() == 1 ? replies[0][6] : -int(replies.size());
  }

  int Count(const std::string& text) const {
    VornLog* log = m_app->GetLog();
    int n = 0;
    // Counts entries that contain the text, not its occurrences. The newest index is itself an
    // entry, hence <=, and it is read again on each pass, so lines logged meanwhile are counted as
    // well.
    for (int i = 0; i <= log->newest.load(); ++i) n += std::string(log->GetEntryMessage(i)).find(text) != std::string::npos;
    return n;
  }

  // Spikes for the test plug-in to write into Sortiva's input.
  void Feed(const std::vector<Bytes>& vdps) { ASSERT_EQ(Reply(forwardRequest(5, vdps)), VDPSUBTYPE_ACK); }
};

Bytes cfgRequest(std::uint8_t source, std::uint16_t parameterId, std::uint32_t value) {
  const VdpBuffer v = vdp::buildCfg(
      {.sourceId = source, .parameterId = parameterId, .subtype = VDPSUBTYPE_REQ, .value = vdp::cfgWords(value)});
  return Bytes(v.data(), v.data() + v.size());
}

TEST_F(SortivaEngine, RefusesWhatItCannotApply) {
  VDPStateMachine m;
  defineChains(m, {{.spikeSource = 5, .sortSource = 6}});
  ASSERT_TRUE(Open(m));
  ASSERT_EQ(m_app->GetServerState(), 3);
  // NaN compares false with every bound, so a range check that only asks "below 0 or above 1"
  // would let it through; its row covers that case.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* why;
    Bytes request;
    int reply;
  };
  // All rows go to the same engine in this order. The refused templates come before the accepted
  // one because the unit 3 row needs channel 1 to be still without units. The short template has 4
  // * 16 bytes, which is 16 floats.
  const std::vector<Row> rows = {
      {"a unit count needs a channel", cmd(6, p::SORT_MAX_UNITS, 0, 0, i32(2)), VDPSUBTYPE_NACK_SCOPE},
      {"a parameter Sortiva has nothing to do with", cmd(6, p::GAIN, 1, 0, f32(2.0f)), VDPSUBTYPE_NACK_NA},
      {"an adaptive weight above 1", cmd(6, p::SORT_ADAPTIVE_UPDATE_WEIGHT, 0, 0, f32(1.5f)), VDPSUBTYPE_NACK_OUTOFRANGE},
      {"an adaptive weight that is no number", cmd(6, p::SORT_ADAPTIVE_UPDATE_WEIGHT, 0, 0, f32(nan)),
       VDPSUBTYPE_NACK_OUTOFRANGE},
      {"an adaptive weight without its float", cmd(6, p::SORT_ADAPTIVE_UPDATE_WEIGHT, 0, 0, Bytes{1, 2}),
       VDPSUBTYPE_NACK_OUTOFRANGE},
      {"a negative adaptive threshold", cmd(6, p::SORT_ADAPTIVE_UPDATE_THRESH, 0, 0, i32(-1)), VDPSUBTYPE_NACK_OUTOFRANGE},
      {"an adaptive threshold without its integer", cmd(6, p::SORT_ADAPTIVE_UPDATE_THRESH, 0, 0, {}),
       VDPSUBTYPE_NACK_OUTOFRANGE},
      {"an adaptive switch without its byte", cmd(6, p::SORT_ADAPTIVE_ENABLE, 0, 0, {}), VDPSUBTYPE_NACK_OUTOFRANGE},
      {"a unit selection without its unit", cmd(6, p::SELECT_UNIT, 1, 0, {}), VDPSUBTYPE_NACK_OUTOFRANGE},
      {"a template for channel 0", cmd(6, p::UNIT_TEMPLATE, 0, 1, floats(unitWave(1))), VDPSUBTYPE_NACK_BADTARGET},
      {"a template for a channel the source lacks", cmd(6, p::UNIT_TEMPLATE, 5, 1, floats(unitWave(1))),
       VDPSUBTYPE_NACK_BADTARGET},
      {"a template shorter than a spike", cmd(6, p::UNIT_TEMPLATE, 1, 1, Bytes(4 * 16, 0)), VDPSUBTYPE_NACK_OUTOFRANGE},
      {"a template for unit 3 of a channel without units", cmd(6, p::UNIT_TEMPLATE, 1, 3, floats(unitWave(1))),
       VDPSUBTYPE_NACK_OUTOFRANGE},
      {"a polygon while the source sorts by templates", cmd(6, p::UNIT_POLYGON, 1, 1, Bytes(32, 0)),
       VDPSUBTYPE_NACK_NA},
      {"a unit switch for a channel the source lacks", cmd(6, p::SORT_ENABLE, 9, 1, Bytes{1}), VDPSUBTYPE_NACK_BADTARGET},
      {"a PCA record without components", cmd(6, p::SORT_PCA, 1, 0, Bytes{1, 2}), VDPSUBTYPE_NACK_OUTOFRANGE},
      {"0 samples per spike", cfgRequest(6, p::SAMPLES_PER_VDP, 0), VDPSUBTYPE_NACK_OUTOFRANGE},
      {"more samples per spike than a VDP holds", cfgRequest(6, p::SAMPLES_PER_VDP, 100000), VDPSUBTYPE_NACK_OUTOFRANGE},
      // What it takes.
      {"a channel selection", cmd(6, p::SELECT_SRCCHAN, 2, 0, Bytes{1}), VDPSUBTYPE_ACK},
      {"a unit selection", cmd(6, p::SELECT_UNIT, 2, 1, i32(1)), VDPSUBTYPE_ACK},
      {"an adaptive threshold as the integer it is", cmd(6, p::SORT_ADAPTIVE_UPDATE_THRESH, 0, 0, i32(20)),
       VDPSUBTYPE_ACK},
      {"a sort-quality value", cmd(6, p::SORT_QUALITY_J3, 1, 0, f32(0.5f)), VDPSUBTYPE_ACK},
      {"a template unit", cmd(6, p::UNIT_TEMPLATE, 1, 1, floats(unitWave(1))), VDPSUBTYPE_ACK},
      {"the pre-threshold samples", cfgRequest(6, p::PRETHRESHOLD_SAMPLES, 8), VDPSUBTYPE_ACK},
      {"32 samples per spike", cfgRequest(6, p::SAMPLES_PER_VDP, 32), VDPSUBTYPE_ACK},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the text names the row that failed.
  for (const Row& r : rows) EXPECT_EQ(Reply(r.request), r.reply) << r.why;
}

// Runs with the default intervals of SortivaSettings, 0.5 s for the source and 30 s per channel.
// The steps build on each other: a move too small, a move that is sent, moves held back by the
// intervals, then one allowed again on channel 2 only.
TEST_F(SortivaEngine, AdaptiveTemplatesMoveBeyondTheIntegerThresholdAtMostAsOftenAsTheIntervalsAllow) {
  VDPStateMachine m;
  defineChains(m, {{.spikeSource = 5, .sortSource = 6}});
  ASSERT_TRUE(Open(m));
  for (std::uint16_t ch : {1, 2}) {
    ASSERT_EQ(Reply(cmd(6, p::UNIT_TEMPLATE, ch, 1, floats(unitWave(ch)))), VDPSUBTYPE_ACK);
    ASSERT_EQ(Reply(cmd(6, p::UNIT_SORT_TOLERANCE, ch, 1, f32(kTolerance))), VDPSUBTYPE_ACK);
  }
  // The weight 1 makes the running template the last spike; the threshold
  // 15 (an integer) allows 0.0015 RMS of movement.
  ASSERT_EQ(Reply(cmd(6, p::SORT_ADAPTIVE_UPDATE_WEIGHT, 0, 0, f32(1.0f))), VDPSUBTYPE_ACK);
  ASSERT_EQ(Reply(cmd(6, p::SORT_ADAPTIVE_UPDATE_THRESH, 0, 0, i32(15))), VDPSUBTYPE_ACK);
  ASSERT_EQ(Reply(cmd(6, p::SORT_ADAPTIVE_ENABLE, 0, 0, Bytes{1})), VDPSUBTYPE_ACK);
  ASSERT_TRUE(m_app->StartData());

  // Adding the same offset to every sample makes the RMS distance from the unshifted spike equal
  // to that offset: 0.01 on each sample gives 0.01. Samples start at byte 16 and go through memcpy
  // because the byte buffer promises no float alignment.
  auto shifted = [](std::uint16_t ch, std::uint64_t ts, float by) {
    Bytes v = spikeVdp(5, ch, ts, true);
    for (int i = 0; i < kSamples; ++i) {
      float x;
      std::memcpy(&x, &v[16 + 4 * i], 4);
      x += by;
      std::memcpy(&v[16 + 4 * i], &x, 4);
    }
    return v;
  };
  auto storedTemplate = [&](std::uint16_t ch) {
    // The hold lasts until the function returns, so the bytes are copied out while the stored
    // command cannot change under the pointer. Without a template the result is empty.
    const auto hold = State().Acquire();
    const VDPHeader* t = State().GetCollector().GetCmd(6, ch, p::UNIT_TEMPLATE, 1);
    const auto* b = reinterpret_cast<const std::uint8_t*>(t);
    return t ? Bytes(b + 16, b + 16 + 4 * kSamples) : Bytes();
  };
  const std::string updated1 = "Sort template update: channel 1, unit a";
  const std::string updated2 = "Sort template update: channel 2, unit a";

  // 0.001 RMS away: within the threshold, nothing is sent.
  Feed({shifted(1, 10, 0.001f)});
  // The sorted spike in "Main" shows that Sortiva has handled it; checking the log before that
  // would prove nothing.
  ASSERT_TRUE(waitFor([&] { return enginetest::ofKind(enginetest::poolVdps(Main()), VDPTYPE_SPIKE, 6).size() >= 1; }));
  EXPECT_EQ(Count(updated1), 0);
  EXPECT_EQ(storedTemplate(1), floats(unitWave(1)));

  // 0.01 away: the definition follows the spike.
  const Bytes moved = shifted(1, 20, 0.01f);
  Feed({moved});
  // With the weight 1 nothing of the old template remains, so the stored one can be compared with
  // the spike byte for byte.
  ASSERT_TRUE(waitFor([&] { return storedTemplate(1) == Bytes(moved.begin() + 16, moved.begin() + 16 + 4 * kSamples); }));
  // The update is logged after its request is sent: it may come after the echo.
  EXPECT_TRUE(waitFor([&] { return Count(updated1) >= 1; }));
  // The wait ends at the first entry; this line then rules out a second one.
  EXPECT_EQ(Count(updated1), 1);

  // At once again, on the same channel and on another: the source's 0.5 s
  // and the channel's 30 s have not passed.
  Feed({shifted(1, 30, 0.03f), shifted(2, 31, 0.01f)});
  // Four is the running total: one spike from each of the two earlier steps and two from this one.
  ASSERT_TRUE(waitFor([&] { return enginetest::ofKind(enginetest::poolVdps(Main()), VDPTYPE_SPIKE, 6).size() >= 4; }));
  EXPECT_EQ(Count(updated1), 1);
  // Channel 2 has had no update of its own yet, so only the source's interval can hold it back
  // here.
  EXPECT_EQ(Count(updated2), 0);
  // Half a second on the other channel may move; the first still may not.
  waitFor([] { return false; }, 600);
  // The spike of channel 2 goes first. Channel 1 is far beyond the threshold with 0.05, so only
  // the intervals can keep its template in place.
  Feed({shifted(2, 40, 0.01f), shifted(1, 41, 0.05f)});
  ASSERT_TRUE(waitFor([&] { return Count(updated2) == 1; }));
  // Leaves time for an unwanted update of channel 1 to reach the log before it is counted.
  waitFor([] { return false; }, 200);
  EXPECT_EQ(Count(updated1), 1);
  EXPECT_TRUE(m_app->StopData());
}

TEST_F(SortivaEngine, SettingsOutliveAnArmingWithoutSources) {
  VDPStateMachine m;
  enginetest::define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 64, .name = "Main"}).value());
  enginetest::defineDevice(m, 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  // Device 700 gets no source definition, which is what makes Sortiva give up on arming; the only
  // source belongs to the HeartBeat device.
  enginetest::define(m, vdp::buildDevDef({.numChannels = 4, .numParts = 1, .deviceId = 700, .name = "Sorting"}).value());
  SortivaSettings settings;
  // Both values differ from the defaults, 0.5 and 1, so finding them later proves that they came
  // from the document. 2.5 is exact in binary and so prints without rounding digits.
  settings.m_minAdaptiveSortIntervalGlobal = 2.5f;
  settings.m_polygonOverlapMode = 0;
  enginetest::define(m, enginetest::devSettingsVdp(700, settings.ToXml()));
  ASSERT_TRUE(Open(m));
  ASSERT_TRUE(m_app->Arm());
  EXPECT_EQ(Count("No Sources on Sortiva Device - shutting down"), 1);
  // The client still gives its settings, as they stand now, to every save.
  DeviceEntry* entry = m_app->GetDeviceMgr().FindEntry(700);
  // The entry must still have its client after the shutdown message, or there would be nobody left
  // to ask for the settings.
  ASSERT_TRUE(entry && entry->client);
  const char* xml = entry->client->GetSettingsXml();
  ASSERT_NE(xml, nullptr);
  EXPECT_NE(std::string(xml).find("<m_minAdaptiveSortIntervalGlobal>2.5</m_minAdaptiveSortIntervalGlobal>"),
            std::string::npos);
  // A second file name keeps the check away from sortiva.vrs, which holds the same keys from the
  // start.
  const std::string saved = m_folder + "/saved.vrs";
  ASSERT_TRUE(m_app->GetDocument()->OnSaveDocument(saved));
  // Binary mode reads the file unaltered; the settings are then looked for as plain text among its
  // other bytes.
  std::ifstream in(saved, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<m_minAdaptiveSortIntervalGlobal>2.5</m_minAdaptiveSortIntervalGlobal>"), std::string::npos);
  EXPECT_NE(text.find("<m_polygonOverlapMode>0</m_polygonOverlapMode>"), std::string::npos);
}

TEST(SortivaDialog, TakesIntervalsBetweenATenthOfASecondAndAnHour) {
  struct Row {
    const char* text;
    std::optional<float> seconds;
  };
  // "0.1" and "3600" are the limits themselves and are taken. In " 30 " strtof skips the leading
  // blank and the parser the trailing one. "nan" does parse as a number, so it is the range check
  // that refuses it.
  for (const Row& r : std::vector<Row>{{"0.5", 0.5f},
                                       {"3600", 3600.0f},
                                       {"0.1", 0.1f},
                                       {" 30 ", 30.0f},
                                       {"0.09", std::nullopt},
                                       {"3600.5", std::nullopt},
                                       {"", std::nullopt},
                                       {"5 secs", std::nullopt},
                                       {"nan", std::nullopt},
                                       {"-1", std::nullopt}})
    EXPECT_EQ(ParseAdaptiveInterval(r.text), r.seconds) << "'" << r.text << "'";
  // An empty result means accepted. The values are the global interval, the channel interval and
  // the overlap mode; each refused set below has just one bad value, so each check is tried alone.
  EXPECT_FALSE(CheckDialogValues({0.5f, 30.0f, 0}));
  EXPECT_TRUE(CheckDialogValues({0.05f, 30.0f, 1}));
  EXPECT_TRUE(CheckDialogValues({0.5f, 4000.0f, 1}));
  EXPECT_TRUE(CheckDialogValues({0.5f, 30.0f, 2})) << "two contour rules only";
}

}  // namespace
