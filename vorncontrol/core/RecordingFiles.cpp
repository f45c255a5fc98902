/*
 * Chooses names for new recordings from the files already in a folder, and lays out the fixed
 * record that describes the comment channel. FileBase joins prefix and date; GenerateFileNames
 * takes a finished base, scans the folder for names that start with it and goes one past the
 * highest number. Nothing is created or reserved here, so repeated calls give the same names until
 * a matching file appears.
 */
#include "vorncontrol/core/RecordingFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace recording_files {

namespace {

constexpr std::string_view kExtension = ".kv2";

// Stops at the first character that is no digit, so "rat012" gives 12 and "rat1234" gives 234, but
// "rat7" is cut to "at7" and gives 0.
int numberOf(std::string_view stem) {
  if (stem.size() > 3) stem = stem.substr(stem.size() - 3);
  int value = 0;
  for (const char c : stem) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Copies the terminating zero as well and checks no bounds, so each text must end before the next
// field begins.
void putText(std::uint8_t* at, const char* text) { std::memcpy(at, text, std::strlen(text) + 1); }
void put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

int FindHighestNumber(const std::string& base, const std::string& extension, const std::string& directory) {
  int highest = 0;
  // With an error code, a folder that cannot be opened yields an empty range instead of an
  // exception, and the result is 0.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first: it keeps base and extension from overlapping and the
    // subtraction below from wrapping.
    if (name.size() < base.size() + extension.size() || name.compare(0, base.size(), base) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
      continue;
    highest = std::max(highest, numberOf(std::string_view(name).substr(0, name.size() - extension.size())));
  }
  return highest;
}

int FindHighestFileNumber(const std::string& prefix, const std::string& directory) {
  return FindHighestNumber(prefix, ".kv2", directory);
}

// For 5 March 2024, choice 1 gives "030524", choice 2 "050324" and choice 7 "-03052024-".
std::string FileBase(const std::string& prefix, int datePrefix, const Date& date) {
  const int yy = date.year % 100;
  char part[32] = "";
  switch (datePrefix) {
    case 1: std::snprintf(part, sizeof part, "%02d%02d%02d", date.month, date.day, yy); break;
    case 2: std::snprintf(part, sizeof part, "%02d%02d%02d", date.day, date.month, yy); break;
    case 3: std::snprintf(part, sizeof part, "%02d%02d%04d", date.month, date.day, date.year); break;
    case 4: std::snprintf(part, sizeof part, "%02d%02d%04d", date.day, date.month, date.year); break;
    case 5: std::snprintf(part, sizeof part, "-%02d%02d%02d-", date.month, date.day, yy); break;
    case 6: std::snprintf(part, sizeof part, "-%02d%02d%02d-", date.day, date.month, yy); break;
    case 7: std::snprintf(part, sizeof part, "-%02d%02d%04d-", date.month, date.day, date.year); break;
    case 8: std::snprintf(part, sizeof part, "-%02d%02d%04d-", date.day, date.month, date.year); break;
    default: break;
  }
  return prefix + part;
}

GeneratedNames GenerateFileNames(const std::string& base, int fileTypes, const std::string& directory,
                                 std::optional<std::uint32_t> specifiedNumber) {
  std::uint32_t n;
  if (specifiedNumber) {
    n = *specifiedNumber;
  } else {
    const int kvx = FindHighestNumber(base, ".kvx", directory);
    const int kv2 = fileTypes == 0 ? 0 : FindHighestFileNumber(base, directory);
    // When both types are written they share one number, so the larger counts: with 004.kvx and
    // 007.kv2 present, the next is 008.
    const int highest = fileTypes == 0 ? kvx : fileTypes == 2 ? kv2 : std::max(kvx, kv2);
    n = std::uint32_t(highest) + 1;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%03u", n);
  return {base + number + ".kvx", base + number + ".kv2", n + 1};
}

VdpBuffer BuildCommentChannelDescription(std::uint8_t commentSource) {
  constexpr std::size_t kBytes = 4256;
  VdpBuffer vdp(kBytes);
  std::uint8_t* b = vdp.data();
  b[vdp_layout::kType] = VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION;
  b[vdp_layout::kSourceId] = commentSource;
  // The length field counts 16-bit words after the 16-byte header, here 2120.
  const std::uint16_t words = (kBytes - 16) / 2;
  std::memcpy(b + 2, &words, 2);
  const std::uint16_t channel = 1;
  std::memcpy(b + 4, &channel, 2);
  putText(b + 16, "Comments");
  put32(b + 80, commentSource);
  put32(b + 84, channel);
  put32(b + 88, 1);
  put32(b + 92, 1);
  putText(b + 96, "Synaptra (non-Synaptra data)");
  putText(b + 160, "User comments");
  return vdp;
}

}  // namespace recording_files
