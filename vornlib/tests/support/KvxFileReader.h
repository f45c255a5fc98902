#pragma once
// An independent reader of KVX recording files for the tests: the file
// header, the three lists of channel headers and every data block, read
// from the byte layout alone, and the checks a reader of such a file can
// make on its own (fixed fields, zero fields, the count tables against the
// blocks, the last timestamp, block shapes). The writer's recording tests
// and the client's reuse it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport::kvxfile {

using Bytes = std::vector<std::uint8_t>;

struct FileHeader {
  std::array<char, 4> magic{};
  std::int32_t version = 0;
  std::string comment;  // up to the first NUL, or all 128 bytes
  bool commentHasNul = false;
  std::int32_t timestampFreq = 0;
  std::int32_t spikeHeaders = 0, eventHeaders = 0, continuousHeaders = 0;
  std::int32_t pointsPerWaveform = 0, preThresholdPoints = 0;
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t at184 = 0;
  std::int32_t waveformRate = 0;
  double lastTimestamp = 0;
  std::uint8_t trodality = 0, at201 = 0, spikeBits = 0, continuousBits = 0;
  std::uint16_t spikeRangeMv = 0, continuousRangeMv = 0, at208 = 0;
  std::array<std::uint8_t, 18> software{};
  bool zeroFrom228 = false;  // bytes 228-255
  // [file channel][unit]
  std::array<std::array<std::int32_t, 5>, 130> spikeCounts{}, waveformCounts{};
  // events at [channel], continuous samples at [300 + channel]
  std::array<std::int32_t, 512> eventCounts{};
};

struct SpikeChannelHeader {
  std::string name, signalName;
  std::int32_t fileChannel = 0, signal = 0, gain = 0, filter = 0, threshold = 0, sortMethod = 0, units = 0;
  std::array<std::array<std::int16_t, 64>, 5> templates{};
  std::array<std::int32_t, 5> fits{};
  std::int32_t sortWidth = 0, sortStart = 0;
  std::array<std::array<std::array<std::int16_t, 4>, 2>, 5> boxes{};
  std::uint8_t sourceId = 0;
  std::uint16_t sourceChannel = 0;
  bool zeroFieldsZero = false;  // 68, 76, 848-975, 977, 980-1019
};

struct EventChannelHeader {
  std::string name;
  std::int32_t fileChannel = 0;
  std::uint8_t sourceId = 0;
  std::uint16_t sourceChannel = 0;
  bool zeroFieldsZero = false;  // 36-163, 165, 168-295
};

struct ContinuousChannelHeader {
  std::string name;
  std::int32_t fileChannel = 0, rate = 0, gain = 0, enabled = 0, preampGain = 0, spikeChannel = 0;
  std::uint8_t sourceId = 0;
  std::uint16_t sourceChannel = 0;
  bool zeroFieldsZero = false;  // 56-183, 185, 188-295
};

struct Block {
  std::int16_t type = 0;
  std::uint16_t timeHigh = 0;  // the whole u16 at 2; the time keeps its low 8 bits
  std::uint64_t time = 0;      // 40 bits
  std::int16_t channel = 0, unit = 0, waveforms = 0, samplesPerWaveform = 0;
  std::vector<std::int16_t> samples;
};

struct KvxFile {
  FileHeader header;
  std::vector<SpikeChannelHeader> spikeHeaders;
  std::vector<EventChannelHeader> eventHeaders;
  std::vector<ContinuousChannelHeader> continuousHeaders;
  std::vector<Block> blocks;
};

// The whole file, or why it cannot be read (too short for its headers, a
// block cut off, a negative count).
std::optional<KvxFile> Read(const Bytes& bytes, std::string* why = nullptr);
std::optional<KvxFile> ReadFile(const std::string& path, std::string* why = nullptr);

// What the file says of itself that does not hold; empty when all does:
// the magic and version, the constant fields, the zero fields, block types
// and shapes (continuous blocks of 1 waveform of at most 120 samples, spike
// blocks of 1 waveform, events of none), the count tables against the
// blocks and the last timestamp against the latest block.
std::vector<std::string> Check(const KvxFile& file);

// Continuous blocks of one channel that follow on: each block's time is the
// previous one's plus its samples at the channel's rate (the header's
// timestamp frequency over the channel header's rate), to the tick below.
struct Run {
  std::int16_t channel = 0;
  std::uint64_t time = 0;
  std::vector<std::int16_t> samples;
  std::vector<std::uint32_t> blockSizes;
  std::uint64_t lastBlockTime = 0;
};
std::vector<Run> ContinuousRuns(const KvxFile& file);

// The blocks of the recording actions: events on channels 258 (Start) and 259 (Stop).
std::vector<Block> RecordingMarks(const KvxFile& file);

}  // namespace testsupport::kvxfile
