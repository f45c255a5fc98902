/*
 * Merges the descriptions, channel pages and non-data records of a recording into one stream of
 * VDPs ordered by time. Each cursor keeps its current page or record in memory along with the time
 * of its head item, and has at most one entry in the heap. Play takes the earliest entry, emits
 * its item, advances that cursor and pushes it back under its new time. A page's counts are
 * checked once, as LoadPage reads it, and the later steps rely on that for their byte offsets. A
 * read failure stays in m_failed until Rewind, which also starts another pass.
 */
#include "vornus/engine/Kv2PlaybackStreams.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Kv2Layout.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace {

namespace p = kv2_page;
using byteorder::loadLe16;
using byteorder::loadLe64;

// All bits set marks a record without a time: it sorts with the record before it and is never
// shifted by the offset.
constexpr std::uint64_t kNoTimestamp = ~std::uint64_t(0);
// Continuous blocks of about 10 ms, as a live source writes them.
constexpr double kBlocksPerSecond = 100;
// Used when the channel's sampling rate is not known.
constexpr std::uint32_t kDefaultBlockSamples = 256;
// A sample leaves as a 4-byte float, so a full block is 32768 bytes or 16384 words, which fits the
// 16-bit length field.
constexpr std::uint32_t kMaxBlockSamples = 8192;

std::uint32_t lengthWords(const std::vector<std::uint8_t>& r) { return loadLe16(r.data() + vdp_layout::kLengthWords); }

// Walks the entries of a non-native page; none when one overruns the page.
std::optional<std::uint32_t> countEntries(const std::vector<std::uint8_t>& r, std::uint32_t n) {
  // One past the last payload byte. The loop keeps at <= end, so the unsigned subtractions below
  // cannot wrap.
  const std::size_t end = p::kPayload + 2 * std::size_t(lengthWords(r));
  std::size_t at = p::kPayload;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (end - at < p::kEntryHeaderBytes) return std::nullopt;
    const std::uint32_t words = loadLe16(r.data() + at + p::kEntryLength);
    // The first test keeps each entry small enough to leave as a VDP of its own, the second keeps
    // its data inside the page.
    if (words > vdp::kMaxLengthWords || end - at - p::kEntryHeaderBytes < 2 * std::size_t(words)) return std::nullopt;
    at += p::kEntryHeaderBytes + 2 * std::size_t(words);
  }
  return n;
}

// Items of a page whose counts agree with its length; none for a page that
// would make us read past it or write an invalid VDP.
std::optional<std::uint32_t> pageItems(const std::vector<std::uint8_t>& r) {
  const std::uint32_t words = lengthWords(r);
  switch (r[vdp_layout::kType]) {
    case VDPTYPE_SPIKECHANWAVELONGVALUESSHORT: {
      const std::uint32_t s = loadLe16(r.data() + p::kSpikeSamples);
      const std::uint32_t n = loadLe16(r.data() + p::kSpikeCount);
      // The product is taken in 64 bits because both counts come from the file. A spike's s
      // samples of 16 bits leave as floats of two words each, hence 2 * s against the VDP limit.
      if (words != std::uint64_t(n) * (s + p::kSpikeItemWords) || 2 * s > vdp::kMaxLengthWords) return std::nullopt;
      return n;
    }
    case VDPTYPE_ANALOG_DEMUX_VALUES_SHORT: {
      const std::uint32_t n = loadLe16(r.data() + p::kAnalogCount);
      if (words != n) return std::nullopt;
      return n;
    }
    case VDPTYPE_STARTSTOPTSTHENVALUES:
    case VDPTYPE_DIGITALLONGTSTHENVALUES: {
      const std::uint32_t n = loadLe16(r.data() + p::kEventCount);
      if (words != n * p::kEventItemWords) return std::nullopt;
      return n;
    }
    case VDPTYPE_NONSYNAPTRAVALUES_MULTI: return countEntries(r, loadLe16(r.data() + p::kNonNativeCount));
    // A page type that cannot be split into items ends playback as a read failure.
    default: return std::nullopt;
  }
}

// Advance and EmitPageItem both size a block with this, so the step always matches what was
// written. 40000 Hz gives 400 samples; 50 Hz gives 0.5, cut to 0 and raised to 1; 1 MHz gives
// 10000, held to 8192.
std::uint32_t blockSamples(const Kv2PlaybackFile::Channel& c) {
  // Written as a negated comparison so that a NaN rate takes the default too.
  if (!(c.samplingRate > 0)) return kDefaultBlockSamples;
  const double samples = std::floor(c.samplingRate / kBlocksPerSecond);
  return std::uint32_t(std::clamp(samples, 1.0, double(kMaxBlockSamples)));
}

