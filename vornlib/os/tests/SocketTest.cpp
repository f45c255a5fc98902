/*
 * Checks TCP sockets over the loopback address and the watch that makes a socket's state waitable.
 * The fixture builds a connected pair whose server end doesn't block, so the tests can tell
 * "nothing now" from data and from a closed peer. Waits on the descriptor stand between a send on
 * one end and the receive on the other, because delivery takes time.
 */
#include "vornlib/os/Socket.h"

#include "vornlib/os/Wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A timeout and a failed wait both give false.
bool readable(int fd, int timeoutMs) {
  return os::waitForSingle(os::WaitItem::descriptor(fd, os::kReadable), timeoutMs).kind ==
         os::WaitResult::Kind::Signalled;
}

// A listener on a port of the system's choice and one connection to it.
class SocketTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick, so the real port must be read before connecting. The connection
  // completes in the listener's queue, which is why connect can return before accept is called on
  // the same thread. Only the server end is made non-blocking.
  void SetUp() override {
    auto l = os::TcpSocket::listen(0, 3, 127744);
    ASSERT_TRUE(l.ok());
    m_listener = std::move(l.value());
    ASSERT_NE(m_listener.localPort(), 0);
    auto c = os::TcpSocket::connect("127.0.0.1", m_listener.localPort(), 4096, 5000);
    ASSERT_TRUE(c.ok());
    m_client = std::move(c.value());
    ASSERT_TRUE(readable(m_listener.get(), 5000));
    auto s = m_listener.accept();
    ASSERT_TRUE(s.has_value());
    m_server = std::move(*s);
    ASSERT_TRUE(m_server.setNonBlocking());
  }

  os::TcpSocket m_listener, m_client, m_server;
};

TEST_F(SocketTest, ReceiveSaysWouldBlockThenDataThenClosed) {
  char buffer[16];
  EXPECT_EQ(m_server.receive(buffer, sizeof buffer).status, os::SocketIo::Status::WouldBlock);
  EXPECT_EQ(m_client.send("abcdef", 6).bytes, 6u);
  ASSERT_TRUE(readable(m_server.get(), 5000));
  const os::SocketIo got = m_server.receive(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, got.bytes), "abcdef");
  m_client.shutdownAndClose();
  ASSERT_TRUE(readable(m_server.get(), 5000));
  EXPECT_EQ(m_server.receive(buffer, sizeof buffer).status, os::SocketIo::Status::Closed);
  // The first send after the peer's end may still go out; the reset that
  // answers it makes the next one fail, with a result and no SIGPIPE.
  os::SocketIo sent;
  // Ends at the first send that isn't Ok. If 100 sends all go out, the status is still Ok and the
  // check below fails.
  for (int i = 0; i < 100 && (sent = m_server.send("x", 1)).status == os::SocketIo::Status::Ok; ++i)
    (void)readable(m_server.get(), 10);
  EXPECT_EQ(sent.status, os::SocketIo::Status::Closed);
}

TEST_F(SocketTest, SendSaysWouldBlockWhenThePeerDoesNotRead) {
  // The client never reads, so the 64 KiB blocks fill the buffers of both ends until the system
  // takes no more. On a blocking socket the loop would hang there.
  std::vector<char> block(1 << 16, 'x');
  std::size_t sent = 0;
  os::SocketIo io;
  while ((io = m_server.send(block.data(), block.size())).status == os::SocketIo::Status::Ok) sent += io.bytes;
  EXPECT_EQ(io.status, os::SocketIo::Status::WouldBlock);
  EXPECT_GT(sent, 0u);
}

TEST_F(SocketTest, TheWatchReportsWritabilityOnlyWhenAskedTo) {
  auto watch = os::watchSocket(m_server);
  ASSERT_TRUE(watch.ok());
  const int fd = watch->get();
  // The socket has room to write at this point, so silence shows that writability is left out
  // until it is asked for.
  EXPECT_FALSE(readable(fd, 50)) << "nothing to read, writes not wanted";
  ASSERT_TRUE(os::setSocketWatch(fd, m_server, true));
  EXPECT_TRUE(readable(fd, 5000)) << "writable";
  ASSERT_TRUE(os::setSocketWatch(fd, m_server, false));
  EXPECT_FALSE(readable(fd, 50));
  EXPECT_EQ(m_client.send("a", 1).bytes, 1u);
  EXPECT_TRUE(readable(fd, 5000)) << "readable";
}

TEST(Socket, ConnectFailsWithoutAListenerAndForAnUnknownHost) {
  // The listener serves only to find a port; it is closed at the end of the scope, so nothing
  // listens there when the connect is tried.
  std::uint16_t port = 0;
  {
    auto l = os::TcpSocket::listen(0, 1, 0);
    ASSERT_TRUE(l.ok());
    port = l->localPort();
  }
  auto refused = os::TcpSocket::connect("127.0.0.1", port, 0, 2000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), os::SocketError::Refused);
  // The top-level name "invalid" is reserved and never resolves, so this fails at the lookup,
  // before the port matters.
  auto unknown = os::TcpSocket::connect("no-such-host.invalid", port, 0, 2000);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), os::SocketError::Resolve);
}

}  // namespace
