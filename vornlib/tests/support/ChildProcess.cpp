#include "support/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace testsupport {

ChildProcess ChildProcess::start(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ChildProcess c;
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return c;
  c.m_pid = pid;
  c.m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return c;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)), m_pidfd(std::exchange(o.m_pidfd, -1)), m_reaped(o.m_reaped) {}

ChildProcess::~ChildProcess() {
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    waitExit(10000);
  }
  if (m_pidfd >= 0) ::close(m_pidfd);
}

void ChildProcess::kill(int signal) {
  if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
}

int ChildProcess::waitExit(int timeoutMs) {
  if (m_pid <= 0 || m_reaped) return -1;
  pollfd p{m_pidfd, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, timeoutMs);
  while (n < 0 && errno == EINTR);
  if (n != 1) return -1;
  int status = 0;
  if (::waitpid(m_pid, &status, 0) != m_pid) return -1;
  m_reaped = true;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace testsupport
