/*
 * Turns recording actions, spikes, continuous samples and events into KVX data blocks and hands
 * them to an output file. WriteVDP sends a packet to the handler for its type; the handler finds
 * the file channel, takes the time from m_origin and appends to m_blocks through AppendBlock,
 * which also keeps the file header's counts. Multichannel samples wait in m_pending until a block
 * is full or a stop or pause comes. Init has to run first, since it fills the tables the handlers
 * look into, and FlushBlocks has to run at the end for what is still short of a full write.
 */
#include "vornlib/kvx/KvxWriter.h"

#include "vornlib/base/VornLog.h"
#include "vornlib/files/VornOutputFile.h"
#include "vornlib/kvx/KvxFields.h"
#include "vornlib/kvx/KvxFormat.h"
#include "vornlib/state/VDPStateMachine.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

namespace f = kvx_layout::file;
namespace b = kvx_layout::block;
using namespace kvx_fields;

// Passed to MapContinuousChannel as the limit: a source sampled faster gets no file channel, and
// its samples are passed over.
constexpr std::int32_t kMaxRecordedRate = KvxChannelMap::kWriterMaxRate;
constexpr std::uint32_t kBlockSamples = b::kMaxContinuousSamples;

const std::uint8_t* bytesOf(const VDPHeader* vdp) { return reinterpret_cast<const std::uint8_t*>(vdp); }
const std::uint8_t* payloadOf(const VDPHeader* vdp) { return bytesOf(vdp) + vdp_layout::kPayload; }
// The same word means different things by packet type: samples per channel in a continuous block,
// the value in an event.
std::uint16_t word6(const VDPHeader* vdp) { return byteorder::loadLe16(bytesOf(vdp) + vdp_layout::kCount); }

#if defined(__x86_64__)
// toCounts on four samples, where the processor has 256-bit vectors. The
// product of a float and 32767 is exact in double and falls on a half only
// for 0.5 and -0.5, where rounding to the nearest even is also rounding away
// from zero; so the conversion's own rounding (the default mode) gives the
// counts.
__attribute__((target("avx2"))) inline __m128i countsOfFour(__m128 f) {
  __m256d v = _mm256_cvtps_pd(f);
  // A NaN is unequal to itself, so its lane is masked to 0. This has to come before the clamp: max
  // returns its second operand for a NaN, which would turn it into -1 and then -32767.
  v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_ORD_Q));
  // The clamp also takes in the infinities and keeps the counts within -32767 to 32767, so -32768
  // does not occur.
  v = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-1.0)), _mm256_set1_pd(1.0));
  // For example 0.5 gives 16383.5 and rounds to 16384, and -0.25 gives -8191.75 and rounds to
  // -8192.
  return _mm256_cvtpd_epi32(_mm256_mul_pd(v, _mm256_set1_pd(32767.0)));
}
// The samples converted eight at a time, the last ones too: a field
// potential's block brings five samples a channel.
__attribute__((target("avx2"))) void convertAvx2(const std::uint8_t* floats, std::uint32_t n, std::uint8_t* out) {
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 f = _mm256_loadu_ps(reinterpret_cast<const float*>(floats + 4 * std::size_t(i)));
    // The pack puts the low four samples before the high four, so the order is kept. Its
    // saturation has no effect on counts that are clamped already.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * std::size_t(i)),
                     _mm_packs_epi32(countsOfFour(_mm256_castps256_ps128(f)), countsOfFour(_mm256_extractf128_ps(f, 1))));
  }
  if (i == n) return;
  // Only the lanes that hold samples are read.
  static const std::int32_t kLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::uint32_t rest = n - i;
  // The window slides over the table so that the first rest lanes are on. With 3 samples left it
  // starts at entry 5: three entries of -1, then five of 0. As rest is 1 to 7 here, the load stays
  // within the 16 entries.
  const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanes + 8 - rest));
  const __m256 f = _mm256_maskload_ps(reinterpret_cast<const float*>(floats + 4 * std::size_t(i)), mask);
  // Eight counts come out whatever the rest is. They go through a local buffer because storing all
  // 16 bytes at out would run past the end of the block.
  std::uint8_t counts[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counts),
                   _mm_packs_epi32(countsOfFour(_mm256_castps256_ps128(f)), countsOfFour(_mm256_extractf128_ps(f, 1))));
  std::memcpy(out + 2 * std::size_t(i), counts, 2 * std::size_t(rest));
}
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// The conversion is most of a recording's work: 82 million samples a second
// at 1,024 channels. Eight at a time where the processor has the vectors.
void convertSamples(const std::uint8_t* floats, std::uint32_t n, std::uint8_t* out) {
#if defined(__x86_64__)
  if (kHasAvx2) {
    convertAvx2(floats, n, out);
    return;
  }
#endif
  for (std::uint32_t i = 0; i < n; ++i) {
    float v;
    // Copied rather than read through a float pointer, as the address need not be aligned for a
    // float.
    std::memcpy(&v, floats + 4 * std::size_t(i), 4);
    putI16(out + 2 * std::size_t(i), toCounts(v));
  }
}

