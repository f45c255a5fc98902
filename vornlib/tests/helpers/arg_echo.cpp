// Started by the locator tests under other names: prints its argument vector
// as one line "argv [<argv0>] [<arg1>] ...", then exits.

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string line = "argv";
  for (int i = 0; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
  std::printf("%s\n", line.c_str());
  return 0;
}
