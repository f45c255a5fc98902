/*
 * Keeps the recent paths in memory and mirrors them to the program's profile. Add rewrites every
 * key from the list in memory, so Load must run first or the older saved entries are dropped.
 */
#include "vornlib/base/RecentFiles.h"

#include "vornlib/os/Profile.h"

namespace {

constexpr const char* kRecentSection = "Recent File List";

}  // namespace

void RecentFileList::Load() {
  m_files.clear();
  auto profile = os::Profile::load(m_program);
  if (!profile) return;
  for (std::size_t i = 1; i <= kMaxFiles; ++i)
    if (auto file = profile->string(kRecentSection, "File" + std::to_string(i)); file && !file->empty())
      m_files.push_back(*file);
}

bool RecentFileList::Add(const std::string& path) {
  // Erasing first moves a known path to the front: adding b to a, b gives b, a.
  std::erase(m_files, path);
  m_files.insert(m_files.begin(), path);
  if (m_files.size() > kMaxFiles) m_files.resize(kMaxFiles);
  auto profile = os::Profile::load(m_program);
  if (!profile) return false;
  // Runs over all ten keys so that none outlives a shorter list: with three files, File4 to File10
  // are removed.
  for (std::size_t i = 1; i <= kMaxFiles; ++i) {
    const std::string key = "File" + std::to_string(i);
    if (i <= m_files.size())
      profile->setString(kRecentSection, key, m_files[i - 1]);
    else
      profile->remove(kRecentSection, key);
  }
  return bool(profile->save());
}