// The highest channel any range of the source holds; 0 when none.
std::uint16_t highestChannelOf(const std::vector<KvxChannelRange>& ranges, std::uint8_t source) {
  std::int64_t highest = 0;
  for (const KvxChannelRange& r : ranges) {
    if (r.sourceId == source && r.count > 0) highest = std::max<std::int64_t>(highest, r.firstChannel + r.count - 1);
  }
  return std::uint16_t(highest);
}

}  // namespace

// Makes room for bytes more at the end and returns where they start. They count as part of the
// blocks at once and hold nothing useful until the caller fills them. The pointer holds until the
// next Grow, which may move the data.
std::uint8_t* KvxWriter::Blocks::Grow(std::size_t bytes) {
  // Room freed at the front by Drop is taken back first, so the buffer is enlarged only when the
  // unwritten bytes and the new ones do not fit together.
  if (m_begin + m_size + bytes > m_capacity) {
    if (m_begin) std::memmove(m_data.get(), m_data.get() + m_begin, m_size);
    m_begin = 0;
  }
  if (m_size + bytes > m_capacity) {
    // At least doubling keeps the copying small over many appends; the first allocation is already
    // eight writes, 1 MiB.
    const std::size_t capacity = std::max({m_size + bytes, 2 * m_capacity, kLeastCapacity});
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    // The data starts at 0 here: whenever this branch is reached, the one above has run too and
    // set m_begin to 0.
    if (m_size) std::memcpy(grown.get(), m_data.get(), m_size);
    m_data = std::move(grown);
    m_capacity = capacity;
  }
  std::uint8_t* at = m_data.get() + m_begin + m_size;
  m_size += bytes;
  return at;
}

// n must not exceed Size(), or the unsigned size would wrap.
void KvxWriter::Blocks::Drop(std::size_t n) {
  m_begin += n;
  m_size -= n;
  // An empty buffer starts again at the front, which gives back the whole room without a move.
  if (m_size == 0) m_begin = 0;
}

KvxWriter::KvxWriter() = default;
KvxWriter::~KvxWriter() = default;

void KvxWriter::Init(const VDPStateMachine& machine, const KvxChannelMap& map, int trodality, bool trodalOnly,
                     bool resumeEvents, bool pauseEvents) {
  const KvxChannelMap copy = map;  // the map may be our own, which Reset empties
  // Reset comes before the tables are built, so that their entries start afresh with the recorded
  // state not asked yet.
  Reset();
  m_machine = &machine;
  m_map = copy;
  BuildChannelTables();
  BuildHeader(trodality, trodalOnly, resumeEvents, pauseEvents);
}