bool isSaneTime(std::int64_t t) { return t >= -Kv2PlaybackStreams::kMaxTime && t <= Kv2PlaybackStreams::kMaxTime; }

// Needs 4 * count bytes at out. The cast to int16 restores the sign before scaling, so 0xFFFF
// becomes -1 / kFullScale and not a large positive value.
void storeSamples(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const float v = float(std::int16_t(loadLe16(in + 2 * k))) / p::kFullScale;
    byteorder::storeLe32(out + 4 * k, std::bit_cast<std::uint32_t>(v));
  }
}

}  // namespace

// The cursors point into the file's channel list, so the file must outlive this object and its
// channel list must not change meanwhile. The order of the cursors matters as well: their index
// breaks ties between equal times, which puts descriptions first and non-data records last.
Kv2PlaybackStreams::Kv2PlaybackStreams(const Kv2PlaybackFile& file) : m_file(file) {
  auto cursor = [](Kind kind, const Kv2PlaybackFile::Channel* channel) {
    Cursor c;
    c.kind = kind;
    c.channel = channel;
    return c;
  };
  m_cursors.push_back(cursor(Kind::Descriptions, nullptr));
  for (const auto& channel : file.GetChannels()) m_cursors.push_back(cursor(Kind::Pages, &channel));
  m_cursors.push_back(cursor(Kind::NonData, nullptr));
  m_out.reserve(vdp::kMaxBytes);
  Rewind();
}

// Loads the first page or record of every cursor again, so it reads the file. One cursor that
// fails is enough to make Play return ReadFailed, even though the others are loaded.
void Kv2PlaybackStreams::Rewind() {
  m_heap.clear();
  m_failed = false;
  m_wroteAny = false;
  for (std::size_t i = 0; i < m_cursors.size(); ++i) {
    Cursor& c = m_cursors[i];
    c.next = 0;
    c.nextOffset = m_file.GetNonDataBegin();
    c.time = 0;
    const Step s = First(c);
    if (s == Step::Failed) m_failed = true;
    if (s == Step::Item) Push(i);
  }
}

void Kv2PlaybackStreams::Push(std::size_t cursor) {
  // Pairs compare by time, then by cursor index; std::greater turns the standard max-heap into a
  // min-heap.
  m_heap.emplace_back(m_cursors[cursor].time, cursor);
  std::push_heap(m_heap.begin(), m_heap.end(), std::greater<>());
}

// Can be called again with a later clock and carries on where it stopped. A file without items
// gives PassEnded on the first call with WroteAny still false, which lets a caller that loops tell
// it from a finished pass.
Kv2PlaybackStreams::Outcome Kv2PlaybackStreams::Play(std::int64_t clock, std::uint64_t offset, const Sink& sink) {
  if (m_failed) return Outcome::ReadFailed;
  while (!m_heap.empty()) {
    // Copied, not referenced, because the entry is removed before index is used.
    const auto [time, index] = m_heap.front();
    // Wrapping add, then a signed comparison: the re-stamped time as a number.
    if (std::int64_t(std::uint64_t(time) + offset) > clock) return Outcome::NotDue;
    std::pop_heap(m_heap.begin(), m_heap.end(), std::greater<>());
    m_heap.pop_back();
    Cursor& c = m_cursors[index];
    // Must come before Advance, which may overwrite the record that the item is read from.
    if (!Emit(c, offset, sink)) return Outcome::WriteFailed;
    m_wroteAny = true;
    const Step s = Advance(c);
    if (s == Step::Failed) {
      m_failed = true;
      return Outcome::ReadFailed;
    }
    if (s == Step::Item) Push(index);
  }
  return Outcome::PassEnded;
}

Kv2PlaybackStreams::Step Kv2PlaybackStreams::First(Cursor& c) {
  c.item = 0;
  c.items = 0;
  return c.kind == Kind::Pages ? LoadPage(c) : LoadRecord(c);
}

Kv2PlaybackStreams::Step Kv2PlaybackStreams::Advance(Cursor& c) {
  if (c.kind != Kind::Pages) return LoadRecord(c);
  switch (c.channel->pageType) {
    // The last block of a page may be short: 1000 samples in blocks of 400 go out as 400, 400 and
    // 200, after which item equals items and the next page is loaded.
    case VDPTYPE_ANALOG_DEMUX_VALUES_SHORT: c.item += std::min(blockSamples(*c.channel), c.items - c.item); break;
    case VDPTYPE_NONSYNAPTRAVALUES_MULTI:
      // Steps over the entry just written, using its own length; countEntries has already checked
      // that length against the page.
      c.entry += p::kEntryHeaderBytes + 2 * std::size_t(loadLe16(c.record.data() + c.entry + p::kEntryLength));
      ++c.item;
      break;
    default: ++c.item;
  }
  if (c.item < c.items) return SetHeadTime(c) ? Step::Item : Step::Failed;
  return LoadPage(c);
}

