/*
 * Builds .ddt recordings for tests, in memory or on disk. ddtBytes lays out header and samples,
 * writeDdt saves what it returns, and ddtRamp supplies samples that show their own position.
 */
#include "support/DdtFile.h"

#include "vornlib/base/ByteOrder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace enginetest {

DdtHeader ddtHeader(std::int32_t channels, std::int32_t dataOffset, std::uint8_t bitsPerSample,
                    std::optional<std::int64_t> samplesAt) {
  return {.dataOffset = dataOffset, .channels = channels, .bitsPerSample = bitsPerSample, .samplesAt = samplesAt};
}

std::vector<std::uint8_t> ddtBytes(const DdtHeader& header, std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes(kDdtHeaderBytes, 0);
  byteorder::storeLe32(bytes.data() + 4, static_cast<std::uint32_t>(header.dataOffset));
  byteorder::storeLe32(bytes.data() + 16, static_cast<std::uint32_t>(header.channels));
  bytes[176] = header.bitsPerSample;
  // samplesAt moves the samples but leaves the stored offset alone, so the two can disagree. A
  // place below 432 puts samples over header bytes.
  const std::int64_t at = header.samplesAt.value_or(header.dataOffset);
  if (at < 0) throw std::invalid_argument("samples before the start of the file");
  const std::size_t end = static_cast<std::size_t>(at) + samples.size() * 2;
  // Keeps at least the whole header: 3 samples at offset 100 end at 106, yet the result has 432
  // bytes.
  bytes.resize(std::max(bytes.size(), end), 0);
  for (std::size_t i = 0; i < samples.size(); ++i)
    byteorder::storeLe16(bytes.data() + at + 2 * i, static_cast<std::uint16_t>(samples[i]));
  return bytes;
}

void writeDdt(const std::string& path, const DdtHeader& header, std::span<const std::int16_t> samples) {
  const auto bytes = ddtBytes(header, samples);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, since writing to an unopened stream sets its error state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Channel ranges do not overlap: channel 0 ends at 199 and channel 1 starts at 200. Up to 326
// channels fit in 16 bits.
std::vector<std::int16_t> ddtRamp(int channels, int frames) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(channels) * frames);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<std::size_t>(f) * channels + c] = static_cast<std::int16_t>((c + 1) * 100 + f % 100);
  return samples;
}

}  // namespace enginetest
