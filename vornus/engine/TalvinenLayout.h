#pragma once
// The byte layout of the mappings that older on-line client programs read:
// the data mapping "Korvan.MMF" (a 13-word header, then a ring of 128-byte
// records), the parameter mapping "KorvanPars.MMF" and the extended
// parameter mapping "KorvanAXNPars.MMF". Every word is little-endian. The
// server writes through these rules and the tests and readers decode through
// them, so both sides always agree on one layout.

#include "vornlib/base/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace talvinen {

inline constexpr const char* kDataName = "Korvan.MMF";
inline constexpr const char* kParamName = "KorvanPars.MMF";
inline constexpr const char* kExtendedName = "KorvanAXNPars.MMF";
inline constexpr const char* kEventName = "KorvanServerEvent";
// The registry key of the "Handle" value (a profile file here).
inline constexpr const char* kHandleKey = "Software\\Korvan\\Server\\General";
inline constexpr const char* kHandleValue = "Handle";

inline constexpr std::size_t kParamBytes = 1147732;
inline constexpr std::size_t kExtendedBytes = 7116432;
inline constexpr std::size_t kRecordBytes = 128;
inline constexpr std::size_t kRingOffset = kParamBytes;
inline constexpr int kHeaderWords = 13;
inline constexpr int kMaxRecordSamples = 56;  // (128 - 16) / 2
inline constexpr int kSpikeSampleWordsCap = 113;

// Header words of the data mapping, by byte offset.
namespace header {
inline constexpr std::size_t kMagic = 0;          // 150
inline constexpr std::size_t kParamSize = 4;      // 1147732
inline constexpr std::size_t kUsPerTick = 8;
inline constexpr std::size_t kRecordSize = 12;
inline constexpr std::size_t kRecordCount = 16;
inline constexpr std::size_t kRingStart = 20;
inline constexpr std::size_t kMappingSize = 24;
inline constexpr std::size_t kWriteIndex = 28;
inline constexpr std::size_t kSpikeFlag = 36;     // set to 0 after each spike record
inline constexpr std::size_t kSpikeChannels = 40;
inline constexpr std::size_t kEventChannels = 44;
inline constexpr std::size_t kContChannels = 48;
inline constexpr std::uint32_t kMagicValue = 150;
}  // namespace header

// Record kinds (byte 0) and the fixed event channels.
inline constexpr std::uint8_t kSpikeRecord = 1;
inline constexpr std::uint8_t kEventRecord = 4;
inline constexpr std::uint8_t kContinuousRecord = 5;
inline constexpr std::int16_t kStrobedChannel = 257;
inline constexpr std::int16_t kRecordingStartChannel = 258;
inline constexpr std::int16_t kRecordingStopChannel = 259;
inline constexpr std::int16_t kRecordingPauseChannel = 260;
inline constexpr std::int16_t kRecordingResumeChannel = 261;

struct RingHeader {
  std::uint32_t words[kHeaderWords] = {};
  std::uint32_t word(std::size_t offset) const { return words[offset / 4]; }
  std::uint32_t records() const { return word(header::kRecordCount); }
  std::uint32_t mappingSize() const { return word(header::kMappingSize); }
};

// Null when the ring would hold no record or the mapping size does not fit
// the 32-bit header word: either would break every reader.
std::optional<RingHeader> MakeRingHeader(std::uint32_t sizeMB, double timestampRate, std::int32_t spikeChannels,
                                         std::int32_t eventChannels, std::int32_t contChannels);
RingHeader ReadRingHeader(const std::uint8_t* mapping);

// Microseconds per timestamp tick as the header holds it: truncated.
std::uint32_t MicrosecondsPerTick(double timestampRate);

// The write index after one more record: 0 where it would turn negative.
std::int32_t NextWriteIndex(std::int32_t index);
// Byte offset of the record the index names; records must be above 0.
std::size_t RecordOffset(std::int32_t index, std::uint32_t records);

// A float sample at the given full scale, truncated toward zero; values
// beyond the 16-bit range saturate and NaN gives 0 rather than wrapping
// round to the opposite sign.
std::int16_t ScaleSample(float value, float fullScale);

