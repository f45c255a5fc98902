// The VornNet bridge in one process: a serving bridge against raw sockets of
// the test (the handshake, the framing of the stream, echoes, a peer that
// stops reading, a peer that lies about a length, peers from addresses that
// are not allowed, past the bound or that stall), and a serving and a
// connecting bridge joining two pools.

#include "support/EngineFixture.h"
#include "support/PeerFrom.h"
#include "support/RawPeer.h"
#include "support/TestNamespace.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Socket.h"
#include "vornlib/os/Wait.h"
#include "vornlib/tests/support/PatternVdp.h"
#include "vornus/engine/DataPoolNet.h"
#include "vornus/engine/HeadlessHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace enginetest;
using testsupport::patternSequence;
using testsupport::patternVdp;

constexpr int kNotify = 32779;

// The window's side of the notifications: every posted code, in order.
class RecordingHost : public HeadlessHost {
 public:
  bool PostMessage(int id, std::uintptr_t wParam, std::intptr_t) override {
    std::lock_guard g(m_lock);
    if (id == kNotify) m_codes.push_back(static_cast<int>(wParam));
    return true;
  }
  std::vector<int> Codes() {
    std::lock_guard g(m_lock);
    return m_codes;
  }
  bool Saw(int code) {
    for (int c : Codes())
      if (c == code) return true;
    return false;
  }

 private:
  std::mutex m_lock;
  std::vector<int> m_codes;
};

// The pattern sequences of the pool's VDPs from `after` on (-1: a VDP that
// is not intact).
std::vector<std::int64_t> sequencesIn(DataPool& pool, std::uint64_t after = 0) {
  std::vector<std::int64_t> seqs;
  for (const auto& v : enginetest::poolVdps(pool, after)) seqs.push_back(patternSequence(v.data()));
  return seqs;
}