// The event chosen with SetTimeOriginEvent is kept; only the origin found from it is forgotten, so
// the next recording waits for that event again.
void KvxWriter::Reset() {
  m_fileHeader.fill(0);
  m_spikeHeaders.clear();
  m_eventHeaders.clear();
  m_continuousHeaders.clear();
  m_map.Clear();
  m_ticksPerSample.fill(0.0);
  m_origin = kOriginUnknown;
  m_stopSeen = false;
  m_lastTimestamp = 0;
  m_pointsPerWaveform = 0;
  for (auto& table : m_spikeChannels) table.clear();
  for (auto& table : m_continuousChannels) table.clear();
  m_pending.clear();
  m_blocks.Clear();
  m_flushed = 0;
}

void KvxWriter::BuildChannelTables() {
  // An int, since a std::uint8_t counter would never reach 256.
  for (int s = 0; s < 256; ++s) {
    const auto source = std::uint8_t(s);
    if (const std::uint16_t n = highestChannelOf(m_map.SpikeRanges(), source)) {
      // Channels count from 1 and index the table directly, so there is one entry more than
      // channels: 140 channels make 141. Entry 0 keeps file channel -1, and Find turns it away.
      m_spikeChannels[s].resize(std::size_t(n) + 1);
      for (std::uint16_t c = 1; c <= n; ++c) m_spikeChannels[s][c].fileChannel = m_map.MapSpikeChannel(source, c);
    }
    if (const std::uint16_t n = highestChannelOf(m_map.ContinuousRanges(), source)) {
      m_continuousChannels[s].resize(std::size_t(n) + 1);
      for (std::uint16_t c = 1; c <= n; ++c)
        m_continuousChannels[s][c].fileChannel = m_map.MapContinuousChannel(source, c, kMaxRecordedRate);
    }
  }
  // Indexed by file channel, unlike the two tables, so OnContinuousBlock and FlushPending share
  // one entry for a channel of the file.
  m_pending.resize(std::size_t(m_map.GetHighestContinuousChannel() + 1));
}

// Source 0 means that no event sets the origin and a start does it instead. Without valueFlag an
// event with any value will do, and the stored value is not compared.
void KvxWriter::SetTimeOriginEvent(std::uint8_t source, std::uint16_t channel, bool valueFlag, std::int32_t value) {
  m_originSource = source;
  m_originChannel = channel;
  m_originValueFlag = valueFlag;
  m_originValue = valueFlag ? value : 0;
}

bool KvxWriter::HasMagic() const {
  return std::memcmp(m_fileHeader.data() + f::kMagic, kvx_layout::kMagic, sizeof kvx_layout::kMagic) == 0;
}

bool KvxWriter::WriteVDP(const VDPHeader* vdp, VornOutputFile& output, bool counting) {
  // Kept for AppendBlock, which calls CountBlock only when this is set.
  m_counting = counting;
  switch (vdp->m_cType) {
    case VDPTYPE_RECORDINGSTARTSTOP: OnRecordingAction(vdp); break;
    case VDPTYPE_SPIKE: OnSpike(vdp); break;
    case VDPTYPE_ANALOG_DEMUX: OnSingleChannelBlock(vdp); break;
    case VDPTYPE_ANALOG_DEMUX_CONT: OnContinuousBlock(vdp); break;
    case VDPTYPE_DIGITAL:
    case VDPTYPE_DIGITALBIT: OnEvent(vdp); break;
    default: return true;
  }
  if (m_blocks.Size() < kWriteBytes) return true;
  // Up to a multiple of the write size in the file: writes that cross the
  // file's 128 KiB boundaries cost the file system a third more.
  const std::uint64_t at = DataOffset() + m_flushed;
  // With 20,000 bytes in the file ahead of the buffer and 131,072 waiting, the end is at 151,072,
  // the last boundary at 131,072, so 111,072 bytes go out and 20,000 stay. At least a whole write
  // is waiting here, so a boundary is always passed and n is above 0.
  const std::size_t n = std::size_t((at + m_blocks.Size()) / kWriteBytes * kWriteBytes - at);
  output.Write(m_blocks.Data(), n);
  m_flushed += n;
  m_blocks.Drop(n);
  return output.IsGood();
}

