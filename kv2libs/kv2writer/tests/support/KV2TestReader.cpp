/*
 * Decodes the bytes of a KV2 recording in a single forward walk and collects every disagreement as
 * text. Run reads the fixed header part first and goes on to the body only if that part could be
 * followed; the body walks the data, then what lies behind it, and only then compares indexes and
 * spike counts with the pages read. All steps share one Recording, one error list and the latest
 * time seen, so their order matters. A failed comparison is noted and reading goes on, while a
 * layout that can't be followed ends the step.
 */
#include "support/KV2TestReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace kv2test {

// Little-endian, whatever the host's byte order; the wider readers are built from this one.
// Nothing here checks the bounds, so a caller must first know that the field lies inside the
// bytes.
std::uint16_t U16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); }
std::uint32_t U32(const Bytes& b, std::size_t at) { return std::uint32_t(U16(b, at)) | std::uint32_t(U16(b, at + 2)) << 16; }
std::uint64_t U64(const Bytes& b, std::size_t at) { return std::uint64_t(U32(b, at)) | std::uint64_t(U32(b, at + 4)) << 32; }
double F64(const Bytes& b, std::size_t at) { return std::bit_cast<double>(U64(b, at)); }
// Reads a fixed-size field that ends at its first zero byte, or at its full size when it holds
// none.
std::string Text(const Bytes& b, std::size_t at, std::size_t size) {
  std::size_t n = 0;
  while (n < size && b[at + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(&b[at]), n);
}
// A path that can't be opened gives no bytes, which Expect then reports as a Version record that
// does not fit the file.
Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Returns null for a channel that has no list, so a test can tell this from a list that is there.
// The pointer leads into the vector and lasts only as long as its elements stay in place.
template <class T>
const T* find(const std::vector<std::pair<Recording::Key, T>>& v, std::uint8_t s, std::uint16_t c) {
  for (const auto& [k, items] : v)
    if (k.source == s && k.channel == c) return &items;
  return nullptr;
}
// Like find, but adds an empty list for a new channel. The reference is good only until the next
// new key, because push_back may move the lists; ReadPage therefore fetches it anew for each page.
template <class T>
T& slot(std::vector<std::pair<Recording::Key, T>>& v, std::uint8_t s, std::uint16_t c) {
  for (auto& [k, items] : v)
    if (k.source == s && k.channel == c) return items;
  v.push_back({{s, c}, {}});
  return v.back().second;
}

// The index type that lists pages of a type.
std::uint8_t indexTypeOf(std::uint8_t page) {
  switch (page) {
    case 49: return 222;
    case 66: return 221;
    case 90: return 223;
    case 114: return 226;
    case 89: return 224;
  }
  return 0;
}
// Spike, continuous, event, non-native, then the recording actions.
int kindRank(std::uint8_t index) {
  switch (index) {
    case 222: return 0;
    case 221: return 1;
    case 223: return 2;
    case 226: return 3;
    case 224: return 4;
  }
  return 9;
}
bool isPage(std::uint8_t t) { return t == 49 || t == 66 || t == 89 || t == 90 || t == 114; }
bool isIndex(std::uint8_t t) { return kindRank(t) < 9; }

class Reader {
 public:
  Reader(const Bytes& f, Mode mode) : m_f(f), m_mode(mode) { m_r.fileSize = f.size(); }

  // Moves the results out, so a Reader can run only once.
  ReadResult Run() {
    if (Header()) Body();
    return {std::move(m_r), std::move(m_errors)};
  }

 private:
  template <class... A>
  void Error(A&&... parts) {
    // The parts are streamed as they are, so callers cast single bytes to int to have them printed
    // as numbers and not as characters. Since this returns nothing, callers in bool functions
    // write "return Error(...), false".
    std::ostringstream o;
    (o << ... << parts);
    m_errors.push_back(o.str());
  }

  // The whole record at `at`, 0 when its header or its body does not fit.
  std::uint64_t RecordBytes(std::uint64_t at) const {
    if (at + 16 > m_f.size()) return 0;
    // The length field counts 2-byte words after the 16-byte record header, and the record is
    // padded to a multiple of 16 bytes. For 88 words, (88 + 7) >> 3 is 11, plus 1 for the header
    // gives 12 blocks or 192 bytes: the FileIndex at 16 ends at 208, where the FileHeader starts.
    const std::uint64_t bytes = 16 * (((std::uint64_t(U16(m_f, at + 2)) + 7) >> 3) + 1);
    return at + bytes <= m_f.size() ? bytes : 0;
  }
  Bytes Record(std::uint64_t at, std::uint64_t bytes) const {
    return Bytes(m_f.begin() + std::ptrdiff_t(at), m_f.begin() + std::ptrdiff_t(at + bytes));
  }
  // Checks a record whose type and length are known beforehand. After true, the caller may read
  // the header and all the words without further bounds checks.
  bool Expect(std::uint64_t at, std::uint8_t type, std::uint16_t words, const char* what) {
    if (at + 16 + 2 * std::uint64_t(words) > m_f.size()) {
      Error(what, " at ", at, " does not fit the file");
      return false;
    }
    if (m_f[at] != type || U16(m_f, at + 2) != words) {
      Error(what, " at ", at, ": type ", int(m_f[at]), " length ", U16(m_f, at + 2));
      return false;
    }
    return true;
  }

  bool Header() {
    if (!Expect(0, 254, 0, "Version")) return false;
    if (U16(m_f, 8) != 3 || std::memcmp(&m_f[10], "KORVAN", 6) != 0) Error("Version: no bugfix 3 or magic");
    if (!Expect(16, 210, 88, "FileIndex") || !Expect(208, 211, 464, "FileHeader")) return false;
    m_r.stateDump = U64(m_f, 32);
    m_r.dataArea = U64(m_f, 40);
    m_r.nonDataArea = U64(m_f, 48);
    m_r.indexArea = U64(m_f, 56);
    m_r.origin = std::int64_t(U64(m_f, 64));
    m_r.duration = std::int64_t(U64(m_f, 72));
    // The six fields read above end at byte 80; the rest of the FileIndex up to the FileHeader at
    // 208 has to be zero.
    for (std::size_t i = 80; i < 208; ++i)
      if (m_f[i] != 0) return Error("FileIndex: byte ", i, " not zero"), false;
    // The payload without its 16-byte record header, so the offsets into fh count from file
    // position 224.
    m_r.fileHeader.assign(m_f.begin() + 224, m_f.begin() + 1152);
    const Bytes& fh = m_r.fileHeader;
    m_r.timestampFreq = F64(fh, 376);
    if (U32(fh, 384) != U32(fh, 388) + U32(fh, 396) + U32(fh, 404)) Error("FileHeader: header count not the sum");
    for (std::size_t i = 420; i < 928; ++i)
      if (fh[i] != 0) return Error("FileHeader: byte ", i, " not zero"), false;
    // The FileHeader's 464 words end here: 208 + 16 + 928 = 1152. Headers moves this position on,
    // so the three groups must follow each other without a gap, and the state dump must start
    // where the last one ends.
    std::uint64_t at = 1152;
    if (!Headers(at, 213, 1288, U32(fh, 388), m_r.spikeHeaders) || !Headers(at, 212, 248, U32(fh, 396), m_r.analogHeaders) ||
        !Headers(at, 214, 176, U32(fh, 404), m_r.digitalHeaders))
      return false;
    // Tested before the position check below, which would fail as well but name the wrong cause.
    if (m_r.stateDump == 0 && m_mode == Mode::Crashed) return Error("crashed file without a checkpoint"), false;
    if (m_r.stateDump != at) return Error("state dump at ", m_r.stateDump, ", headers end at ", at), false;
    return Dump(at);
  }

  bool Headers(std::uint64_t& at, std::uint8_t type, std::uint16_t words, std::uint32_t n,
               std::vector<ChannelHeader>& out) {
    // Steps by the unpadded size. This agrees with RecordBytes only because the lengths used,
    // 1288, 248 and 176 words, are multiples of 8.
    for (std::uint32_t i = 0; i < n; ++i, at += 16 + 2 * std::uint64_t(words)) {
      if (!Expect(at, type, words, "channel header")) return false;
      ChannelHeader h{type, at, Record(at + 16, 2 * std::uint64_t(words)), m_f[at + 1], U16(m_f, at + 4), {}, 0, 0};
      h.name = Text(h.payload, 0, 64);
      h.enabled = U32(h.payload, 72);
      h.recordEnabled = U32(h.payload, 76);
      // Source and channel are stored twice, in the record header and in the payload, and both
      // copies have to agree.
      if (U32(h.payload, 64) != h.source || U32(h.payload, 68) != h.channel)
        Error("channel header at ", at, ": record header and payload disagree");
      if (h.payload[63] != 0) Error("channel header at ", at, ": name not terminated");
      out.push_back(std::move(h));
    }
    return true;
  }

  // Reads up to byte 11 of the record unchecked, so RecordBytes must have returned non-zero for
  // this position first.
  bool IsMarker(std::uint64_t at, std::uint32_t value) const {
    return m_f[at] == 20 && U16(m_f, at + 4) == 1 && U32(m_f, at + 8) == value;
  }

  // Collects records from the opening marker (value 1) up to and including the closing one (value
  // 0). The data area must begin directly after the closing marker.
  bool Dump(std::uint64_t at) {
    std::uint64_t bytes = RecordBytes(at);
    if (bytes == 0 || !IsMarker(at, 1)) return Error("state dump does not open with its marker"), false;
    for (;;) {
      m_r.dump.push_back(Record(at, bytes));
      const bool closing = m_r.dump.size() > 1 && IsMarker(at, 0);
      at += bytes;
      if (closing) break;
      bytes = RecordBytes(at);
      if (bytes == 0) return Error("state dump ends with the file"), false;
      // Only these types may stand between the markers. Without this test a lost closing marker
      // would let the walk run on into the data pages.
      const std::uint8_t t = m_f[at];
      if (t != 10 && t != 11 && t != 12 && t != 14 && t != 15 && t != 16 && t != 20 && t != 22)
        return Error("state dump: record of type ", int(t), " at ", at), false;
    }
    if (m_r.dataArea != at) return Error("data area at ", m_r.dataArea, ", state dump ends at ", at), false;
    return true;
  }

  // A channel header with a rate of zero is passed over like one that is missing. The 0 returned
  // then puts all the page's samples at its first time, but the error is already noted.
  double TicksPerSample(std::uint8_t s, std::uint16_t c) {
    for (const ChannelHeader& h : m_r.analogHeaders)
      if (h.source == s && h.channel == c && F64(h.payload, 96) > 0) return m_r.timestampFreq / F64(h.payload, 96);
    Error("continuous page of ", int(s), "/", c, " without a header");
    return 0;
  }

  // Starts from 0, so times below zero never count as the latest.
  void Note(std::int64_t t) { m_latest = std::max(m_latest, t); }

  // Checks and decodes the page at `at` into the recording's items.
  bool ReadPage(std::uint64_t at, std::uint64_t bytes, bool keep) {
    const Bytes r = Record(at, bytes);
    const std::uint8_t type = r[0], s = r[1];
    const std::uint16_t c = U16(r, 4), words = U16(r, 2), n = U16(r, 6);
    Page p{at, type, s, c, n, 0, bytes};
    // Checks the record header bytes that the page type leaves unused; spike pages use two bytes
    // more than event pages, hence the start as a parameter.
    auto zero = [&](std::size_t from) {
      for (std::size_t i = from; i < 16; ++i)
        if (r[i] != 0) return Error("page at ", at, ": header byte ", i, " not zero"), false;
      return true;
    };
    switch (type) {
      case 49: {
        // Here the count at byte 6 is the samples per spike and the spike count is at byte 8, so
        // p.items has to be replaced.
        const std::uint16_t samples = n, spikes = U16(r, 8);
        p.items = spikes;
        // Each spike takes 4 words of time, 1 of unit and its samples. This must hold before
        // anything is decoded, since it keeps the reads below inside the record.
        if (!zero(10) || words != std::uint32_t(spikes) * (samples + 5u) || spikes == 0)
          return Error("spike page at ", at, ": length ", words, " for ", spikes, " spikes of ", samples), false;
        if (spikes > 131070 / (2 * samples + 10)) Error("spike page at ", at, ": more spikes than a page holds");
        p.firstTime = std::int64_t(U64(r, 16));
        auto& items = slot(m_r.spikes, s, c);
        for (std::uint32_t i = 0; i < spikes; ++i) {
          SpikeItem item{std::int64_t(U64(r, 16 + 8 * i)), U16(r, 16 + 8 * spikes + 2 * i), {}};
          // The page holds all times, then all units, then all waves. With 3 spikes of 32 samples
          // the times start at 16, the units at 40 and the waves at 46, each wave 64 bytes long.
          const std::size_t w = 16 + 10 * std::size_t(spikes) + 2 * std::size_t(samples) * i;
          for (std::uint32_t k = 0; k < samples; ++k) item.wave.push_back(std::int16_t(U16(r, w + 2 * k)));
          Note(item.time);
          if (keep) items.push_back(std::move(item));
        }
        break;
      }
      case 66: {
        if (words != n || n == 0) return Error("continuous page at ", at, ": length ", words, " for ", n), false;
        p.firstTime = std::int64_t(U64(r, 8));
        const double tps = TicksPerSample(s, c);
        auto& items = slot(m_r.samples, s, c);
        for (std::uint32_t k = 0; k < n; ++k) {
          // Each time is worked out from the page's first time, so the cut-off fractions do not
          // add up. At 25 ticks a sample, sample 3 lies 75 ticks after the first; at 33.33 ticks,
          // samples 1 and 2 lie 33 and 66 ticks after it.
          const Sample x{p.firstTime + std::int64_t(double(k) * tps), std::int16_t(U16(r, 16 + 2 * k))};
          if (keep) items.push_back(x);
        }
        Note(p.firstTime + std::int64_t(double(n - 1) * tps));
        break;
      }
      case 89:
      case 90: {
        // An item is 4 words of time and 1 of value, so 13107 items fill the 65535 words a length
        // can state. All times come first: with 2 items, they start at 16 and the values at 32.
        if (!zero(8) || words != 5u * n || n == 0 || n > 13107)
          return Error("event page at ", at, ": length ", words, " for ", n), false;
        if (type == 89 && (s != 0 || c != 0)) Error("start/stop page at ", at, " not of source 0 channel 0");
        p.firstTime = std::int64_t(U64(r, 16));
        auto& items = type == 89 ? m_r.actions : slot(m_r.events, s, c);
        for (std::uint32_t i = 0; i < n; ++i) {
          const EventItem e{std::int64_t(U64(r, 16 + 8 * i)), U16(r, 16 + 8 * std::size_t(n) + 2 * i)};
          Note(e.time);
          // On these pages a value of 0 is taken as a stop, and its latest time goes into the
          // duration check.
          if (type == 89 && e.value == 0) m_lastStop = std::max(m_lastStop, e.time);
          if (keep) items.push_back(e);
        }
        break;
      }
      case 114: {
        p.firstTime = std::int64_t(U64(r, 8));
        // The end comes from the length in words and leaves out the record's padding, which must
        // not be read as an entry.
        const std::size_t end = 16 + 2 * std::size_t(words);
        std::size_t e = 16;
        std::uint32_t count = 0;
        auto& items = slot(m_r.entries, s, c);
        while (e + 16 <= end) {
          const std::uint16_t length = U16(r, e);
          // An entry has its own 16-byte header, with length, value, four zero bytes and time, and
          // then its data. Leaving the loop on a bad entry keeps e short of the end, which the
          // check after the loop reports.
          if (U32(r, e + 4) != 0 || e + 16 + 2 * std::size_t(length) > end) break;
          Entry x{std::int64_t(U64(r, e + 8)), U16(r, e + 2), Bytes(r.begin() + std::ptrdiff_t(e + 16),
                                                                    r.begin() + std::ptrdiff_t(e + 16 + 2 * length))};
          if (count == 0 && x.time != p.firstTime) Error("non-native page at ", at, ": first time differs");
          Note(x.time);
          if (keep) items.push_back(std::move(x));
          // Entries are not padded: one with 3 words of data is 22 bytes long, and the next
          // follows at once.
          e += 16 + 2 * std::size_t(length);
          ++count;
        }
        if (e != end || count != n || n == 0)
          return Error("non-native page at ", at, ": entries do not fill its ", 2 * words, " bytes"), false;
        break;
      }
      default: return false;
    }
    (keep ? m_r.pages : m_r.laterPages).push_back(p);
    return true;
  }

  // Pages and descriptions from `at` to `end`; false when a record is none.
  std::uint64_t DataRecords(std::uint64_t at, std::uint64_t end) {
    // Returns the position reached. This equals the end only when every record was read, as each
    // error returns the start of the bad record, which lies before the end; Body relies on that
    // comparison.
    while (at < end) {
      const std::uint64_t bytes = RecordBytes(at);
      if (bytes == 0 || at + bytes > end) return Error("data record at ", at, " runs past the data's end"), at;
      if (m_f[at] == 215) {
        // Kept for CheckIndexes, which compares the non-native indexes with these positions.
        m_r.descriptions.push_back(at);
      } else if (!isPage(m_f[at]) || !ReadPage(at, bytes, true)) {
        return Error("record of type ", int(m_f[at]), " at ", at, " in the data area"), at;
      }
      at += bytes;
    }
    return at;
  }

  void Body() {
    const bool finalized = m_mode == Mode::Finalized;
    if (!finalized && m_r.nonDataArea != 0) Error("a crashed file with a non-data area");
    if (finalized && m_r.nonDataArea == 0) Error("a finalised file without a non-data area");
    // In a finalised file the non-data records separate the data from the indexes. A crashed file
    // has none, so its data runs up to the index position.
    const std::uint64_t dataEnd = finalized ? m_r.nonDataArea : m_r.indexArea;
    if (dataEnd < m_r.dataArea || dataEnd > m_f.size()) return Error("data area ends at ", dataEnd);
    if (DataRecords(m_r.dataArea, dataEnd) != dataEnd) return;
    // Both times are copied before Tail runs, because the pages it reads raise the members too,
    // and the duration covers only the data up to the last checkpoint.
    const std::int64_t latest = m_latest;
    const std::int64_t lastStop = m_lastStop;
    std::uint64_t at = dataEnd;
    if (finalized) {
      for (std::uint64_t bytes; at < m_r.indexArea; at += bytes) {
        bytes = RecordBytes(at);
        const std::uint8_t t = bytes ? m_f[at] : 0;
        // Rejects the records that belong elsewhere: pages, descriptions, indexes, the file's own
        // headers and some further types. Whatever else fits before the index area is kept unread.
        if (bytes == 0 || at + bytes > m_r.indexArea || t == 26 || t == 40 || t == 63 || t == 80 || t == 83 ||
            t == 113 || t == 215 || isPage(t) || isIndex(t) || (t >= 210 && t <= 214))
          return Error("non-data record of type ", int(t), " at ", at);
        m_r.nonData.push_back(Record(at, bytes));
      }
      // The loop can't step past the index area, so this catches a non-data area that starts
      // behind it.
      if (at != m_r.indexArea) return Error("index area at ", m_r.indexArea, ", non-data ends at ", at);
      if (Indexes(at) != m_f.size()) Error("index area does not end with the file");
    } else if (at < m_f.size() && RecordBytes(at) != 0 && isIndex(m_f[at])) {
      // Indexes directly after the data belong to the checkpoint itself. Nothing but a cut-off
      // record may follow them, so Tail is told to accept no pages.
      at = Indexes(at);
      Tail(at, false);
    } else {
      Tail(at, true);
    }
    CheckIndexes();
    CheckSpikeCounts();
    if (m_r.duration != std::max(latest, lastStop))
      Error("duration ", m_r.duration, ", the data's latest time ", latest, ", last stop ", lastStop);
  }

  // A crashed file after its last checkpoint: whole pages up to a last
  // record that may not fit.
  void Tail(std::uint64_t at, bool pagesAllowed) {
    while (at < m_f.size()) {
      const std::uint64_t bytes = RecordBytes(at);
      if (bytes == 0) {
        // A record cut short is expected after a crash and is no error, unlike in the data area
        // before the checkpoint.
        m_r.droppedPartialRecord = true;
        return;
      }
      // Pages here get the same checks as the others, but keep is false: they are listed in
      // laterPages and their items left out, so the index and unit counts stay those of the
      // checkpoint.
      if (!pagesAllowed || !(isPage(m_f[at]) || m_f[at] == 215) || (m_f[at] != 215 && !ReadPage(at, bytes, false)))
        return Error("after the last checkpoint: record of type ", int(m_f[at]), " at ", at);
      at += bytes;
    }
  }

  // Returns the position of the first record that is not an index, or the file size when the
  // indexes run to the end or the last one is cut off.
  std::uint64_t Indexes(std::uint64_t at) {
    while (at < m_f.size()) {
      const std::uint64_t bytes = RecordBytes(at);
      if (bytes == 0) {
        if (m_mode == Mode::Crashed) m_r.droppedPartialRecord = true;
        else Error("index record at ", at, " does not fit the file");
        return m_f.size();
      }
      if (!isIndex(m_f[at])) return at;
      const Bytes r = Record(at, bytes);
      const std::uint16_t words = U16(r, 2);
      const std::size_t k = words / 9;
      // An entry takes 9 words: position 4, first time 4, count 1. With 2 entries, the positions
      // start at 16, the times at 32 and the counts at 48. 7281 entries are the most that fit, as
      // 7282 would need 65538 words. After an error reading goes on, since k is rounded down and
      // stays within the record.
      if (words % 9 != 0 || k == 0 || k > 7281) Error("index record at ", at, ": length ", words);
      IndexRecord x{at, r[0], r[1], U16(r, 4), U16(r, 6), std::int64_t(U64(r, 8)), {}, {}, {}};
      for (std::size_t i = 0; i < k; ++i) {
        x.pagePositions.push_back(U64(r, 16 + 8 * i));
        x.firstTimes.push_back(std::int64_t(U64(r, 16 + 8 * k + 8 * i)));
        x.counts.push_back(U16(r, 16 + 16 * k + 2 * i));
      }
      m_r.indexes.push_back(std::move(x));
      at += bytes;
    }
    return at;
  }

  void CheckIndexes() {
    // A crashed file may have no indexes, and its pages are then not reported as unlisted.
    if (m_r.indexes.empty() && m_mode == Mode::Crashed) return;
    // The pages of each channel in file order, by (index type, source, channel).
    std::map<std::tuple<int, int, int>, std::vector<const Page*>> pages;
    for (const Page& p : m_r.pages) pages[{kindRank(indexTypeOf(p.type)), p.source, p.channel}].push_back(&p);
    std::map<std::tuple<int, int, int>, std::vector<const IndexRecord*>> listed;
    std::tuple<int, int, int> previous{-1, -1, -1};
    for (const IndexRecord& x : m_r.indexes) {
      const std::tuple<int, int, int> key{kindRank(x.type), x.source, x.channel};
      // Equal keys in a row are allowed, because a channel with more than 7281 pages needs several
      // index records.
      if (key < previous) Error("index of ", int(x.type), " ", int(x.source), "/", x.channel, " out of order");
      if (key != previous && listed.count(key)) Error("index records of ", int(x.source), "/", x.channel, " apart");
      previous = key;
      listed[key].push_back(&x);
    }
    for (const auto& [key, records] : listed) {
      const auto it = pages.find(key);
      if (it == pages.end()) {
        Error("an index for a channel without pages");
        continue;
      }
      const std::vector<const Page*>& ps = it->second;
      // Runs on through all index records of the channel, so that together they must list its
      // pages in file order, each exactly once.
      std::size_t i = 0;
      std::int64_t items = 0;
      for (std::size_t r = 0; r < records.size(); ++r) {
        const IndexRecord& x = *records[r];
        if (x.records != records.size()) Error("index of ", int(x.source), "/", x.channel, ": record count ", x.records);
        // Only the last record of a channel may have room left. A channel with 7300 pages has one
        // record of 7281 entries and one of 19.
        if (r + 1 < records.size() && x.pagePositions.size() != 7281) Error("an index record not full before the last");
        for (std::size_t e = 0; e < x.pagePositions.size(); ++e, ++i) {
          if (i >= ps.size()) {
            Error("index lists more pages than the channel has");
            break;
          }
          if (x.pagePositions[e] != ps[i]->position || x.firstTimes[e] != ps[i]->firstTime ||
              x.counts[e] != ps[i]->items)
            Error("index entry ", e, " of ", int(x.source), "/", x.channel, " does not match its page at ",
                  ps[i]->position);
          items += ps[i]->items;
        }
      }
      if (i != ps.size()) Error("index of ", std::get<1>(key), "/", std::get<2>(key), " misses pages");
      const IndexRecord& first = *records.front();
      if (first.type == 226) {
        std::uint64_t description = 0;
        // Takes the channel's first description in the file. 0 can stand for none because the
        // Version record lies at position 0.
        for (std::uint64_t d : m_r.descriptions)
          if (m_f[d + 1] == first.source && U16(m_f, d + 4) == first.channel && description == 0) description = d;
        if (std::uint64_t(first.total) != description) Error("non-native index: description at ", first.total);
      } else if (first.total != items) {
        Error("index of ", int(first.type), " ", int(first.source), "/", first.channel, ": total ", first.total,
              " for ", items, " items");
      }
      for (const IndexRecord* x : records)
        if (x->total != first.total) Error("index records of one channel with different totals");
    }
    // The other direction: the loop above sees only channels that have an index.
    for (const auto& [key, ps] : pages)
      if (!listed.count(key)) Error("pages of ", std::get<1>(key), "/", std::get<2>(key), " without an index");
  }

  void CheckSpikeCounts() {
    for (const ChannelHeader& h : m_r.spikeHeaders) {
      std::array<std::uint64_t, 256> counts{};
      // Only items up to the data's end are counted, so in a crashed file the headers must hold
      // the checkpoint's counts. A channel without spikes must have 256 zeros.
      if (const auto* items = m_r.SpikesOf(h.source, h.channel))
        for (const SpikeItem& s : *items) ++counts[s.unit & 0xFF];
      bool any = false;
      std::uint32_t highest = 0;
      for (int u = 0; u < 256; ++u) {
        if (U64(h.payload, 144 + 8 * std::size_t(u)) != counts[u])
          Error("spike header ", int(h.source), "/", h.channel, ": unit ", u, " counts ",
                U64(h.payload, 144 + 8 * std::size_t(u)), ", pages hold ", counts[u]);
        any = any || counts[u] != 0;
        // Unit 255 is counted but left out of the highest unit. Spikes of units 0, 1, 1 and 3 give
        // the counts 1, 2, 0, 1 and a highest unit of 3, and the header must then also be marked
        // as sorted.
        if (u < 255 && counts[u] != 0) highest = std::uint32_t(u);
      }
      if (!any) continue;
      if (U32(h.payload, 132) != highest) Error("spike header ", int(h.source), "/", h.channel, ": units ", U32(h.payload, 132));
      if (highest > 0 && U32(h.payload, 124) != 1) Error("spike header ", int(h.source), "/", h.channel, ": not sorted");
    }
  }

  // A reference, so the bytes must outlive the Reader. The Recording holds copies and positions
  // and does not depend on them afterwards.
  const Bytes& m_f;
  Mode m_mode;
  Recording m_r;
  std::vector<std::string> m_errors;
  std::int64_t m_latest = 0;
  std::int64_t m_lastStop = 0;
};

}  // namespace

