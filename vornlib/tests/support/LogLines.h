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
  // The last lines, one a line, for a failure's message.
  std::string Tail(std::size_t count = 20) {
    std::lock_guard<std::mutex> g(lock);
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
      text += lines[i] + "\n";
    return text;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

}  // namespace testsupport