std::uint64_t KvxWriter::DataOffset() const {
  return m_fileHeader.size() + m_spikeHeaders.size() + m_eventHeaders.size() + m_continuousHeaders.size();
}

// Samples still in m_pending are not part of this: a stop or pause has to turn them into blocks
// first, through FlushPending. Adding to m_flushed lets WriteVDP find the next boundary from the
// new position.
bool KvxWriter::FlushBlocks(VornOutputFile& output) {
  if (m_blocks.Size() == 0) return true;
  output.Write(m_blocks.Data(), m_blocks.Size());
  m_flushed += m_blocks.Size();
  m_blocks.Clear();
  return output.IsGood();
}

// The origin itself counts as after it, giving time 0. While the origin is unknown it is 2^48 - 1,
// so smaller timestamps fail and their packets are passed over.
bool KvxWriter::IsAfterOrigin(const VDPHeader* vdp) const { return std::int64_t(vdp->m_ts) >= m_origin; }

bool KvxWriter::IsRecorded(std::uint8_t source, std::uint16_t channel) const {
  return m_machine->GetRecordEnable(source, channel) && m_machine->IsChannelEnabled(source, channel);
}

// Null when the channel lies past the source's table, has no file channel or is not recorded; the
// handlers then skip its data.
KvxWriter::Channel* KvxWriter::Find(std::array<std::vector<Channel>, 256>& tables, std::uint8_t source,
                                    std::uint16_t channel) {
  std::vector<Channel>& table = tables[source];
  if (channel >= table.size()) return nullptr;
  Channel& c = table[channel];
  if (c.fileChannel < 0) return nullptr;
  // The machine is asked once for a channel and the answer kept until Init builds the tables
  // again, so a later change of the record setting has no effect on these packets.
  if (c.recorded < 0) c.recorded = IsRecorded(source, channel) ? 1 : 0;
  return c.recorded ? &c : nullptr;
}

void KvxWriter::OnRecordingAction(const VDPHeader* vdp) {
  // Only the server's announcement: the client's own requests come back
  // through "Config" with time 0, and a refusal carries the server's time.
  if (vdp->m_cSourceId != 0 || vdp->m_cSubType != VDPSUBTYPE_ACK) return;
  const std::uint8_t action = vdp->m_cExtra;
  // Waiting samples become blocks before the stop mark is appended, so they stand ahead of it in
  // the file.
  if (action == VDPSTARTSTOP_STOP || action == VDPSTARTSTOP_PAUSE) FlushPending();
  std::int32_t channel;
  if (action == VDPSTARTSTOP_START || action == VDPSTARTSTOP_RESUME) channel = kvx_layout::kStartChannel;
  else if (action == VDPSTARTSTOP_STOP || action == VDPSTARTSTOP_PAUSE) channel = kvx_layout::kStopChannel;
  else return;
  std::int64_t time = 0;
  if (action == VDPSTARTSTOP_START) {
    // A start moves the origin unless an event is to set it. In both cases its mark is written at
    // time 0, even while the origin is unknown.
    if (m_originSource == 0) m_origin = std::int64_t(vdp->m_ts);
  } else {
    if (!IsAfterOrigin(vdp)) return;
    time = std::int64_t(vdp->m_ts) - m_origin;
  }
  // OnEvent has already written the stop mark for this pause. A stop is still marked.
  if (action == VDPSTARTSTOP_PAUSE && m_stopSeen && m_pauseEvents) return;
  AppendBlock(b::kEvent, time, channel, 0, 0, nullptr);
}

