#pragma once
// The line protocol of the helper programs with the test that drives them:
// a line out on standard output, flushed at once; a line in from standard
// input, false once it is closed.

#include <unistd.h>

#include <cstdio>
#include <string>

namespace helperlines {

inline void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

inline bool readLine(std::string& line) {
  line.clear();
  char c;
  while (::read(0, &c, 1) == 1) {
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

}  // namespace helperlines
