#pragma once
// A VornNet peer of the test's own on a plain socket: it says exactly what a
// test wants, cut where the test wants, and reads back what the bridge sends.

#include "vornlib/os/Socket.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace enginetest {

// Connected to the loopback port (receiveBuffer 0: the system's size).
os::TcpSocket connectTo(std::uint16_t port, int receiveBuffer = 0);
// A port that was free a moment ago, for a server to listen on.
std::uint16_t freeTcpPort();
void sendAll(os::TcpSocket& s, const void* data, std::size_t size);
inline void sendText(os::TcpSocket& s, const std::string& text) { sendAll(s, text.data(), text.size()); }
// Up to size bytes; fewer when the peer closes (closed set) or at the time-out.
std::string receive(os::TcpSocket& s, std::size_t size, int timeoutMs = 5000, bool* closed = nullptr);
// Reads until the peer closes; false when it is still open at the time-out.
bool seesClose(os::TcpSocket& s, int timeoutMs = 10000);

}  // namespace enginetest
