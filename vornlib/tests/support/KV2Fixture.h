#pragma once
// The record sequence of a small KV2 file, for the order-check tests, and
// the edits that break it. Records carry the right type, length and the
// header fields the checker reads; their payloads are zero.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct KV2Record {
  std::string name;  // unique within a fixture, so that edits and failures can point at it
  std::vector<std::uint8_t> bytes;
};

namespace kv2 {

// A zeroed record of that payload length, padded to whole units.
KV2Record record(std::string name, std::uint8_t type, std::uint16_t lengthWords);
KV2Record version();
KV2Record fileIndex();
KV2Record fileHeader();
KV2Record spikeChannelHeader(std::uint8_t source, std::uint16_t channel);
KV2Record analogChannelHeader(std::uint8_t source, std::uint16_t channel);
KV2Record digitalChannelHeader(std::uint8_t source, std::uint16_t channel);
KV2Record dumpMarker(std::string name, bool begin);
// A 16-byte record of that type; source at byte 1, channel at byte 4.
KV2Record plain(std::string name, std::uint8_t type, std::uint8_t source = 0, std::uint16_t channel = 0);

}  // namespace kv2

class KV2Records {
 public:
  // Version, FileIndex, FileHeader; one spike, one continuous and one event
  // channel header; the framed state dump; one page of every kind with the
  // non-native channel's description; two non-data records; one index per
  // channel with data.
  static KV2Records minimalFile();

  const std::vector<KV2Record>& records() const { return m_records; }
  std::size_t indexOf(std::string_view name) const;

  KV2Records& erase(std::string_view name);
  KV2Records& insertBefore(std::string_view name, KV2Record r);
  KV2Records& moveBefore(std::string_view name, std::string_view before);
  KV2Records& setByte(std::string_view name, std::size_t offset, std::uint8_t value);
  // Keeps the records before name: the stream ends there.
  KV2Records& cutBefore(std::string_view name);

 private:
  std::vector<KV2Record> m_records;
};

}  // namespace testsupport
