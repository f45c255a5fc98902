#pragma once
// Files of VDPs for the file reader and writer tests: every VDP's bytes are
// known, so a test can check that what comes back is whole and unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A Cfg VDP of that payload length (16-bit words), its bytes after the header
// a pattern of seed; padding zero.
std::vector<std::uint8_t> patternVdp(std::uint16_t lengthWords, std::uint8_t seed);
// The Version VDP this system writes.
std::vector<std::uint8_t> versionVdp();

void writeFile(const std::string& path, const std::vector<std::vector<std::uint8_t>>& vdps);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readBytes(const std::string& path);

}  // namespace testsupport
