/*
 * Turns the bytes of a recording file into plain structs and tests whether they agree with one
 * another. Reading runs strictly front to back: the fixed file header gives three counts, these
 * size the channel header lists, and whatever follows is taken as data blocks to the end. One
 * offset moves through these steps, and the first failure ends the read with a reason and no
 * partial result. The checks and the grouping of blocks work on the finished structs alone, so a
 * file can be readable and still have problems to report.
 */
#include "support/KvxFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace testsupport::kvxfile {

namespace {

// Little-endian fields at offsets of one fixed-size part.
class Part {
 public:
  // Holds a pointer into the caller's bytes and copies nothing, so the buffer must outlive it. The
  // getters do not compare offsets with the size; callers make sure that the whole part is present
  // first.
  Part(const std::uint8_t* at, std::size_t size) : m_at(at), m_size(size) {}
  template <class T>
  T get(std::size_t off) const {
    // Copying avoids a misaligned read, since a part can start at any byte of the buffer. The
    // bytes keep the host's order, so the values are right on a little-endian machine.
    T v;
    std::memcpy(&v, m_at + off, sizeof v);
    return v;
  }
  std::int32_t i32(std::size_t off) const { return get<std::int32_t>(off); }
  std::int16_t i16(std::size_t off) const { return get<std::int16_t>(off); }
  std::uint16_t u16(std::size_t off) const { return get<std::uint16_t>(off); }
  std::uint8_t u8(std::size_t off) const { return m_at[off]; }
  // A field filled to its last byte has no NUL; the length then stops at size and hasNul becomes
  // false.
  std::string text(std::size_t off, std::size_t size, bool* hasNul = nullptr) const {
    const auto* begin = reinterpret_cast<const char*>(m_at + off);
    const std::size_t n = strnlen(begin, size);
    if (hasNul) *hasNul = n < size;
    return std::string(begin, n);
  }
  bool zero(std::size_t from, std::size_t to) const {  // [from, to)
    return std::all_of(m_at + from, m_at + to, [](std::uint8_t b) { return b == 0; });
  }
  std::size_t size() const { return m_size; }

