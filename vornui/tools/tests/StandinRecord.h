#pragma once
// Reads what the stand-in tool recorded: one argument vector per run, in the
// order the runs wrote them.

#include "support/TestEnv.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace toolstest {

using Args = std::vector<std::string>;

inline std::vector<Args> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    fields.push_back(bytes.substr(start, i - start));
    start = i + 1;
  }
  std::vector<Args> runs;
  for (std::size_t i = 0; i < fields.size();) {
    std::size_t count = std::stoul(fields[i++]);
    if (i + count > fields.size()) break;  // a record still being written
    runs.emplace_back(fields.begin() + i, fields.begin() + i + count);
    i += count;
  }
  return runs;
}

// Waits for the stand-in to have recorded `runs` runs (a process start, so
// a generous limit); returns what is there then.
inline std::vector<Args> WaitForRecords(const std::string& path, std::size_t runs = 1) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto records = ReadRecords(path);
    if (records.size() >= runs || std::chrono::steady_clock::now() > end) return records;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Points the stand-in at a record file of the test's own.
class StandinRecord {
 public:
  StandinRecord() : m_path(m_folder.path() + "/record"), m_env("TOOL_STANDIN_RECORD", m_path) {}
  const std::string& path() const { return m_path; }
  std::vector<Args> Wait(std::size_t runs = 1) const { return WaitForRecords(m_path, runs); }

 private:
  testsupport::TempFolder m_folder;
  std::string m_path;
  testsupport::ScopedEnv m_env;
};

}  // namespace toolstest
