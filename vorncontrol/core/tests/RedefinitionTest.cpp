#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/pools/ClientCxn.h"
#include "vornlib/pools/ConfigAPI.h"

#include "ClientFixture.h"
#include "support/ChildProcess.h"
#include "support/DemoTopology.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"

#include <optional>
#include <set>

using namespace clienttest;
using enginetest::DemoTopology;

namespace {

struct RedefinitionCase {
  const char* label;
  // Data runs when the server defines anew; else it is only defined, and
  // announces the state it had.
  bool acquiring;
};
std::ostream& operator<<(std::ostream& os, const RedefinitionCase& c) { return os << c.label; }

// As the window's data timer: not delivered again while its tick runs, so a
// wait inside the tick sees no tick.
class TimerFrame : public RecordingFrame {
 public:
  void PumpMessages() override {
    if (!inTick) RecordingFrame::PumpMessages();
  }
  bool inTick = false;
};

// The real engine (server_console, beside the server in a program folder
// of the test's own) on the demo in two lanes; the application in the test
// process connects to it as the client program does. The console then
// opens the demo in one lane: the second lane's sources are gone, and the
// first lane's ids now name other stages.
class Redefinition : public testsupport::NamespacedTest, public ::testing::WithParamInterface<RedefinitionCase> {
 protected:
  Redefinition() {
    m_program.InstallPlugin(EMULO_PLUGIN, "Emulo.so");
    m_program.InstallPlugin(DIVARO_PLUGIN, "Divaro.so");
    m_program.InstallPlugin(CRESTAL_PLUGIN, "Crestal.so");
    m_program.InstallPlugin(SORTIVA_PLUGIN, "Sortiva.so");
    m_program.InstallBeside(SERVER_CONSOLE, "server_console");
    m_before.sourcesPerStage = 2;
  }
  void SetUp() override {
    const std::string before = m_program.Path() + "/two-lanes.vrs";
    ASSERT_TRUE(enginetest::writeDemoVrs(before, m_before));
    ASSERT_TRUE(enginetest::writeDemoVrs(AfterVrs(), m_after));
    m_server.emplace(m_program.BinFolder() + "/server_console", std::vector<std::string>{"--no-autoload", before},
                     m_program.Env());
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForLine(*m_server, "Define completed."));
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForServer());
    m_app = std::make_unique<CVornControlApp>(m_frame, 10000);
    m_other = std::make_unique<ConfigAPI>(nullptr, 10000);
  }
  void TearDown() override {
    m_app.reset();
    m_other.reset();
    if (m_server) {
      m_server->writeLine("quit");
      EXPECT_EQ(m_server->waitExit(20000), 0);
    }
  }
  std::string AfterVrs() const { return m_program.Path() + "/one-lane.vrs"; }

  // Ticks, as the data timer would run them, until pred holds.
  bool TickUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
    return enginetest::waitFor(
        [&] {
          m_frame.inTick = true;
          m_app->ProcessDataPools();
          m_frame.inTick = false;
          return pred();
        },
        timeoutMs);
  }
  void Arm() {
    constexpr std::uint16_t kArmParameter = 98;
    ASSERT_EQ(m_other->SetCfg(kArmParameter, 0, 0, 0), ConfigAPI::kReplyAck);
    ASSERT_TRUE(TickUntil([&] { return m_app->GetServerState() == 6; }));
  }
  void StartData() {
    Arm();
    ASSERT_EQ(m_other->StartData(), ConfigAPI::kReplyAck);
    ASSERT_TRUE(TickUntil([&] { return m_app->GetServerState() == 7; }));
  }
  // Ticks until the Main batch of one tick held a continuous block of
  // `continuous` and a spike of `spiking`.
  bool TickUntilMainCarries(std::uint8_t continuous, std::uint8_t spiking) {
    bool blocks = false, spikes = false;
    return TickUntil([&] {
      const PoolReader* reader = m_app->GetMainPoolReader();
      vdp::Walker walk({reader->Buffer(), std::size_t(PoolReader::kMainUnits) * 16});
      for (std::uint32_t i = 0; i < reader->BatchVdps(); ++i) {
        const auto vdp = walk.next();
        if (!vdp) break;
        blocks |= (*vdp)[0] == VDPTYPE_ANALOG_DEMUX_CONT && (*vdp)[1] == continuous;
        spikes |= (*vdp)[0] == VDPTYPE_SPIKE && (*vdp)[1] == spiking;
      }
      return blocks && spikes;
    });
  }
  std::set<std::uint8_t> MirroredSources() {
    auto lock = m_app->GetStateMachine().Acquire();
    std::set<std::uint8_t> ids;
    for (const auto& [id, source] : m_app->GetStateMachine().GetTopology().Sources()) ids.insert(id);
    return ids;
  }
  // A state dump the test asks for and reads from "Config" itself: its
  // parameter records, each whole.
  std::vector<Bytes> ReadDump() {
    ClientCxn config;
    EXPECT_EQ(config.Open("Config", true, true), 0);
    EXPECT_EQ(m_other->RequestStateDump(), ConfigAPI::kReplyAck);
    std::vector<Bytes> records;
    std::vector<std::uint8_t> buffer(1 << 22);
    bool inDump = false, ended = false;
    enginetest::waitFor([&] {
      const int n = config.GetNexVDPs(buffer.data(), 1 << 18, buffer.size());
      vdp::Walker walk({buffer.data(), buffer.size()});
      for (int i = 0; i < n && !ended; ++i) {
        const auto v = walk.next();
        const VDPHeader h = vdp::loadHeader(v->data());
        const bool marker = h.m_cType == VDPTYPE_CFG && h.m_cSourceId == 0 && h.m_wChannel == vdp::kStateDumpMarkerParam &&
                            h.m_cSubType == VDPSUBTYPE_ACK;
        if (marker) {
          ended = inDump && (h.m_ts & 0xFFFFFFFF) == 0;
          inDump = (h.m_ts & 0xFFFFFFFF) == 1;
          continue;
        }
        if (inDump && (h.m_cType == VDPTYPE_CFG || h.m_cType == VDPTYPE_CMD)) records.emplace_back(v->begin(), v->end());
      }
      return ended;
    });
    EXPECT_TRUE(ended);
    return records;
  }
  // Every record of the dump is in the mirror as the dump has it; else
  // false, with the first that is not.
  bool MirrorHolds(const std::vector<Bytes>& dump, std::string& mismatch) {
    VDPStateMachine& mirror = m_app->GetStateMachine();
    auto lock = mirror.Acquire();
    for (const Bytes& record : dump) {
      const VDPHeader h = vdp::loadHeader(record.data());
      const VDPHeader* held = h.m_cType == VDPTYPE_CFG
                                  ? mirror.GetCollector().GetCfg(h.m_cSourceId, h.m_wChannel)
                                  : mirror.GetCollector().GetCmd(h.m_cSourceId, GetVDPChannel(record.data()),
                                                                 h.m_wChannel, h.m_cExtra);
      const auto* b = reinterpret_cast<const std::uint8_t*>(held);
      if (held == nullptr || Bytes(b, b + vdp::sizeBytes(held)) != record) {
        mismatch = "type " + std::to_string(h.m_cType) + " source " + std::to_string(h.m_cSourceId) + " parameter " +
                   std::to_string(h.m_wChannel) + (held ? " differs" : " missing");
        return false;
      }
    }
    return true;
  }

  VornLog m_log;
  DemoTopology m_before, m_after;
  enginetest::ProgramFolder m_program;
  std::optional<testsupport::ChildProcess> m_server;
  TimerFrame m_frame;
  std::unique_ptr<CVornControlApp> m_app;
  // Requests of another process: the test's own.
  std::unique_ptr<ConfigAPI> m_other;
};

}  // namespace

