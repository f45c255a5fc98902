#pragma once
// The KV2 recording file: record lengths, fixed positions, byte offsets and
// page capacities, shared by the writer, the record-order check and
// playback. Every integer is little-endian. Offsets named kPayload + n are
// counted from a record's first byte; the payload starts at 16.

#include "vornlib/packets/Vdp.h"

#include <cstddef>
#include <cstdint>

// The fixed beginning of a KV2 file. Seeking readers rely on these lengths:
// each record stands at a fixed position only if the ones before it do.
//
//   position  record                      type  payload length (words)
//   0         Version, magic "KORVAN"     254   0
//   16        FileIndex                   210   88
//   208       FileHeader                  211   464
//   1152      SpikeChannelHeader, each    213   1288
//             AnalogChannelHeader, each   212   248
//             DigitalChannelHeader, each  214   176
namespace kv2_layout {
constexpr std::uint16_t kVersionLengthWords = 0;
constexpr std::uint16_t kFileIndexLengthWords = 88;
constexpr std::uint16_t kFileHeaderLengthWords = 464;
constexpr std::uint16_t kSpikeChannelHeaderLengthWords = 1288;
constexpr std::uint16_t kAnalogChannelHeaderLengthWords = 248;
constexpr std::uint16_t kDigitalChannelHeaderLengthWords = 176;

constexpr std::size_t kFileIndexPosition = 16;
constexpr std::size_t kFileHeaderPosition = 208;
constexpr std::size_t kChannelHeadersPosition = 1152;

constexpr std::size_t kFileIndexPayloadBytes = 2 * kFileIndexLengthWords;            // 176
constexpr std::size_t kFileHeaderPayloadBytes = 2 * kFileHeaderLengthWords;          // 928
constexpr std::size_t kSpikeHeaderPayloadBytes = 2 * kSpikeChannelHeaderLengthWords;  // 2576
constexpr std::size_t kAnalogHeaderPayloadBytes = 2 * kAnalogChannelHeaderLengthWords;  // 496
constexpr std::size_t kDigitalHeaderPayloadBytes = 2 * kDigitalChannelHeaderLengthWords;  // 352
static_assert(kFileIndexPosition + vdp_layout::kHeaderBytes + kFileIndexPayloadBytes == kFileHeaderPosition);
static_assert(kFileHeaderPosition + vdp_layout::kHeaderBytes + kFileHeaderPayloadBytes == kChannelHeadersPosition);

// Page records hold at most 65535 words, the reach of their 16-bit length.
constexpr std::size_t kMaxPagePayloadBytes = 131070;
// Buffers hold a page record: its header and a payload of 128 KiB.
constexpr std::size_t kPageBufferPayloadBytes = 131072;
constexpr std::uint32_t kMaxAnalogPageSamples = 65535;
constexpr std::uint32_t kMaxEventPageEvents = 13107;
// Entries of one channel index record: 9 words each within 65535.
constexpr std::uint32_t kMaxIndexEntries = 7281;

// The records of the data area: the pages and the non-native description.
constexpr bool isPageType(std::uint8_t type) {
  return type == VDPTYPE_SPIKECHANWAVELONGVALUESSHORT || type == VDPTYPE_ANALOG_DEMUX_VALUES_SHORT ||
         type == VDPTYPE_STARTSTOPTSTHENVALUES || type == VDPTYPE_DIGITALLONGTSTHENVALUES ||
         type == VDPTYPE_NONSYNAPTRAVALUES_MULTI || type == VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION;
}
}  // namespace kv2_layout