// The next page of the channel that holds an item; empty pages are passed.
Kv2PlaybackStreams::Step Kv2PlaybackStreams::LoadPage(Cursor& c) {
  const auto& pages = c.channel->pages;
  while (c.next < pages.size()) {
    if (!m_file.ReadRecord(pages[c.next++], c.record)) return Step::Failed;
    const std::optional<std::uint32_t> items = pageItems(c.record);
    if (!items) return Step::Failed;
    c.item = 0;
    c.items = *items;
    c.entry = p::kPayload;
    // A page without items has no head time to sort by.
    if (c.items == 0) continue;
    return SetHeadTime(c) ? Step::Item : Step::Failed;
  }
  return Step::Exhausted;
}

// The next description or non-data record. One without a time of its own
// goes out in its place, after the record before it.
Kv2PlaybackStreams::Step Kv2PlaybackStreams::LoadRecord(Cursor& c) {
  // Descriptions never set c.time, so it stays at the 0 given by Rewind: they precede everything
  // at or after the time origin, while items with negative times still go out before them.
  if (c.kind == Kind::Descriptions) {
    const auto& all = m_file.GetDescriptions();
    if (c.next >= all.size()) return Step::Exhausted;
    const bool read = m_file.ReadRecord(all[c.next++], c.record) && IsValidVDP(c.record.data());
    return read ? Step::Item : Step::Failed;
  }
  if (c.nextOffset >= m_file.GetNonDataEnd()) return Step::Exhausted;
  if (!m_file.ReadRecord(c.nextOffset, c.record) || !IsValidVDP(c.record.data())) return Step::Failed;
  // The record's size includes its padding, so this lands on the next record's header.
  c.nextOffset += c.record.size();
  const std::uint64_t t = GetVDPTimestamp(c.record.data());
  // Has to be tested before the range check: all bits set reads as -1 when signed, which would
  // pass as a sane time.
  if (t == kNoTimestamp) return Step::Item;
  if (!isSaneTime(std::int64_t(t))) return Step::Failed;
  c.time = std::int64_t(t);
  return Step::Item;
}

bool Kv2PlaybackStreams::SetHeadTime(Cursor& c) const {
  const std::uint8_t* b = c.record.data();
  std::int64_t t = 0;
  switch (c.channel->pageType) {
    // Only the first sample's time is stored, and later blocks are computed from it. With 2.5
    // ticks per sample, a block starting at sample 25 lies 62 ticks after the first, cut from
    // 62.5. With ticksPerSample 0 every block of the page gets the first sample's time.
    case VDPTYPE_ANALOG_DEMUX_VALUES_SHORT: {
      const auto first = std::int64_t(loadLe64(b + p::kAnalogFirstTime));
      // Checked before the step is added, which is far below the int64 limits.
      if (!isSaneTime(first)) return false;
      // Cut to whole ticks, as the writer cuts the start of each page.
      t = first + std::int64_t(double(c.item) * c.channel->ticksPerSample);
      break;
    }
    case VDPTYPE_NONSYNAPTRAVALUES_MULTI: t = std::int64_t(loadLe64(b + c.entry + p::kEntryTime)); break;
    // Spike and event pages begin their payload with one 8-byte time per item.
    default: t = std::int64_t(loadLe64(b + p::kPayload + 8 * std::size_t(c.item)));
  }
  if (!isSaneTime(t)) return false;
  c.time = t;
  return true;
}

bool Kv2PlaybackStreams::Emit(const Cursor& c, std::uint64_t offset, const Sink& sink) {
  return c.kind == Kind::Pages ? EmitPageItem(c, offset, sink) : EmitRecord(c, offset, sink);
}

// Parameter changes go to "Config" as recorded; other timed records get the
// loop offset added to their time, in a copy.
bool Kv2PlaybackStreams::EmitRecord(const Cursor& c, std::uint64_t offset, const Sink& sink) {
  const std::uint8_t* r = c.record.data();
  if (r[vdp_layout::kType] == VDPTYPE_CMD) return sink(Target::Config, r);
  const std::uint64_t t = GetVDPTimestamp(r);
  if (t == kNoTimestamp || offset == 0) return sink(Target::Main, r);
  m_out.assign(c.record.begin(), c.record.end());
  // The sum wraps modulo 2^64, so a record from before the origin still comes out right: -5 with
  // an offset of 100 becomes 95.
  SetVDPTimestamp(m_out.data(), t + offset);
  return sink(Target::Main, m_out.data());
}