void KvxWriter::OnSpike(const VDPHeader* vdp) {
  const Channel* c = Find(m_spikeChannels, vdp->m_cSourceId, vdp->m_wChannel);
  if (c == nullptr || !IsAfterOrigin(vdp)) return;
  // The length counts 16-bit words and a float takes two, so 64 words are 32 points.
  const std::uint32_t n = vdp->m_wLength / 2u;
  // The header's points only grow, to the longest spike written. The change is made in the header
  // held in memory, and the spike channel headers stay as they are.
  if (std::int32_t(n) > m_pointsPerWaveform) {
    VORN_LOG(1, "header npw was %d, but spike npw = %d, adjusting!", m_pointsPerWaveform, int(n));
    m_pointsPerWaveform = std::int32_t(n);
    putI32(m_fileHeader.data() + f::kPointsPerWaveform, m_pointsPerWaveform);
  }
  // A spike's subtype carries its unit number.
  AppendBlock(b::kSpike, std::int64_t(vdp->m_ts) - m_origin, c->fileChannel, std::int16_t(vdp->m_cSubType), n,
              payloadOf(vdp));
}

// Writes one channel's samples at once, without m_pending, so a short packet gives a short block.
// The record setting and the map are asked anew for each packet.
void KvxWriter::OnSingleChannelBlock(const VDPHeader* vdp) {
  const std::uint8_t source = vdp->m_cSourceId;
  const std::uint16_t channel = vdp->m_wChannel;
  if (!IsRecorded(source, channel)) return;
  const std::int32_t fileChannel = m_map.MapContinuousChannel(source, channel, kMaxRecordedRate);
  if (fileChannel < 0 || !IsAfterOrigin(vdp)) return;
  const std::uint32_t n = vdp->m_wLength / 2u;
  std::int64_t time = std::int64_t(vdp->m_ts) - m_origin;
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t k = std::min(kBlockSamples, n - done);
    AppendBlock(b::kContinuous, time, fileChannel, 0, k, payloadOf(vdp) + 4 * std::size_t(done));
    time += cutTicks(k * m_ticksPerSample[source]);
    done += k;
  }
}

// Takes a block that holds the channels one after another, all samples of channel 1 first. Those
// that are mapped and recorded go to their pending samples; the others are stepped over.
void KvxWriter::OnContinuousBlock(const VDPHeader* vdp) {
  if (!IsAfterOrigin(vdp)) return;
  const std::uint8_t source = vdp->m_cSourceId;
  const std::uint16_t channels = vdp->m_wChannel;
  const std::uint16_t samples = word6(vdp);
  if (channels == 0 || samples == 0) return;
  // Counts from the packet are checked, never trusted: a block that claims
  // more than it carries would be read past its end.
  if (std::size_t(channels) * samples * 4 > std::size_t(vdp->m_wLength) * 2) {
    if (m_droppedPackets++ == 0)
      VORN_LOG(0, "KVX writer: dropped a continuous block of source %u: %u channels of %u samples do not fit its "
                  "%u bytes (further ones are counted, not logged)",
               unsigned(source), unsigned(channels), unsigned(samples), unsigned(vdp->m_wLength) * 2);
    return;
  }
  const std::int64_t time = std::int64_t(vdp->m_ts) - m_origin;
  const double ticksPerSample = m_ticksPerSample[source];
  for (std::uint16_t i = 1; i <= channels; ++i) {
    const Channel* c = Find(m_continuousChannels, source, i);
    if (c == nullptr) continue;
    Pending& pending = m_pending[std::size_t(c->fileChannel)];
    // Samples that do not follow on cannot share a block with these.
    if (time != pending.time + cutTicks(pending.count * ticksPerSample)) {
      // What was waiting is dropped, not written as a short block. With 100 samples waiting from
      // time 0 at 1000 ticks each, the next packet is due at 100000; one at 101000 loses the 100.
      pending.count = 0;
      pending.time = time;
    }
    // Found from the channel number, so skipped channels do not shift the rest: with 50 samples a
    // channel, channel 2 starts 200 bytes in.
    const std::uint8_t* floats = payloadOf(vdp) + std::size_t(i - 1) * samples * 4;
    if (!AppendToPending(pending, c->fileChannel, floats, samples, ticksPerSample)) return;
  }
}

