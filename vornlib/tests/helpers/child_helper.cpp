// Started by the process tests:
//   exit <code>             exits with that code
//   hang                    waits until killed, or until its parent ends
//   env <name> [<value>]    exits 0 when the variable has that value (or, with
//                           no value given, is unset), 1 otherwise
//   args <a>...             exits 0 when its arguments are exactly
//                           "one", "two words", "" in this order
//   fds                     exits 0 when no descriptor above 2 is open

#include <dirent.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int hang() {
  // A test that dies must not leave this process behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) ::pause();
}

int env(int argc, char** argv) {
  const char* v = std::getenv(argv[2]);
  if (argc == 3) return v ? 1 : 0;
  return v && std::strcmp(v, argv[3]) == 0 ? 0 : 1;
}

int args(int argc, char** argv) {
  return argc == 5 && std::string(argv[2]) == "one" && std::string(argv[3]) == "two words" && argv[4][0] == '\0' ? 0 : 1;
}

int fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 2;
  int inherited = 0;
  while (const dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != ::dirfd(dir)) ++inherited;
  }
  ::closedir(dir);
  return inherited == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "hang" && argc == 2) return hang();
  if (mode == "env" && (argc == 3 || argc == 4)) return env(argc, argv);
  if (mode == "args") return args(argc, argv);
  if (mode == "fds" && argc == 2) return fds();
  return 100;
}
