#pragma once
// Log lines on standard output, one a line, flushed at once: the programs
// without a window are read through it.

#include "vornlib/base/VornLog.h"

#include <cstdio>
#include <string>
#include <utility>

class StdoutLog : public VornLogSubscriber {
 public:
  // prefix goes before every line ("log: " where other lines share stdout).
  explicit StdoutLog(std::string prefix = {}) : m_prefix(std::move(prefix)) {}
  void OnMessage(int, const char*, int, const os::LocalTime*, const char* message, int, int) override {
    std::printf("%s%s\n", m_prefix.c_str(), message);
    std::fflush(stdout);
  }

 private:
  std::string m_prefix;
};
