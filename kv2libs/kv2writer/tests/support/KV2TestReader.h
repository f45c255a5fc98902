#pragma once
// A reader of KV2 recordings written from the file format alone, with its
// own offsets: it shares no code with the writer, so a layout fault shows
// up as a difference. It walks every record and checks every position,
// offset, count, page and index record, the order of the indexes, the spike
// headers' unit counts and the duration; what it finds is kept for the
// tests to compare with what they wrote.
//
// A finalised file is read whole. A file left by a crash is read up to its
// last checkpoint: the data up to the index position of the FileIndex must
// match the headers' counts and the duration; after it come only whole
// pages (or that checkpoint's indexes, when nothing was written after it),
// and a last record that does not fit the file is dropped.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv2test {

using Bytes = std::vector<std::uint8_t>;

struct SpikeItem {
  std::int64_t time;
  std::uint16_t unit;
  std::vector<std::int16_t> wave;
};
struct Sample {
  std::int64_t time;
  std::int16_t value;
};
struct EventItem {
  std::int64_t time;
  std::uint16_t value;
};
struct Entry {
  std::int64_t time;
  std::uint16_t value;
  Bytes data;
};

struct Page {
  std::uint64_t position;
  std::uint8_t type;
  std::uint8_t source;
  std::uint16_t channel;
  std::uint16_t items;
  std::int64_t firstTime;  // as its index must list it
  std::uint64_t bytes;     // the whole record
};

struct IndexRecord {
  std::uint64_t position;
  std::uint8_t type;
  std::uint8_t source;
  std::uint16_t channel;
  std::uint16_t records;
  std::int64_t total;
  std::vector<std::uint64_t> pagePositions;
  std::vector<std::int64_t> firstTimes;
  std::vector<std::uint16_t> counts;
};

struct ChannelHeader {
  std::uint8_t type;
  std::uint64_t position;
  Bytes payload;
  std::uint8_t source;
  std::uint16_t channel;
  std::string name;
  std::uint32_t enabled, recordEnabled;
};

struct Recording {
  // Totals of the FileIndex.
  std::uint64_t stateDump = 0, dataArea = 0, nonDataArea = 0, indexArea = 0;
  std::int64_t origin = 0, duration = 0;
  double timestampFreq = 0;
  Bytes fileHeader;  // payload
  std::vector<ChannelHeader> spikeHeaders, analogHeaders, digitalHeaders;
  std::vector<Bytes> dump;     // records between and with the markers
  std::vector<Page> pages;     // in file order, up to the data's end
  std::vector<Page> laterPages;  // a crashed file: whole pages after its last checkpoint
  std::vector<std::uint64_t> descriptions;
  std::vector<Bytes> nonData;
  std::vector<IndexRecord> indexes;
  bool droppedPartialRecord = false;
  std::uint64_t fileSize = 0;

  // Items of the pages up to the data's end, by (source, channel).
  struct Key {
    std::uint8_t source;
    std::uint16_t channel;
    auto operator<=>(const Key&) const = default;
  };
  std::vector<std::pair<Key, std::vector<SpikeItem>>> spikes;
  std::vector<std::pair<Key, std::vector<Sample>>> samples;
  std::vector<std::pair<Key, std::vector<EventItem>>> events;
  std::vector<EventItem> actions;
  std::vector<std::pair<Key, std::vector<Entry>>> entries;

  const std::vector<SpikeItem>* SpikesOf(std::uint8_t source, std::uint16_t channel) const;
  const std::vector<Sample>* SamplesOf(std::uint8_t source, std::uint16_t channel) const;
  const std::vector<EventItem>* EventsOf(std::uint8_t source, std::uint16_t channel) const;
  const std::vector<Entry>* EntriesOf(std::uint8_t source, std::uint16_t channel) const;
  const ChannelHeader* SpikeHeader(std::uint8_t source, std::uint16_t channel) const;
  std::uint64_t UnitCount(const ChannelHeader& spikeHeader, int unit) const;
};

enum class Mode { Finalized, Crashed };

struct ReadResult {
  Recording recording;
  std::vector<std::string> errors;  // empty when the file is sound
};

ReadResult ReadRecording(const std::string& path, Mode mode);
ReadResult ReadRecordingBytes(const Bytes& file, Mode mode);

// Field readers at literal offsets, for the tests.
std::uint16_t U16(const Bytes& b, std::size_t at);
std::uint32_t U32(const Bytes& b, std::size_t at);
std::uint64_t U64(const Bytes& b, std::size_t at);
double F64(const Bytes& b, std::size_t at);
std::string Text(const Bytes& b, std::size_t at, std::size_t size);
Bytes ReadFileBytes(const std::string& path);

}  // namespace kv2test