struct RingRecord {
  std::uint8_t kind = 0;
  std::uint64_t timestamp = 0;  // 40 bits
  std::int16_t channel = 0;
  std::int16_t unit = 0;  // unit of a spike, value of a strobed event
  std::uint8_t sampleCount = 0;
  std::vector<std::int16_t> samples;
  bool operator==(const RingRecord&) const = default;
};

// The 16 head bytes of a record; the samples are written by the caller.
void WriteRecordHead(std::uint8_t* record, std::uint8_t kind, std::uint64_t timestamp, std::int16_t channel,
                     std::int16_t unit, std::uint8_t sampleCount);
// Samples beyond the record's 56 are never read.
RingRecord DecodeRecord(const std::uint8_t* record);

// Parameter mapping "KorvanPars.MMF".
namespace params {
inline constexpr std::size_t kSpikeRecords = 340;
inline constexpr std::size_t kSpikeRecordBytes = 1020;
inline constexpr int kSpikeRecordCount = 512;
inline constexpr std::size_t kEventRecords = 522580;
inline constexpr std::size_t kEventRecordBytes = 296;
inline constexpr int kEventRecordCount = 300;
inline constexpr std::size_t kContRecords = 674132;
inline constexpr std::size_t kContRecordBytes = 296;
inline constexpr int kContRecordCount = 1600;
// Fields of a spike channel record.
inline constexpr std::size_t kSpikeGain = 80;
inline constexpr std::size_t kSpikeUnits = 96;
// Fields of a continuous channel record.
inline constexpr std::size_t kContRate = 36;
inline constexpr std::size_t kContGain = 40;
// Spike channel c (1 to 512), continuous channel k (0 to 1599).
inline std::size_t SpikeRecord(int c) { return kSpikeRecords + kSpikeRecordBytes * std::size_t(c - 1); }
inline std::size_t ContRecord(int k) { return kContRecords + kContRecordBytes * std::size_t(k); }
inline std::size_t EventRecord(int e) { return kEventRecords + kEventRecordBytes * std::size_t(e - 1); }
}  // namespace params

// Extended parameter mapping "KorvanAXNPars.MMF".
namespace extended {
inline constexpr std::size_t kPulseTime = 8;
inline constexpr std::size_t kChangeTimes = 16;  // four doubles
inline constexpr std::size_t kGainTime = 48;
inline constexpr std::size_t kFamily = 65632;
inline constexpr std::size_t kVersion = 65636;
inline constexpr std::size_t kSourceCount = 65644;
inline constexpr std::size_t kSourceList = 65648;
inline constexpr std::size_t kTimestampFreq = 66672;
inline constexpr std::size_t kRateLimit = 66680;
inline constexpr std::size_t kRunState = 66688;
inline constexpr std::size_t kDataWidth = 66692;
inline constexpr std::size_t kMinimizeLatency = 66696;
inline constexpr std::size_t kSources = 70800;
inline constexpr std::size_t kSourceBytes = 560;
inline constexpr std::size_t kContChannels = 214160;
inline constexpr std::size_t kContBytes = 656;
inline constexpr int kContCount = 8192;
inline constexpr std::size_t kSpikeChannels = 5588112;
inline constexpr std::size_t kSpikeBytes = 552;
inline constexpr int kSpikeCount = 2048;
inline constexpr std::size_t kEventChannels = 6718608;
inline constexpr std::size_t kEventBytes = 518;
inline constexpr int kEventCount = 512;
// Volts-per-unit and enable fields of the channel records.
inline constexpr std::size_t kSpikeVoltsPerUnit = 24;
inline constexpr std::size_t kSpikeEnable = 32;
inline constexpr std::size_t kContVoltsPerUnit = 16;
inline constexpr std::size_t kContEnable = 24;
inline constexpr std::size_t kContFilter = 284;
inline constexpr std::size_t kEventEnable = 4;
inline constexpr std::size_t kSourceVoltsPerUnit = 288;
// Null when the number lies outside the table.
std::optional<std::size_t> SpikeChannel(int c);
std::optional<std::size_t> ContChannel(int k);
std::optional<std::size_t> EventChannel(int e);
inline std::size_t Source(std::uint8_t id) { return kSources + kSourceBytes * id; }
// Run state from a server state: 1 stopped, 2 running, 3 recording, 4 paused.
std::uint32_t RunState(int serverState);
}  // namespace extended

}  // namespace talvinen