const std::vector<SpikeItem>* Recording::SpikesOf(std::uint8_t s, std::uint16_t c) const { return find(spikes, s, c); }
const std::vector<Sample>* Recording::SamplesOf(std::uint8_t s, std::uint16_t c) const { return find(samples, s, c); }
const std::vector<EventItem>* Recording::EventsOf(std::uint8_t s, std::uint16_t c) const { return find(events, s, c); }
const std::vector<Entry>* Recording::EntriesOf(std::uint8_t s, std::uint16_t c) const { return find(entries, s, c); }
const ChannelHeader* Recording::SpikeHeader(std::uint8_t s, std::uint16_t c) const {
  for (const ChannelHeader& h : spikeHeaders)
    if (h.source == s && h.channel == c) return &h;
  return nullptr;
}
// Valid only for a spike header and units 0 to 255; neither is checked.
std::uint64_t Recording::UnitCount(const ChannelHeader& h, int unit) const {
  return U64(h.payload, 144 + 8 * std::size_t(unit));
}

ReadResult ReadRecordingBytes(const Bytes& file, Mode mode) { return Reader(file, mode).Run(); }
ReadResult ReadRecording(const std::string& path, Mode mode) { return ReadRecordingBytes(ReadFileBytes(path), mode); }

}  // namespace kv2test