 private:
  const std::uint8_t* m_at;
  std::size_t m_size;
};

// These sizes must agree with the offsets used below: the last table of the file header starts at
// 5456 and holds 512 counts of 4 bytes, which ends at 7504.
constexpr std::size_t kFileHeader = 7504, kSpikeHeader = 1020, kEventHeader = 296, kContinuousHeader = 296;

FileHeader readFileHeader(const Part& p) {
  FileHeader h;
  h.magic = p.get<std::array<char, 4>>(0);
  h.version = p.i32(4);
  h.comment = p.text(8, 128, &h.commentHasNul);
  h.timestampFreq = p.i32(136);
  h.spikeHeaders = p.i32(140);
  h.eventHeaders = p.i32(144);
  h.continuousHeaders = p.i32(148);
  h.pointsPerWaveform = p.i32(152);
  h.preThresholdPoints = p.i32(156);
  h.year = p.i32(160);
  h.month = p.i32(164);
  h.day = p.i32(168);
  h.hour = p.i32(172);
  h.minute = p.i32(176);
  h.second = p.i32(180);
  h.at184 = p.i32(184);
  h.waveformRate = p.i32(188);
  h.lastTimestamp = p.get<double>(192);
  h.trodality = p.u8(200);
  h.at201 = p.u8(201);
  h.spikeBits = p.u8(202);
  h.continuousBits = p.u8(203);
  h.spikeRangeMv = p.u16(204);
  h.continuousRangeMv = p.u16(206);
  h.at208 = p.u16(208);
  for (std::size_t i = 0; i < 18; ++i) h.software[i] = p.u8(210 + i);
  h.zeroFrom228 = p.zero(228, 256);
  // Rows are channels and columns are units. Channel 2, unit 3 is entry 13, so its spike count is
  // at 256 + 52 = 308 and its waveform count at 2908. Each table takes 2600 bytes, which is why
  // the second starts at 2856.
  for (std::size_t c = 0; c < 130; ++c)
    for (std::size_t u = 0; u < 5; ++u) {
      h.spikeCounts[c][u] = p.i32(256 + 4 * (c * 5 + u));
      h.waveformCounts[c][u] = p.i32(2856 + 4 * (c * 5 + u));
    }
  for (std::size_t i = 0; i < 512; ++i) h.eventCounts[i] = p.i32(5456 + 4 * i);
  return h;
}

SpikeChannelHeader readSpikeHeader(const Part& p) {
  SpikeChannelHeader h;
  h.name = p.text(0, 32);
  h.signalName = p.text(32, 32);
  h.fileChannel = p.i32(64);
  h.signal = p.i32(72);
  h.gain = p.i32(80);
  h.filter = p.i32(84);
  h.threshold = p.i32(88);
  h.sortMethod = p.i32(92);
  h.units = p.i32(96);
  // The per-unit tables lie one after another: templates from 100, fits from 740, boxes from 764.
  // A template is 128 bytes, so unit 1 starts at 228; box 1 of unit 1 is the fourth box and starts
  // at 764 + 24 = 788.
  for (std::size_t u = 0; u < 5; ++u) {
    for (std::size_t k = 0; k < 64; ++k) h.templates[u][k] = p.i16(100 + 2 * (u * 64 + k));
    h.fits[u] = p.i32(740 + 4 * u);
    for (std::size_t b = 0; b < 2; ++b)
      for (std::size_t k = 0; k < 4; ++k) h.boxes[u][b][k] = p.i16(764 + 2 * ((u * 2 + b) * 4 + k));
  }
  h.sortWidth = p.i32(760);
  h.sortStart = p.i32(844);
  h.sourceId = p.u8(976);
  h.sourceChannel = p.u16(978);
  // The ranges exclude their end, so (977, 978) is the single byte between the source and its
  // channel. The result is only recorded here; Check reports it.
  h.zeroFieldsZero = p.zero(68, 72) && p.zero(76, 80) && p.zero(848, 976) && p.zero(977, 978) && p.zero(980, 1020);
  return h;
}

EventChannelHeader readEventHeader(const Part& p) {
  EventChannelHeader h;
  h.name = p.text(0, 32);
  h.fileChannel = p.i32(32);
  h.sourceId = p.u8(164);
  h.sourceChannel = p.u16(166);
  h.zeroFieldsZero = p.zero(36, 164) && p.zero(165, 166) && p.zero(168, 296);
  return h;
}

ContinuousChannelHeader readContinuousHeader(const Part& p) {
  ContinuousChannelHeader h;
  h.name = p.text(0, 32);
  h.fileChannel = p.i32(32);
  h.rate = p.i32(36);
  h.gain = p.i32(40);
  h.enabled = p.i32(44);
  h.preampGain = p.i32(48);
  h.spikeChannel = p.i32(52);
  h.sourceId = p.u8(184);
  h.sourceChannel = p.u16(186);
  h.zeroFieldsZero = p.zero(56, 184) && p.zero(185, 186) && p.zero(188, 296);
  return h;
}

// Returns false so that a caller can fail in one statement. A null why drops the text.
bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// Moves at past the list, so the next list or the blocks start where this one ended. It relies on
// at being no larger than the buffer, or the subtraction of the remaining size would wrap.
template <class Header, class ReadOne>
bool readList(const Bytes& bytes, std::size_t& at, std::int32_t count, std::size_t size, ReadOne readOne,
              std::vector<Header>& out, const char* what, std::string* why) {
  // Must come before the cast to an unsigned size, which would turn -1 into a huge count.
  if (count < 0) return fail(why, std::string("negative count of ") + what);
  if (bytes.size() - at < std::size_t(count) * size) return fail(why, std::string("file ends inside the ") + what);
  for (std::int32_t i = 0; i < count; ++i, at += size) out.push_back(readOne(Part(bytes.data() + at, size)));
  return true;
}

// A file that ends right after its headers is valid and gives no blocks. A tail of 1 to 15 bytes
// is an error, not padding.
bool readBlocks(const Bytes& bytes, std::size_t at, std::vector<Block>& out, std::string* why) {
  while (at < bytes.size()) {
    if (bytes.size() - at < 16) return fail(why, "a block header cut off at " + std::to_string(at));
    const Part p(bytes.data() + at, 16);
    Block b;
    b.type = p.i16(0);
    b.timeHigh = p.u16(2);
    // The low half goes through an unsigned type so that a set top bit is not sign-extended over
    // the high byte. With timeHigh 1 and a low half of -1 the time is 0x1FFFFFFFF.
    b.time = (std::uint64_t(b.timeHigh & 0xFF) << 32) | std::uint32_t(p.i32(4));
    b.channel = p.i16(8);
    b.unit = p.i16(10);
    b.waveforms = p.i16(12);
    b.samplesPerWaveform = p.i16(14);
    if (b.waveforms < 0 || b.samplesPerWaveform < 0)
      return fail(why, "a block of negative size at " + std::to_string(at));
    const std::size_t n = std::size_t(b.waveforms) * std::size_t(b.samplesPerWaveform);
    at += 16;
    if (bytes.size() - at < 2 * n) return fail(why, "block samples cut off at " + std::to_string(at));
    b.samples.resize(n);
    // Events carry no samples, and an empty vector may have a null data pointer, which memcpy must
    // not be given.
    if (n) std::memcpy(b.samples.data(), bytes.data() + at, 2 * n);
    at += 2 * n;
    out.push_back(std::move(b));
  }
  return true;
}

// Collects instead of stopping, so one Check can list several problems.
void expect(std::vector<std::string>& problems, bool holds, const std::string& what) {
  if (!holds) problems.push_back(what);
}

// The result can be fractional: 1000000 ticks at a rate of 30000 give 33.33. It is 0 when the
// channel has no header with a positive rate.
double ticksPerSample(const KvxFile& file, std::int16_t channel) {
  for (const ContinuousChannelHeader& h : file.continuousHeaders)
    if (h.fileChannel == channel && h.rate > 0) return double(file.header.timestampFreq) / h.rate;
  return 0;
}

}  // namespace

