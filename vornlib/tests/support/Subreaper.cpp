/*
 * Makes the process a subreaper for the object's lifetime and finds children by scanning /proc for
 * entries whose parent is this process. The destructor stops what Children finds, reaps what is
 * left and only then restores the earlier setting.
 */
#include "support/Subreaper.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace testsupport {

namespace {

// The parent's id from /proc/<pid>/stat: after the command in parentheses,
// which may itself hold blanks and parentheses.
pid_t parentOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char buffer[512];
  // One byte is kept back for the terminator that strrchr and sscanf need.
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = 0;
  // The last parenthesis ends the command: "42 (a) b) S 7" yields state S and parent 7.
  const char* close = std::strrchr(buffer, ')');
  char state = 0;
  int parent = -1;
  if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) return -1;
  // A zombie counts as having no parent, so Children lists only processes that still run.
  return state == 'Z' ? -1 : pid_t(parent);
}

}  // namespace

Subreaper::Subreaper(int graceMs) : m_graceMs(graceMs) {
  int was = 0;
  if (prctl(PR_GET_CHILD_SUBREAPER, &was) == 0) m_wasSubreaper = was != 0;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

Subreaper::~Subreaper() {
  for (pid_t child : Children())
    if (Stop(child, SIGTERM, m_graceMs) < 0) Stop(child, SIGKILL, m_graceMs);
  // Zombies of children that ended on their own.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  if (!m_wasSubreaper) prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::vector<pid_t> Subreaper::Children() {
  std::vector<pid_t> children;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries that aren't purely a number, such as "self".
    if (pid <= 0 || *end != 0) continue;
    if (parentOf(pid_t(pid)) == self) children.push_back(pid_t(pid));
  }
  closedir(proc);
  return children;
}

int Subreaper::Stop(pid_t child, int signal, int timeoutMs) {
  // ESRCH falls through to waitpid, which decides what is reported.
  if (kill(child, signal) != 0 && errno != ESRCH) return -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    // A child killed by SIGTERM (15) gives 143.
    if (r == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;  // not ours, or reaped elsewhere
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testsupport
