#pragma once
// The KVX recording file, the older format that off-line analysis programs
// read: a fixed file header, fixed-size channel headers, then small data
// blocks to the end of the file. Little-endian; text fields are zero-filled
// and copied up to their own size, so a full field has no NUL.
//
//   part                        size                count
//   file header                 7504                1, at offset 0
//   spike channel headers       1020 each           file header kSpikeHeaderCount
//   event channel headers       296 each            file header kEventHeaderCount
//   continuous channel headers  296 each            file header kContinuousHeaderCount
//   data blocks                 16 + 2 x samples    to the end of the file

#include <cstddef>
#include <cstdint>

namespace kvx_layout {

// File header.
namespace file {
constexpr std::size_t kBytes = 7504;
constexpr std::size_t kMagic = 0;                    // "VORN", only when the header was built completely
constexpr std::size_t kVersion = 4;                  // i32, 106
constexpr std::size_t kComment = 8;                  // char[128]
constexpr std::size_t kCommentBytes = 128;
constexpr std::size_t kTimestampFreq = 136;          // i32 Hz
constexpr std::size_t kSpikeHeaderCount = 140;       // i32
constexpr std::size_t kEventHeaderCount = 144;       // i32
constexpr std::size_t kContinuousHeaderCount = 148;  // i32
constexpr std::size_t kPointsPerWaveform = 152;      // i32
constexpr std::size_t kPreThresholdPoints = 156;     // i32
constexpr std::size_t kYear = 160;                   // i32, then month 1-12, day, hour, minute, second
constexpr std::size_t kMonth = 164;
constexpr std::size_t kDay = 168;
constexpr std::size_t kHour = 172;
constexpr std::size_t kMinute = 176;
constexpr std::size_t kSecond = 180;
constexpr std::size_t kWaveformRate = 188;           // i32 Hz
constexpr std::size_t kLastTimestamp = 192;          // f64 ticks
constexpr std::size_t kTrodality = 200;              // u8
constexpr std::size_t kOne = 201;                    // u8, 1
constexpr std::size_t kSpikeSampleBits = 202;        // u8, 16
constexpr std::size_t kContinuousSampleBits = 203;   // u8, 16
constexpr std::size_t kSpikeInputRangeMv = 204;      // u16
constexpr std::size_t kContinuousInputRangeMv = 206; // u16
constexpr std::size_t kOneWord = 208;                // u16, 1
constexpr std::size_t kSoftware = 210;               // char[18]: name, blank, version, NUL
constexpr std::size_t kSoftwareBytes = 18;
constexpr std::size_t kSpikeCounts = 256;            // i32[130][5]: [file channel][unit]
constexpr std::size_t kWaveformCounts = 2856;        // i32[130][5]
constexpr std::size_t kEventCounts = 5456;           // i32[512]: events [1-299], samples [300 + 0-211]
constexpr int kCountedSpikeChannels = 128;           // rows 1 to 128 of the [130][5] tables
constexpr int kCountedUnits = 5;
constexpr int kCountRows = 130;
constexpr int kCountedEventChannels = 299;
constexpr int kContinuousCountBase = 300;
constexpr int kCountedContinuousChannels = 212;      // file channels 0 to 211
static_assert(kSpikeCounts + 4 * kCountRows * kCountedUnits == kWaveformCounts);
static_assert(kWaveformCounts + 4 * kCountRows * kCountedUnits == kEventCounts);
static_assert(kEventCounts + 4 * 512 == kBytes);
static_assert(kContinuousCountBase + kCountedContinuousChannels == 512);
}  // namespace file

// Spike channel header.
namespace spike {
constexpr std::size_t kBytes = 1020;
constexpr std::size_t kName = 0;               // char[32]
constexpr std::size_t kSignalName = 32;        // char[32]
constexpr std::size_t kFileChannel = 64;       // i32, from 1
constexpr std::size_t kSignal = 72;            // i32
constexpr std::size_t kGain = 80;              // i32
constexpr std::size_t kFilter = 84;            // i32
constexpr std::size_t kThreshold = 88;         // i32 A/D counts
constexpr std::size_t kSortMethod = 92;        // i32: 1 boxes, 2 templates, else method + 10
constexpr std::size_t kUnits = 96;             // i32
constexpr std::size_t kTemplates = 100;        // i16[5][64]
constexpr int kTemplatePoints = 64;
constexpr std::size_t kTemplateFits = 740;     // i32[5]
constexpr std::size_t kSortWidth = 760;        // i32
constexpr std::size_t kBoxes = 764;            // i16[5][2][4]
constexpr std::size_t kSortStart = 844;        // i32
constexpr std::size_t kSourceId = 976;         // u8
constexpr std::size_t kSourceChannel = 978;    // u16
constexpr int kDefinedUnits = 4;               // units 1 to 4 carry templates, fits and boxes
static_assert(kTemplates + 2 * 5 * kTemplatePoints == kTemplateFits);
static_assert(kBoxes + 2 * 5 * 2 * 4 == kSortStart);
}  // namespace spike

// Event channel header.
namespace event {
constexpr std::size_t kBytes = 296;
constexpr std::size_t kName = 0;              // char[32]
constexpr std::size_t kFileChannel = 32;      // i32
constexpr std::size_t kSourceId = 164;        // u8
constexpr std::size_t kSourceChannel = 166;   // u16
}  // namespace event

// Continuous channel header.
namespace continuous {
constexpr std::size_t kBytes = 296;
constexpr std::size_t kName = 0;               // char[32]
constexpr std::size_t kFileChannel = 32;       // i32, from 0
constexpr std::size_t kRate = 36;              // i32 Hz
constexpr std::size_t kGain = 40;              // i32
constexpr std::size_t kEnabled = 44;           // i32
constexpr std::size_t kPreampGain = 48;        // i32, 1
constexpr std::size_t kSpikeChannel = 52;      // i32: the spike file channel recorded with it, else 0
constexpr std::size_t kSourceId = 184;         // u8
constexpr std::size_t kSourceChannel = 186;    // u16
}  // namespace continuous

constexpr std::size_t kNameBytes = 32;

// Data block.
namespace block {
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kType = 0;            // i16
constexpr std::size_t kTimeHigh = 2;        // u16: bits 32-39 of the time
constexpr std::size_t kTimeLow = 4;         // u32: bits 0-31
constexpr std::size_t kChannel = 8;         // i16 file channel
constexpr std::size_t kUnit = 10;           // i16: unit, event value, or 0
constexpr std::size_t kWaveforms = 12;      // i16
constexpr std::size_t kSamples = 14;        // i16 samples per waveform
constexpr std::int16_t kSpike = 1;
constexpr std::int16_t kEvent = 4;
constexpr std::int16_t kContinuous = 5;
constexpr std::uint32_t kMaxContinuousSamples = 120;
}  // namespace block

constexpr std::int32_t kVersion = 106;
constexpr char kMagic[4] = {'V', 'O', 'R', 'N'};

// The fixed event channels and the blocks of the recording actions.
constexpr std::int32_t kStrobedChannel = 257;
constexpr std::int32_t kStartChannel = 258;
constexpr std::int32_t kStopChannel = 259;
constexpr std::int32_t kKeyboardFirstChannel = 101;
constexpr std::int32_t kStrobedFirstChannel = 241;
constexpr std::uint8_t kRecordingEventsSource = 201;
constexpr std::uint8_t kKeyboardSource = 202;
constexpr int kKeyboardChannels = 8;

}  // namespace kvx_layout