// Entries of the process's own folders: its threads, its descriptors.
std::size_t entriesIn(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

class DataPoolNetTest : public testsupport::NamespacedTest {
 protected:
  DataPoolNetTest() {
    EXPECT_TRUE(m_main.Open("Main", 1 << 16, true, true));
    EXPECT_TRUE(m_net.Serve(0, {&m_main}));
    m_port = m_net.GetPort();
  }

  int Logged(const std::string& text) const {
    int n = 0;
    for (int i = 0; i <= m_log.newest.load(); ++i)
      if (std::string(m_log.GetEntryMessage(i)).find(text) != std::string::npos) ++n;
    return n;
  }
  // Says the handshake and reads the answers; false when the peer is closed
  // before a word.
  static bool Joins(os::TcpSocket& peer) {
    sendText(peer, "VER 1.0.0.0\r\nSUB *\r\nDPL Main\r\n");
    return receive(peer, 12) == "OK\r\nOK\r\nOK\r\n";
  }
  // Closed at once, before the handshake: not a byte of an answer.
  static bool ClosedUnanswered(os::TcpSocket& peer) {
    bool closed = false;
    const std::string got = receive(peer, 1, 5000, &closed);
    return closed && got.empty();
  }

  // A raw peer through the handshake, joined to "Main".
  os::TcpSocket JoinedPeer(int receiveBuffer = 0) {
    os::TcpSocket peer = connectTo(m_port, receiveBuffer);
    sendText(peer, "VER 1.0.0.0\r\nSUB *\r\nDPL Main\r\n");
    EXPECT_EQ(receive(peer, 12), "OK\r\nOK\r\nOK\r\n");
    EXPECT_TRUE(waitFor([&] { return m_host.Saw(vornnet::kConnected); }));
    return peer;
  }

  VornLog m_log;
  RecordingHost m_host;
  DataPool m_main;
  DataPoolNet m_net{&m_host, kNotify};
  std::uint16_t m_port = 0;
};

struct HandshakeCase {
  const char* name;
  std::vector<std::string> lines;  // each sent with CR LF
  std::string answer;              // every byte the server sends before it closes
  int notification;                // what the server posts
};

TEST_F(DataPoolNetTest, HandshakeAnswersEveryLineAsSpecified) {
  const std::string tooLong = "VER " + std::string(1019, '1');  // 1025 bytes with CR LF
  const std::string longest = "SUB " + std::string(1018, '*');  // 1024 bytes with CR LF
  const HandshakeCase cases[] = {
      {"current version", {"VER 1.0.0.0", "SUB *", "DPL Main"}, "OK\r\nOK\r\nOK\r\n", vornnet::kConnected},
      {"older version", {"VER 0.9.9.9", "SUB *", "DPL Main"}, "OK\r\nOK\r\nOK\r\n", vornnet::kConnected},
      {"commas", {"VER 1,0,0,0", "SUB 1,2,3", "DPL Main"}, "OK\r\nOK\r\nOK\r\n", vornnet::kConnected},
      {"newer build", {"VER 1.0.0.1"}, "FAIL version is not supported\r\n", vornnet::kNegotiationFailed},
      {"two numbers", {"VER 1.1"}, "FAIL version is not supported\r\n", vornnet::kNegotiationFailed},
      {"newer major", {"VER 2.0.0.0"}, "FAIL version is not supported\r\n", vornnet::kNegotiationFailed},
      {"five numbers", {"VER 1.0.0.0.0"}, "FAIL version is not supported\r\n", vornnet::kNegotiationFailed},
      {"not a number", {"VER 1.0.x.0"}, "FAIL version is not supported\r\n", vornnet::kNegotiationFailed},
      {"no VER", {"SUB *"}, "FAIL version is not supported\r\n", vornnet::kNegotiationFailed},
      {"line too long", {tooLong}, "FAIL input is too long\r\n", vornnet::kNegotiationFailed},
      {"longest line", {"VER 1.0.0.0", longest}, "OK\r\nFAIL empty subscription list\r\n",
       vornnet::kNegotiationFailed},
      {"empty list", {"VER 1.0.0.0", "SUB "}, "OK\r\nFAIL empty subscription list\r\n", vornnet::kNegotiationFailed},
      {"id above 255", {"VER 1.0.0.0", "SUB 1,256"}, "OK\r\nFAIL empty subscription list\r\n",
       vornnet::kNegotiationFailed},
      {"unknown pool", {"VER 1.0.0.0", "SUB *", "DPL Spikes"}, "OK\r\nOK\r\nFAIL can't find requested data pool\r\n",
       vornnet::kNegotiationFailed},
      {"pool name differs in case", {"VER 1.0.0.0", "SUB *", "DPL main"},
       "OK\r\nOK\r\nFAIL can't find requested data pool\r\n", vornnet::kNegotiationFailed},
      {"other command", {"VER 1.0.0.0", "SUB *", "POOL Main"}, "OK\r\nOK\r\nFAIL wrong command\r\n",
       vornnet::kNegotiationFailed},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = m_host.Codes().size();
    os::TcpSocket peer = connectTo(m_port);
    for (const std::string& line : c.lines) sendText(peer, line + "\r\n");
    bool closed = false;
    EXPECT_EQ(receive(peer, c.answer.size(), 5000), c.answer);
    if (c.notification == vornnet::kNegotiationFailed) {
      receive(peer, 1, 5000, &closed);
      EXPECT_TRUE(closed) << "a failed handshake closes the connection";
    }
    ASSERT_TRUE(waitFor([&] { return m_host.Codes().size() > before; }));
    EXPECT_EQ(m_host.Codes()[before], c.notification);
    EXPECT_EQ(m_net.GetLastEvent(), c.notification);
    // A failed one is counted off once its thread ended, a joined one once
    // its peer left.
    peer = os::TcpSocket();
    EXPECT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == 0; }));
  }
}

