/*
 * Reads the version note of an ELF file into a fixed part and a raw block, and answers queries
 * from these copies without going back to the file. Load checks size, signature and translation
 * count before it keeps anything; a filled block is what marks the object as loaded, and the
 * string lookup relies on those checks.
 */
#include "vornlib/base/VersionInfo.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/ElfNote.h"
#include "vornlib/base/VersionNote.h"
#include "vornlib/os/Module.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace {

constexpr std::array<std::string_view, VersionInfo::kKeyCount> kKeys = {
    "CompanyName", "FileDescription", "FileVersion",     "InternalName",    "LegalCopyRight", "OriginalFileName",
    "ProductName", "ProductVersion",  "Comments",        "LegalTrademarks", "PrivateBuild",   "SpecialBuild"};

// The value after key in the pairs of the string table; none when missing or
// when the table ends without its NUL.
std::string_view valueOf(const std::vector<std::uint8_t>& block, std::string_view key) {
  const char* begin = reinterpret_cast<const char*>(block.data());
  // Cannot wrap below zero: Load keeps no block shorter than kStrings.
  std::string_view rest(begin + version_note::kStrings, block.size() - version_note::kStrings);
  for (;;) {
    auto keyEnd = rest.find('\0');
    // An empty key ends the table, so bytes after it are not searched.
    if (keyEnd == std::string_view::npos || keyEnd == 0) return {};
    auto valueEnd = rest.find('\0', keyEnd + 1);
    if (valueEnd == std::string_view::npos) return {};
    if (rest.substr(0, keyEnd) == key) return rest.substr(keyEnd + 1, valueEnd - keyEnd - 1);
    // Steps over the pair and both NULs: for key "Comments" with value "ok", keyEnd is 8, valueEnd
    // is 11 and 12 bytes go.
    rest.remove_prefix(valueEnd + 1);
  }
}

}  // namespace

VersionInfo::VersionInfo(const char* path) {
  if (path && path[0]) Load(path);
}

VersionInfo VersionInfo::VersionInfoOfModule() {
  // An address inside the core library, which each module holds its own copy of.
  auto file = os::moduleFileOf(reinterpret_cast<const void*>(&VersionInfo::VersionInfoOfModule));
  return VersionInfo(file ? file->c_str() : nullptr);
}

VersionInfo::~VersionInfo() { Free(); }

void VersionInfo::Free() {
  m_block.clear();
  m_language = 0;
  m_codePage = 0;
  m_fixed = FixedInfo{};
}

bool VersionInfo::Load(const std::string& path) {
  // Cleared first, so a failed load leaves no strings or numbers of an earlier file behind.
  Free();
  auto note = ReadElfNote(path, version_note::kOwner, version_note::kType);
  // The size test comes before the reads at fixed offsets below, which all lie under kStrings.
  if (!note || note->size() < version_note::kStrings) return false;
  const std::uint8_t* d = note->data();
  if (byteorder::loadLe32(d + version_note::kSignatureAt) != version_note::kSignature) return false;
  // Without a translation the strings cannot be addressed: nothing is loaded.
  if (byteorder::loadLe32(d + version_note::kTranslations) == 0) return false;
  // Counts in 32-bit words: word(4) reads byte 16, the high half of the product version.
  auto word = [d](std::size_t i) { return byteorder::loadLe32(d + 4 * i); };
  m_fixed = {word(0), word(1), word(2), word(3), word(4), word(5), word(6),
             word(7), word(8), word(9), word(10), word(11), word(12)};
  m_language = byteorder::loadLe16(d + version_note::kLanguage);
  m_codePage = byteorder::loadLe16(d + version_note::kCodePage);
  // Filled last, since IsLoaded goes by this block.
  m_block = std::move(note.value());
  m_path = path;
  return true;
}

std::string VersionInfo::GetString(unsigned index) const {
  if (index >= kKeyCount || !IsLoaded()) return {};
  return std::string(valueOf(m_block, kKeys[index]));
}

std::string VersionInfo::FormatVersion() const {
  if (!IsLoaded()) return {};
  Version v = GetProductVersion();
  // Ample: three 16-bit numbers of at most five digits, two dots and the NUL take 18 bytes.
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u", v.major, v.minor, v.build);
  const std::uint32_t special = version_note::kSpecialBuild;
  std::string specialBuild = GetString(kSpecialBuild);
  // The flag counts only when the mask declares it valid, and an empty text adds no brackets.
  if ((m_fixed.fileFlagsMask & special) && (m_fixed.fileFlags & special) && !specialBuild.empty())
    return std::string(text) + " (" + specialBuild + ")";
  return text;
}

std::string FileVersionInfo::FormatVersion() { return VersionInfo::VersionInfoOfModule().FormatVersion(); }
