#pragma once
// What a program started by a test prints, kept line by line.

#include "support/ChildProcess.h"
#include "support/EngineFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// A program's standard output, line by line as it comes, read on a thread
// of its own so that the program never blocks on a full pipe.
class ProgramLines {
 public:
  explicit ProgramLines(testsupport::ChildProcess& program) : m_program(program), m_thread([this] { Run(); }) {}
  ~ProgramLines() {
    m_stop = true;
    m_thread.join();
  }
  ProgramLines(const ProgramLines&) = delete;
  ProgramLines& operator=(const ProgramLines&) = delete;

  std::size_t Size() const {
    std::lock_guard g(m_lock);
    return m_lines.size();
  }
  // The first line from index `from` on that holds the text.
  std::optional<std::string> WaitFor(const std::string& text, std::size_t from = 0, int timeoutMs = 20000) const {
    std::optional<std::string> found;
    waitFor(
        [&] {
          std::lock_guard g(m_lock);
          for (std::size_t i = from; i < m_lines.size(); ++i)
            if (m_lines[i].find(text) != std::string::npos) return bool(found = m_lines[i]);
          return false;
        },
        timeoutMs);
    return found;
  }
  // Whether a line that is exactly `line` comes, from index `from` on.
  bool WaitForLine(const std::string& line, std::size_t from = 0, int timeoutMs = 20000) const {
    return waitFor(
        [&] {
          std::lock_guard g(m_lock);
          return std::find(m_lines.begin() + std::ptrdiff_t(std::min(from, m_lines.size())), m_lines.end(), line) !=
                 m_lines.end();
        },
        timeoutMs);
  }
  std::vector<std::string> Lines(std::size_t from = 0) const {
    std::lock_guard g(m_lock);
    return {m_lines.begin() + std::ptrdiff_t(std::min(from, m_lines.size())), m_lines.end()};
  }
  // The last lines, for a failure message.
  std::string Tail(std::size_t n = 40) const {
    std::lock_guard g(m_lock);
    std::string out;
    for (std::size_t i = m_lines.size() > n ? m_lines.size() - n : 0; i < m_lines.size(); ++i)
      out += m_lines[i] + "\n";
    return out;
  }

 private:
  void Run() {
    while (!m_stop) {
      std::string line = m_program.readLine(200);
      if (line.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::lock_guard g(m_lock);
      m_lines.push_back(std::move(line));
    }
  }

  testsupport::ChildProcess& m_program;
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace enginetest
