// VornNet in the control cycle of an engine in this process: the pools it
// serves, the peers it counts, the address it listens on and the peers the
// options let in, and a client-mode Define that the remote server refuses.

#include "support/EngineFixture.h"
#include "support/PeerFrom.h"
#include "support/RawPeer.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/VornNetMgr.h"
#include "vornus/engine/VornusOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace enginetest;

// An engine in this process whose VornNet port is one that was free at construction. The tests set
// a network mode, run a Define and then act as the other side with plain sockets.
class VornNetDefine : public EngineFixture {
 protected:
  VornNetDefine() : m_port(freeTcpPort()) {
    VornusOptions& o = m_host->GetOptions();
    // The options are set before InitWithSmallPools(), and the port serves both directions: the
    // engine listens on it as a server and connects to it as a client.
    o.m_uiVornNetPort = m_port;
    o.m_strVornNetAddr = "127.0.0.1";
    InitWithSmallPools();
  }
  bool Logged(const std::string& text) const { return Count(text) > 0; }
  // Counts matching lines in the log from its first entry. Entries are not cleared between cases,
  // so a test for a new line has to compare with an earlier count.
  int Count(const std::string& text) const {
    VornLog* log = m_app->GetLog();
    int n = 0;
    // newest is the index of the last entry, not a count, hence the inclusive bound.
    for (int i = 0; i <= log->newest.load(); ++i)
      if (std::string(log->GetEntryMessage(i)).find(text) != std::string::npos) ++n;
    return n;
  }
  // Joined to a served pool; the answer to the pool line.
  std::string Join(os::TcpSocket& peer, const std::string& pool) {
    // All three lines go out at once, and each is answered with OK and a line end, 4 bytes, so 12
    // bytes make up the full reply.
    sendText(peer, "VER 1.0.0.0\r\nSUB *\r\nDPL " + pool + "\r\n");
    return receive(peer, 12);
  }

  const std::uint16_t m_port;
};

TEST_F(VornNetDefine, AServingServerServesConfigAndItsPoolsAndCountsItsPeers) {
  // Mode 1 is the server and mode 2 the client; 0 is no network. The mode takes effect with the
  // next Define.
  m_app->SetNetworkMode(1);
  ASSERT_TRUE(m_app->NewDocument());
  EXPECT_TRUE(Logged("Becoming a VornNet SERVER"));
  EXPECT_EQ(m_app->CountVornNetConnections(), 0);
  os::TcpSocket config = connectTo(m_port);
  os::TcpSocket main = connectTo(m_port);
  EXPECT_EQ(Join(config, "Config"), "OK\r\nOK\r\nOK\r\n");
  EXPECT_EQ(Join(main, "Main"), "OK\r\nOK\r\nOK\r\n");
  EXPECT_TRUE(waitFor([&] { return m_app->CountVornNetConnections() == 2; }));
  // Assigning an empty socket closes this peer's connection.
  main = os::TcpSocket();
  EXPECT_TRUE(waitFor([&] { return m_app->CountVornNetConnections() == 1; })) << "one less once the peer left";

  // A new Define serves on a fresh bridge: the old peers are gone.
  ASSERT_TRUE(m_app->Define(false));
  EXPECT_TRUE(seesClose(config));
  EXPECT_EQ(m_app->CountVornNetConnections(), 0);
  os::TcpSocket again = connectTo(m_port);
  EXPECT_EQ(Join(again, "Main"), "OK\r\nOK\r\nOK\r\n");
}