std::optional<KvxFile> Read(const Bytes& bytes, std::string* why) {
  if (bytes.size() < kFileHeader) {
    fail(why, "shorter than the file header");
    return std::nullopt;
  }
  KvxFile file;
  file.header = readFileHeader(Part(bytes.data(), kFileHeader));
  std::size_t at = kFileHeader;
  const FileHeader& h = file.header;
  // The order is the file's layout, and the short circuit keeps later steps from running on an
  // offset that a failed one left behind.
  if (!readList(bytes, at, h.spikeHeaders, kSpikeHeader, readSpikeHeader, file.spikeHeaders, "spike headers", why) ||
      !readList(bytes, at, h.eventHeaders, kEventHeader, readEventHeader, file.eventHeaders, "event headers", why) ||
      !readList(bytes, at, h.continuousHeaders, kContinuousHeader, readContinuousHeader, file.continuousHeaders,
                "continuous headers", why) ||
      !readBlocks(bytes, at, file.blocks, why))
    return std::nullopt;
  return file;
}

// Binary mode keeps the bytes unchanged where text mode would translate line ends. An empty file
// opens, then fails in Read as too short.
std::optional<KvxFile> ReadFile(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(why, "cannot open " + path);
    return std::nullopt;
  }
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return Read(bytes, why);
}

