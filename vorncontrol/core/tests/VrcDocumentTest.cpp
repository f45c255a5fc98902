// The .vrc settings document against the real server and its plug-ins: a
// saved file that a fresh server and client take over whole, files that are
// refused before any of their settings leave, saves that fail and keep the
// old file, the file beside a recording, and the loads at start-up.

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/CVornControlDoc.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/state/StateCollector.h"

#include "LiveRecordingFixture.h"
#include "RealServerFixture.h"
#include "support/TestEnv.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

using namespace clienttest;
using namespace vdp_param;
using enginetest::DemoTopology;

namespace {

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<Bytes> recordsOf(const Bytes& file) {
  std::vector<Bytes> records;
  vdp::Walker walk(file);
  while (auto v = walk.next()) records.emplace_back(v->begin(), v->end());
  return records;
}

Bytes joined(const std::vector<Bytes>& records) {
  Bytes out;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// A setting's identity: type, source, parameter, channel, unit.
using Key = std::tuple<int, int, int, int, int>;
Key keyOf(const Bytes& r) {
  const VDPHeader h = vdp::loadHeader(r.data());
  if (h.m_cType == VDPTYPE_CMD) return {h.m_cType, h.m_cSourceId, h.m_wChannel, GetVDPChannel(r.data()), h.m_cExtra};
  return {h.m_cType, h.m_cSourceId, h.m_wChannel, 0, 0};
}

// The Cfg and Cmd records a load sends: all but source 0's below 100.
std::vector<Bytes> settingsOf(const Bytes& file) {
  std::vector<Bytes> settings;
  for (const Bytes& r : recordsOf(file)) {
    if (r[0] != VDPTYPE_CFG && r[0] != VDPTYPE_CMD) continue;
    const VDPHeader h = vdp::loadHeader(r.data());
    if (h.m_cType == VDPTYPE_CFG && h.m_cSourceId == 0 && h.m_wChannel < 100) continue;
    settings.push_back(r);
  }
  return settings;
}

// The feature ids of an axis record (SORT_FEATURESPACE_DEF or
// SORT_TRODAL_FEATURESPACE_DEF), one per 24-byte definition.
std::vector<int> axisIds(const Bytes& r) {
  std::vector<int> ids;
  const std::size_t payload = std::size_t(vdp::loadHeader(r.data()).m_wLength) * 2;
  for (std::size_t at = 16; at + 24 <= 16 + payload && at + 24 <= r.size(); at += 24)
    ids.push_back(byteorder::loadLe16(r.data() + at));
  return ids;
}

std::vector<int> axisIds(const FeatureSpace& space) {
  std::vector<int> ids;
  for (std::size_t i = 0; i < space.GetNumFeatures(); ++i) ids.push_back(space.GetFeature(i)->m_wFeature);
  return ids;
}

bool isAxisRecord(const Bytes& r) {
  const VDPHeader h = vdp::loadHeader(r.data());
  return h.m_cType == VDPTYPE_CMD && (h.m_wChannel == SORT_FEATURESPACE_DEF || h.m_wChannel == SORT_TRODAL_FEATURESPACE_DEF);
}

Bytes floatBytes(float f) {
  Bytes b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}

Bytes cmdRequest(std::uint8_t source, std::uint16_t parameter, std::uint16_t channel, std::uint8_t unit,
                 const Bytes& payload) {
  return testsupport::bytesOf(
      vdp::buildCmd({.sourceId = source, .parameterId = parameter, .subtype = VDPSUBTYPE_REQ, .unit = unit,
                     .channel = channel},
                    payload)
          .value());
}

class VrcDocument : public RealServerFixture {
 protected:
  VrcDocument() { m_topologyOnly = true; }

  std::uint8_t Emulo() const { return m_demo.Source(DemoTopology::kEmulo, 0); }
  std::uint8_t SpikeBand() const { return m_demo.Source(DemoTopology::kSpikeBand, 0); }
  std::uint8_t FieldPotential() const { return m_demo.Source(DemoTopology::kFieldPotential, 0); }
  std::uint8_t Thresholder() const { return m_demo.Source(DemoTopology::kThreshold, 0); }
  std::uint8_t Sorter() const { return m_demo.Source(DemoTopology::kSorted, 0); }
  std::string File(const std::string& name) const { return m_program.Path() + "/" + name; }

  void Connect(const DemoTopology& demo = {}) {
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    ASSERT_EQ(m_app->ConnectToServer(), 0);
  }
  // A fresh server on the same topology alone, and a fresh client.
  void Restart() {
    m_app.reset();
    m_other.reset();
    m_server->kill(SIGINT);
    ASSERT_EQ(m_server->waitExit(20000), 0);
    m_server.reset();
    m_frame.m_vrcOptions = VornControlVrcOptions();
    m_frame.prompts.clear();
    ASSERT_NO_FATAL_FAILURE(Connect(m_demo));
  }
  // The server's settings by identity, from a dump of its own.
  std::map<Key, Bytes> ServerSettings() {
    std::map<Key, Bytes> held;
    for (Bytes& r : ReadDump()) held[keyOf(r)] = std::move(r);
    return held;
  }
  // The channel's own threshold, else the one of all channels (0); 0 for none.
  float ServerThreshold(std::map<Key, Bytes>& held, std::uint16_t channel) {
    auto it = held.find({VDPTYPE_CMD, Thresholder(), THRESHOLD, channel, 0});
    if (it == held.end()) it = held.find({VDPTYPE_CMD, Thresholder(), THRESHOLD, 0, 0});
    if (it == held.end()) return 0.0f;
    float f;
    std::memcpy(&f, it->second.data() + 16, 4);
    return f;
  }
  // Sent by another process, acknowledged.
  void Request(const Bytes& request) {
    ASSERT_EQ(Other().SendRequest(testsupport::hdr(request)), ConfigAPI::kReplyAck)
        << SettingsReplay::Describe(request.data());
  }
  // Saved and read back.
  Bytes Save(const std::string& path) {
    EXPECT_TRUE(m_app->SaveDocumentAs(path)) << m_lines.Tail();
    return readFile(path);
  }

  testsupport::UserFoldersForTest m_folders;
};

TEST_F(VrcDocument, AFreshServerAndClientTakeOverEverySavedSetting) {
  // Single electrodes in the first lane, tetrodes in the second.
  DemoTopology demo;
  demo.sourcesPerStage = 2;
  demo.trodality = 4;
  demo.firstTrodeLane = 1;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint16_t channels = m_demo.LaneChannels(0);
  // Channel 2's unit is the demo's: cut at the gain and threshold it has.
  const float gain = m_app->GetStateMachine().GetGain(Emulo(), 2);
  for (std::uint16_t c = 1; c <= channels; ++c) {
    ASSERT_NO_FATAL_FAILURE(Request(cmdRequest(Emulo(), GAIN, c, 0, floatBytes(c == 2 ? gain : 500.0f + c))));
    if (c != 2) {
      ASSERT_TRUE(m_app->SetThreshold(Thresholder(), c, -0.2f - 0.001f * c, true));
    }
  }
  // A tetrode's threshold, on all four of its channels.
  const std::uint8_t tetrodeThresholder = m_demo.Source(DemoTopology::kThreshold, 1);
  ASSERT_TRUE(m_app->SetThreshold(tetrodeThresholder, 5, -0.31f, true));
  ASSERT_TRUE(m_app->SetChannelEnable(false, SpikeBand(), 7));
  ASSERT_TRUE(m_app->SetRecordEnable(false, FieldPotential(), 3));
  ASSERT_TRUE(m_app->SetDigitalReference(SpikeBand(), 3, 2));
  // A filter of its own on channel 5: the spike band's announced one.
  Bytes filter;
  {
    auto lock = m_app->GetStateMachine().Acquire();
    const VDPHeader* announced = m_app->GetStateMachine().GetCollector().GetCmd(SpikeBand(), 0, FILTER_PARAMS, 0);
    ASSERT_NE(announced, nullptr);
    const auto* b = reinterpret_cast<const std::uint8_t*>(announced);
    filter.assign(b, b + vdp::sizeBytes(announced));
  }
  filter[6] = VDPSUBTYPE_REQ;
  filter[8] = 5;
  ASSERT_NO_FATAL_FAILURE(Request(filter));
  std::uint8_t templates[4] = {3, 0, 0, 0};
  ASSERT_NO_FATAL_FAILURE(Request(cmdRequest(Sorter(), SORT_METHOD, 0, 0, Bytes(templates, templates + 4))));
  const std::vector<float> wave = enginetest::demoUnitTemplate();
  Bytes waveBytes(wave.size() * 4);
  std::memcpy(waveBytes.data(), wave.data(), waveBytes.size());
  ASSERT_NO_FATAL_FAILURE(Request(cmdRequest(Sorter(), UNIT_TEMPLATE, 2, 1, waveBytes)));
  ASSERT_NO_FATAL_FAILURE(Request(cmdRequest(Sorter(), UNIT_SORT_TOLERANCE, 2, 1, floatBytes(0.08f))));
  VornControlVrcOptions& vrc = m_frame.VrcOptions();
  vrc.m_xFeature = 4;
  vrc.m_yFeature = 5;
  vrc.m_zFeature = 6;
  vrc.m_trodalFeatureX = 1027;
  m_frame.Options().m_bPersistLayoutToVrc = true;

  const std::string path = File("saved.vrc");
  const Bytes file = Save(path);
  const std::vector<Bytes> settings = settingsOf(file);
  std::map<Key, Bytes> saved;
  for (const Bytes& r : settings) saved[keyOf(r)] = r;
  for (const Key& expected : {Key{VDPTYPE_CMD, Emulo(), GAIN, 9, 0}, Key{VDPTYPE_CMD, Thresholder(), THRESHOLD, 9, 0},
                              Key{VDPTYPE_CMD, SpikeBand(), ENABLE, 7, 0},
                              Key{VDPTYPE_CMD, FieldPotential(), RECORD_ENABLE, 3, 0},
                              Key{VDPTYPE_CMD, SpikeBand(), DIGITAL_REFERENCE, 3, 0},
                              Key{VDPTYPE_CMD, SpikeBand(), FILTER_PARAMS, 5, 0},
                              Key{VDPTYPE_CMD, Sorter(), UNIT_TEMPLATE, 2, 1}, Key{VDPTYPE_CFG, 0, VRC_OPTIONS, 0, 0},
                              Key{VDPTYPE_CMD, tetrodeThresholder, THRESHOLD, 8, 0}})
    EXPECT_TRUE(saved.count(expected)) << "the file lacks " << std::get<2>(expected) << " of source "
                                       << std::get<1>(expected);

  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(m_frame.VrcOptions().m_xFeature, 1);
  ASSERT_TRUE(m_app->OpenDocumentFile(path)) << m_lines.Tail();
  std::map<Key, Bytes> held = ServerSettings();
  int missing = 0;
  // The options name other axes than the server had when it saved: the
  // server takes the options' axes.
  const std::vector<int> optionAxes = {4, 5, 6};
  const std::vector<int> optionTrodalAxes = {1027, 1027, 1027, 1027, 1026, 1026, 1026, 1026};
  int axisRecords = 0;
  for (const Bytes& r : settings) {
    const auto it = held.find(keyOf(r));
    if (isAxisRecord(r)) {
      ++axisRecords;
      ASSERT_NE(it, held.end()) << SettingsReplay::Describe(r.data()) << " is not on the server";
      EXPECT_EQ(axisIds(it->second), vdp::loadHeader(r.data()).m_wChannel == SORT_FEATURESPACE_DEF ? optionAxes
                                                                                                  : optionTrodalAxes)
          << SettingsReplay::Describe(r.data());
      continue;
    }
    const bool same = it != held.end() && it->second == r;
    if (!same && ++missing <= 10)
      ADD_FAILURE() << SettingsReplay::Describe(r.data()) << (it == held.end() ? " is not on the server" : " differs");
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(m_lines.Count("0 refused, 0 unanswered"), 1) << m_lines.Tail();
  EXPECT_TRUE(m_frame.prompts.empty()) << m_frame.prompts.front();
  EXPECT_EQ(m_frame.VrcOptions().m_xFeature, 4);
  EXPECT_EQ(m_frame.VrcOptions().m_zFeature, 6);
  EXPECT_EQ(m_frame.VrcOptions().m_trodalFeatureX, 1027);
  EXPECT_GE(axisRecords, 1) << "the file lacks the server's axes";
  // The axes the options name are the application's, also once the tick has
  // taken the server's echoes of the replay.
  const FeatureSpace axes = m_app->CopyFeatureSpace();
  ASSERT_GE(axes.GetNumFeatures(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(axes.GetFeature(i)->m_wFeature, 4 + i);
  const std::vector<Bytes> dump = ReadDump();
  std::string mismatch;
  EXPECT_TRUE(TickUntil([&] { return MirrorHolds(dump, mismatch); })) << mismatch;
  EXPECT_EQ(axisIds(m_app->CopyFeatureSpace()), optionAxes);
  EXPECT_EQ(axisIds(m_app->CopyTrodalFeatureSpace()), optionTrodalAxes);
  ASSERT_NE(m_app->GetDocument(), nullptr);
  EXPECT_EQ(m_app->GetDocument()->GetPathName(), path);

  // Sorted into the saved unit once data runs.
  ASSERT_NO_FATAL_FAILURE(StartData());
  bool sorted = false;
  EXPECT_TRUE(TickUntil([&] {
    const PoolReader* reader = m_app->GetMainPoolReader();
    vdp::Walker walk({reader->Buffer(), std::size_t(PoolReader::kMainUnits) * 16});
    for (std::uint32_t i = 0; i < reader->BatchVdps(); ++i) {
      const auto v = walk.next();
      if (!v) break;
      const VDPHeader h = vdp::loadHeader(v->data());
      // Only channel 2 has a unit.
      sorted |= h.m_cType == VDPTYPE_SPIKE && h.m_cSourceId == Sorter() && (*v)[6] == 1;
    }
    return sorted;
  }));
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

// A client whose options name other axes than the server holds (its axes
// start at the defaults) saves a file whose options and server records
// disagree. Loading it leaves server and client on the same axes whatever
// the timing of the server's echoes: the options' when they are loaded,
// else the file's.
TEST_F(VrcDocument, ServerAndClientEndOnTheAxesTheLoadedFileNames) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  VornControlVrcOptions& vrc = m_frame.VrcOptions();
  vrc.m_xFeature = 4;
  vrc.m_yFeature = 5;
  vrc.m_zFeature = 6;
  vrc.m_trodalFeatureX = 1027;
  m_frame.Options().m_bPersistLayoutToVrc = true;
  const Bytes file = Save(File("axes.vrc"));
  std::map<Key, Bytes> saved;
  for (const Bytes& r : settingsOf(file)) saved[keyOf(r)] = r;
  const Key axesKey{VDPTYPE_CMD, 0, SORT_FEATURESPACE_DEF, 0, 0};
  const Key trodalKey{VDPTYPE_CMD, 0, SORT_TRODAL_FEATURESPACE_DEF, 0, 0};
  ASSERT_TRUE(saved.count(axesKey)) << "the file lacks the server's axes";
  ASSERT_EQ(axisIds(saved[axesKey]), (std::vector<int>{1, 2, 3}));

  const struct {
    const char* file;
    bool optionsLoaded;
    std::vector<int> axes;
    std::vector<int> trodalAxes;  // empty: the ones the server holds
  } cases[] = {
      {"with-options.vrc", true, {4, 5, 6}, {1027, 1027, 1027, 1027, 1026, 1026, 1026, 1026}},
      {"without-options.vrc", false, axisIds(saved[axesKey]), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::copy_file(File("axes.vrc"), File(c.file));
    m_frame.Options().m_bPersistLayoutToVrc = c.optionsLoaded;
    ASSERT_TRUE(m_app->OpenDocumentFile(File(c.file))) << m_lines.Tail();
    EXPECT_TRUE(m_frame.prompts.empty()) << m_frame.prompts.front();
    // Every echo of the replay and a dump of the server taken by the tick.
    const std::vector<Bytes> dump = ReadDump();
    std::string mismatch;
    ASSERT_TRUE(TickUntil([&] { return MirrorHolds(dump, mismatch); })) << mismatch;
    std::map<Key, Bytes> held;
    for (const Bytes& r : dump) held[keyOf(r)] = r;
    ASSERT_TRUE(held.count(axesKey) && held.count(trodalKey));
    EXPECT_EQ(axisIds(held[axesKey]), c.axes) << "the server's axes";
    if (!c.trodalAxes.empty()) {
      EXPECT_EQ(axisIds(held[trodalKey]), c.trodalAxes) << "the server's trodal axes";
    }
    EXPECT_EQ(axisIds(m_app->CopyFeatureSpace()), c.axes) << "the client's axes";
    EXPECT_EQ(axisIds(m_app->CopyTrodalFeatureSpace()), axisIds(held[trodalKey])) << "the client's trodal axes";
  }
}

// Files that are refused send none of their settings: only the defaults of
// the reset before the load reached the server.
TEST_F(VrcDocument, RefusedFilesSendNoneOfTheirSettings) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(m_app->SetThreshold(Thresholder(), 3, -0.777f, true));
  const Bytes good = Save(File("good.vrc"));
  ASSERT_TRUE(m_app->SetThreshold(Thresholder(), 3, -0.5f, true));
  std::vector<Bytes> records = recordsOf(good);

  DemoTopology sixteen;
  sixteen.channels = 16;
  ASSERT_TRUE(enginetest::writeDemoVrc(File("other-topology.vrc"), sixteen));
  std::vector<Bytes> otherClock = records;
  bool patched = false;
  for (Bytes& r : otherClock)
    if (r[0] == VDPTYPE_CFG && r[1] == 0 && vdp::loadHeader(r.data()).m_wChannel == TIMESTAMP_FREQ) {
      double freq;
      std::memcpy(&freq, r.data() + 8, 8);
      freq = freq == 40000.0 ? 1.0e6 : 40000.0;
      std::memcpy(r.data() + 8, &freq, 8);
      patched = true;
    }
  ASSERT_TRUE(patched) << "the saved state has no TIMESTAMP_FREQ";
  writeFile(File("other-clock.vrc"), joined(otherClock));
  // Cut inside the last record before the end marker.
  Bytes cut = good;
  cut.resize(good.size() - 16 - 8);
  writeFile(File("cut.vrc"), cut);
  const std::string text = "not a settings file\n";
  writeFile(File("text.vrc"), Bytes(text.begin(), text.end()));

  const struct {
    const char* file;
    const char* message;  // empty: none
    bool autoLoadCleared;
  } cases[] = {
      {"other-topology.vrc", "created with a different topology", true},
      {"other-clock.vrc", "different timestamp resolution", true},
      {"cut.vrc", "ends inside a record", false},
      {"text.vrc", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    m_frame.prompts.clear();
    m_frame.Options().m_bAutoLoadVrc2 = true;
    ASSERT_TRUE(m_app->SetThreshold(Thresholder(), 0, -0.3f, true));
    EXPECT_FALSE(m_app->OpenDocumentFile(File(c.file)));
    EXPECT_EQ(m_app->GetDocument(), nullptr);
    if (*c.message) {
      ASSERT_EQ(m_frame.prompts.size(), 1u);
      EXPECT_NE(m_frame.prompts[0].find(c.message), std::string::npos) << m_frame.prompts[0];
    } else {
      EXPECT_TRUE(m_frame.prompts.empty());
    }
    EXPECT_EQ(!m_frame.Options().m_bAutoLoadVrc2, c.autoLoadCleared);
    std::map<Key, Bytes> held = ServerSettings();
    EXPECT_EQ(ServerThreshold(held, 0), -0.15f) << "the default went out";
    EXPECT_EQ(ServerThreshold(held, 3), -0.15f) << "the file's own did not";
    EXPECT_EQ(held.count({VDPTYPE_CMD, Sorter(), UNIT_TEMPLATE, 1, 1}), 0u);
  }
}

TEST_F(VrcDocument, TheFileHoldsTheFramedStateInItsKindsOrder) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  m_frame.Options().m_bPersistLayoutToVrc = true;
  const std::vector<Bytes> records = recordsOf(Save(File("layout.vrc")));
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0], testsupport::bytesOf(vdp::buildVersion()));
  const auto isMarker = [](const Bytes& r, std::uint32_t value) {
    const VDPHeader h = vdp::loadHeader(r.data());
    return h.m_cType == VDPTYPE_CFG && h.m_cSourceId == 0 && h.m_wChannel == STATEDUMP_MARKER && r.size() == 16 &&
           r[6] == 0 && r[7] == 0 && byteorder::loadLe32(r.data() + 8) == value;
  };
  EXPECT_TRUE(isMarker(records[1], 1));
  EXPECT_TRUE(isMarker(records.back(), 0));
  const std::vector<int> order = {VDPTYPE_DEVDEF,      VDPTYPE_DEVSETTINGS,    VDPTYPE_SRCDEF, VDPTYPE_SRCCXNDEF,
                                  VDPTYPE_DATAPOOLDEF, VDPTYPE_DATAPOOLCXNDEF, VDPTYPE_CFG,    VDPTYPE_CMD};
  // Where each kind keeps its add/update subtype byte.
  const std::map<int, std::size_t> subtypeAt = {{VDPTYPE_DEVDEF, 10}, {VDPTYPE_SRCDEF, 9}, {VDPTYPE_DATAPOOLDEF, 4},
                                                {VDPTYPE_SRCCXNDEF, 4}, {VDPTYPE_DATAPOOLCXNDEF, 4}, {VDPTYPE_CFG, 6},
                                                {VDPTYPE_CMD, 6}};
  std::size_t rank = 0;
  std::set<int> creator;
  for (std::size_t i = 2; i + 1 < records.size(); ++i) {
    const Bytes& r = records[i];
    const auto at = std::find(order.begin(), order.end(), r[0]);
    ASSERT_NE(at, order.end()) << "kind " << int(r[0]) << " in a .vrc file";
    EXPECT_GE(std::size_t(at - order.begin()), rank) << "kind " << int(r[0]) << " out of order";
    rank = std::size_t(at - order.begin());
    if (const auto s = subtypeAt.find(r[0]); s != subtypeAt.end()) {
      EXPECT_EQ(r[s->second], 0) << "kind " << int(r[0]);
    }
    const VDPHeader h = vdp::loadHeader(r.data());
    if (h.m_cType == VDPTYPE_CFG && h.m_cSourceId == 0) creator.insert(h.m_wChannel);
  }
  for (const std::uint16_t id : {CREATOR_SOFTWARE_NAME, CREATOR_SOFTWARE_VERSION, CREATOR_COMMENT, CREATOR_DATETIME,
                                 VRC_OPTIONS, VRC_LAYOUT})
    EXPECT_TRUE(creator.count(id)) << "no Cfg " << id << " of source 0";

  // Without the layout option neither the options nor the layout are saved,
  // and a load of such a file leaves both as they are.
  m_frame.Options().m_bPersistLayoutToVrc = false;
  const std::string plain = File("plain.vrc");
  for (const Bytes& r : recordsOf(Save(plain))) {
    const VDPHeader h = vdp::loadHeader(r.data());
    EXPECT_FALSE(h.m_cType == VDPTYPE_CFG && (h.m_wChannel == VRC_OPTIONS || h.m_wChannel == VRC_LAYOUT));
  }
  m_frame.Options().m_bPersistLayoutToVrc = true;
  m_frame.VrcOptions().m_xFeature = 7;
  ASSERT_TRUE(m_app->OpenDocumentFile(plain)) << m_lines.Tail();
  EXPECT_EQ(m_frame.VrcOptions().m_xFeature, 7);
  // The open document's own file: nothing is reset, read or sent.
  const int loads = m_lines.Count("Loading configuration from file");
  EXPECT_TRUE(m_app->OpenDocumentFile(plain));
  EXPECT_EQ(m_lines.Count("Loading configuration from file"), loads);
}

TEST_F(VrcDocument, ARecordingAfterTheStateAndUnreadableOptionsAreSkipped) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  m_frame.Options().m_bPersistLayoutToVrc = true;
  std::vector<Bytes> records = recordsOf(Save(File("base.vrc")));
  for (Bytes& r : records) {
    const VDPHeader h = vdp::loadHeader(r.data());
    if (h.m_cType != VDPTYPE_CFG || h.m_cSourceId != 0 || h.m_wChannel != VRC_OPTIONS) continue;
    const std::string garbage = "<Settings><Vorn";  // no end, and no NUL either
    r.resize(16 + 16);
    std::fill(r.begin() + 16, r.end(), 0);
    std::memcpy(r.data() + 16, garbage.data(), garbage.size());
    byteorder::storeLe16(r.data() + 2, 8);
  }
  // A recording follows the state: what comes after its start is no setting.
  records.push_back(testsupport::bytesOf(
      vdp::buildRecordingStartStop({.subtype = VDPSUBTYPE_ACK, .action = VDPSTARTSTOP_START})));
  float after = -0.666f;
  Bytes late(4);
  std::memcpy(late.data(), &after, 4);
  Bytes threshold = cmdRequest(Thresholder(), THRESHOLD, 4, 0, late);
  threshold[6] = VDPSUBTYPE_ACK;
  records.push_back(threshold);
  writeFile(File("recorded.vrc"), joined(records));

  m_frame.VrcOptions().m_xFeature = 9;
  ASSERT_TRUE(m_app->OpenDocumentFile(File("recorded.vrc"))) << m_lines.Tail();
  EXPECT_EQ(m_lines.Count("Failed to load PRM_VRC_OPTIONS from the .vrc file - skipping"), 1);
  EXPECT_EQ(m_frame.VrcOptions().m_xFeature, 9);
  std::map<Key, Bytes> held = ServerSettings();
  EXPECT_NE(ServerThreshold(held, 4), -0.666f);
}

TEST(VrcAutoSavePath, ARecordingsKvxPathGivesTheSettingsFileBesideIt) {
  const struct {
    const char* kvx;
    const char* vrc;
  } cases[] = {
      {"/data/rat12_001.kvx", "/data/rat12_001.vrc"},
      {"/data/rat12_001.KVX", "/data/rat12_001.KVX.vrc"},
      {"/data/rat12_001", "/data/rat12_001.vrc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AutoSavePathFor(c.kvx), c.vrc) << c.kvx;
}

TEST_F(VrcDocument, AFailedSaveKeepsTheOldFileAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string path = File("kept.vrc");
  const Bytes old = Save(path);
  ASSERT_FALSE(old.empty());

  // A disk that takes no more than a page, as a full one would.
  m_frame.prompts.clear();
  ASSERT_TRUE(m_app->SetThreshold(Thresholder(), 3, -0.4f, true));
  {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = m_app->SaveDocumentAs(path);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
  }
  ASSERT_EQ(m_frame.prompts.size(), 1u);
  EXPECT_EQ(m_frame.prompts[0].rfind("The settings could not be saved: ", 0), 0u) << m_frame.prompts[0];
  EXPECT_EQ(readFile(path), old);

  // A folder that refuses writes (root writes anyway).
  if (::geteuid() != 0) {
    m_frame.prompts.clear();
    const std::string folder = File("locked");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(path, folder + "/kept.vrc");
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(m_app->SaveDocumentAs(folder + "/kept.vrc"));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_EQ(m_frame.prompts.size(), 1u);
    EXPECT_EQ(m_frame.prompts[0], "Unable to open file for writing!");
    EXPECT_EQ(readFile(folder + "/kept.vrc"), old);
  }

  // No server: nothing is asked and nothing written.
  m_frame.prompts.clear();
  m_server->kill(SIGINT);
  ASSERT_EQ(m_server->waitExit(20000), 0);
  m_server.reset();
  EXPECT_FALSE(m_app->SaveDocumentAs(path));
  ASSERT_EQ(m_frame.prompts.size(), 1u);
  EXPECT_EQ(m_frame.prompts[0], "Server isn't running - can't save vrc!");
  EXPECT_EQ(readFile(path), old);
}

// A server that does not answer (stopped here): the dump never completes,
// and a partial state is not saved as whole.
TEST_F(VrcDocument, ADumpThatDoesNotCompleteFailsTheSave) {
  ASSERT_NO_FATAL_FAILURE(StartServer(DemoTopology{}));
  // Short reply time-outs for the requests before the dump's own wait.
  m_app = std::make_unique<CVornControlApp>(m_frame, 300);
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  const std::string path = File("kept.vrc");
  const Bytes old = Save(path);
  ASSERT_FALSE(old.empty());
  m_frame.prompts.clear();
  ASSERT_EQ(::kill(m_server->pid(), SIGSTOP), 0);
  const bool saved = m_app->SaveDocumentAs(path);
  ASSERT_EQ(::kill(m_server->pid(), SIGCONT), 0);
  EXPECT_FALSE(saved);
  EXPECT_EQ(m_lines.Count("WARNING: Wait for state dump completion timed out!"), 1);
  ASSERT_EQ(m_frame.prompts.size(), 1u);
  EXPECT_NE(m_frame.prompts[0].find("did not arrive"), std::string::npos) << m_frame.prompts[0];
  EXPECT_EQ(readFile(path), old);
}

// A .vrc named at start-up, or the last one used, loads once the client is
// connected and in step with the server.
TEST_F(VrcDocument, StartUpLoadsTheNamedOrTheLastUsedFile) {
  ASSERT_NO_FATAL_FAILURE(StartServer(DemoTopology{}));
  const std::string named = DemoVrc();
  m_app->SetStartupDocument(named);
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  EXPECT_EQ(m_lines.Count("Loaded configuration from " + named), 1) << m_lines.Tail();
  {
    std::map<Key, Bytes> held = ServerSettings();
    EXPECT_EQ(held.count({VDPTYPE_CMD, Sorter(), UNIT_TEMPLATE, 1, 1}), 1u) << "the demo's unit";
    EXPECT_EQ(ServerThreshold(held, 0), -0.25f) << "the file's threshold after the default";
  }
  ASSERT_NE(m_app->GetDocument(), nullptr);
  EXPECT_EQ(m_app->GetRecentDocuments().front(), named);

  struct Case {
    const char* what;
    bool bypass;
    int mode;
    const char* logged;
    bool posted;
  } cases[] = {
      {"last-used", false, 0, "Automatically loading last-used VRC file", true},
      {"--no-autoload", true, 0, "Bypassing Automatic load of last-used VRC file because Ctrl is pressed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_app.reset();
    m_frame.commands.clear();
    m_app = std::make_unique<CVornControlApp>(m_frame, 10000);
    m_frame.Options().m_bAutoLoadVrc2 = true;
    m_frame.Options().m_AutoLoadMode2 = c.mode;
    m_app->SetBypassAutoLoad(c.bypass);
    const int loads = m_lines.Count("Loaded configuration from " + named);
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    EXPECT_EQ(m_lines.Count(c.logged), 1);
    const bool posted = std::count(m_frame.commands.begin(), m_frame.commands.end(), kCmdOpenLastUsedVrc) == 1;
    EXPECT_EQ(posted, c.posted);
    // The frame runs the posted command.
    if (posted) m_app->OnOpenLastUsedVrc();
    EXPECT_EQ(m_lines.Count("Loaded configuration from " + named), loads + (c.posted ? 1 : 0));
    EXPECT_TRUE(m_frame.Options().m_bAutoLoadVrc2);
  }

  // With data running the option goes off and nothing is loaded.
  ASSERT_NO_FATAL_FAILURE(StartData());
  m_app.reset();
  m_app = std::make_unique<CVornControlApp>(m_frame, 10000);
  m_frame.commands.clear();
  m_frame.Options().m_bAutoLoadVrc2 = true;
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  EXPECT_FALSE(m_frame.Options().m_bAutoLoadVrc2);
  EXPECT_TRUE(m_frame.commands.empty());
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

// The settings are saved beside every recording once it has stopped.
class VrcBesideRecording : public LiveRecording {
 protected:
  testsupport::UserFoldersForTest m_folders;
};

TEST_F(VrcBesideRecording, StopRecordingSavesTheSettingsBesideTheKvxFile) {
  m_frame.Options().m_bAutoSaveVRC = true;
  m_frame.VrcOptions().m_strDataFilePrefix = "rat12_";
  m_app->OnStartRecording();
  ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
  const std::string kvx = m_app->GetKvxPath();
  ASSERT_FALSE(kvx.empty());
  ASSERT_NO_FATAL_FAILURE(StopAndClose());
  EXPECT_EQ(std::count(m_frame.posted.begin(), m_frame.posted.end(), 1068), 1);
  // What the frame does with the message.
  m_app->AutoSaveDocument();
  const std::string vrc = AutoSavePathFor(kvx);
  ASSERT_TRUE(std::filesystem::exists(vrc)) << m_lines.Tail();
  EXPECT_EQ(std::filesystem::path(vrc).parent_path(), std::filesystem::path(kvx).parent_path());
  EXPECT_EQ(std::filesystem::path(vrc).extension(), ".vrc");
  EXPECT_NE(std::filesystem::path(vrc).filename().string().find("rat12_"), std::string::npos) << vrc;
  ASSERT_NE(m_app->GetDocument(), nullptr);
  EXPECT_EQ(m_app->GetDocument()->GetPathName(), vrc);
  EXPECT_EQ(m_app->GetRecentDocuments().front(), vrc);

  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(TickUntil([&] { return m_app->GetServerState() < 7; }));
  m_app->NewDocument();
  EXPECT_TRUE(m_app->OpenDocumentFile(vrc)) << m_lines.Tail();
  EXPECT_EQ(m_lines.Count("0 refused, 0 unanswered"), 1) << m_lines.Tail();
}

}  // namespace

namespace {

// A setting the server refuses, and one nobody answers, are named in one
// message and the log; the rest loads.
TEST_F(VrcDocument, RefusedAndUnansweredSettingsAreNamed) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::vector<Bytes> records = recordsOf(Save(File("base.vrc")));
  const Bytes end = records.back();
  records.pop_back();
  std::uint8_t code[4] = {2, 0, 0, 0};
  Bytes refused = cmdRequest(SpikeBand(), DIGITAL_REFERENCE, 999, 0, Bytes(code, code + 4));
  refused[6] = VDPSUBTYPE_ACK;
  // Parameters below 100 are the server's own: no device client answers them.
  constexpr std::uint16_t kNobodys = 50;
  Bytes unanswered = cmdRequest(Thresholder(), kNobodys, 1, 0, floatBytes(-0.3f));
  unanswered[6] = VDPSUBTYPE_ACK;
  records.push_back(refused);
  records.push_back(unanswered);
  records.push_back(end);
  writeFile(File("bad-settings.vrc"), joined(records));

  // A short reply time-out for the setting nobody answers.
  m_app.reset();
  m_app = std::make_unique<CVornControlApp>(m_frame, 1500);
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  m_frame.prompts.clear();
  EXPECT_TRUE(m_app->OpenDocumentFile(File("bad-settings.vrc")));
  ASSERT_EQ(m_frame.prompts.size(), 1u);
  const std::string& text = m_frame.prompts[0];
  EXPECT_NE(text.find("DIGITAL_REFERENCE (252) Cmd of source " + std::to_string(SpikeBand()) +
                      " channel 999: refused (252)"),
            std::string::npos)
      << text;
  const std::string nobody = "(50) Cmd of source " + std::to_string(Thresholder()) + " channel 1: no reply";
  EXPECT_NE(text.find(nobody), std::string::npos) << text;
  EXPECT_EQ(m_lines.Count("1 refused, 1 unanswered"), 1) << m_lines.Tail();
  EXPECT_EQ(m_lines.Count(nobody), 1);
}

}  // namespace
