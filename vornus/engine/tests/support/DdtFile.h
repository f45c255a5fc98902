#pragma once
// .ddt files for tests: a 432-byte little-endian header (data offset at 4,
// channel count at 16, bits per sample at 176) and interleaved signed 16-bit
// frames. The header fields are written as given, so tests can make files
// whose header lies about the data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace enginetest {

inline constexpr std::size_t kDdtHeaderBytes = 432;

struct DdtHeader {
  std::int32_t dataOffset = static_cast<std::int32_t>(kDdtHeaderBytes);
  std::int32_t channels = 1;
  std::uint8_t bitsPerSample = 16;
  // Where the samples really go; the data offset when unset.
  std::optional<std::int64_t> samplesAt;
};

// The file's bytes: the header, zeros up to the samples, the samples.
std::vector<std::uint8_t> ddtBytes(const DdtHeader& header, std::span<const std::int16_t> samples);
void writeDdt(const std::string& path, const DdtHeader& header, std::span<const std::int16_t> samples);

// Frames of a ramp that tells channels and frames apart: frame f of
// channel c holds (c + 1) * 100 + f % 100.
std::vector<std::int16_t> ddtRamp(int channels, int frames);

}  // namespace enginetest
