#pragma once
// A peer that connects from a chosen local address, as another computer
// would: the loopback network has many addresses (127.0.0.2, ...), each a
// different peer to the server, all on this machine.

#include "vornlib/os/Socket.h"

#include <cstdint>
#include <string>

namespace enginetest {

// Connected from local (any port) to remote:port; an invalid socket when the
// connection is refused or not made within timeoutMs.
os::TcpSocket connectFrom(const std::string& local, const std::string& remote, std::uint16_t port,
                          int timeoutMs = 5000);

}  // namespace enginetest
