#pragma once
// A helper program started by a test as a real second process. The helper
// reports on its stdout; the test reads lines with a time-out.

#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // Starts helperPath(helper) with args, in the test's environment plus `env`
  // ("NAME=value" overrides). A helper given by absolute path is started from
  // there: a copy in a program folder that the test laid out.
  ChildProcess(const std::string& helper, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return m_pid > 0; }
  int pid() const { return m_pid; }
  // The next line of the helper's stdout; empty on EOF or time-out.
  std::string readLine(int timeoutMs = 10000);
  // Writes a line to the helper's stdin.
  void writeLine(const std::string& line);
  // Kills with SIGKILL and reaps.
  void kill();
  // Exit code, or -1 on time-out or a signal.
  int wait(int timeoutMs = 10000);

 private:
  int m_pid = -1;
  int m_out = -1;
  int m_in = -1;
  std::string m_buffer;
};

}  // namespace testsupport
