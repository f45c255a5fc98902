/*
 * Wraps IPv4 TCP sockets: listening, connecting, non-blocking transfer, address conversion and
 * epoll watches. listen() and connect() each build a stream socket, set its options in the order
 * the kernel needs and hand it over in a TcpSocket, whose Fd closes it on any early return. send()
 * and receive() never wait; they turn the call's outcome into a SocketIo status, so a caller
 * retries on WouldBlock once its watch reports the socket ready. Addresses and ports pass through
 * the interface in host byte order and are swapped at the system calls.
 */
#include "vornlib/os/Socket.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace os {

const char* toString(SocketError e) {
  switch (e) {
    case SocketError::Resolve: return "host name cannot be resolved";
    case SocketError::Refused: return "connection refused";
    case SocketError::Failed: return "socket call failed";
  }
  return "unknown socket error";
}

namespace {

Result<Fd, SocketError> newStream() {
  auto r = sysCall("socket", [] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  if (r.failed()) {
    OS_WARN("Cannot create a socket: %s", errnoText(r.err).c_str());
    return Unexpected{SocketError::Failed};
  }
  return Fd(static_cast<int>(r.value));
}

bool setIntOption(int fd, int level, int name, int value) {
  return !sysCall("setsockopt", [&] { return ::setsockopt(fd, level, name, &value, sizeof value); }).failed();
}

// Dotted first, then by name (IPv4, as the peers speak it).
std::optional<in_addr> resolve(const std::string& host) {
  in_addr a{};
  // A dotted address returns here without a name lookup, which could block on the network.
  if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return a;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  // Takes the first address found and copies it out before the list is freed.
  a = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return a;
}

// Sorts a result into four outcomes: bytes moved, nothing possible right now, peer gone, or a real
// failure. A count below the size asked for is still Ok, so callers must carry on from io.bytes.
SocketIo ioResult(const SysResult& r) {
  if (!r.failed()) return {static_cast<std::size_t>(r.value), SocketIo::Status::Ok, 0};
  if (r.err == EAGAIN || r.err == EWOULDBLOCK) return {0, SocketIo::Status::WouldBlock, r.err};
  if (r.err == EPIPE || r.err == ECONNRESET) return {0, SocketIo::Status::Closed, r.err};
  return {0, SocketIo::Status::Failed, r.err};
}

}  // namespace

Result<TcpSocket, SocketError> TcpSocket::listen(std::uint16_t port, int backlog, int sendBuffer) {
  return listen("0.0.0.0", port, backlog, sendBuffer);
}

Result<TcpSocket, SocketError> TcpSocket::listen(const std::string& address, std::uint16_t port, int backlog,
                                                 int sendBuffer) {
  // Resolved before the socket is made, so a bad address costs no descriptor.
  const std::optional<in_addr> local = resolve(address);
  if (!local) {
    OS_WARN("Cannot listen on '%s': not an address of this computer", address.c_str());
    return Unexpected{SocketError::Resolve};
  }
  auto fd = newStream();
  if (!fd) return Unexpected{fd.error()};
  TcpSocket s(std::move(fd.value()));
  // A restarted server must get its port back while old connections linger.
  (void)setIntOption(s.get(), SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = *local;
  // Port 0 lets the kernel choose a free port; localPort() then tells which.
  a.sin_port = htons(port);
  auto bound = sysCall("bind", [&] { return ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a); });
  if (bound.failed()) {
    OS_WARN("Cannot bind a socket to %s port %u: %s", address.c_str(), unsigned(port), errnoText(bound.err).c_str());
    return Unexpected{SocketError::Failed};
  }
  // Set on the listening socket because accepted connections inherit both options from it. A
  // sendBuffer of 0 or less keeps the system's default.
  if (!s.setNoDelay(true) || (sendBuffer > 0 && !s.setSendBuffer(sendBuffer))) return Unexpected{SocketError::Failed};
  auto listening = sysCall("listen", [&] { return ::listen(s.get(), backlog); });
  if (listening.failed()) {
    OS_WARN("Cannot listen on port %u: %s", unsigned(port), errnoText(listening.err).c_str());
    return Unexpected{SocketError::Failed};
  }
  // Accepting from the readiness of the socket: a connection that went away
  // meanwhile must not block the accepting thread.
  if (!s.setNonBlocking()) return Unexpected{SocketError::Failed};
  return s;
}

// Connects in non-blocking mode so that the wait can be limited, then restores the socket's former
// mode. timeoutMs bounds the poll and not the name lookup; a negative value waits without limit.
// Refused also stands for a timeout or an unreachable host.
Result<TcpSocket, SocketError> TcpSocket::connect(const std::string& host, std::uint16_t port, int receiveBuffer,
                                                  int timeoutMs) {
  auto fd = newStream();
  if (!fd) return Unexpected{fd.error()};
  TcpSocket s(std::move(fd.value()));
  // Must come before connect: the window scale is agreed in the handshake and depends on the
  // buffer size at that moment.
  if (receiveBuffer > 0 && !s.setReceiveBuffer(receiveBuffer)) return Unexpected{SocketError::Failed};
  const std::optional<in_addr> address = resolve(host);
  if (!address) return Unexpected{SocketError::Resolve};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = *address;
  a.sin_port = htons(port);
  const int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK) != 0) return Unexpected{SocketError::Failed};
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Both codes mean the handshake goes on in the background, so its end is awaited below.
    if (errno != EINPROGRESS && errno != EINTR) return Unexpected{SocketError::Refused};
    pollfd p{s.get(), POLLOUT, 0};
    auto ready = sysCall("poll", [&] { return ::poll(&p, 1, timeoutMs); });
    if (ready.failed() || ready.value == 0) return Unexpected{SocketError::Refused};
    int err = 0;
    socklen_t len = sizeof err;
    // A socket becomes writable when the attempt fails too, so SO_ERROR has to tell success from
    // failure.
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Unexpected{SocketError::Refused};
  }
  if (::fcntl(s.get(), F_SETFL, flags) != 0) return Unexpected{SocketError::Failed};
  return s;
}

