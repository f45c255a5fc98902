// VornNet in the control cycle of an engine in this process: the pools it
// serves, the peers it counts, and a client-mode Define that the remote
// server refuses.

#include "support/EngineFixture.h"
#include "support/RawPeer.h"
#include "vornlib/VornLog.h"
#include "vornus/engine/VornNetMgr.h"
#include "vornus/engine/VornusOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace enginetest;

class VornNetDefine : public EngineFixture {
 protected:
  VornNetDefine() : m_port(freeTcpPort()) {
    VornusOptions& o = m_host->GetOptions();
    o.m_ulConfigPoolSize = 64;
    o.m_ulDefaultPoolSize = 64;
    o.m_uiVornNetPort = m_port;
    o.m_strVornNetAddr = "127.0.0.1";
    m_app->InitVornus();
  }
  bool Logged(const std::string& text) const {
    VornLog* log = m_app->GetLog();
    for (int i = 0; i <= log->newest.load(); ++i)
      if (std::string(log->GetEntryMessage(i)).find(text) != std::string::npos) return true;
    return false;
  }
  // Joined to a served pool; the answer to the pool line.
  std::string Join(os::TcpSocket& peer, const std::string& pool) {
    sendText(peer, "VER 1.0.0.0\r\nSUB *\r\nDPL " + pool + "\r\n");
    return receive(peer, 12);
  }

  const std::uint16_t m_port;
};

TEST_F(VornNetDefine, AServingServerServesConfigAndItsPoolsAndCountsItsPeers) {
  m_app->SetNetworkMode(1);
  ASSERT_TRUE(m_app->NewDocument());
  EXPECT_TRUE(Logged("Becoming a VornNet SERVER"));
  EXPECT_EQ(m_app->CountVornNetConnections(), 0);
  os::TcpSocket config = connectTo(m_port);
  os::TcpSocket main = connectTo(m_port);
  EXPECT_EQ(Join(config, "Config"), "OK\r\nOK\r\nOK\r\n");
  EXPECT_EQ(Join(main, "Main"), "OK\r\nOK\r\nOK\r\n");
  EXPECT_TRUE(waitFor([&] { return m_app->CountVornNetConnections() == 2; }));
  main = os::TcpSocket();
  EXPECT_TRUE(waitFor([&] { return m_app->CountVornNetConnections() == 1; })) << "one less once the peer left";

  // A new Define serves on a fresh bridge: the old peers are gone.
  ASSERT_TRUE(m_app->Define(false));
  EXPECT_TRUE(seesClose(config));
  EXPECT_EQ(m_app->CountVornNetConnections(), 0);
  os::TcpSocket again = connectTo(m_port);
  EXPECT_EQ(Join(again, "Main"), "OK\r\nOK\r\nOK\r\n");
}

TEST_F(VornNetDefine, AClientModeDefineThatTheRemoteRefusesFallsBackToNoNetwork) {
  // A remote server of the test's own that refuses every version.
  auto listener = os::TcpSocket::listen(m_port, 1, 0);
  ASSERT_TRUE(listener.ok());
  std::thread remote([&] {
    for (int tries = 0; tries < 500; ++tries) {
      if (auto peer = listener->accept()) {
        receive(*peer, 13);
        sendText(*peer, "FAIL version is not supported\r\n");
        seesClose(*peer, 5000);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  m_app->SetNetworkMode(2);
  m_app->NewDocument();
  remote.join();
  EXPECT_TRUE(Logged("Connecting as a VornNet Client to address '127.0.0.1' port = " + std::to_string(m_port)));
  EXPECT_TRUE(Logged("WARNING - Timeout waiting for remote computer at 127.0.0.1:" + std::to_string(m_port)));
  EXPECT_EQ(m_app->GetNetworkMode(), 0);
  EXPECT_TRUE(os::PresenceLock::exists("VornusIsClient"));
  // The next Define runs without the network and drops the client presence.
  ASSERT_TRUE(m_app->Define(false));
  EXPECT_FALSE(os::PresenceLock::exists("VornusIsClient"));
  EXPECT_EQ(m_app->CountClientModeConnections(), 0);
}

}  // namespace
