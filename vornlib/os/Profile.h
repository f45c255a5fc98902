#pragma once
// A program's settings profile: the INI file
// $XDG_CONFIG_HOME/Korvan Inc/<program>.ini, laid out as Qt's QSettings reads
// and writes it, so Qt code may open the same file. Sections and keys keep
// their spelling and case. Saving replaces the file in one rename, so a crash
// or a concurrent reader never meets half a file.

#include "vornlib/os/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

enum class ProfileError {
  InvalidName,   // program name empty, "." or "..", or with "/" or NUL
  NoFolder,      // no settings folder can be found or created
  TooLarge,      // larger than any profile we write: not ours
  ReadFailed,
  WriteFailed,
};
const char* toString(ProfileError e);

class Profile {
 public:
  // Keys written before any section header belong to "General", as in QSettings.
  static constexpr const char* kGeneral = "General";

  static Result<std::string, ProfileError> pathFor(std::string_view program);
  // A missing file is an empty profile, not an error.
  static Result<Profile, ProfileError> load(std::string_view program);
  static Result<Profile, ProfileError> loadFile(const std::string& path);

  std::optional<std::string> string(const std::string& section, const std::string& key) const;
  std::string string(const std::string& section, const std::string& key, const std::string& fallback) const;
  // The fallback also stands in for a value that is not a whole decimal number.
  std::int64_t integer(const std::string& section, const std::string& key, std::int64_t fallback) const;

  void setString(const std::string& section, const std::string& key, std::string value);
  void setInteger(const std::string& section, const std::string& key, std::int64_t value);
  bool remove(const std::string& section, const std::string& key);

  std::vector<std::string> sections() const;
  std::vector<std::string> keys(const std::string& section) const;

  // Writes to the path it was loaded from, creating the folder (0700) and the
  // file (0600) when missing.
  Result<void, ProfileError> save() const;
  const std::string& path() const { return m_path; }

  // The file text, and its reading; public for the format's tests.
  std::string toText() const;
  static Profile fromText(std::string_view text);

 private:
  std::string m_path;
  std::map<std::string, std::map<std::string, std::string>> m_sections;
};

}  // namespace os
