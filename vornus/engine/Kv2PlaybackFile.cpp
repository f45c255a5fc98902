#include "vornus/engine/Kv2PlaybackFile.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/state/KV2StateMachine.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/base/VornException.h"
#include "vornlib/packets/Kv2Layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>

namespace {

using Error = Kv2PlaybackFile::OpenError;

bool isChannelIndex(std::uint8_t type) {
  return type == VDPTYPE_ANALOGCHANNELINDEX || type == VDPTYPE_SPIKECHANNELINDEX ||
         type == VDPTYPE_DIGITALCHANNELINDEX || type == VDPTYPE_STARTSTOPDIGITALCHANNELINDEX ||
         type == VDPTYPE_NONSYNAPTRACHANNELINDEX;
}

// Records that the writer puts into the data area only. Non-native pages may
// also arrive from a source and then lie in the non-data area.
bool isDataAreaOnly(std::uint8_t type) {
  return type == VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION ||
         (kv2_layout::isPageType(type) && type != VDPTYPE_NONSYNAPTRAVALUES_MULTI);
}

// Far above any real rate pair (1 GHz ticks at 1 Hz), far below int64 limits
// for 65535 samples.
constexpr double kMaxTicksPerSample = 1e12;

double loadDouble(const std::uint8_t* p) { return std::bit_cast<double>(byteorder::loadLe64(p)); }

}  // namespace

void Kv2PlaybackFile::Reset() {
  m_file.Close();
  m_size = 0;
  m_headerComplete = false;
  m_timeOrigin = kNoTimeOrigin;
  m_fileIndexNonData = 0;
  m_fileIndexChannelIndexes = 0;
  m_timestampFreq = 0;
  m_channels.clear();
  m_descriptions.clear();
  m_nonDataBegin = 0;
  m_nonDataEnd = 0;
  m_headerFacts.clear();
}

os::Result<void, Kv2PlaybackFile::OpenError> Kv2PlaybackFile::Open(const std::string& path) {
  Reset();
  try {
    m_file.Open(path, true);
  } catch (const VornException&) {
    return os::Unexpected{Error::CannotOpen};
  }
  m_size = m_file.GetSize();
  std::uint64_t dataBegin = 0;
  auto header = ReadHeaderPart(dataBegin);
  if (!header) return header;
  if (!m_headerComplete) return {};
  if (!MapDataArea(dataBegin, m_fileIndexNonData)) {
    Reset();
    return os::Unexpected{Error::InvalidIndex};
  }
  SortChannels();
  return {};
}

bool Kv2PlaybackFile::HasData() const {
  return !m_channels.empty() || !m_descriptions.empty() || m_nonDataBegin < m_nonDataEnd;
}

bool Kv2PlaybackFile::ReadBytes(std::uint64_t offset, void* out, std::size_t length) const {
  if (!m_file.IsOpen()) return false;
  auto got = os::readAt(m_file.Descriptor(), offset, out, length);
  return got && got.value() == length;
}

std::uint64_t Kv2PlaybackFile::RecordEnd(std::uint64_t offset, const std::uint8_t* header) const {
  if (header[vdp_layout::kType] == 0) return 0;
  const std::uint64_t end = offset + vdp::sizeBytes(header);
  return end <= m_size ? end : 0;
}

bool Kv2PlaybackFile::ReadRecord(std::uint64_t offset, std::vector<std::uint8_t>& out) const {
  std::uint8_t header[vdp_layout::kHeaderBytes];
  if (offset > m_size || m_size - offset < sizeof header || !ReadBytes(offset, header, sizeof header)) return false;
  const std::uint64_t end = RecordEnd(offset, header);
  if (end == 0) return false;
  out.resize(std::size_t(end - offset));
  return ReadBytes(offset, out.data(), out.size());
}

// Feeds the records to a private state machine with the order check until
// the check has passed the state dump. The record that took it past is the
// first of the data.
os::Result<void, Kv2PlaybackFile::OpenError> Kv2PlaybackFile::ReadHeaderPart(std::uint64_t& dataBegin) {
  VDPStateMachine check({.trackTopology = false, .checkOrder = true});
  std::vector<std::uint8_t> record;
  std::uint64_t offset = 0;
  while (check.GetOrderCheckState() <= KV2StateMachine::kLastHeaderState) {
    if (!ReadRecord(offset, record)) break;
    if (offset == 0 && record[vdp_layout::kType] != VDPTYPE_VERSION) return os::Unexpected{Error::NoVersionRecord};
    // The state collector reads only valid VDPs; the check refuses the rest anyway.
    if (!IsValidVDP(record.data()) && !kv2_layout::isPageType(record[vdp_layout::kType]))
      return os::Unexpected{Error::InvalidHeader};
    check.Write(reinterpret_cast<const VDPHeader*>(record.data()));
    if (check.GetOrderCheckState() > KV2StateMachine::kLastHeaderState) break;
    NoteHeaderRecord(record);
    offset += record.size();
  }
  const KV2StateMachine::State state = check.GetOrderCheckState();
  if (offset == 0 && state == KV2StateMachine::kNothingRead) return os::Unexpected{Error::NoVersionRecord};
  if (state == KV2StateMachine::kViolated) return os::Unexpected{Error::InvalidHeader};
  // A file that ends right after its state dump is complete: it has no data.
  m_headerComplete = state >= KV2StateMachine::kStateDumpClosed;
  dataBegin = offset;
  return {};
}