// Cuts a channel's samples into full blocks and leaves the remainder waiting. With 50 waiting and
// 100 arriving, 70 complete a block and 30 wait, timed from that block's end. pending.time must
// already be right for the first sample. False when there is no memory for the waiting samples.
bool KvxWriter::AppendToPending(Pending& pending, std::int32_t fileChannel, const std::uint8_t* floats,
                                std::uint32_t n, double ticksPerSample) {
  const std::int64_t blockTicks = cutTicks(kBlockSamples * ticksPerSample);
  while (n > 0) {
    // With nothing waiting, a whole block is converted from the packet straight into m_blocks,
    // without the second copy.
    if (pending.count == 0 && n >= kBlockSamples) {
      AppendBlock(b::kContinuous, pending.time, fileChannel, 0, kBlockSamples, floats);
    } else {
      if (!pending.counts) {
        pending.counts.reset(new (std::nothrow) std::uint8_t[2 * kBlockSamples]);
        if (!pending.counts) return false;
      }
      const std::uint32_t take = std::min(kBlockSamples - pending.count, n);
      convertSamples(floats, take, pending.counts.get() + 2 * std::size_t(pending.count));
      pending.count += take;
      floats += 4 * std::size_t(take);
      n -= take;
      // Still short of a block means that everything left was taken, so n is 0 and the loop ends.
      if (pending.count < kBlockSamples) continue;
      std::memcpy(AppendBlock(b::kContinuous, pending.time, fileChannel, 0, kBlockSamples, nullptr),
                  pending.counts.get(), 2 * std::size_t(kBlockSamples));
      pending.count = 0;
      pending.time += blockTicks;
      continue;
    }
    pending.time += blockTicks;
    floats += 4 * std::size_t(kBlockSamples);
    n -= kBlockSamples;
  }
  return true;
}

// Writes the waiting samples as short blocks, in the order of the file channels. The conversion
// buffers stay for later samples.
void KvxWriter::FlushPending() {
  for (std::size_t channel = 0; channel < m_pending.size(); ++channel) {
    Pending& pending = m_pending[channel];
    if (pending.count == 0) continue;
    std::memcpy(AppendBlock(b::kContinuous, pending.time, std::int32_t(channel), 0, pending.count, nullptr),
                pending.counts.get(), 2 * std::size_t(pending.count));
    // The old time stays, but with a count of 0 the next packet sets its own time and loses
    // nothing.
    pending.count = 0;
  }
}

void KvxWriter::OnEvent(const VDPHeader* vdp) {
  const std::uint8_t source = vdp->m_cSourceId;
  const std::uint16_t channel = vdp->m_wChannel;
  const std::uint16_t value = word6(vdp);
  const std::int32_t fileChannel = m_map.MapEventChannel(source, channel);
  // An event without a file channel is neither written nor able to set the origin.
  if (fileChannel < 0) return;
  // The first match sets the origin and later ones leave it. The check that follows then lets the
  // event through, so it is written itself, at time 0.
  if (m_origin == kOriginUnknown && m_originSource != 0 && source == m_originSource && channel == m_originChannel &&
      (!m_originValueFlag || value == m_originValue))
    m_origin = std::int64_t(vdp->m_ts);
  if (!IsAfterOrigin(vdp)) return;
  std::int16_t unit = vdp->m_cType == VDPTYPE_DIGITAL ? std::int16_t(value) : 0;
  // A stop event counts only when pauses listen to events. It takes unit 0, like the marks of
  // OnRecordingAction, and suppresses the mark of the pause that follows.
  if (vdp->m_cType == VDPTYPE_DIGITAL && fileChannel == kvx_layout::kStopChannel) {
    if (!m_pauseEvents) return;
    m_stopSeen = true;
    unit = 0;
  }
  if (vdp->m_cType == VDPTYPE_DIGITAL && fileChannel == kvx_layout::kStartChannel && !m_resumeEvents) return;
  AppendBlock(b::kEvent, std::int64_t(vdp->m_ts) - m_origin, fileChannel, unit, 0, nullptr);
}

