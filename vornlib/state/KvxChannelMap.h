#pragma once
// Gives every (source, channel) of the topology the channel number the older
// file format and its on-line clients use: spike channels from 1, continuous
// channels from 0, event channels in the fixed blocks those programs expect.
// The KVX writer, the property views and the on-line client interface number
// channels through it. Not locked: its owner serialises every call.

#include <cstdint>
#include <optional>
#include <vector>

class VDPStateMachine;

struct KvxChannelRange {
  std::uint8_t sourceId = 0;
  std::uint16_t firstChannel = 0;  // first source channel of the range
  std::int32_t count = 0;
  std::int32_t firstFileChannel = 0;
  std::int32_t rate = 0;  // Hz, continuous ranges only
  bool operator==(const KvxChannelRange&) const = default;
};

struct KvxSourceChannel {
  std::uint8_t sourceId = 0;
  std::uint16_t channel = 0;
  bool operator==(const KvxSourceChannel&) const = default;
};

enum class KvxRangeResult {
  Added,
  OutOfBounds,  // negative count, file channel or rate, or numbers past int32 or past source channel 65535
  Overlaps,     // shares file channels, or channels of the same source, with a range already in the list
};
const char* toString(KvxRangeResult result);

class KvxChannelMap {
 public:
  // What the KVX writer passes to MapContinuousChannel: faster sources are not recorded.
  static constexpr std::int32_t kWriterMaxRate = 250000;
  // Fixed event blocks of the older programs.
  static constexpr std::int32_t kKeyboardEventsFirst = 101;   // sources of device type 3
  static constexpr std::int32_t kStrobedEventsFirst = 241;    // 6-channel event sources
  static constexpr std::int32_t kRecordingEventsFirst = 257;  // 3-channel event sources
  static constexpr std::uint16_t kKeyboardDeviceType = 3;

  // Clear, then one range per source of every data pool in topology order,
  // under the machine's lock. A source in several pools is numbered once; an
  // event source whose fixed block is already taken stays unmapped (logged),
  // so two sources never share a file channel.
  void BuildFromTopology(const VDPStateMachine& machine);
  void Clear();

  // Append a range; refused ranges leave the list as it was.
  [[nodiscard]] KvxRangeResult AddSpikeRange(const KvxChannelRange& range);
  [[nodiscard]] KvxRangeResult AddContinuousRange(const KvxChannelRange& range);
  [[nodiscard]] KvxRangeResult AddEventRange(const KvxChannelRange& range);

  // First file channel + count - 1 over the list's ranges; -1 when empty.
  std::int32_t GetHighestSpikeChannel() const;
  std::int32_t GetHighestContinuousChannel() const;

  // The file channel from the first range of the source that holds the
  // channel; -1 when none.
  std::int32_t MapSpikeChannel(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t MapEventChannel(std::uint8_t source, std::uint16_t channel) const;
  // Walks the source's ranges: -1 at the first whose rate exceeds maxRate, 0
  // for channel 0, else the file channel of a range that holds the channel;
  // -1 when none.
  std::int32_t MapContinuousChannel(std::uint8_t source, std::uint16_t channel, std::int32_t maxRate) const;

  // (source, channel) of the first range that holds the file channel.
  std::optional<KvxSourceChannel> FindSpikeSource(std::int32_t fileChannel) const;
  std::optional<KvxSourceChannel> FindContinuousSource(std::int32_t fileChannel) const;

  // Sums of the counts of the list's ranges.
  std::int32_t GetSpikeChannelCount() const;
  std::int32_t GetContinuousChannelCount() const;
  std::int32_t GetEventChannelCount() const;

  const std::vector<KvxChannelRange>& SpikeRanges() const { return m_spike; }
  const std::vector<KvxChannelRange>& ContinuousRanges() const { return m_continuous; }
  const std::vector<KvxChannelRange>& EventRanges() const { return m_event; }

 private:
  std::vector<KvxChannelRange> m_spike;
  std::vector<KvxChannelRange> m_continuous;
  std::vector<KvxChannelRange> m_event;
};