// Gives nothing both when no connection is waiting and when the call fails. The new socket does
// not inherit the listener's non-blocking mode, but send() and receive() ask for it on each call.
std::optional<TcpSocket> TcpSocket::accept() {
  auto r = sysCall("accept4", [&] { return ::accept4(get(), nullptr, nullptr, SOCK_CLOEXEC); });
  if (r.failed()) return std::nullopt;
  return TcpSocket(Fd(static_cast<int>(r.value)));
}

bool TcpSocket::setNonBlocking() {
  const int flags = ::fcntl(get(), F_GETFL);
  // The current flags are read first and kept, since F_SETFL replaces the whole set.
  return flags >= 0 && ::fcntl(get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool TcpSocket::setNoDelay(bool on) { return setIntOption(get(), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
bool TcpSocket::setSendBuffer(int bytes) { return setIntOption(get(), SOL_SOCKET, SO_SNDBUF, bytes); }
bool TcpSocket::setReceiveBuffer(int bytes) { return setIntOption(get(), SOL_SOCKET, SO_RCVBUF, bytes); }

SocketIo TcpSocket::send(const void* data, std::size_t size) {
  // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, reported as Closed; otherwise
  // SIGPIPE would end a process that does not handle it.
  return ioResult(sysCall("send", [&] { return ::send(get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT); }));
}

SocketIo TcpSocket::receive(void* data, std::size_t size) {
  SocketIo io = ioResult(sysCall("recv", [&] { return ::recv(get(), data, size, MSG_DONTWAIT); }));
  // Zero bytes read means the peer has finished sending. A request for zero bytes also returns 0
  // and says nothing about the peer, so it stays Ok.
  if (io.status == SocketIo::Status::Ok && io.bytes == 0 && size > 0) io.status = SocketIo::Status::Closed;
  return io;
}

// The shutdown ends the connection even if another descriptor still refers to it, which closing
// alone would not do. A second call finds no valid descriptor and returns.
void TcpSocket::shutdownAndClose() {
  if (!valid()) return;
  (void)::shutdown(get(), SHUT_RDWR);
  m_fd.reset();
}

// Returns 0 on failure, which is no usable port.
std::uint16_t TcpSocket::localPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::optional<std::uint32_t> TcpSocket::localAddress() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(get(), reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return std::nullopt;
  return ntohl(a.sin_addr.s_addr);
}

// Gives nothing while the socket has no peer, as with a listening one.
std::optional<std::uint32_t> TcpSocket::peerAddress() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getpeername(get(), reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return std::nullopt;
  return ntohl(a.sin_addr.s_addr);
}

std::optional<std::uint32_t> parseIpv4(std::string_view dotted) {
  // inet_pton takes exactly four decimal parts, no leading zeros, no blanks.
  if (dotted.size() > 15) return std::nullopt;
  // inet_pton needs a terminating NUL, which a string_view does not promise.
  const std::string text(dotted);
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string ipv4Text(std::uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  // INET_ADDRSTRLEN has room for the longest address, 15 characters, and its NUL.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Returns an epoll descriptor that reports input and the peer's half-close. It is level-triggered:
// unread data is reported again at the next wait, so a reader need not drain the socket each time.
Result<Fd, SocketError> watchSocket(const TcpSocket& socket) {
  auto r = sysCall("epoll_create1", [] { return ::epoll_create1(EPOLL_CLOEXEC); });
  if (r.failed()) {
    OS_WARN("Cannot create a socket watch: %s", errnoText(r.err).c_str());
    return Unexpected{SocketError::Failed};
  }
  Fd watch(static_cast<int>(r.value));
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.fd = socket.get();
  if (::epoll_ctl(watch.get(), EPOLL_CTL_ADD, socket.get(), &e) != 0) return Unexpected{SocketError::Failed};
  return watch;
}

// Needs a watch made by watchSocket() for the same socket, as EPOLL_CTL_MOD fails on one not yet
// added. Ask for writing just while data is waiting to go out: a socket with buffer space is ready
// at once, so each wait would return immediately.
bool setSocketWatch(int watch, const TcpSocket& socket, bool wantWrite) {
  epoll_event e{};
  // The new mask replaces the old one, so the input events must be named again.
  e.events = EPOLLIN | EPOLLRDHUP | (wantWrite ? EPOLLOUT : 0u);
  e.data.fd = socket.get();
  return ::epoll_ctl(watch, EPOLL_CTL_MOD, socket.get(), &e) == 0;
}

}  // namespace os
