/*
 * Numbers source channels for the file by keeping three separate lists of ranges: spike,
 * continuous and event. BuildFromTopology empties them and passes each pool source to addSource,
 * which picks the list by data category and the first file channel, then adds the range through
 * append, the one place that checks and stores. Spike and continuous numbers follow the highest
 * one already mapped, so the order of the sources decides the numbering. The Map and Find methods
 * then walk a list in opposite directions, from source channel to file channel and back.
 */
#include "vornlib/state/KvxChannelMap.h"

#include "vornlib/state/SourceChains.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

using Ranges = std::vector<KvxChannelRange>;

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int32_t>::max();

// Widening before the addition keeps a large count from overflowing int32. An empty range ends one
// below its start, so the holds tests find nothing in it.
std::int64_t lastFileChannel(const KvxChannelRange& r) { return std::int64_t(r.firstFileChannel) + r.count - 1; }
std::int64_t lastChannel(const KvxChannelRange& r) { return std::int64_t(r.firstChannel) + r.count - 1; }

bool holdsChannel(const KvxChannelRange& r, std::uint16_t channel) {
  return channel >= r.firstChannel && channel <= lastChannel(r);
}
bool holdsFileChannel(const KvxChannelRange& r, std::int32_t fileChannel) {
  return fileChannel >= r.firstFileChannel && fileChannel <= lastFileChannel(r);
}
// Needs a channel that the range holds. With firstChannel 1 and firstFileChannel 33, channel 5
// becomes 33 + (5 - 1) = 37.
std::int32_t fileChannelOf(const KvxChannelRange& r, std::uint16_t channel) {
  return r.firstFileChannel + (channel - r.firstChannel);
}

// Once a range has passed, its last numbers fit their types, which the narrowing casts in the
// lookups and in highestOf rely on.
bool isInBounds(const KvxChannelRange& r) {
  return r.count >= 0 && r.firstFileChannel >= 0 && r.rate >= 0 && lastFileChannel(r) <= kMaxInt &&
         lastChannel(r) <= std::numeric_limits<std::uint16_t>::max();
}
// Shared numbers would put two channels' data under one file channel.
bool overlaps(const KvxChannelRange& a, const KvxChannelRange& b) {
  // The interval tests below misjudge an empty range: one starting at 5 ends at 4 and would seem
  // to meet 1 to 10.
  if (a.count == 0 || b.count == 0) return false;
  // Two ranges meet when each starts no later than the other ends: 241 to 246 and 257 to 259 stay
  // apart because 257 is past 246.
  const bool files = a.firstFileChannel <= lastFileChannel(b) && b.firstFileChannel <= lastFileChannel(a);
  const bool channels =
      a.sourceId == b.sourceId && a.firstChannel <= lastChannel(b) && b.firstChannel <= lastChannel(a);
  return files || channels;
}

// Bounds come first, so overlaps compares sound numbers only. Since stored ranges never share a
// channel, the first match in a lookup is also the sole one.
KvxRangeResult append(Ranges& list, const KvxChannelRange& range) {
  if (!isInBounds(range)) return KvxRangeResult::OutOfBounds;
  for (const KvxChannelRange& r : list) {
    if (overlaps(r, range)) return KvxRangeResult::Overlaps;
  }
  list.push_back(range);
  return KvxRangeResult::Added;
}

std::int32_t highestOf(const Ranges& list) {
  std::int64_t highest = -1;
  for (const KvxChannelRange& r : list) highest = std::max(highest, lastFileChannel(r));
  return std::int32_t(highest);
}
std::int32_t countOf(const Ranges& list) {
  std::int64_t sum = 0;
  for (const KvxChannelRange& r : list) sum += r.count;
  return std::int32_t(std::min(sum, kMaxInt));
}

std::int32_t mapIn(const Ranges& list, std::uint8_t source, std::uint16_t channel) {
  for (const KvxChannelRange& r : list) {
    if (r.sourceId == source && holdsChannel(r, channel)) return fileChannelOf(r, channel);
  }
  return -1;
}
std::optional<KvxSourceChannel> findIn(const Ranges& list, std::int32_t fileChannel) {
  for (const KvxChannelRange& r : list) {
    if (holdsFileChannel(r, fileChannel))
      return KvxSourceChannel{r.sourceId, std::uint16_t(r.firstChannel + (fileChannel - r.firstFileChannel))};
  }
  return std::nullopt;
}

// The next free number of a list numbered from first.
std::int32_t nextAfter(std::int32_t highest, std::int32_t first) {
  // The -1 of an empty list gives first itself, and a highest of 32 gives 33. At the int32 limit
  // the number stays put, and append then refuses any range that is not empty.
  return highest < first ? first : std::int32_t(std::min<std::int64_t>(std::int64_t(highest) + 1, kMaxInt));
}

// An absurd or missing-as-NaN rate must not reach the int conversion; it
// becomes the largest rate, which no writer records.
std::int32_t rateOf(double hz) {
  // Adding a half makes the cast round to nearest: 24414.0625 gives 24414 and 0.5 gives 1. NaN
  // needs its own test because it fails both comparisons and would reach the cast.
  const double rounded = hz + 0.5;
  if (std::isnan(rounded) || rounded >= double(kMaxInt)) return std::int32_t(kMaxInt);
  if (rounded < 0) return 0;
  return std::int32_t(rounded);
}

