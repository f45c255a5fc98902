#pragma once
// The running program's own location, and starting other programs: always by
// absolute path, with an argument vector and no shell, so nothing is found
// through the current folder or PATH and nothing in an argument is expanded.

#include "vornlib/os/Fd.h"
#include "vornlib/os/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

enum class ProcessError {
  RelativePath,
  NotFound,
  NotExecutable,
  InvalidArgument,    // a NUL byte in an argument, or a bad variable name
  UnterminatedQuote,
  NotRunning,         // already reaped
  Failed,
};
const char* toString(ProcessError e);

// Full path of the running executable, from /proc/self/exe.
Result<std::string, ProcessError> programPath();
// Its folder, without a trailing "/".
Result<std::string, ProcessError> programFolder();

// Splits at blanks (space, tab) outside double quotes; the quotes themselves
// are dropped, "" is an empty argument, and nothing else is special (no
// escapes, no variables, no globbing). An unterminated quote is refused rather
// than guessed at.
Result<std::vector<std::string>, ProcessError> splitCommandLine(std::string_view text);

struct EnvOverride {
  std::string name;
  std::optional<std::string> value;  // none: removed from the child's environment
};

struct ExitStatus {
  enum class Kind { Exited, Signalled, TimedOut };
  Kind kind = Kind::TimedOut;
  int code = 0;  // exit code, or the signal number
};

// A started program. Dropping the handle leaves the program running; it is
// still reaped once it ends, so no zombie stays behind.
class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // args are the arguments after the program name; the child's argv[0] is
  // path. The child gets this process's environment with the overrides
  // applied, an empty signal mask and default signal actions.
  static Result<Child, ProcessError> spawn(const std::string& path, const std::vector<std::string>& args,
                                           const std::vector<EnvOverride>& env = {});

  int pid() const { return m_pid; }
  bool valid() const { return m_pid > 0; }
  // timeoutMs < 0 waits for good. Once reaped, returns the same status again.
  Result<ExitStatus, ProcessError> wait(int timeoutMs);
  Result<void, ProcessError> kill(int signal);

 private:
  void abandon();
  Result<ExitStatus, ProcessError> reapIfEnded();

  int m_pid = -1;
  Fd m_pidFd;  // pollable for the child's end; invalid on kernels without pidfd
  std::optional<ExitStatus> m_status;
};

}  // namespace os
