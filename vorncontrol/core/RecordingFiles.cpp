#include "vorncontrol/core/RecordingFiles.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace recording_files {

namespace {

constexpr std::string_view kExtension = ".kv2";

int numberOf(std::string_view stem) {
  if (stem.size() > 3) stem = stem.substr(stem.size() - 3);
  int value = 0;
  for (const char c : stem) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

void putText(std::uint8_t* at, const char* text) { std::memcpy(at, text, std::strlen(text) + 1); }
void put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

int FindHighestFileNumber(const std::string& prefix, const std::string& directory) {
  int highest = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < prefix.size() + kExtension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
      continue;
    highest = std::max(highest, numberOf(std::string_view(name).substr(0, name.size() - kExtension.size())));
  }
  return highest;
}

VdpBuffer BuildCommentChannelDescription(std::uint8_t commentSource) {
  constexpr std::size_t kBytes = 4256;
  VdpBuffer vdp(kBytes);
  std::uint8_t* b = vdp.data();
  b[vdp_layout::kType] = VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION;
  b[vdp_layout::kSourceId] = commentSource;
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