// The device type is tested before the channel count, so a keyboard source with 3 channels still
// starts at 101.
std::int32_t firstEventChannel(const TopologySource& source) {
  if (source.device->id == KvxChannelMap::kKeyboardDeviceType) return KvxChannelMap::kKeyboardEventsFirst;
  if (source.numChannels == 3) return KvxChannelMap::kRecordingEventsFirst;
  if (source.numChannels == 6) return KvxChannelMap::kStrobedEventsFirst;
  return 1;
}

// Nothing for categories the file has no channels for.
std::optional<KvxRangeResult> addSource(KvxChannelMap& map, const VDPStateMachine& machine, const TopologySource& source) {
  // Source channels count from 1 in all three categories. Two spike sources of 32 and 16 channels
  // get file channels 1 to 32 and 33 to 48; as continuous sources they get 0 to 31 and 32 to 47.
  KvxChannelRange range{.sourceId = source.id, .firstChannel = 1, .count = source.numChannels};
  switch (GetVDPCategory(source.dataType)) {
    case VDPCATEGORY_SPIKE:
      range.firstFileChannel = nextAfter(map.GetHighestSpikeChannel(), 1);
      return map.AddSpikeRange(range);
    case VDPCATEGORY_DIGITAL_EVENT:
      range.firstFileChannel = firstEventChannel(source);
      return map.AddEventRange(range);
    case VDPCATEGORY_ANALOG:
      range.firstFileChannel = nextAfter(map.GetHighestContinuousChannel(), 0);
      range.rate = rateOf(machine.GetSamplingFreq(source.id, 0));
      return map.AddContinuousRange(range);
    default: return std::nullopt;
  }
}

}  // namespace

const char* toString(KvxRangeResult result) {
  switch (result) {
    case KvxRangeResult::Added: return "added";
    case KvxRangeResult::OutOfBounds: return "out of bounds";
    case KvxRangeResult::Overlaps: return "overlaps a range already mapped";
  }
  return "unknown";
}

void KvxChannelMap::BuildFromTopology(const VDPStateMachine& machine) {
  Clear();
  // The list below holds pointers, not copies, so the hold must last until the loop is done.
  const auto hold = machine.Acquire();
  std::vector<const TopologySource*> sources;
  GetDataPoolSources(machine.GetTopology(), sources, 0);
  std::array<bool, 256> seen{};
  for (const TopologySource* source : sources) {
    // A second pass over a spike or continuous source would be refused for sharing its own source
    // channels, and logged as unmapped although it is mapped.
    if (seen[source->id]) continue;
    seen[source->id] = true;
    const std::optional<KvxRangeResult> result = addSource(*this, machine, *source);
    // An empty result is a category without file channels and is passed over silently. A refused
    // range is logged and the loop goes on; as nothing was stored, the next source can take the
    // numbers it would have had.
    if (result && *result != KvxRangeResult::Added)
      VORN_LOG(0, "KVX channel map: source %u (%u channels) left unmapped: %s", unsigned(source->id),
               unsigned(source->numChannels), toString(*result));
  }
}

void KvxChannelMap::Clear() {
  m_spike.clear();
  m_continuous.clear();
  m_event.clear();
}

KvxRangeResult KvxChannelMap::AddSpikeRange(const KvxChannelRange& range) { return append(m_spike, range); }
KvxRangeResult KvxChannelMap::AddContinuousRange(const KvxChannelRange& range) {
  return append(m_continuous, range);
}
KvxRangeResult KvxChannelMap::AddEventRange(const KvxChannelRange& range) { return append(m_event, range); }

std::int32_t KvxChannelMap::GetHighestSpikeChannel() const { return highestOf(m_spike); }
std::int32_t KvxChannelMap::GetHighestContinuousChannel() const { return highestOf(m_continuous); }

std::int32_t KvxChannelMap::MapSpikeChannel(std::uint8_t source, std::uint16_t channel) const {
  return mapIn(m_spike, source, channel);
}
std::int32_t KvxChannelMap::MapEventChannel(std::uint8_t source, std::uint16_t channel) const {
  return mapIn(m_event, source, channel);
}

std::int32_t KvxChannelMap::MapContinuousChannel(std::uint8_t source, std::uint16_t channel,
                                                 std::int32_t maxRate) const {
  for (const KvxChannelRange& r : m_continuous) {
    if (r.sourceId != source) continue;
    // A rate equal to maxRate still passes. Rates that rateOf raised to the int32 maximum fail
    // here for kWriterMaxRate.
    if (r.rate > maxRate) return -1;
    // For channel 0 the answer says only that the source is mapped within the rate: a source on
    // file channels 32 to 63 also gives 0.
    if (channel == 0) return 0;
    if (holdsChannel(r, channel)) return fileChannelOf(r, channel);
  }
  return -1;
}

std::optional<KvxSourceChannel> KvxChannelMap::FindSpikeSource(std::int32_t fileChannel) const {
  return findIn(m_spike, fileChannel);
}
std::optional<KvxSourceChannel> KvxChannelMap::FindContinuousSource(std::int32_t fileChannel) const {
  return findIn(m_continuous, fileChannel);
}

std::int32_t KvxChannelMap::GetSpikeChannelCount() const { return countOf(m_spike); }
std::int32_t KvxChannelMap::GetContinuousChannelCount() const { return countOf(m_continuous); }
std::int32_t KvxChannelMap::GetEventChannelCount() const { return countOf(m_event); }