TEST_F(DataPoolNetTest, ALineSentByteByByteIsOneLine) {
  os::TcpSocket peer = connectTo(m_port);
  for (char c : std::string("VER 1.0.0.0\r\nSUB *\r\nDPL Main\r\n")) {
    sendAll(peer, &c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(receive(peer, 12), "OK\r\nOK\r\nOK\r\n");
  EXPECT_TRUE(waitFor([&] { return m_host.Saw(vornnet::kConnected); }));
  EXPECT_EQ(m_net.GetSubscriberCount(), 1);
}

TEST_F(DataPoolNetTest, VdpsAreWrittenWholeAndInOrderHoweverTheStreamIsCut) {
  os::TcpSocket peer = JoinedPeer();
  std::vector<std::uint8_t> stream;
  const std::uint32_t units[] = {1, 2, 5, 1, 17, 3, 64, 1, 2};
  for (std::size_t i = 0; i < std::size(units); ++i) {
    const auto v = patternVdp(i, units[i]);
    stream.insert(stream.end(), v.begin(), v.end());
  }
  const std::uint64_t start = m_main.GetVDPsWritten();
  // Byte by byte (each byte its own segment), then all in one send, then in
  // chunks that cut headers and payloads anywhere.
  for (std::uint8_t b : stream) {
    sendAll(peer, &b, 1);
    if (b % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sendAll(peer, stream.data(), stream.size());
  for (std::size_t at = 0, cut = 3; at < stream.size(); at += cut, cut = cut * 5 % 97 + 1)
    sendAll(peer, stream.data() + at, std::min(cut, stream.size() - at));
  const std::size_t total = 3 * std::size(units);
  ASSERT_TRUE(waitFor([&] { return m_main.GetVDPsWritten() - start >= total; }));
  std::vector<std::int64_t> expected;
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < std::size(units); ++i) expected.push_back(static_cast<std::int64_t>(i));
  EXPECT_EQ(sequencesIn(m_main, start), expected);
}

TEST_F(DataPoolNetTest, AVdpFromThePeerIsNotSentBackButALocalOneIs) {
  os::TcpSocket peer = JoinedPeer();
  const std::uint64_t start = m_main.GetVDPsWritten();
  for (std::uint64_t i = 0; i < 20; ++i) {
    const auto v = patternVdp(i, 3);
    sendAll(peer, v.data(), v.size());
  }
  ASSERT_TRUE(waitFor([&] { return m_main.GetVDPsWritten() - start == 20; }));
  const auto local = patternVdp(1000, 2);
  ASSERT_TRUE(m_main.WriteVDP(local.data()));
  // An echo of the peer's VDPs would come before the local one.
  EXPECT_EQ(receive(peer, local.size()), std::string(local.begin(), local.end()));
  const auto second = patternVdp(1001, 1);
  ASSERT_TRUE(m_main.WriteVDP(second.data()));
  EXPECT_EQ(receive(peer, second.size()), std::string(second.begin(), second.end()));
}

TEST_F(DataPoolNetTest, APeerThatStopsReadingNeverDelaysTheWriters) {
  m_net.SetSendQueueLimit(256 * 1024);
  m_main.SetLockTimeoutMs(1000);
  // A small window: the kernel holds little for the peer that does not read.
  os::TcpSocket peer = JoinedPeer(4096);
  ASSERT_EQ(m_net.GetSubscriberCount(), 1);
  // Many times the pool and the queue: a writer that had to wait for the
  // stalled peer would fail its writes at the lock time-out.
  for (std::uint64_t i = 0; i < 8000; ++i) {
    const auto v = patternVdp(i, 64);
    ASSERT_TRUE(m_main.WriteVDP(v.data())) << "write " << i;
  }
  EXPECT_TRUE(waitFor([&] { return m_host.Saw(vornnet::kVdpsLost); }));
  EXPECT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == 0; })) << "the peer is dropped";
  EXPECT_TRUE(seesClose(peer));
  EXPECT_NE(m_net.GetLastEvent(), vornnet::kVdpsLost) << "a loss is not stored as the last event";
}

TEST_F(DataPoolNetTest, ALengthNoPoolTakesClosesTheConnection) {
  os::TcpSocket peer = JoinedPeer();
  const std::uint64_t start = m_main.GetVDPsWritten();
  auto lying = patternVdp(1, 2);
  lying[2] = 0xFF;
  lying[3] = 0xFF;  // 65535 words: above the largest VDP
  sendAll(peer, lying.data(), lying.size());
  EXPECT_TRUE(seesClose(peer));
  EXPECT_EQ(m_main.GetVDPsWritten(), start);
  EXPECT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == 0; }));
}

TEST_F(DataPoolNetTest, APeerThatLeavesIsCountedOffAndReported) {
  {
    os::TcpSocket peer = JoinedPeer();
    EXPECT_EQ(m_net.GetSubscriberCount(), 1);
  }
  EXPECT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == 0; }));
  EXPECT_EQ(m_net.GetLastEvent(), vornnet::kConnectionClosed);
  m_net.Stop();
  EXPECT_EQ(m_net.GetMode(), DataPoolNet::kIdle);
  EXPECT_EQ(m_net.GetLastEvent(), 0);
  EXPECT_FALSE(os::TcpSocket::connect("127.0.0.1", m_port, 0, 2000).ok()) << "a stopped bridge accepts nobody";
}

