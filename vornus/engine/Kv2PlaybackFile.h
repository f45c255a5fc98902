#pragma once
// A KV2 recording opened for playback: the header part checked for record
// order, what playback needs of it (time origin, timestamp frequency, the
// channels' sampling rates and trodalities), and a map of the data: every
// page of every channel in file order, the non-native descriptions, and the
// range of the non-data area. Only record headers are read to build the map;
// pages are read whole when they are played.
//
// The file comes from outside: every read is checked against the file as it
// is now, and the data ends at the first record that is no page, does not fit
// the file, or lies past the start of the non-data area. A finalised file
// whose areas do not lie where its file index says is refused.

#include "vornlib/files/FileMapping.h"
#include "vornlib/packets/Kv2Layout.h"
#include "vornlib/os/Result.h"

#include <cstdint>
#include <string>
#include <vector>

class Kv2PlaybackFile {
 public:
  enum class OpenError {
    CannotOpen,         // missing, empty or unreadable
    NoVersionRecord,    // the first record is not a Version record
    InvalidHeader,      // the header part is out of order
    InvalidIndex,       // the file index places an area where its records do not lie
  };

  // The pages of one channel (one page type, source and channel).
  struct Channel {
    std::uint8_t pageType = 0;
    std::uint8_t source = 0;
    std::uint16_t channel = 0;
    std::vector<std::uint64_t> pages;  // file positions, in file order
    // Continuous channels: ticks between samples, 0 when the header is missing.
    double ticksPerSample = 0;
    double samplingRate = 0;
    // Spike channels: electrodes of the trode group, 1 without a header.
    std::uint8_t trodality = 1;
  };

  static constexpr std::int64_t kNoTimeOrigin = kv2_page::kNoTimeOrigin;

  [[nodiscard]] os::Result<void, OpenError> Open(const std::string& path);

  // False when the file ended inside its header part: nothing follows to play.
  bool IsHeaderComplete() const { return m_headerComplete; }
  // Raw tick of the recording's time zero; every time in the data is relative to it.
  std::int64_t GetTimeOrigin() const { return m_timeOrigin; }
  // Recording actions first, then by page type, source and channel.
  const std::vector<Channel>& GetChannels() const { return m_channels; }
  const std::vector<std::uint64_t>& GetDescriptions() const { return m_descriptions; }
  // [begin, end) of the non-data area; empty when the file was not finalised.
  std::uint64_t GetNonDataBegin() const { return m_nonDataBegin; }
  std::uint64_t GetNonDataEnd() const { return m_nonDataEnd; }
  bool HasData() const;

  // Copies the whole record at offset (header, payload and padding); false
  // when it does not lie wholly inside the file as it is now.
  bool ReadRecord(std::uint64_t offset, std::vector<std::uint8_t>& out) const;

 private:
  bool ReadBytes(std::uint64_t offset, void* out, std::size_t length) const;
  // Size of the record whose 16 header bytes are given, when it fits the file.
  std::uint64_t RecordEnd(std::uint64_t offset, const std::uint8_t* header) const;
  void Reset();
  void NoteHeaderRecord(const std::vector<std::uint8_t>& record);
  [[nodiscard]] os::Result<void, OpenError> ReadHeaderPart(std::uint64_t& dataBegin);
  bool MapDataArea(std::uint64_t dataBegin, std::uint64_t nonDataBegin);
  bool MapNonDataArea(std::uint64_t begin, std::uint64_t indexBegin);
  void SortChannels();

  FileWrapper m_file;
  std::uint64_t m_size = 0;
  bool m_headerComplete = false;
  std::int64_t m_timeOrigin = kNoTimeOrigin;
  std::uint64_t m_fileIndexNonData = 0;
  std::uint64_t m_fileIndexChannelIndexes = 0;
  double m_timestampFreq = 0;
  std::vector<Channel> m_channels;
  std::vector<std::uint64_t> m_descriptions;
  std::uint64_t m_nonDataBegin = 0;
  std::uint64_t m_nonDataEnd = 0;
  // Header facts by (source, channel), applied to the channels once mapped.
  struct HeaderFacts {
    std::uint8_t source;
    std::uint16_t channel;
    std::uint8_t pageType;
    double samplingRate;
    std::uint8_t trodality;
  };
  std::vector<HeaderFacts> m_headerFacts;
};