// Builds the VDP in m_out, so the pointer returned holds only until the next item or shifted
// record is emitted. payloadBytes must be even and its word count must fit 16 bits; the page
// checks and the block limit see to that.
std::uint8_t* Kv2PlaybackStreams::StartVdp(std::uint8_t type, std::uint8_t source, std::uint16_t channel,
                                           std::size_t payloadBytes, std::uint64_t time) {
  const auto words = std::uint16_t(payloadBytes / 2);
  // Rounded up to whole units and zeroed, so the padding and the header fields that the caller
  // leaves unset are 0.
  m_out.assign(VDPUnits(words) * vdp_layout::kUnitBytes, 0);
  std::uint8_t* b = m_out.data();
  b[vdp_layout::kType] = type;
  b[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(b + vdp_layout::kLengthWords, words);
  byteorder::storeLe16(b + vdp_layout::kChannel, channel);
  byteorder::storeLe64(b + vdp_layout::kTimestamp, time);
  return b;
}

bool Kv2PlaybackStreams::EmitPageItem(const Cursor& c, std::uint64_t offset, const Sink& sink) {
  const Kv2PlaybackFile::Channel& ch = *c.channel;
  const std::uint8_t* page = c.record.data();
  const std::uint8_t* payload = page + p::kPayload;
  const std::uint64_t time = std::uint64_t(c.time) + offset;
  const std::size_t i = c.item;
  std::uint8_t* b = nullptr;
  switch (ch.pageType) {
    case VDPTYPE_SPIKECHANWAVELONGVALUESSHORT: {
      const std::size_t s = loadLe16(page + p::kSpikeSamples);
      const std::size_t n = loadLe16(page + p::kSpikeCount);
      b = StartVdp(VDPTYPE_SPIKE, ch.source, ch.channel, 4 * s, time);
      // The page stores columns: n times of 8 bytes, n units of 2, then s samples for each spike.
      // With n = 3 and s = 32, spike 1 has its unit at payload byte 26 and its samples at byte 94.
      b[vdp_layout::kUnit] = std::uint8_t(loadLe16(payload + 8 * n + 2 * i));
      b[vdp_layout::kTrodality] = ch.trodality;
      storeSamples(b + vdp_layout::kPayload, payload + 10 * n + 2 * s * i, s);
      break;
    }
    case VDPTYPE_ANALOG_DEMUX_VALUES_SHORT: {
      const std::size_t count = std::min(blockSamples(ch), c.items - c.item);
      b = StartVdp(VDPTYPE_ANALOG_DEMUX, ch.source, ch.channel, 4 * count, time);
      storeSamples(b + vdp_layout::kPayload, payload + 2 * i, count);
      break;
    }
    case VDPTYPE_STARTSTOPTSTHENVALUES:
    case VDPTYPE_DIGITALLONGTSTHENVALUES: {
      // The values follow all the times: with 4 items, the value of item 2 is at payload byte 36.
      const std::uint16_t value = loadLe16(payload + 8 * std::size_t(c.items) + 2 * i);
      if (ch.pageType == VDPTYPE_DIGITALLONGTSTHENVALUES) {
        b = StartVdp(VDPTYPE_DIGITAL, ch.source, ch.channel, 0, time);
        byteorder::storeLe16(b + vdp_layout::kCount, value);
      } else {
        b = StartVdp(VDPTYPE_RECORDINGSTARTSTOP, ch.source, ch.channel, 0, time);
        b[vdp_layout::kExtra] = std::uint8_t(value);
      }
      break;
    }
    case VDPTYPE_NONSYNAPTRAVALUES_MULTI: {
      // SetHeadTime and Advance keep entry in step with item, so this is the header of the entry
      // whose time was sorted on.
      const std::uint8_t* e = page + c.entry;
      const std::size_t words = loadLe16(e + p::kEntryLength);
      b = StartVdp(VDPTYPE_NONSYNAPTRAVALUES, ch.source, ch.channel, 2 * words, time);
      byteorder::storeLe16(b + vdp_layout::kCount, loadLe16(e + p::kEntryValue));
      std::copy_n(e + p::kEntryHeaderBytes, 2 * words, b + vdp_layout::kPayload);
      break;
    }
    // Not reached for a loaded page, since pageItems refuses the other types.
    default: return false;
  }
  return sink(Target::Main, b);
}
