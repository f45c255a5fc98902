#pragma once
// TCP sockets for the network bridge of the pools: a listening socket, an
// accepted or connected stream, non-blocking sends and receives that say
// whether they would block or the peer closed, and a readiness watch (an
// epoll descriptor) that a VornThread waits on like any other descriptor
// and that can be told to report writability only while data waits.

#include "vornlib/os/Fd.h"
#include "vornlib/os/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os {

enum class SocketError { Resolve, Refused, Failed };
const char* toString(SocketError e);

struct SocketIo {
  enum class Status { Ok, WouldBlock, Closed, Failed };
  std::size_t bytes = 0;
  Status status = Status::Ok;
  int err = 0;
};

class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(Fd fd) : m_fd(std::move(fd)) {}

  // Bound to every local address (port 0: one the system picks), listening.
  static Result<TcpSocket, SocketError> listen(std::uint16_t port, int backlog, int sendBuffer);
  // Bound to one local address (dotted, else a host name; "0.0.0.0" is every
  // address), listening.
  static Result<TcpSocket, SocketError> listen(const std::string& address, std::uint16_t port, int backlog,
                                               int sendBuffer);
  // Connect to a dotted address, else a host name, waiting up to timeoutMs;
  // receiveBuffer (0: the system's) is set before the connect, as it must be.
  // The socket comes back blocking.
  static Result<TcpSocket, SocketError> connect(const std::string& host, std::uint16_t port, int receiveBuffer,
                                                int timeoutMs);

  // A pending connection of a listening socket; none when there is none or
  // accepting failed.
  std::optional<TcpSocket> accept();

  bool setNonBlocking();
  bool setNoDelay(bool on);
  bool setSendBuffer(int bytes);
  bool setReceiveBuffer(int bytes);

  // Never blocks, never raises SIGPIPE.
  SocketIo send(const void* data, std::size_t size);
  SocketIo receive(void* data, std::size_t size);
  // Sends FIN both ways and closes.
  void shutdownAndClose();

  std::uint16_t localPort() const;
  // IPv4 addresses in host byte order; none when the socket has none.
  std::optional<std::uint32_t> localAddress() const;
  std::optional<std::uint32_t> peerAddress() const;
  bool valid() const { return m_fd.valid(); }
  int get() const { return m_fd.get(); }

 private:
  Fd m_fd;
};

// Dotted IPv4 text and back, host byte order.
std::optional<std::uint32_t> parseIpv4(std::string_view dotted);
std::string ipv4Text(std::uint32_t address);

// Readable while the socket is readable or closed, and also while it is
// writable when writes are wanted. Owned by the caller (a wait handle).
Result<Fd, SocketError> watchSocket(const TcpSocket& socket);
bool setSocketWatch(int watch, const TcpSocket& socket, bool wantWrite);

}  // namespace os
