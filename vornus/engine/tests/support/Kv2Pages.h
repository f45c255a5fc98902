#pragma once
// Data pages of KV2 recordings, laid out as the writer lays them out, for the
// playback tests and benchmarks.

#include "support/KV2Fixture.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kv2pages {

using testsupport::KV2Record;

struct Spike {
  std::int64_t time;
  std::uint8_t unit;
  std::vector<std::int16_t> wave;
};

// A page record of that payload; source at byte 1, channel at 4.
KV2Record page(std::string name, std::uint8_t type, std::uint8_t source, std::uint16_t channel,
               const std::vector<std::uint8_t>& payload);
KV2Record spikePage(std::uint8_t source, std::uint16_t channel, std::uint16_t samples, const std::vector<Spike>& spikes);
KV2Record analogPage(std::uint8_t source, std::uint16_t channel, std::int64_t first,
                     const std::vector<std::int16_t>& samples);
// Event page (90) or, for source 0 and channel 0, recording actions (89).
KV2Record eventPage(std::uint8_t type, std::uint8_t source, std::uint16_t channel,
                    const std::vector<std::pair<std::int64_t, std::uint16_t>>& events);

// A whole recording laid out as the writer lays it out: the fixed header
// records at that timestamp rate (a spike channel header for the source of
// spikeSource, trodality 1), the state dump holding `dump`, the data pages,
// the non-data area and a spike channel index; the FileIndex holds the
// areas' positions.
std::vector<std::uint8_t> recordingBytes(double rate, std::uint8_t spikeSource, const std::vector<KV2Record>& dump,
                                         const std::vector<KV2Record>& pages,
                                         const std::vector<KV2Record>& nonData = {});

// A recording of one second of spikes, 100 of them, on channel 1 of a spike
// source at that rate, fed into "Main" of poolBlocks (playback loops it).
std::vector<std::uint8_t> spikeSecondRecording(double rate, std::uint8_t source, std::uint32_t poolBlocks);

}  // namespace kv2pages
