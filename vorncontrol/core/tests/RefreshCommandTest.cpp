// Refresh against the real server: the mirror emptied and filled again from
// the server's dump, and with the server gone a reconnection that fails and
// asks nothing.

#include "vorncontrol/core/CVornControlApp.h"

#include "RealServerFixture.h"

#include <csignal>

using namespace clienttest;

namespace {

class RefreshCommand : public RealServerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer({}));
    ASSERT_EQ(m_app->ConnectToServer(), 0);
  }
};

}  // namespace

TEST_F(RefreshCommand, RefillsTheMirrorFromTheServerAndEndsWithTheEnableHint) {
  const std::size_t sources = m_app->GetTopology().Sources().size();
  ASSERT_GT(sources, 0u);
  m_frame.hints.clear();
  EXPECT_TRUE(m_app->OnCommand(app_cmd::kRefresh));
  // Not waited for: emptied now, filled by the ticks that read the dump.
  EXPECT_FALSE(m_app->IsTopologyValid());
  EXPECT_TRUE(m_app->GetTopology().Sources().empty());
  EXPECT_EQ(m_frame.Count(vorn_notify::kEnablesChanged), 0);
  ASSERT_TRUE(TickUntil([&] { return m_app->IsTopologyValid(); }));
  // The tick that read the dump's end told the panes.
  EXPECT_EQ(m_frame.Count(vorn_notify::kEnablesChanged), 1);
  EXPECT_EQ(m_app->GetTopology().Sources().size(), sources);
  const std::vector<Bytes> dump = ReadDump();
  std::string mismatch;
  EXPECT_TRUE(TickUntil([&] { return MirrorHolds(dump, mismatch); })) << mismatch;
  EXPECT_EQ(m_lines.Count("WARNING"), 0) << m_lines.Tail();
}

TEST_F(RefreshCommand, WithTheServerGoneLogsThatItCannotConnectAndRequestsNothing) {
  m_server->kill(SIGINT);
  ASSERT_EQ(m_server->waitExit(20000), 0);
  m_server.reset();
  EXPECT_TRUE(m_app->OnCommand(app_cmd::kRefresh));
  EXPECT_EQ(m_lines.Count("WARNING: Unable to connect!"), 1) << m_lines.Tail();
  EXPECT_FALSE(m_app->IsConnected());
  // A request to the pools left behind would have timed out.
  EXPECT_EQ(m_lines.Count("occurred on attempt to"), 0) << m_lines.Tail();
  const std::vector<std::string> prompts = {
      "Fatal error: cannot connect to main data pool. Try starting Server first, then VornControl."};
  EXPECT_EQ(m_frame.prompts, prompts);
  EXPECT_TRUE(m_app->GetTopology().Sources().empty());
  // An empty mirror is no complete state: a save must not take it.
  EXPECT_FALSE(m_app->IsTopologyValid());
  // The tick goes on without pools.
  m_app->ProcessDataPools();
  EXPECT_TRUE(m_app->GetTopology().Sources().empty());
}