std::vector<std::string> Check(const KvxFile& file) {
  std::vector<std::string> problems;
  const FileHeader& h = file.header;
  expect(problems, std::string(h.magic.data(), 4) == "VORN", "no magic");
  expect(problems, h.version == 106, "version " + std::to_string(h.version));
  expect(problems, h.at184 == 0 && h.zeroFrom228, "file header fields that must be zero are not");
  expect(problems, h.at201 == 1 && h.spikeBits == 16 && h.continuousBits == 16 && h.at208 == 1,
         "file header constants 201-203, 208");
  expect(problems, std::find(h.software.begin(), h.software.end(), 0) != h.software.end(),
         "acquiring software without a NUL");
  for (const auto& s : file.spikeHeaders)
    expect(problems, s.zeroFieldsZero, "spike header " + std::to_string(s.fileChannel) + ": zero fields");
  for (const auto& e : file.eventHeaders)
    expect(problems, e.zeroFieldsZero, "event header " + std::to_string(e.fileChannel) + ": zero fields");
  for (const auto& c : file.continuousHeaders)
    expect(problems, c.zeroFieldsZero, "continuous header " + std::to_string(c.fileChannel) + ": zero fields");

  // Only the count tables of this header are used: they start at zero and are tallied from the
  // blocks. Whole tables are compared at the end, so entries that no block can reach, such as
  // channel 0 of the spike counts, must be zero in the file too.
  FileHeader counted;
  std::uint64_t latest = 0;
  for (std::size_t i = 0; i < file.blocks.size(); ++i) {
    const Block& b = file.blocks[i];
    const std::string at = "block " + std::to_string(i) + " ";
    expect(problems, b.timeHigh <= 255, at + "time above 40 bits");
    latest = std::max(latest, b.time);
    switch (b.type) {
      case 1:
        expect(problems, b.waveforms == 1, at + "spike of " + std::to_string(b.waveforms) + " waveforms");
        // The limits keep the indexes inside the table; a block beyond them is not tallied.
        if (b.channel >= 1 && b.channel <= 128 && b.unit >= 0 && b.unit <= 4) {
          ++counted.spikeCounts[b.channel][b.unit];
          counted.waveformCounts[b.channel][b.unit] += b.waveforms;
        }
        break;
      case 4:
        expect(problems, b.waveforms == 0 && b.samplesPerWaveform == 0, at + "event with samples");
        if (b.channel >= 1 && b.channel <= 299) ++counted.eventCounts[b.channel];
        break;
      case 5:
        expect(problems, b.waveforms == 1, at + "continuous block of " + std::to_string(b.waveforms) + " waveforms");
        expect(problems, b.samplesPerWaveform >= 1 && b.samplesPerWaveform <= 120,
               at + "continuous block of " + std::to_string(b.samplesPerWaveform) + " samples");
        // Adds samples, not blocks: blocks of 120 and 80 samples on channel 3 make entry 303 equal
        // 200. Channel 211 lands on the last entry, 511.
        if (b.channel >= 0 && b.channel <= 211) counted.eventCounts[300 + b.channel] += b.samplesPerWaveform;
        break;
      default: problems.push_back(at + "of type " + std::to_string(b.type));
    }
  }
  expect(problems, counted.spikeCounts == h.spikeCounts, "spike block counts differ from the blocks");
  expect(problems, counted.waveformCounts == h.waveformCounts, "waveform counts differ from the blocks");
  expect(problems, counted.eventCounts == h.eventCounts, "event and sample counts differ from the blocks");
  // The latest time is a maximum, so blocks need not be in time order, and without blocks it is 0.
  // A 40-bit time fits a double exactly, so equality is a fair test.
  expect(problems, h.lastTimestamp == double(latest),
         "last timestamp " + std::to_string(h.lastTimestamp) + ", latest block " + std::to_string(latest));
  return problems;
}

// Runs come out in the order of their first blocks. Blocks of other channels may lie between those
// of one run.
std::vector<Run> ContinuousRuns(const KvxFile& file) {
  std::vector<Run> runs;
  std::map<std::int16_t, std::size_t> open;  // channel -> its latest run
  for (const Block& b : file.blocks) {
    if (b.type != 5) continue;
    const auto it = open.find(b.channel);
    if (it != open.end()) {
      Run& run = runs[it->second];
      const double tps = ticksPerSample(file, b.channel);
      // Counts from the previous block rather than the run's start, so rounding does not add up.
      // At 33.33 ticks a sample, 100 samples after time 0 give 3333. Without a known rate the
      // expected time is that of the previous block.
      const auto expected = run.lastBlockTime + std::uint64_t(std::floor(double(run.blockSizes.back()) * tps));
      // One tick either way is accepted. The last test adds to b.time because subtracting from an
      // expected time of 0 would wrap.
      if (b.time == expected || b.time == expected + 1 || b.time + 1 == expected) {
        run.samples.insert(run.samples.end(), b.samples.begin(), b.samples.end());
        run.blockSizes.push_back(std::uint32_t(b.samples.size()));
        run.lastBlockTime = b.time;
        continue;
      }
    }
    // Stores an index because growing the vector can move its runs. A gap replaces the channel's
    // entry, so the earlier run is never extended again.
    open[b.channel] = runs.size();
    runs.push_back(Run{b.channel, b.time, b.samples, {std::uint32_t(b.samples.size())}, b.time});
  }
  return runs;
}

// Returns copies in file order, without pairing starts with stops.
std::vector<Block> RecordingMarks(const KvxFile& file) {
  std::vector<Block> marks;
  for (const Block& b : file.blocks)
    if (b.type == 4 && (b.channel == 258 || b.channel == 259)) marks.push_back(b);
  return marks;
}

}  // namespace testsupport::kvxfile
