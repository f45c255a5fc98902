#include "vorncontrol/core/CVornControlApp.h"

#include "RealServerFixture.h"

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

// The real engine (server_console, beside the server in a program folder
// of the test's own) on the demo in two lanes; the application in the test
// process connects to it as the client program does. The console then
// opens the demo in one lane: the second lane's sources are gone, and the
// first lane's ids now name other stages.
class Redefinition : public RealServerFixture, public ::testing::WithParamInterface<RedefinitionCase> {
 protected:
  void SetUp() override {
    m_before.sourcesPerStage = 2;
    ASSERT_TRUE(enginetest::writeDemoVrs(AfterVrs(), m_after));
    ASSERT_NO_FATAL_FAILURE(StartServer(m_before, SERVER_CONSOLE));
  }
  std::string AfterVrs() const { return m_program.Path() + "/one-lane.vrs"; }
  std::set<std::uint8_t> MirroredSources() {
    auto lock = m_app->GetStateMachine().Acquire();
    std::set<std::uint8_t> ids;
    for (const auto& [id, source] : m_app->GetStateMachine().GetTopology().Sources()) ids.insert(id);
    return ids;
  }

  DemoTopology m_before, m_after;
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
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

INSTANTIATE_TEST_SUITE_P(ServerState, Redefinition,
                         ::testing::Values(RedefinitionCase{"Defined", false}, RedefinitionCase{"Acquiring", true}),
                         [](const auto& info) { return std::string(info.param.label); });
