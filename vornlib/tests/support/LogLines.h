#pragma once
// Collects the messages of a process log, for tests that count what was logged.

#include "vornlib/base/VornLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct LogLines : VornLogSubscriber {
  void OnMessage(int, const char*, int, const os::LocalTime*, const char* message, int, int) override {
    std::lock_guard<std::mutex> g(lock);
    lines.emplace_back(message);
  }
  // Lines holding the text.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

}  // namespace testsupport