TEST_F(DataPoolNetTest, AConnectingBridgeJoinsTwoPoolsBothWays) {
  DataPool local;
  ASSERT_TRUE(local.Open("Local", 1 << 16, true, true));
  RecordingHost clientHost;
  DataPoolNet client(&clientHost, kNotify);
  ASSERT_TRUE(client.Connect("127.0.0.1", m_port, &local, "Main"));
  ASSERT_TRUE(waitFor([&] { return client.GetLastEvent() == vornnet::kConnected; }));
  ASSERT_TRUE(waitFor([&] { return m_net.GetLastEvent() == vornnet::kConnected; }));
  const std::uint64_t mainStart = m_main.GetVDPsWritten();
  const std::uint64_t localStart = local.GetVDPsWritten();

  const auto a = patternVdp(1, 4);
  ASSERT_TRUE(m_main.WriteVDP(a.data()));
  ASSERT_TRUE(waitFor([&] { return local.GetVDPsWritten() - localStart == 1; }));
  const auto b = patternVdp(2, 9);
  ASSERT_TRUE(local.WriteVDP(b.data()));
  ASSERT_TRUE(waitFor([&] { return m_main.GetVDPsWritten() - mainStart == 2; }));
  const auto c = patternVdp(3, 1);
  ASSERT_TRUE(m_main.WriteVDP(c.data()));
  ASSERT_TRUE(waitFor([&] { return local.GetVDPsWritten() - localStart == 3; }));
  // An echo would have doubled a VDP before the next one arrived.
  EXPECT_EQ(sequencesIn(m_main, mainStart), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(sequencesIn(local, localStart), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(client.GetSubscriberCount(), 1);
  EXPECT_EQ(m_net.GetSubscriberCount(), 1);
}

TEST_F(DataPoolNetTest, AConnectingBridgeSpeaksFirstAndTakesAnswersInPieces) {
  auto listener = os::TcpSocket::listen(0, 1, 0);
  ASSERT_TRUE(listener.ok());
  DataPool local;
  ASSERT_TRUE(local.Open("Local", 1 << 12, true, true));
  DataPoolNet client(nullptr, kNotify);
  ASSERT_TRUE(client.Connect("127.0.0.1", listener->localPort(), &local, "Main"));
  std::optional<os::TcpSocket> server;
  ASSERT_TRUE(waitFor([&] { return (server = listener->accept()).has_value(); }));
  EXPECT_EQ(receive(*server, 13), "VER 1.0.0.0\r\n");
  for (char c : std::string("OK\r\n")) {
    sendAll(*server, &c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(receive(*server, 7), "SUB *\r\n");
  sendText(*server, "OK\r\n");
  EXPECT_EQ(receive(*server, 10), "DPL Main\r\n");
  const auto first = patternVdp(7, 2);
  // The answer and the first VDP in one segment.
  std::string merged = "OK\r\n" + std::string(first.begin(), first.end());
  sendText(*server, merged);
  ASSERT_TRUE(waitFor([&] { return client.GetLastEvent() == vornnet::kConnected; }));
  ASSERT_TRUE(waitFor([&] { return sequencesIn(local) == std::vector<std::int64_t>{7}; }));
  const auto back = patternVdp(8, 3);
  ASSERT_TRUE(local.WriteVDP(back.data()));
  EXPECT_EQ(receive(*server, back.size()), std::string(back.begin(), back.end())) << "only the local VDP comes back";
}

TEST_F(DataPoolNetTest, AConnectingBridgeFailsOnARefusal) {
  DataPool local;
  ASSERT_TRUE(local.Open("Local", 1 << 12, true, true));
  DataPoolNet client(nullptr, kNotify);
  ASSERT_TRUE(client.Connect("127.0.0.1", m_port, &local, nullptr)) << "asks for \"Local\", which is not served";
  ASSERT_TRUE(waitFor([&] { return client.GetLastEvent() != 0; }));
  EXPECT_EQ(client.GetLastEvent(), vornnet::kNegotiationFailed);
  EXPECT_TRUE(waitFor([&] { return m_net.GetLastEvent() == vornnet::kNegotiationFailed; }));
  EXPECT_FALSE(client.Connect("", m_port, &local, nullptr));
  EXPECT_FALSE(client.Connect("127.0.0.1", m_port, nullptr, nullptr));
}

struct FilterCase {
  const char* allowed;
  const char* peer;
  bool allows;
};

TEST(PeerFilter, AllowsTheListedAddressesAndNetworksOnly) {
  const FilterCase cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1, 127.0.0.2", "127.0.0.2", true},
      {"10.1.2.0/24", "10.1.2.77", true},
      {"10.1.2.0/24", "10.1.3.1", false},
      {"10.1.2.99/24", "10.1.2.1", true},  // the host part of a network is ignored
      {"192.168.0.0/16;127.0.0.1", "192.168.200.3", true},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"127.0.0.1/32", "127.0.0.1", true},
      {"", "127.0.0.1", false},
      {"  ,; ", "127.0.0.1", false},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"127.0.0", "127.0.0.0", false},
      {"127.0.0.1/", "127.0.0.1", false},
      {"127.0.0.1/x", "127.0.0.1", false},
      {"localhost", "127.0.0.1", false},
      {"::1", "127.0.0.1", false},
      {"bogus 127.0.0.2", "127.0.0.2", true},  // one bad entry spoils no other
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(std::string(c.allowed) + " / " + c.peer);
    const auto peer = os::parseIpv4(c.peer);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(vornnet::PeerFilter::Parse(c.allowed).Allows(*peer), c.allows);
  }
  std::vector<std::string> unread;
  vornnet::PeerFilter::Parse("127.0.0.1/33 10.0.0.1 x, 1.2.3", &unread);
  EXPECT_EQ(unread, (std::vector<std::string>{"127.0.0.1/33", "x", "1.2.3"}));
}

TEST_F(DataPoolNetTest, APeerFromAnAddressNotAllowedIsLoggedAndClosedBeforeItsHandshake) {
  struct Case {
    const char* allowed;
    const char* from;
    bool joins;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.2", false},  // the default
      {"127.0.0.1,127.0.0.2", "127.0.0.2", true},
      {"127.0.0.0/8", "127.0.0.2", true},
      {"127.0.0.2", "127.0.0.1", false},
      {"", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.allowed) + " / " + c.from);
    m_net.SetAllowedPeers(vornnet::PeerFilter::Parse(c.allowed));
    const std::size_t codes = m_host.Codes().size();
    const std::string refusal = std::string("VornNet refuses the peer ") + c.from + ": its address is not allowed";
    const int refusals = Logged(refusal);
    os::TcpSocket peer = connectFrom(c.from, "127.0.0.1", m_port);
    ASSERT_TRUE(peer.valid());
    if (c.joins) {
      EXPECT_TRUE(Joins(peer));
      EXPECT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == 1; }));
    } else {
      EXPECT_TRUE(ClosedUnanswered(peer));
      EXPECT_TRUE(waitFor([&] { return Logged(refusal) == refusals + 1; }));
      EXPECT_EQ(m_net.GetSubscriberCount(), 0);
      EXPECT_EQ(m_host.Codes().size(), codes) << "a refused peer never came to a handshake";
    }
    peer = os::TcpSocket();
    EXPECT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == 0; }));
  }
}

