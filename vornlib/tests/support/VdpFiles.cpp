/*
 * Builds VDPs whose bytes are known in advance and moves byte vectors to and from disk, so a test
 * can compare what it wrote with what comes back.
 */
#include "support/VdpFiles.h"

#include "vornlib/packets/VdpControl.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<std::uint8_t> patternVdp(std::uint16_t lengthWords, std::uint8_t seed) {
  std::vector<std::uint8_t> v(VDPUnits(lengthWords) * vdp_layout::kUnitBytes, 0);
  v[vdp_layout::kType] = VDPTYPE_CFG;
  v[vdp_layout::kSourceId] = seed;
  byteorder::storeLe16(v.data() + vdp_layout::kLengthWords, lengthWords);
  // The pattern starts at byte 4, behind the length at bytes 2 and 3, and stops where the payload
  // ends, so padding keeps its zeros. With seed 1, byte 4 is 29 and byte 5 is 36; larger values
  // wrap at 256.
  for (std::size_t i = 4; i < vdp_layout::kHeaderBytes + 2u * lengthWords; ++i) v[i] = std::uint8_t(seed + i * 7);
  return v;
}

std::vector<std::uint8_t> versionVdp() {
  VdpBuffer b = vdp::buildVersion();
  return {b.data(), b.data() + b.size()};
}

void writeFile(const std::string& path, const std::vector<std::vector<std::uint8_t>>& vdps) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The VDPs lie back to back with nothing between them.
  for (const auto& v : vdps) out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) { writeFile(path, {bytes}); }

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testsupport