void Kv2PlaybackFile::NoteHeaderRecord(const std::vector<std::uint8_t>& r) {
  const std::uint8_t* b = r.data();
  const std::uint8_t source = b[vdp_layout::kSourceId];
  const std::uint16_t channel = byteorder::loadLe16(b + vdp_layout::kChannel);
  switch (b[vdp_layout::kType]) {
    case VDPTYPE_FILEINDEX:
      m_fileIndexNonData = byteorder::loadLe64(b + kv2_page::kIndexNonDataArea);
      m_fileIndexChannelIndexes = byteorder::loadLe64(b + kv2_page::kIndexChannelIndexArea);
      m_timeOrigin = std::int64_t(byteorder::loadLe64(b + kv2_page::kIndexTimeOrigin));
      return;
    case VDPTYPE_FILEHEADER: m_timestampFreq = loadDouble(b + kv2_page::kHeaderTimestampFreq); return;
    case VDPTYPE_ANALOGCHANNELHEADER:
      m_headerFacts.push_back({source, channel, VDPTYPE_ANALOG_DEMUX_VALUES_SHORT,
                               loadDouble(b + kv2_page::kAnalogHeaderSamplingRate), 1});
      return;
    case VDPTYPE_SPIKECHANNELHEADER: {
      const std::uint32_t trodality = byteorder::loadLe32(b + kv2_page::kSpikeHeaderTrodality);
      m_headerFacts.push_back({source, channel, VDPTYPE_SPIKECHANWAVELONGVALUESSHORT, 0,
                               std::uint8_t(std::clamp<std::uint32_t>(trodality, 1, 255))});
      return;
    }
    default: return;
  }
}

// Walks record headers only. A crash leaves no non-data area (its position
// is still 0), so then the data runs to the first record that is no page.
// A finalised file holds nothing but pages up to its non-data area; one that
// was cut short plays what it holds.
bool Kv2PlaybackFile::MapDataArea(std::uint64_t dataBegin, std::uint64_t nonDataBegin) {
  const bool finalised = nonDataBegin != 0;
  if (finalised && nonDataBegin < dataBegin) return false;
  const std::uint64_t limit = finalised ? std::min(nonDataBegin, m_size) : m_size;
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>, std::size_t> byKey;
  std::uint8_t h[vdp_layout::kHeaderBytes];
  std::uint64_t offset = dataBegin;
  while (offset < limit && limit - offset >= sizeof h && ReadBytes(offset, h, sizeof h)) {
    const std::uint64_t end = RecordEnd(offset, h);
    if (end == 0 || end > limit || !kv2_layout::isPageType(h[vdp_layout::kType])) break;
    const std::uint8_t type = h[vdp_layout::kType];
    if (type == VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION) {
      m_descriptions.push_back(offset);
    } else {
      auto key = std::make_tuple(type, h[vdp_layout::kSourceId], byteorder::loadLe16(h + vdp_layout::kChannel));
      auto [it, added] = byKey.try_emplace(key, m_channels.size());
      if (added) m_channels.push_back({type, std::get<1>(key), std::get<2>(key), {}, 0, 0, 1});
      m_channels[it->second].pages.push_back(offset);
    }
    offset = end;
  }
  if (!finalised) return true;
  if (offset != nonDataBegin) return nonDataBegin > m_size;
  return MapNonDataArea(nonDataBegin, m_fileIndexChannelIndexes);
}

// The non-data area runs up to the channel indexes, which a finalised file
// always has after it.
bool Kv2PlaybackFile::MapNonDataArea(std::uint64_t begin, std::uint64_t indexBegin) {
  if (indexBegin < begin) return false;
  const std::uint64_t limit = std::min(indexBegin, m_size);
  std::uint8_t h[vdp_layout::kHeaderBytes];
  std::uint64_t offset = begin;
  while (offset < limit && limit - offset >= sizeof h && ReadBytes(offset, h, sizeof h)) {
    const std::uint64_t end = RecordEnd(offset, h);
    const std::uint8_t type = h[vdp_layout::kType];
    if (end == 0 || end > limit || !IsValidVDP(h) || isChannelIndex(type) || isDataAreaOnly(type)) break;
    offset = end;
  }
  if (offset != indexBegin && indexBegin <= m_size) return false;
  m_nonDataBegin = begin;
  m_nonDataEnd = offset;
  return true;
}

void Kv2PlaybackFile::SortChannels() {
  for (Channel& c : m_channels) {
    for (const HeaderFacts& f : m_headerFacts) {
      if (f.pageType != c.pageType || f.source != c.source || f.channel != c.channel) continue;
      c.trodality = f.trodality;
      c.samplingRate = f.samplingRate > 0 ? f.samplingRate : 0;
      if (c.samplingRate > 0 && m_timestampFreq > 0) c.ticksPerSample = m_timestampFreq / c.samplingRate;
      // Outside values: a step that would overflow the sample times counts as unknown.
      if (!(c.ticksPerSample < kMaxTicksPerSample)) c.ticksPerSample = 0;
    }
  }
  // Recording actions first, so that a start goes before the data of its tick.
  auto key = [](const Channel& c) {
    return std::make_tuple(c.pageType != VDPTYPE_STARTSTOPTSTHENVALUES, c.pageType, c.source, c.channel);
  };
  std::sort(m_channels.begin(), m_channels.end(),
            [&](const Channel& a, const Channel& b) { return key(a) < key(b); });
}
