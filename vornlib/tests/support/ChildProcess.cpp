#include "support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace testsupport {

// Each test binary that has helper programs defines its own folder.
__attribute__((weak)) const char* helperDir() { return ""; }

namespace {

std::string resolve(const std::string& helper) {
  if (!helper.empty() && helper[0] == '/') return helper;
  const std::string dir = helperDir();
  return dir.empty() ? helper : dir + "/" + helper;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (const std::string& o : overrides) {
      std::size_t eq = o.find('=');
      if (kv.compare(0, eq + 1, o, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) out.push_back(std::move(kv));
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& helper, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);

  std::string path = resolve(helper);
  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = mergedEnvironment(env);
  auto argv = pointers(argStore);
  auto envp = pointers(envStore);

  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    m_pid = pid;
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(in[0]);
  m_out = out[0];
  m_in = in[1];
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)),
      m_pidfd(std::exchange(o.m_pidfd, -1)),
      m_out(std::exchange(o.m_out, -1)),
      m_in(std::exchange(o.m_in, -1)),
      m_reaped(o.m_reaped),
      m_exit(o.m_exit),
      m_buffer(std::move(o.m_buffer)) {}

ChildProcess::~ChildProcess() {
  if (m_pid > 0 && !m_reaped) kill(SIGKILL);
  for (int fd : {m_pidfd, m_out, m_in})
    if (fd >= 0) ::close(fd);
}

std::string ChildProcess::readLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_out < 0) return {};
    pollfd p{m_out, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char buf[256];
    ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n <= 0) return {};
    m_buffer.append(buf, static_cast<std::size_t>(n));
  }
}

void ChildProcess::writeLine(const std::string& line) {
  std::string l = line + "\n";
  if (m_in >= 0 && ::write(m_in, l.data(), l.size()) < 0) {
    // The helper has gone; the test sees that through its own checks.
  }
}

void ChildProcess::kill(int signal) {
  if (m_pid <= 0 || m_reaped) return;
  ::kill(m_pid, signal);
  if (signal == SIGKILL) waitExit(10000);
}

int ChildProcess::waitExit(int timeoutMs) {
  if (m_pid <= 0) return -1;
  if (m_reaped) return m_exit;
  if (m_pidfd >= 0) {
    pollfd p{m_pidfd, POLLIN, 0};
    int n;
    do n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    if (n != 1) return -1;
  }
  int status = 0;
  if (::waitpid(m_pid, &status, 0) != m_pid) return -1;
  m_reaped = true;
  m_exit = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return m_exit;
}

}  // namespace testsupport
