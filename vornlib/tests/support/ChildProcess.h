#pragma once
// Starts a helper program as a real other process (posix_spawn, no shell,
// the caller's environment, so it lands in the same namespace), and waits for
// its end with a time-out. A child still running at destruction is killed.

#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  static ChildProcess start(const std::string& path, const std::vector<std::string>& args);
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return m_pid > 0; }
  int pid() const { return m_pid; }
  void kill(int signal);
  // Exit code; 128 + signal when killed; -1 when it did not end in time.
  int waitExit(int timeoutMs);

 private:
  ChildProcess() = default;
  int m_pid = -1;
  int m_pidfd = -1;
  bool m_reaped = false;
};

}  // namespace testsupport
