/*
 * Starts other programs with posix_spawn() and follows each one until its exit status is
 * collected. Child::spawn() checks its input, builds the argument and environment lists, and
 * returns a Child that owns the pid and, where the kernel offers one, a pidfd. wait() blocks on
 * the pidfd or looks every millisecond, and both ways go through reapIfEnded(), whose stored
 * m_status marks the pid as used up. Destruction and move assignment call abandon(), which leaves
 * a program that still runs to a detached thread. The path and command-line helpers work
 * independently of Child.
 */
#include "vornlib/os/Process.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace os {

const char* toString(ProcessError e) {
  switch (e) {
    case ProcessError::RelativePath: return "not an absolute path";
    case ProcessError::NotFound: return "no such program";
    case ProcessError::NotExecutable: return "not an executable program";
    case ProcessError::InvalidArgument: return "invalid argument or environment variable";
    case ProcessError::UnterminatedQuote: return "unterminated quote";
    case ProcessError::NotRunning: return "process already ended";
    case ProcessError::Failed: return "process failure";
  }
  return "unknown process error";
}

Result<std::string, ProcessError> programPath() {
  std::string buf(256, '\0');
  for (;;) {
    auto r = sysCall("readlink", [&] { return ::readlink("/proc/self/exe", buf.data(), buf.size()); });
    if (r.failed()) {
      OS_WARN("Cannot read /proc/self/exe: %s", errnoText(r.err).c_str());
      return Unexpected{ProcessError::Failed};
    }
    // readlink truncates silently; a full buffer may be a cut path.
    if (static_cast<std::size_t>(r.value) < buf.size()) {
      buf.resize(static_cast<std::size_t>(r.value));
      return buf;
    }
    // A result that fills all 256 bytes might be cut, so the loop asks again with 512, then 1024,
    // until there is room to spare.
    buf.resize(buf.size() * 2);
  }
}

Result<std::string, ProcessError> programFolder() {
  auto path = programPath();
  if (!path) return path;
  auto slash = path->find_last_of('/');
  if (slash == std::string::npos) return Unexpected{ProcessError::Failed};
  return slash == 0 ? std::string("/") : path->substr(0, slash);
}

// Walks the text once with two flags. The input a "b c"d "" gives three arguments: a, then b cd
// because a closing quote does not end an argument, then an empty one because an opening quote
// already sets inArg.
Result<std::vector<std::string>, ProcessError> splitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool quoted = false;
  for (char c : text) {
    if (quoted) {
      if (c == '"') quoted = false;
      else current += c;
      continue;
    }
    if (c == '"') {
      quoted = inArg = true;
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inArg) args.push_back(std::exchange(current, {}));
      inArg = false;
      continue;
    }
    current += c;
    inArg = true;
  }
  if (quoted) return Unexpected{ProcessError::UnterminatedQuote};
  if (inArg) args.push_back(std::move(current));
  return args;
}

namespace {

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

bool validOverride(const EnvOverride& o) {
  return !o.name.empty() && o.name.find('=') == std::string::npos && !hasNul(o.name) &&
         !(o.value && hasNul(*o.value));
}

bool validRequest(const std::vector<std::string>& args, const std::vector<EnvOverride>& env) {
  for (const auto& a : args)
    if (hasNul(a)) return false;
  for (const auto& o : env)
    if (!validOverride(o)) return false;
  return true;
}

// strncmp() alone would let PATH match PATHX=1, so the character after the name must be '='. That
// read stays inside the entry: a match over the full length of a name without NUL means the entry
// is at least that long.
bool isOverridden(const char* entry, const std::vector<EnvOverride>& env) {
  for (const auto& o : env)
    if (std::strncmp(entry, o.name.c_str(), o.name.size()) == 0 && entry[o.name.size()] == '=') return true;
  return false;
}

// Inherited entries come first, less those named in an override; then each override with a value
// is added. One without a value is added in neither step, which removes the variable.
std::vector<std::string> childEnvironment(const std::vector<EnvOverride>& env) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (!isOverridden(*e, env)) out.emplace_back(*e);
  for (const auto& o : env)
    if (o.value) out.push_back(o.name + "=" + *o.value);
  return out;
}

// The result points into the given strings, so that vector must outlive it and stay unchanged. The
// closing null pointer marks the end of the list for posix_spawn().
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

ProcessError fromSpawnErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ProcessError::NotFound;
    case EACCES:
    case ENOEXEC:
    case EISDIR: return ProcessError::NotExecutable;
    default: return ProcessError::Failed;
  }
}