TEST_F(DataPoolNetTest, ABridgeListensOnTheLoopbackAddressUnlessTold) {
  const auto local = [](os::TcpSocket&& s) { return s.valid(); };
  // Another address of this machine: the default listener is not there.
  EXPECT_FALSE(local(connectFrom("127.0.0.2", "127.0.0.2", m_port)));
  EXPECT_TRUE(local(connectFrom("127.0.0.1", "127.0.0.1", m_port)));

  struct Case {
    const char* listen;
    const char* reached;
    const char* missed;  // null: every address
  };
  const Case cases[] = {
      {"127.0.0.2", "127.0.0.2", "127.0.0.1"},
      {"0.0.0.0", "127.0.0.2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    DataPoolNet net(nullptr, kNotify);
    net.SetListenAddress(c.listen);
    net.SetAllowedPeers(vornnet::PeerFilter::Parse("127.0.0.0/8"));
    ASSERT_TRUE(net.Serve(0, {&m_main}));
    os::TcpSocket peer = connectFrom("127.0.0.3", c.reached, net.GetPort());
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(Joins(peer));
    if (c.missed) {
      EXPECT_FALSE(local(connectFrom("127.0.0.3", c.missed, net.GetPort())));
    }
  }
  DataPoolNet nowhere(nullptr, kNotify);
  nowhere.SetListenAddress("no such address");
  EXPECT_FALSE(nowhere.Serve(0, {&m_main}));
}

TEST_F(DataPoolNetTest, PeersPastTheBoundAreLoggedAndClosedBeforeTheirHandshake) {
  m_net.SetMaxPeers(3);
  std::vector<os::TcpSocket> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(connectTo(m_port));
    ASSERT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == i + 1; }));
  }
  for (int extra = 0; extra < 2; ++extra) {
    os::TcpSocket refused = connectTo(m_port);
    EXPECT_TRUE(ClosedUnanswered(refused));
  }
  EXPECT_TRUE(waitFor([&] { return Logged("VornNet refuses the peer 127.0.0.1: it serves 3 peers, as many as it takes") == 2; }));
  EXPECT_EQ(m_net.GetSubscriberCount(), 3);
  // Those waiting count as peers until they are gone; then there is room.
  EXPECT_TRUE(Joins(peers[0]));
  peers.erase(peers.begin());
  ASSERT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == 2; }));
  os::TcpSocket next = connectTo(m_port);
  EXPECT_TRUE(Joins(next));
  EXPECT_EQ(m_net.GetSubscriberCount(), 3);
}