namespace kv2_page {

constexpr std::size_t kPayload = vdp_layout::kPayload;

// FileIndex (210): the totals block.
//   32  u64  file position of the state dump
//   40  u64  file position of the data area
//   48  u64  file position of the non-data area (0 until finalised)
//   56  u64  file position of the channel index area
//   64  i64  time origin (raw ticks; 0x0000FFFFFFFFFFFF when none was found)
//   72  i64  duration in ticks after the origin
// Totals offsets within the payload:
constexpr std::size_t kTotalsStateDump = 0;
constexpr std::size_t kTotalsDataArea = 8;
constexpr std::size_t kTotalsNonDataArea = 16;
constexpr std::size_t kTotalsChannelIndexArea = 24;
constexpr std::size_t kTotalsTimeOrigin = 32;
constexpr std::size_t kTotalsDuration = 40;
constexpr std::size_t kIndexDataArea = kPayload + kTotalsDataArea;
constexpr std::size_t kIndexNonDataArea = kPayload + kTotalsNonDataArea;
constexpr std::size_t kIndexChannelIndexArea = kPayload + kTotalsChannelIndexArea;
constexpr std::size_t kIndexTimeOrigin = kPayload + kTotalsTimeOrigin;
constexpr std::int64_t kNoTimeOrigin = 0x0000FFFFFFFFFFFF;

// FileHeader (211) payload offsets.
namespace header {
constexpr std::size_t kCreatorComment = 0;      // char[256]
constexpr std::size_t kCreatorName = 256;       // char[64]
constexpr std::size_t kCreatorVersion = 320;    // char[16]
constexpr std::size_t kCreationTime = 336;      // 40 bytes
constexpr std::size_t kCreationTimeBytes = 40;
constexpr std::size_t kTimestampFreq = 376;     // f64
constexpr std::size_t kHeaderCount = 384;       // u32, the next six
constexpr std::size_t kSpikeChannels = 388;
constexpr std::size_t kSpikeChannelsRecorded = 392;
constexpr std::size_t kAnalogChannels = 396;
constexpr std::size_t kAnalogChannelsRecorded = 400;
constexpr std::size_t kEventChannels = 404;
constexpr std::size_t kLeastTrodality = 408;
constexpr std::size_t kGreatestTrodality = 412;
constexpr std::size_t kHasNonNative = 416;
}  // namespace header
constexpr std::size_t kHeaderTimestampFreq = kPayload + header::kTimestampFreq;

// Channel header payload offsets. Every header begins with the common fields
// and repeats source (byte 1) and channel (u16 at 4) in its record header.
namespace channel {
constexpr std::size_t kName = 0;  // char[64]
constexpr std::size_t kSource = 64;
constexpr std::size_t kChannel = 68;
constexpr std::size_t kEnabled = 72;
constexpr std::size_t kRecordEnabled = 76;
constexpr std::size_t kCommonBytes = 80;
// Source block (144 bytes).
constexpr std::size_t kBlockSourceId = 0;
constexpr std::size_t kBlockSourceChannels = 4;
constexpr std::size_t kBlockDeviceType = 8;
constexpr std::size_t kBlockDeviceChannels = 12;
constexpr std::size_t kBlockSourceName = 16;  // char[64]
constexpr std::size_t kBlockDeviceName = 80;  // char[64]
constexpr std::size_t kSourceBlockBytes = 144;
// Origin block (80 bytes).
constexpr std::size_t kOriginDeviceName = 0;  // char[64]
constexpr std::size_t kOriginSource = 64;
constexpr std::size_t kOriginChannel = 68;
constexpr std::size_t kOriginDeviceType = 72;
constexpr std::size_t kOriginPhysicalChannel = 76;
constexpr std::size_t kOriginBlockBytes = 80;
}  // namespace channel

namespace spike_header {
constexpr std::size_t kUnits = 80;  // char[16]
constexpr std::size_t kSamplingRate = 96;
constexpr std::size_t kVoltsPerCount = 104;
constexpr std::size_t kSamplesPerWaveform = 112;
constexpr std::size_t kThreshold = 116;
constexpr std::size_t kPrethreshold = 120;
constexpr std::size_t kSortEnabled = 124;
constexpr std::size_t kSortMethod = 128;
constexpr std::size_t kUnitCount = 132;
constexpr std::size_t kSortRangeStart = 136;
constexpr std::size_t kSortRangeEnd = 140;
constexpr std::size_t kSpikeCounts = 144;  // u64[256]
constexpr std::size_t kTrodality = 2192;
constexpr std::size_t kTrode = 2196;
constexpr std::size_t kChannelInTrode = 2198;
constexpr std::size_t kSourceBlock = 2200;
constexpr std::size_t kOriginBlock = 2344;
constexpr std::size_t kMinVoltage = 2424;
constexpr std::size_t kMaxVoltage = 2432;
constexpr std::size_t kTotalGain = 2440;
}  // namespace spike_header

namespace analog_header {
constexpr std::size_t kUnits = 80;
constexpr std::size_t kSamplingRate = 96;
constexpr std::size_t kVoltsPerCount = 104;
constexpr std::size_t kTrodality = 112;
constexpr std::size_t kTrode = 116;
constexpr std::size_t kChannelInTrode = 118;
constexpr std::size_t kSourceBlock = 120;
constexpr std::size_t kOriginBlock = 264;
constexpr std::size_t kMinVoltage = 344;
constexpr std::size_t kMaxVoltage = 352;
constexpr std::size_t kTotalGain = 360;
}  // namespace analog_header

namespace digital_header {
constexpr std::size_t kSourceBlock = 80;
}  // namespace digital_header

// SpikeChannelHeader (213): u32 trodality of the source.
constexpr std::size_t kSpikeHeaderTrodality = kPayload + spike_header::kTrodality;
// AnalogChannelHeader (212): f64 sampling rate of the source.
constexpr std::size_t kAnalogHeaderSamplingRate = kPayload + analog_header::kSamplingRate;

// Spike page (49): u16 at 6 samples per waveform s, u16 at 8 spikes n;
// payload n i64 times, n u16 units, n waveforms of s i16 samples.
constexpr std::size_t kSpikeSamples = 6;
constexpr std::size_t kSpikeCount = 8;
constexpr std::size_t kSpikeItemWords = 5;  // time and unit, besides the waveform

// Continuous page (66): u16 at 6 samples n, i64 at 8 time of the first;
// payload n i16 samples.
constexpr std::size_t kAnalogCount = 6;
constexpr std::size_t kAnalogFirstTime = 8;

// Event page (90) and start/stop page (89): u16 at 6 events n; payload n i64
// times, then n u16 values.
constexpr std::size_t kEventCount = 6;
constexpr std::size_t kEventItemWords = 5;

// Non-native page (114): u16 at 6 entries n, i64 at 8 time of the first;
// payload n entries, unpadded:
//   0 u16 data length L in words, 2 u16 value, 4 u32 zero, 8 i64 time,
//   16 the 2L data bytes.
constexpr std::size_t kNonNativeCount = 6;
constexpr std::size_t kNonNativeFirstTime = 8;
constexpr std::size_t kEntryLength = 0;
constexpr std::size_t kEntryValue = 2;
constexpr std::size_t kEntryTime = 8;
constexpr std::size_t kEntryHeaderBytes = 16;

// Channel index (221 to 226): u16 at 6 records of the channel, i64 at 8 the
// channel's total (the description's position for non-native channels);
// payload k u64 page positions, k i64 first times, k u16 item counts.
constexpr std::size_t kIndexRecords = 6;
constexpr std::size_t kIndexTotal = 8;
constexpr std::size_t kIndexEntryWords = 9;

// Samples of pages are i16 counts of the ±1.0 float range.
constexpr float kFullScale = 32767.0f;

}  // namespace kv2_page