TEST_F(VornNetDefine, TheOptionsSayWhereTheServerListensAndWhichPeersMayJoin) {
  // A null pointer or a 0 leaves that option at its default.
  struct Case {
    const char* name;
    const char* listen;  // null: the default
    const char* allowed;
    std::uint32_t maxPeers;
    const char* from;
    const char* to;
    const char* outcome;  // "joins", "refused" (logged), "unreachable"
  };
  const Case cases[] = {
      {"defaults, from the loopback address", nullptr, nullptr, 0, "127.0.0.1", "127.0.0.1", "joins"},
      {"defaults, from another address", nullptr, nullptr, 0, "127.0.0.2", "127.0.0.1", "refused"},
      {"defaults, to another address", nullptr, nullptr, 0, "127.0.0.1", "127.0.0.2", "unreachable"},
      {"127.0.0.1 only", nullptr, "127.0.0.1", 0, "127.0.0.2", "127.0.0.1", "refused"},
      {"127.0.0.2 allowed", nullptr, "127.0.0.2", 0, "127.0.0.2", "127.0.0.1", "joins"},
      {"a lab network", "0.0.0.0", "127.0.0.1, 127.0.0.0/8", 0, "127.0.0.9", "127.0.0.2", "joins"},
      {"a mistyped entry", nullptr, "127.0.0.2/40", 0, "127.0.0.2", "127.0.0.1", "refused"},
      {"no peer taken", nullptr, nullptr, 1, "127.0.0.1", "127.0.0.1", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VornusOptions& o = m_host->GetOptions();
    // The options outlive a pass of the loop, so all three are set again each time, from a fresh
    // default where the case gives nothing.
    const VornusOptions defaults;
    o.m_strVornNetListenAddr = c.listen ? c.listen : defaults.m_strVornNetListenAddr;
    o.m_strVornNetAllowedPeers = c.allowed ? c.allowed : defaults.m_strVornNetAllowedPeers;
    o.m_uiVornNetMaxPeers = c.maxPeers ? c.maxPeers : defaults.m_uiVornNetMaxPeers;
    m_app->SetNetworkMode(1);
    ASSERT_TRUE(m_app->NewDocument());
    ASSERT_EQ(m_app->GetNetworkMode(), 1);
    EXPECT_TRUE(Logged("VornNet listens on " + o.m_strVornNetListenAddr + " port " + std::to_string(m_port)));
    // The bound is reached by one peer that waits in its handshake.
    os::TcpSocket first;
    if (c.maxPeers) {
      // This peer sends nothing. It counts toward the limit of 1 while still in its handshake, and
      // stays connected to the end of the pass.
      first = connectTo(m_port);
      ASSERT_TRUE(waitFor([&] { return m_app->CountVornNetConnections() == 1; }));
    }
    const std::string refusal = std::string("VornNet refuses the peer ") + c.from + ": ";
    // Several cases refuse the same address, so the check below looks for one line more than
    // before.
    const int refusals = Count(refusal);
    os::TcpSocket peer = connectFrom(c.from, c.to, m_port);
    const std::string outcome = c.outcome;
    // No listener on that address means that the connection itself fails; a refused peer, by
    // contrast, is connected first and then closed.
    if (outcome == "unreachable") {
      EXPECT_FALSE(peer.valid());
      continue;
    }
    ASSERT_TRUE(peer.valid());
    if (outcome == "joins") {
      EXPECT_EQ(Join(peer, "Config"), "OK\r\nOK\r\nOK\r\n");
      continue;
    }
    bool closed = false;
    // A refused peer gets no byte of an answer, just the close.
    EXPECT_EQ(receive(peer, 1, 5000, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(waitFor([&] { return Count(refusal) == refusals + 1; }));
  }
  EXPECT_TRUE(Logged("WARNING - VornNet ignores the allowed peer '127.0.0.2/40': not an address or a network"));
}

TEST_F(VornNetDefine, AClientModeDefineThatTheRemoteRefusesFallsBackToNoNetwork) {
  // A remote server of the test's own that refuses every version.
  auto listener = os::TcpSocket::listen(m_port, 1, 0);
  ASSERT_TRUE(listener.ok());
  std::thread remote([&] {
    // Accepting is polled for about 5 seconds instead of blocking, so the thread ends and join()
    // returns even if the engine does not connect.
    for (int tries = 0; tries < 500; ++tries) {
      if (auto peer = listener->accept()) {
        receive(*peer, 13);
        sendText(*peer, "FAIL version is not supported\r\n");
        // Holds the socket open until the client hangs up, so that it has the chance to read the
        // refusal first.
        seesClose(*peer, 5000);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  m_app->SetNetworkMode(2);
  // The result is not checked; what matters is the state the refused Define leaves behind.
  m_app->NewDocument();
  remote.join();
  EXPECT_TRUE(Logged("Connecting as a VornNet Client to address '127.0.0.1' port = " + std::to_string(m_port)));
  EXPECT_TRUE(Logged("WARNING - Timeout waiting for remote computer at 127.0.0.1:" + std::to_string(m_port)));
  EXPECT_EQ(m_app->GetNetworkMode(), 0);
  // The presence outlasts the fall back to mode 0 and goes away with the next Define.
  EXPECT_TRUE(os::PresenceLock::exists("VornusIsClient"));
  // The next Define runs without the network and drops the client presence.
  ASSERT_TRUE(m_app->Define(false));
  EXPECT_FALSE(os::PresenceLock::exists("VornusIsClient"));
  EXPECT_EQ(m_app->CountClientModeConnections(), 0);
}

}  // namespace