// Attributes and file actions for a child that starts clean: no inherited
// descriptors (an inherited lock file would keep a dead server looking
// alive), no blocked signals, no inherited ignored signals such as SIGPIPE.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  // A constructor returns nothing, so the result of adding the close action waits here; spawn()
  // refuses to start the program if it is not 0.
  int closeError = 0;
  SpawnSetup() {
    ::posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawn_file_actions_init(&actions);
    closeError = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// waitpid() is called without WUNTRACED, so a status that arrives here means an exit or a death by
// signal, not a mere stop.
ExitStatus decode(int status) {
  if (WIFSIGNALED(status)) return {ExitStatus::Kind::Signalled, WTERMSIG(status)};
  return {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left gives 1 and a wait does not end ahead of its deadline. The -1 for a
// negative timeout is what poll() takes as no limit.
int remainingMs(int timeoutMs, Clock::time_point deadline) {
  if (timeoutMs < 0) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Result<Child, ProcessError> Child::spawn(const std::string& path, const std::vector<std::string>& args,
                                         const std::vector<EnvOverride>& env) {
  if (path.empty() || path[0] != '/') {
    OS_WARN("Refusing to start \"%s\": not an absolute path", path.c_str());
    return Unexpected{ProcessError::RelativePath};
  }
  if (hasNul(path) || !validRequest(args, env)) {
    OS_WARN("Refusing to start %s: invalid argument or environment variable", path.c_str());
    return Unexpected{ProcessError::InvalidArgument};
  }
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = childEnvironment(env);
  auto argv = pointers(argStrings);
  auto envp = pointers(envStrings);
  SpawnSetup setup;
  if (setup.closeError != 0) {
    OS_WARN("Cannot start %s: %s", path.c_str(), errnoText(setup.closeError).c_str());
    return Unexpected{ProcessError::Failed};
  }
  pid_t pid = -1;
  auto r = sysCallErr("posix_spawn", [&] {
    return ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  });
  if (r.failed()) {
    OS_WARN("Cannot start %s: %s", path.c_str(), errnoText(r.err).c_str());
    return Unexpected{fromSpawnErrno(r.err)};
  }
  Child c;
  c.m_pid = pid;
  // The child is ours and not yet reaped, so its id cannot be reused here.
  // Through syscall(): the glibc 2.36 header declares pidfd_open without C linkage.
  auto fd = sysCall("pidfd_open", [&] { return ::syscall(SYS_pidfd_open, pid, 0); });
  // Having no pidfd is not a failure: m_pidFd stays invalid and wait() looks at intervals instead.
  if (!fd.failed()) c.m_pidFd.reset(static_cast<int>(fd.value));
  return c;
}

Child::Child(Child&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)), m_pidFd(std::move(o.m_pidFd)), m_status(std::exchange(o.m_status, {})) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The program held so far must be dealt with before its pid is overwritten, or nothing would
    // reap it once it ends.
    abandon();
    m_pid = std::exchange(o.m_pid, -1);
    m_pidFd = std::move(o.m_pidFd);
    m_status = std::exchange(o.m_status, {});
  }
  return *this;
}

Child::~Child() { abandon(); }

// Does nothing for an empty handle or a reaped child. Otherwise it tries once without blocking,
// and just a program that still runs needs the thread.
void Child::abandon() {
  if (m_pid <= 0 || m_status) return;
  auto now = reapIfEnded();
  if (!now || now->kind != ExitStatus::Kind::TimedOut) return;
  // A program started and left to run is reaped by a thread of its own when
  // it ends; launches are rare, so a thread each is cheap.
  const pid_t pid = m_pid;
  try {
    std::thread([pid] {
      int status = 0;
      sysCall("waitpid", [&] { return ::waitpid(pid, &status, 0); });
    }).detach();
  } catch (const std::exception& e) {
    OS_WARN("Cannot reap process %d when it ends: %s", pid, e.what());
  }
  m_pid = -1;
}

Result<ExitStatus, ProcessError> Child::reapIfEnded() {
  int status = 0;
  auto r = sysCall("waitpid", [&] { return ::waitpid(m_pid, &status, WNOHANG); });
  if (r.failed()) {
    // ECHILD: something else reaped it (SIGCHLD ignored, or a stray waitpid(-1)).
    OS_WARN("Cannot wait for process %d: %s", m_pid, errnoText(r.err).c_str());
    return Unexpected{ProcessError::Failed};
  }
  if (r.value == 0) return ExitStatus{ExitStatus::Kind::TimedOut, 0};
  // From here the kernel may give the pid to another process; the stored status is what keeps
  // wait() and kill() from using it again.
  m_status = decode(status);
  m_pidFd.reset();
  return *m_status;
}

Result<ExitStatus, ProcessError> Child::wait(int timeoutMs) {
  if (m_status) return *m_status;
  if (m_pid <= 0) return Unexpected{ProcessError::NotRunning};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  if (m_pidFd.valid()) {
    pollfd pfd{m_pidFd.get(), POLLIN, 0};
    // The lambda recomputes the time left, so a retry after EINTR keeps the deadline.
    auto r = sysCall("poll", [&] { return ::poll(&pfd, 1, remainingMs(timeoutMs, deadline)); });
    if (r.failed()) {
      OS_WARN("Cannot wait for process %d: %s", m_pid, errnoText(r.err).c_str());
      return Unexpected{ProcessError::Failed};
    }
    // poll() only says when to look; whether the child ended or the time ran out is decided here,
    // so both cases share one path.
    return reapIfEnded();
  }
  // Kernels before 5.3 have no pidfd: look again every millisecond.
  for (;;) {
    auto s = reapIfEnded();
    // Without a timeout remainingMs() gives -1, never 0, so the loop ends only when the child does
    // or the wait fails.
    if (!s || s->kind != ExitStatus::Kind::TimedOut || remainingMs(timeoutMs, deadline) == 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<void, ProcessError> Child::kill(int signal) {
  // A child that ended but was not reaped yet still counts as running here, since its pid is still
  // taken.
  if (m_pid <= 0 || m_status) return Unexpected{ProcessError::NotRunning};
  auto r = sysCall("kill", [&] { return ::kill(m_pid, signal); });
  if (r.failed()) {
    OS_WARN("Cannot send signal %d to process %d: %s", signal, m_pid, errnoText(r.err).c_str());
    return Unexpected{ProcessError::Failed};
  }
  return {};
}

}  // namespace os