std::uint8_t* KvxWriter::AppendBlock(std::int16_t type, std::int64_t time, std::int32_t fileChannel,
                                     std::int16_t unit, std::uint32_t samples, const std::uint8_t* floats) {
  // Nothing may be appended between this and the caller's filling of the samples, as Grow can move
  // the buffer.
  std::uint8_t* block = m_blocks.Grow(b::kHeaderBytes + 2 * std::size_t(samples));
  const auto t = std::uint64_t(time);
  putI16(block + b::kType, type);
  // The time is stored in 40 bits, the upper 8 apart from the lower 32: 5,000,000,000 is stored as
  // 1 and 705,032,704.
  byteorder::storeLe16(block + b::kTimeHigh, std::uint16_t((t >> 32) & 0xFF));
  byteorder::storeLe32(block + b::kTimeLow, std::uint32_t(t));
  putI16(block + b::kChannel, std::int16_t(fileChannel));
  putI16(block + b::kUnit, unit);
  putI16(block + b::kWaveforms, type == b::kEvent ? 0 : 1);
  putI16(block + b::kSamples, std::int16_t(samples));
  if (samples && floats) convertSamples(floats, samples, block + b::kHeaderBytes);
  // Counting reads the block's header alone, so it may run before the caller has filled the
  // samples.
  if (m_counting) CountBlock(block);
  return block + b::kHeaderBytes;
}

void KvxWriter::CountBlock(const std::uint8_t* block) {
  const double time = double(byteorder::loadLe16(block + b::kTimeHigh)) * 4294967296.0 +
                      double(byteorder::loadLe32(block + b::kTimeLow));
  // Blocks need not come in the order of their times, so the last timestamp only goes up. It is
  // the start of the latest block, not the end of its samples.
  if (time > m_lastTimestamp) {
    m_lastTimestamp = time;
    putF64(m_fileHeader.data() + f::kLastTimestamp, time);
  }
  const std::int16_t type = getI16(block + b::kType);
  const std::int16_t channel = getI16(block + b::kChannel);
  const std::int16_t unit = getI16(block + b::kUnit);
  std::uint8_t* h = m_fileHeader.data();
  // A spike outside the table is in the file all the same; only its count is left out.
  if (type == b::kSpike && channel >= 1 && channel <= f::kCountedSpikeChannels && unit >= 0 &&
      unit < f::kCountedUnits) {
    // A row of units for each channel, in 4-byte counts: with 5 units, channel 7 unit 3 is at 4 *
    // (7 * 5 + 3) = 152.
    const std::size_t cell = 4 * (std::size_t(channel) * f::kCountedUnits + std::size_t(unit));
    putI32(h + f::kSpikeCounts + cell, getI32(h + f::kSpikeCounts + cell) + 1);
    putI32(h + f::kWaveformCounts + cell, getI32(h + f::kWaveformCounts + cell) + getI16(block + b::kWaveforms));
  } else if (type == b::kEvent && channel >= 1 && channel <= f::kCountedEventChannels) {
    const std::size_t cell = f::kEventCounts + 4 * std::size_t(channel);
    putI32(h + cell, getI32(h + cell) + 1);
  } else if (type == b::kContinuous && channel >= 0 && channel < f::kCountedContinuousChannels) {
    // Continuous channels share the event table, from kContinuousCountBase on, and count samples,
    // not blocks.
    const std::size_t cell = f::kEventCounts + 4 * std::size_t(f::kContinuousCountBase + channel);
    putI32(h + cell, getI32(h + cell) + getI16(block + b::kSamples));
  }
}
