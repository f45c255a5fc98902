#pragma once
// A program's list of recently used files, newest first, kept in the
// section "Recent File List" (keys File1 ... File10) of its INI profile.

#include <string>
#include <vector>

class RecentFileList {
 public:
  static constexpr std::size_t kMaxFiles = 10;

  explicit RecentFileList(std::string program) : m_program(std::move(program)) {}

  // The list as the profile has it; empty without a profile.
  void Load();
  // Puts the path first (once); false when the profile could not be saved.
  bool Add(const std::string& path);
  const std::vector<std::string>& Files() const { return m_files; }

 private:
  std::string m_program;
  std::vector<std::string> m_files;
};
