#pragma once
// A helper program started by a test as a real other process (posix_spawn, no
// shell, the test's environment plus overrides, so it lands in the same
// namespace). The helper may report on its stdout and read its stdin; a child
// still running at destruction is killed and reaped.

#include <string>
#include <vector>

namespace testsupport {

// The folder of this binary's helper programs, where relative helper names
// are found ("" where it has none: they are then run as given).
const char* helperDir();

class ChildProcess {
 public:
  // `helper` is a name under the test helper folder, or an absolute path.
  // `env` holds "NAME=value" overrides.
  ChildProcess(const std::string& helper, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  static ChildProcess start(const std::string& path, const std::vector<std::string>& args) {
    return ChildProcess(path, args);
  }
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return m_pid > 0; }
  int pid() const { return m_pid; }
  // The next line of the helper's stdout; empty on EOF or time-out.
  std::string readLine(int timeoutMs = 10000);
  void writeLine(const std::string& line);
  // Sends the signal; SIGKILL also reaps, so whatever the child held is gone
  // when this returns.
  void kill(int signal = 9);
  // Exit code; 128 + signal when killed; -1 when it did not end in time.
  int waitExit(int timeoutMs = 10000);

 private:
  int m_pid = -1;
  int m_pidfd = -1;
  int m_out = -1;
  int m_in = -1;
  bool m_reaped = false;
  int m_exit = -1;
  std::string m_buffer;
};

}  // namespace testsupport
