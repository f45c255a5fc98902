// The VornNet bridge in one process: a serving bridge against raw sockets of
// the test (the handshake, the framing of the stream, echoes, a peer that
// stops reading, a peer that lies about a length), and a serving and a
// connecting bridge joining two pools.

#include "support/EngineFixture.h"
#include "support/RawPeer.h"
#include "support/TestNamespace.h"
#include "vornlib/DataPool.h"
#include "vornlib/os/Socket.h"
#include "vornlib/os/Wait.h"
#include "vornlib/tests/support/PatternVdp.h"
#include "vornus/engine/DataPoolNet.h"
#include "vornus/engine/HeadlessHost.h"

#include <gtest/gtest.h>

#include <chrono>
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

class DataPoolNetTest : public testsupport::NamespacedTest {
 protected:
  DataPoolNetTest() {
    EXPECT_TRUE(m_main.Open("Main", 1 << 16, true, true));
    EXPECT_TRUE(m_net.Serve(0, {&m_main}));
    m_port = m_net.GetPort();
  }

  // A raw peer through the handshake, joined to "Main".
  os::TcpSocket JoinedPeer(int receiveBuffer = 0) {
    os::TcpSocket peer = connectTo(m_port, receiveBuffer);
    sendText(peer, "VER 1.0.0.0\r\nSUB *\r\nDPL Main\r\n");
    EXPECT_EQ(receive(peer, 12), "OK\r\nOK\r\nOK\r\n");
    EXPECT_TRUE(waitFor([&] { return m_host.Saw(vornnet::kConnected); }));
    return peer;
  }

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

}  // namespace
