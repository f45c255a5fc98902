#pragma once
// The server's log read on a thread of its own, so that a benchmark's
// server never waits on a full pipe.

#include "support/ChildProcess.h"

#include <atomic>
#include <thread>

namespace benchclient {

class ServerDrain {
 public:
  explicit ServerDrain(testsupport::ChildProcess& server)
      : m_thread([this, &server] {
          while (!m_stop) (void)server.readLine(100);
        }) {}
  ~ServerDrain() {
    m_stop = true;
    m_thread.join();
  }
  ServerDrain(const ServerDrain&) = delete;
  ServerDrain& operator=(const ServerDrain&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace benchclient
