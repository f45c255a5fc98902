/*
 * Opens a TCP connection whose source address the caller picks, by binding before connecting, with
 * a time limit on the handshake.
 */
#include "support/PeerFrom.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace enginetest {

namespace {

bool toAddress(const std::string& text, std::uint16_t port, sockaddr_in& a) {
  a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  return ::inet_pton(AF_INET, text.c_str(), &a.sin_addr) == 1;
}

}  // namespace

os::TcpSocket connectFrom(const std::string& local, const std::string& remote, std::uint16_t port, int timeoutMs) {
  // Non-blocking, so that connect() returns at once and poll() can apply the time-out; the
  // returned socket stays non-blocking.
  os::TcpSocket s(os::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
  sockaddr_in from{}, to{};
  if (!s.valid() || !toAddress(local, 0, from) || !toAddress(remote, port, to)) return {};
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return {};
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) return {};
    pollfd p{s.get(), POLLOUT, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return {};
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection also wakes poll(), so only SO_ERROR tells success from failure.
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
  }
  return s;
}

}  // namespace enginetest