TEST_P(Redefinition, TheClientFollowsTheNewTopology) {
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  const std::uint8_t goneSorted = m_before.Source(DemoTopology::kSorted, 1);
  m_app->SetCurrentSource(goneSorted);
  ASSERT_EQ(m_app->GetCurrentSource(), goneSorted);
  ASSERT_EQ(m_app->GetSourceChannelCount(m_after.Source(DemoTopology::kSorted, 0)),
            m_before.LaneChannels(0));  // a field-potential lane now
  if (GetParam().acquiring) {
    StartData();
    ASSERT_TRUE(TickUntilMainCarries(m_before.Source(DemoTopology::kSpikeBand, 1), goneSorted));
  }

  m_frame.hints.clear();
  m_server->writeLine("open " + AfterVrs());
  std::set<std::uint8_t> expected;
  for (int stage = 0; stage < DemoTopology::kStages; ++stage)
    expected.insert(m_after.Source(DemoTopology::Stage(stage), 0));
  const std::uint8_t sorted = m_after.Source(DemoTopology::kSorted, 0);
  // Synchronised: the mirror holds the new sources only, and the selection
  // has left the source that is gone.
  ASSERT_TRUE(TickUntil([&] {
    return m_app->IsDataReady() && m_app->IsTopologyValid() && MirroredSources() == expected &&
           m_app->GetCurrentSource() == sorted;
  })) << "current source " << int(m_app->GetCurrentSource());
  ASSERT_TRUE(enginetest::ProgramFolder::WaitForLine(*m_server, "opened " + AfterVrs()));
  EXPECT_EQ(m_app->GetServerState(), 3);
  EXPECT_GE(m_frame.Count(vorn_notify::kDefinitionsChanged), 1);
  EXPECT_EQ(m_app->GetSourceKind(goneSorted), 0);
  EXPECT_EQ(m_app->GetSourceChannelCount(sorted), m_after.channels);
  for (const int kind : {VDPCATEGORY_SPIKE, VDPCATEGORY_ANALOG}) {
    const std::uint8_t current = m_app->GetCurrentSourceOfKind(kind);
    EXPECT_TRUE(expected.count(current) && m_app->GetSourceKind(current) == kind) << kind << ": " << int(current);
  }
  EXPECT_EQ(m_app->GetCurrentSourceOfKind(VDPCATEGORY_SPIKE), sorted);

  // The mirror agrees with the server's own state, once the client's ticks
  // have read as far as the test's dump.
  const std::vector<Bytes> dump = ReadDump();
  EXPECT_GT(dump.size(), 10u);
  std::string mismatch;
  EXPECT_TRUE(TickUntil([&] { return MirrorHolds(dump, mismatch); })) << mismatch;

  // "Main" carries the new topology's data to the client.
  m_frame.hints.clear();
  StartData();
  EXPECT_TRUE(TickUntilMainCarries(m_after.Source(DemoTopology::kSpikeBand, 0), sorted));
  EXPECT_GT(m_frame.Count(vorn_notify::kNewMainData), 0);
  ASSERT_EQ(m_other->StopData(), ConfigAPI::kReplyAck);
}

INSTANTIATE_TEST_SUITE_P(ServerState, Redefinition,
                         ::testing::Values(RedefinitionCase{"Defined", false}, RedefinitionCase{"Acquiring", true}),
                         [](const auto& info) { return std::string(info.param.label); });
