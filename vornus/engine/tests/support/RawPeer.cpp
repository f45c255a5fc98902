/*
 * Wraps plain loopback sockets for tests, turning partial and would-block results into loops that
 * send everything or read until a size, a close or a deadline.
 */
#include "support/RawPeer.h"

#include "vornlib/os/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace enginetest {

os::TcpSocket connectTo(std::uint16_t port, int receiveBuffer) {
  auto s = os::TcpSocket::connect("127.0.0.1", port, receiveBuffer, 5000);
  EXPECT_TRUE(s.ok()) << "connect to port " << port;
  return s ? std::move(s.value()) : os::TcpSocket();
}

// Port 0 lets the system choose; the listener closes on return, so another program could take the
// port before the caller does.
std::uint16_t freeTcpPort() {
  auto s = os::TcpSocket::listen(0, 1, 0);
  EXPECT_TRUE(s.ok());
  return s ? s->localPort() : 0;
}

void sendAll(os::TcpSocket& s, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const os::SocketIo io = s.send(p, size);
    if (io.status == os::SocketIo::Status::WouldBlock) {
      (void)os::waitForSingle(os::WaitItem::descriptor(s.get(), os::kWritable), 1000);
      continue;
    }
    // A failed send ends only this function, so the caller carries on with the test marked as
    // failed.
    ASSERT_EQ(io.status, os::SocketIo::Status::Ok);
    p += io.bytes;
    size -= io.bytes;
  }
}

std::string receive(os::TcpSocket& s, std::size_t size, int timeoutMs, bool* closed) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < size && std::chrono::steady_clock::now() < until) {
    // Waits in slices of 100 ms so that the deadline is checked again even when nothing arrives.
    if (os::waitForSingle(os::WaitItem::descriptor(s.get(), os::kReadable), 100).kind !=
        os::WaitResult::Kind::Signalled)
      continue;
    char buffer[65536];
    const os::SocketIo io = s.receive(buffer, std::min(sizeof buffer, size - got.size()));
    if (io.status == os::SocketIo::Status::WouldBlock) continue;
    // An error counts as a close too. The flag is only ever set here, so callers must start it at
    // false.
    if (io.status != os::SocketIo::Status::Ok) {
      if (closed) *closed = true;
      break;
    }
    got.append(buffer, io.bytes);
  }
  return got;
}

// Asks for far more than a peer is likely to send, in rounds of 200 ms, and discards what arrives
// while waiting for the close.
bool seesClose(os::TcpSocket& s, int timeoutMs) {
  bool closed = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!closed && std::chrono::steady_clock::now() < until) receive(s, std::size_t(1) << 30, 200, &closed);
  return closed;
}

}  // namespace enginetest