TEST_F(DataPoolNetTest, PeersThatStallInTheirHandshakeOrInAVdpAreDroppedAfterTenSeconds) {
  m_net.SetMaxPeers(400);
  // Two joined peers that owe nothing: one silent, one that sent a whole VDP
  // of 4 units (64 bytes).
  os::TcpSocket idle = JoinedPeer();
  os::TcpSocket whole = JoinedPeer();
  const auto vdp = patternVdp(5, 4);
  ASSERT_EQ(vdp.size(), 64u);
  const std::uint64_t written = m_main.GetVDPsWritten();
  sendAll(whole, vdp.data(), vdp.size());
  ASSERT_TRUE(waitFor([&] { return m_main.GetVDPsWritten() == written + 1; }));
  const std::size_t threads = entriesIn("/proc/self/task");
  const std::size_t descriptors = entriesIn("/proc/self/fd");
  const auto start = std::chrono::steady_clock::now();

  std::vector<os::TcpSocket> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(connectTo(m_port));
    ASSERT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == i + 3; })) << "peer " << i;
  }
  os::TcpSocket halfway = connectTo(m_port);
  sendText(halfway, "VER 1.0.0.0\r\nSUB *\r\n");
  EXPECT_EQ(receive(halfway, 8), "OK\r\nOK\r\n");
  // Joined peers that owe the rest of a VDP.
  struct Owing {
    const char* name;
    std::size_t sent;
  };
  const Owing cases[] = {{"half a header", 8}, {"a header without its payload", 16}, {"a cut payload", 40}};
  std::vector<os::TcpSocket> owing;
  for (const Owing& c : cases) {
    owing.push_back(connectTo(m_port));
    ASSERT_TRUE(Joins(owing.back())) << c.name;
    sendAll(owing.back(), vdp.data(), c.sent);
  }
  const int peers = 2 + 300 + 1 + int(std::size(cases));
  EXPECT_EQ(m_net.GetSubscriberCount(), peers);
  EXPECT_GE(entriesIn("/proc/self/task"), threads + 300);

  // None is dropped before its 10 s: each was accepted after the start.
  std::this_thread::sleep_until(start + std::chrono::seconds(8));
  EXPECT_EQ(m_net.GetSubscriberCount(), peers);
  ASSERT_TRUE(waitFor([&] { return m_net.GetSubscriberCount() == 2; }, 20000)) << m_net.GetSubscriberCount();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Logged("VornNet drops the peer 127.0.0.1: it did not finish its handshake within 10 s"), 301);
  EXPECT_EQ(Logged("VornNet drops the peer 127.0.0.1 of pool 'Main': it left a VDP unfinished for 10 s"), 3);

  for (os::TcpSocket& peer : silent) ASSERT_TRUE(ClosedUnanswered(peer));
  EXPECT_TRUE(seesClose(halfway, 1000));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_TRUE(seesClose(owing[i], 1000)) << cases[i].name;
  // The peers that owed nothing are served as before (the whole VDP went to
  // the other one only).
  const auto local = patternVdp(6, 2);
  ASSERT_TRUE(m_main.WriteVDP(local.data()));
  EXPECT_EQ(receive(idle, vdp.size() + local.size()),
            std::string(vdp.begin(), vdp.end()) + std::string(local.begin(), local.end()));
  EXPECT_EQ(receive(whole, local.size()), std::string(local.begin(), local.end()));

  // What the dropped peers held is given back: threads and descriptors.
  silent.clear();
  halfway = os::TcpSocket();
  owing.clear();
  EXPECT_EQ(m_net.GetSubscriberCount(), 2);
  // The wait layer may keep the write ends of a few waiters it woke (the
  // joined peers' threads), swept as new ones come; 300 peers held ~1200.
  EXPECT_LE(entriesIn("/proc/self/task"), threads);
  EXPECT_LE(entriesIn("/proc/self/fd"), descriptors + 8);
}

}  // namespace
