#pragma once
// Byte offsets of the KV2 records that playback reads beyond their 16-byte
// header. Positions are from the record's first byte; payloads start at 16.
// Every integer is little-endian.

#include "vornlib/packets/Vdp.h"

#include <cstddef>
#include <cstdint>

namespace kv2_page {

constexpr std::size_t kPayload = vdp_layout::kPayload;

// FileIndex (210): the totals block.
//   32  u64  file position of the state dump
//   40  u64  file position of the data area
//   48  u64  file position of the non-data area (0 until finalised)
//   56  u64  file position of the channel index area
//   64  i64  time origin (raw ticks; 0x0000FFFFFFFFFFFF when none was found)
constexpr std::size_t kIndexDataArea = kPayload + 8;
constexpr std::size_t kIndexNonDataArea = kPayload + 16;
constexpr std::size_t kIndexChannelIndexArea = kPayload + 24;
constexpr std::size_t kIndexTimeOrigin = kPayload + 32;

// FileHeader (211): f64 timestamp frequency in Hz at 392.
constexpr std::size_t kHeaderTimestampFreq = kPayload + 376;
// SpikeChannelHeader (213): u32 trodality of the source at 2208.
constexpr std::size_t kSpikeHeaderTrodality = kPayload + 2192;
// AnalogChannelHeader (212): f64 sampling rate of the source at 112.
constexpr std::size_t kAnalogHeaderSamplingRate = kPayload + 96;
// Every channel header repeats source (byte 1) and channel (u16 at 4).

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

// Non-native page (114): u16 at 6 entries n; payload n entries, unpadded:
//   0 u16 data length L in words, 2 u16 value, 4 u32 zero, 8 i64 time,
//   16 the 2L data bytes.
constexpr std::size_t kNonNativeCount = 6;
constexpr std::size_t kEntryLength = 0;
constexpr std::size_t kEntryValue = 2;
constexpr std::size_t kEntryTime = 8;
constexpr std::size_t kEntryHeaderBytes = 16;

// Samples of pages are i16 counts of the ±1.0 float range.
constexpr float kFullScale = 32767.0f;

}  // namespace kv2_page
