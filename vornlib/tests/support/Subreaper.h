#pragma once
// While one lives, this process adopts the orphans of the programs it starts
// (a client that started a server and ended leaves that server to us instead
// of to init), so a test can find them and stop them. Declare it before the
// programs a test starts: whatever is still a child when it goes is ended
// (SIGTERM, then SIGKILL after the grace) and reaped.

#include <sys/types.h>

#include <vector>

namespace testsupport {

class Subreaper {
 public:
  explicit Subreaper(int graceMs = 10000);
  ~Subreaper();
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;

  // The running children of this process, its own and the adopted ones.
  static std::vector<pid_t> Children();
  // Sends the signal and waits up to timeoutMs for the child to end; its exit
  // code (128 + signal when killed), or -1 when it did not end in time.
  static int Stop(pid_t child, int signal, int timeoutMs);

 private:
  int m_graceMs;
  bool m_wasSubreaper = false;
};

}  // namespace testsupport
