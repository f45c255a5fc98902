#pragma once
// Files that carry a version record of ours the way the build puts it into
// every program and plug-in: a small 64-bit ELF file whose only section is
// the note. The version reader's tests build damaged ones from the parts; a
// client's test puts one in place of a server of another version.

#include "vornlib/base/VersionInfo.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct VersionRecord {
  VersionInfo::Version product{2, 1, 7, 345};
  std::uint32_t flagsMask = 0x3F;
  std::uint32_t flags = 0;
  std::uint32_t translations = 1;
  std::vector<std::pair<std::string, std::string>> strings{{"ProductName", "Synaptra"}};
};

// The record's bytes, as the note's descriptor holds them.
std::vector<std::uint8_t> versionDescriptor(const VersionRecord& r);
// One ELF note: owner, type and descriptor, each padded to 4 bytes.
std::vector<std::uint8_t> elfNote(std::string_view owner, std::uint32_t type, const std::vector<std::uint8_t>& desc);
// A 64-bit little-endian ELF file with the one note section given.
std::vector<std::uint8_t> elfWithNotes(const std::vector<std::uint8_t>& noteSection);
// A file with the version record r in our note.
std::vector<std::uint8_t> elfWithVersion(const VersionRecord& r);

}  // namespace testsupport
