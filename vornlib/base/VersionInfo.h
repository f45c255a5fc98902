#pragma once
// The version record of one of our program or plug-in files (the ELF note of
// VersionNote.h): what the programs log at start-up, show in the about box,
// write into the settings files they save, and compare between the installed
// client and server. A file without a record, or that is not one of ours,
// simply has no version: nothing throws.

#include <cstdint>
#include <string>
#include <vector>

class VersionInfo {
 public:
  // The record's fixed part.
  struct FixedInfo {
    std::uint32_t signature = 0;
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
  };
  struct Version {
    unsigned major = 0, minor = 0, build = 0, revision = 0;
    bool operator==(const Version&) const = default;
  };

  // Keys of GetString, by index.
  static constexpr unsigned kCompanyName = 0;
  static constexpr unsigned kProductName = 6;
  static constexpr unsigned kSpecialBuild = 11;
  static constexpr unsigned kKeyCount = 12;

  // Loads the record of path when it is given and not empty.
  explicit VersionInfo(const char* path = nullptr);
  // The record of the file of the running program or plug-in.
  static VersionInfo VersionInfoOfModule();
  ~VersionInfo();

  void Free();
  bool Load(const std::string& path);
  bool IsLoaded() const { return !m_block.empty(); }

  // The value of the key of that index (0 "CompanyName" to 11 "SpecialBuild")
  // in the file's first translation; empty when out of range, missing or
  // nothing is loaded.
  std::string GetString(unsigned index) const;
  // "major.minor.build" of the product version, or "major.minor.build (text)"
  // for a special build; empty when nothing is loaded.
  std::string FormatVersion() const;

  const std::string& GetPath() const { return m_path; }
  const FixedInfo& GetFixedInfo() const { return m_fixed; }
  Version GetFileVersion() const { return split(m_fixed.fileVersionMS, m_fixed.fileVersionLS); }
  Version GetProductVersion() const { return split(m_fixed.productVersionMS, m_fixed.productVersionLS); }
  std::uint16_t GetLanguage() const { return m_language; }
  std::uint16_t GetCodePage() const { return m_codePage; }

 private:
  static Version split(std::uint32_t ms, std::uint32_t ls) { return {ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF}; }

  std::string m_path;
  std::vector<std::uint8_t> m_block;
  std::uint16_t m_language = 0;
  std::uint16_t m_codePage = 0;
  FixedInfo m_fixed;
};

// The running module's version text, as the programs log and store it.
struct FileVersionInfo {
  static std::string FormatVersion();
};
