/*
 * Finds threshold crossings in the continuous packets of one upstream source and cuts spike
 * waveforms around them. HandleVdp checks a packet, splits it into chunks, copies the samples of a
 * trode group into one ring per channel and then scans just the new part, with DetectCrossings for
 * single channels and DetectTrodeCrossings for groups. Detection state is kept per channel between
 * calls, a group using the entries of its first channel, so a window can begin in one packet and
 * end in a later one. A full window may first move to its peak, then the rate limiter decides
 * whether it goes to the SpikeOutput. Arm has to succeed before packets are handled, because it
 * sizes the rings and tables.
 */
#include "ThreshDetector.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/features/NumericHelpers.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/Vdp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Floats in the largest valid VDP.
constexpr int kMaxPacketFloats = int(vdp::kMaxLengthWords / 2);
// A chunk of at least this many samples per channel however wide the source.
constexpr int kMinChunk = 256;
// Size of the spline's work arrays. A window needs two points more than its samples, so up to 126
// samples can be aligned.
constexpr int kSplinePoints = 128;

}  // namespace

// Returns an empty string for a usable layout, otherwise a phrase that completes a sentence about
// the source. The trodality is checked before it is used as a divisor.
std::string ThreshDetector::CheckLayout(const DetectorLayout& l) {
  if (l.channels < 1) return "has no channels";
  if (l.trodality < 1 || l.trodality > kMaxTrodality)
    return FormatText("has a trodality of %d (1 to %d are possible)", l.trodality, kMaxTrodality);
  if (l.channels % l.trodality != 0)
    return FormatText("has %d channels, which a trodality of %d does not divide", l.channels, l.trodality);
  if (l.samplesPerSpike < 1 || l.samplesPerSpike > kMaxSamplesPerSpike)
    return FormatText("has %d samples per spike (1 to %d are possible)", l.samplesPerSpike, kMaxSamplesPerSpike);
  // The crossing sample has to lie inside the window: of 32 samples, at most 31 can come before
  // it.
  if (l.preThreshold < 0 || l.preThreshold >= l.samplesPerSpike)
    return FormatText("has %d pre-threshold samples for %d samples per spike", l.preThreshold, l.samplesPerSpike);
  return {};
}

// Keeps a threshold away from zero, where the sign no longer tells a direction and a trode channel
// would never trigger. Small positive values turn negative too: 0.0005 becomes -0.0009.
float ThreshDetector::ClampThreshold(float value) {
  return std::fabs(value) < 0.0009f || std::isnan(value) ? -0.0009f : value;
}

bool ThreshDetector::Arm(const DetectorLayout& layout, const DetectorSettings& settings, std::string* why) {
  // A refused layout returns before anything is changed, so the detector keeps its earlier arming.
  const std::string refused = CheckLayout(layout);
  if (!refused.empty()) {
    if (why) *why = refused;
    return false;
  }
  m_layout = layout;
  m_settings = settings;
  // A rate from the state whose ticks per sample no 64 bits hold (a tiny
  // one, or not a number) counts as absent: the cast would be undefined.
  double ticks = layout.timestampFreq / (layout.samplingFreq > 0 ? layout.samplingFreq : 40000.0);
  if (!(ticks >= 0 && ticks < 1.8e19)) ticks = layout.timestampFreq / 40000.0;
  // The fraction is cut off: 1000000 ticks per second at 30000 samples per second give 33 ticks
  // per sample.
  m_ticksPerSample = ticks >= 0 && ticks < 1.8e19 ? static_cast<std::uint64_t>(ticks) : 25;

  const int s = layout.samplesPerSpike;
  const int chunk = std::max(kMinChunk, kMaxPacketFloats / layout.channels);
  // A power of two lets positions wrap with a mask, also when a difference goes below zero. The s
  // + 2 slots kept out of the chunk hold the history of an open window, with its neighbours, while
  // a full chunk is written. With 32 samples and a chunk of 256, 290 rounds up to 512 and the
  // chunk grows to 478.
  m_capacity = std::bit_ceil(static_cast<std::uint32_t>(chunk + s + 2));
  m_mask = m_capacity - 1;
  m_chunk = int(m_capacity) - (s + 2);

  const std::size_t n = std::size_t(layout.channels);
  // Arming starts from nothing: thresholds and enables set earlier are overwritten, and windows
  // still open are lost.
  m_rings.assign(n * m_capacity, 0.0f);
  m_writePos.assign(n, 0);
  m_threshold.assign(n, -0.15f);
  m_enabled.assign(n, 1);
  m_state.assign(n, kInitial);
  m_windowStart.assign(n, 0);
  m_crossingTime.assign(n, 0);
  m_peakActive.assign(n, 0);
  m_peakValue.assign(n, 0.0f);
  m_peakPos.assign(n, 0);
  m_crossPos.assign(n, 0);
  m_trigger.assign(n, 0);
  m_sourceEnabled.store(true);
  m_malformed = 0;
  m_discarded = 0;

  m_spikeBytes = VDPUnits(std::uint32_t(2 * s)) * vdp_layout::kUnitBytes;
  // One packet slot for each channel of the largest group, laid end to end so that a whole group
  // goes out in one write. The header fields that stay the same are filled in here; channel, time
  // and samples follow with each spike.
  m_spikeVdps.assign(m_spikeBytes * kMaxTrodality, 0);
  for (int j = 0; j < kMaxTrodality; ++j) {
    std::uint8_t* v = SpikeVdp(j);
    v[vdp_layout::kType] = VDPTYPE_SPIKE;
    v[vdp_layout::kSourceId] = layout.sourceId;
    // The length counts 16-bit words, two to a float: 32 samples make 64.
    byteorder::storeLe16(v + vdp_layout::kLengthWords, std::uint16_t(2 * s));
    v[vdp_layout::kUnit] = vdp::kSpikeUnsorted;
    v[vdp_layout::kTrodality] = std::uint8_t(layout.trodality);
  }
  std::memset(m_statusVdp, 0, sizeof m_statusVdp);
  m_statusVdp[vdp_layout::kType] = VDPTYPE_ERRVAR;
  m_statusVdp[vdp_layout::kSourceId] = layout.sourceId;
  byteorder::storeLe16(m_statusVdp + vdp_layout::kLengthWords, 2);
  byteorder::storeLe16(m_statusVdp + vdp_layout::kParameterId, vdp_param::THROTTLE_SPIKES);

  m_limiter.Configure(settings.limits, layout.channels);
  return true;
}

// Adds up the reserved capacity of the tables. The last 16 bytes per channel are the two 64-bit
// counters that the rate limiter keeps.
std::size_t ThreshDetector::MemoryBytes() const {
  return m_rings.capacity() * sizeof(float) + m_writePos.capacity() * 4 + m_threshold.capacity() * 4 +
         m_enabled.capacity() + m_state.capacity() * 4 + m_windowStart.capacity() * 4 + m_crossingTime.capacity() * 8 +
         m_peakActive.capacity() + m_peakValue.capacity() * 4 + m_peakPos.capacity() * 4 + m_crossPos.capacity() * 4 +
         m_trigger.capacity() + m_spikeVdps.capacity() + std::size_t(m_layout.channels) * 16;
}

void ThreshDetector::Malformed(const std::uint8_t* vdp, const char* why, SpikeOutput& out) {
  // Logged at the first and then at every 1000th, so a broken producer
  // cannot flood the log; every one is counted.
  if (m_malformed.fetch_add(1, std::memory_order_relaxed) % 1000 == 0)
    out.Log(FormatText("Crestal Source %d: packet of type %d for %d channels %s; ignored (%llu so far)",
                       m_layout.sourceId, vdp[0], byteorder::loadLe16(vdp + vdp_layout::kChannel), why,
                       static_cast<unsigned long long>(MalformedPackets())));
}

void ThreshDetector::HandleVdp(const std::uint8_t* vdp, std::size_t bytes, SpikeOutput& out) {
  if (bytes < vdp_layout::kHeaderBytes || m_layout.channels == 0) return;
  const std::uint8_t type = vdp[vdp_layout::kType];
  if (type != VDPTYPE_ANALOG_DEMUX_CONT && type != VDPTYPE_ANALOG_MUX_CONT) return;
  // Packets of other sources, and those arriving while the source is switched off, are passed over
  // without being counted as malformed.
  if (vdp[vdp_layout::kSourceId] != m_layout.inputSourceId || !SourceEnabled()) return;

  const int channels = byteorder::loadLe16(vdp + vdp_layout::kChannel);
  // The smaller of the length the header claims and the bytes received, so that a wrong header
  // cannot lead to reads past the buffer.
  const std::size_t payloadBytes =
      std::min<std::size_t>(std::size_t(vdp::lengthWords(vdp)) * 2, bytes - vdp_layout::kHeaderBytes);
  const std::size_t floats = payloadBytes / 4;
  if (channels == 0) return Malformed(vdp, "has no channels", out);
  if (channels > m_layout.channels) return Malformed(vdp, "is wider than the source", out);
  if (channels % m_layout.trodality != 0) return Malformed(vdp, "splits a trode group", out);
  const std::uint16_t counted = byteorder::loadLe16(vdp + vdp_layout::kCount);
  std::size_t samples = 0;
  // With the samples stored channel after channel, a count of 0 means that the payload tells the
  // number: 3200 floats for 32 channels are 100 samples. A count above 0 is also the distance from
  // one channel's samples to the next. Interleaved packets need their count; with 0 nothing is
  // read from them.
  if (type == VDPTYPE_ANALOG_DEMUX_CONT) {
    samples = floats / std::size_t(channels);
    if (counted != 0) {
      if (counted > samples) return Malformed(vdp, "holds fewer samples than its header says", out);
      samples = counted;
    }
  } else {
    samples = counted;
    if (samples * std::size_t(channels) > floats)
      return Malformed(vdp, "holds fewer samples than its header says", out);
  }
  const auto* payload = reinterpret_cast<const float*>(vdp + vdp_layout::kPayload);
  const std::uint64_t t0 = byteorder::loadLe64(vdp + vdp_layout::kTimestamp);

  const bool demux = type == VDPTYPE_ANALOG_DEMUX_CONT;
  const int t = m_layout.trodality;
  for (std::size_t off = 0; off < samples; off += std::size_t(m_chunk)) {
    const int n = int(std::min<std::size_t>(std::size_t(m_chunk), samples - off));
    // Each chunk gets the time of its own first sample: at 25 ticks per sample, a chunk at offset
    // 478 starts 11950 ticks after the packet.
    const std::uint64_t time = t0 + off * m_ticksPerSample;
    // Group by group, so that each ring is scanned while its new samples
    // are still in the cache.
    for (int a = 0; a < channels; a += t) {
      bool pushed = true;
      for (int c = a; c < a + t; ++c) {
        const float* src = demux ? payload + std::size_t(c) * samples + off
                                 : payload + off * std::size_t(channels) + std::size_t(c);
        // Push stands before the && so that it runs for the whole group even after a refusal. The
        // write positions of a group have to move together, as the first channel's position serves
        // for all of them.
        pushed = Push(c, src, demux ? 1 : std::size_t(channels), n, out) && pushed;
      }
      if (!pushed) continue;
      // Steps back from the write position to the first new sample, across the ring's end if need
      // be: position 10 with 100 new samples in a ring of 512 gives 422.
      const std::uint32_t first = (m_writePos[std::size_t(a)] - std::uint32_t(n)) & m_mask;
      if (t == 1)
        DetectCrossings(a, first, n, time, out);
      else
        DetectTrodeCrossings(a, t, first, n, time, out);
    }
  }
  if (type == VDPTYPE_ANALOG_DEMUX_CONT) {
    if (const auto fraction = m_limiter.Evaluate(double(t0) / m_layout.timestampFreq)) {
      const std::uint64_t t = t0;
      // The time goes out in 48 bits, the upper 16 first and then the lower 32.
      byteorder::storeLe16(m_statusVdp + vdp_layout::kParamTime, std::uint16_t(t >> 32));
      byteorder::storeLe32(m_statusVdp + vdp_layout::kParamTime + 2, std::uint32_t(t));
      byteorder::storeLe32(m_statusVdp + vdp_layout::kPayload, std::bit_cast<std::uint32_t>(*fraction));
      out.WriteStatus(m_statusVdp);
    }
  }
}

// The chunk size keeps every block within the ring with a window of history
// behind it; a block that would not fit is refused whole, counted and logged.
bool ThreshDetector::Push(int c, const float* src, std::size_t stride, int n, SpikeOutput& out) {
  if (n > m_chunk) {
    m_discarded.fetch_add(std::uint64_t(n), std::memory_order_relaxed);
    out.Log(FormatText("Crestal Source %d: ring of channel %d is full; %d samples discarded (%llu in all)",
                       m_layout.sourceId, c + 1, n, static_cast<unsigned long long>(DiscardedSamples())));
    return false;
  }
  float* ring = Ring(c);
  const std::uint32_t w = m_writePos[std::size_t(c)];
  // The samples up to the ring's end come first, the rest goes to its beginning: 30 samples at
  // position 500 of 512 are split into 12 and 18.
  const std::uint32_t first = std::min<std::uint32_t>(std::uint32_t(n), m_capacity - w);
  if (stride == 1) {
    std::memcpy(ring + w, src, first * sizeof(float));
    std::memcpy(ring, src + first, (std::uint32_t(n) - first) * sizeof(float));
  } else {
    // Interleaved samples of one channel lie stride floats apart, so they are copied singly.
    for (std::uint32_t i = 0; i < first; ++i) std::memcpy(ring + w + i, src + i * stride, sizeof(float));
    for (std::uint32_t i = first; i < std::uint32_t(n); ++i)
      std::memcpy(ring + (i - first), src + i * stride, sizeof(float));
  }
  m_writePos[std::size_t(c)] = (w + std::uint32_t(n)) & m_mask;
  return true;
}

namespace {

// Counts rather than searches, so the loop has no branch and vectorises.
template <class Pred>
int countIn(const float* p, std::uint32_t n, Pred pred) {
  int hits = 0;
  for (std::uint32_t i = 0; i < n; ++i) hits += pred(p[i]) ? 1 : 0;
  return hits;
}

template <class Pred>
bool anyInRing(const float* ring, std::uint32_t capacity, std::uint32_t first, std::uint32_t n, Pred pred) {
  // The stretch may run over the ring's end, so it is tested as two straight pieces; the second is
  // empty when nothing wraps.
  const std::uint32_t head = std::min(n, capacity - first);
  return countIn(ring + first, head, pred) + countIn(ring, n - head, pred) != 0;
}

}  // namespace

// Armed and no sample beyond the threshold, or waiting and none back at the
// re-arm level: the new samples change nothing.
bool ThreshDetector::QuietSingle(int c, std::uint32_t first, int n, float w, float v) const {
  const std::int32_t state = m_state[std::size_t(c)];
  const float* ring = Ring(c);
  const std::uint32_t un = std::uint32_t(n);
  const bool negative = w <= 0.0f;
  if (state == kArmed)
    return negative ? !anyInRing(ring, m_capacity, first, un, [w](float x) { return x < w; })
                    : !anyInRing(ring, m_capacity, first, un, [w](float x) { return x > w; });
  if (state == kWaitRearm)
    return negative ? !anyInRing(ring, m_capacity, first, un, [v](float x) { return x >= v; })
                    : !anyInRing(ring, m_capacity, first, un, [v](float x) { return x <= v; });
  // The other states need the sample loop: the first sample sets the initial state, and an open
  // window has to be filled.
  return false;
}

void ThreshDetector::OpenWindow(std::size_t i, std::uint32_t pos, std::uint64_t time, float x, bool track) {
  // The window begins before the crossing, in samples already in the ring: a crossing at position
  // 3 with 8 pre-threshold samples starts at 507 in a ring of 512.
  m_windowStart[i] = (pos - std::uint32_t(m_layout.preThreshold)) & m_mask;
  m_crossingTime[i] = time;
  m_peakActive[i] = track;
  // Mode 3 compares magnitudes, so the starting value is one as well.
  m_peakValue[i] = m_settings.timestampingMode == 3 ? std::fabs(x) : x;
  m_peakPos[i] = m_crossPos[i] = pos;
}

void ThreshDetector::TrackPeak(std::size_t i, float x, std::uint32_t pos, bool lowerIsFurther) {
  if (!m_peakActive[i]) return;
  const int mode = m_settings.timestampingMode;
  // Mode 3 follows the largest magnitude and mode 1 the sample furthest in the threshold's
  // direction. In other modes the peak stays at the crossing, and the window does not move.
  const bool further = mode == 3   ? std::fabs(x) > m_peakValue[i]
                       : mode == 1 ? (lowerIsFurther ? x < m_peakValue[i] : x > m_peakValue[i])
                                   : false;
  if (!further) return;
  m_peakValue[i] = mode == 3 ? std::fabs(x) : x;
  m_peakPos[i] = pos;
}

// Called when a window is full. If the peak came after the crossing, start and time move by that
// distance, and true tells the caller to go on collecting: a peak 5 samples later needs 5 more
// samples. Tracking is switched off here, so a window moves once at most.
bool ThreshDetector::ShiftToPeak(std::size_t i) {
  const bool shift = m_peakActive[i] && m_peakPos[i] != m_crossPos[i];
  m_peakActive[i] = 0;
  if (!shift) return false;
  const std::uint32_t s = (m_peakPos[i] - m_crossPos[i]) & m_mask;
  m_windowStart[i] = (m_windowStart[i] + s) & m_mask;
  m_crossingTime[i] += std::uint64_t(s) * m_ticksPerSample;
  return true;
}

// Runs the state machine of one channel over n new samples and returns the number of windows
// finished, including those the limiter drops.
int ThreshDetector::DetectCrossings(int c, std::uint32_t first, int n, std::uint64_t firstTime, SpikeOutput& out) {
  const std::size_t ci = std::size_t(c);
  const float w = Enabled(c) ? Threshold(c) : -kDisabledThreshold;
  // The level the signal has to come back to before the next crossing counts: zero, or the
  // threshold itself.
  const float v = m_settings.returnToZero ? 0.0f : w;
  if (QuietSingle(c, first, n, w, v)) return 0;

  const bool negative = w <= 0.0f;
  const int mode = m_settings.timestampingMode;
  const std::uint32_t last = std::uint32_t(m_layout.samplesPerSpike - 1);
  const float* ring = Ring(c);
  auto rearmState = [&](float x) { return (negative ? x >= v : x <= v) ? kArmed : kWaitRearm; };

  std::int32_t state = m_state[ci];
  int finished = 0;
  for (int k = 0; k < n; ++k) {
    const std::uint32_t pos = (first + std::uint32_t(k)) & m_mask;
    const float x = ring[pos];
    switch (state) {
      case kInitial:
        // The first sample after arming only picks a state, so a signal that starts beyond the
        // threshold is not taken for a crossing.
        state = rearmState(x);
        continue;
      case kWaitRearm:
        if (negative ? x >= v : x <= v) state = kArmed;
        continue;
      case kArmed:
        if (!(negative ? x < w : x > w)) continue;
        state = kCollecting;
        // The stored time is one sample before the crossing. For k = 0 the unsigned product wraps,
        // and the sum still comes out as firstTime less one sample.
        OpenWindow(ci, pos, firstTime + (std::uint64_t(k) - 1) * m_ticksPerSample, x, mode != 0);
        break;  // the crossing sample is visited again below
      default:
        break;
    }
    // Index of this sample in the window. With 32 samples, 8 of them before the threshold, the
    // crossing has index 8 and the window is full at 31.
    const std::uint32_t d = (pos - m_windowStart[ci]) & m_mask;
    if (d < last) {
      TrackPeak(ci, x, pos, negative);
      continue;
    }
    if (ShiftToPeak(ci)) continue;
    // The flag says that the window ends at the newest sample in the ring, so the spline has no
    // real sample after it.
    if (m_limiter.KeepSingle(c)) EmitSingle(c, w, k == n - 1, out);
    ++finished;
    // The window's last sample decides at once whether the channel is armed again or has to wait
    // for the signal to return.
    state = rearmState(x);
  }
  // Written back so that an open window goes on with the next block.
  m_state[ci] = state;
  return finished;
}

void ThreshDetector::EmitSingle(int c, float threshold, bool endsAtNewest, SpikeOutput& out) {
  // Slot 0 is used again for the next spike, so its contents hold only for the duration of the
  // write.
  std::uint8_t* v = SpikeVdp(0);
  byteorder::storeLe16(v + vdp_layout::kChannel, std::uint16_t(c + 1));
  v[vdp_layout::kTrodality] = 1;
  auto* payload = reinterpret_cast<float*>(v + vdp_layout::kPayload);
  std::uint64_t time = m_crossingTime[std::size_t(c)] + 1;
  const int mode = m_settings.timestampingMode;
  // Modes 0 and 3 send the samples as recorded, even with alignment switched on.
  if (m_settings.resampledAlignment && (mode == 1 || mode == 2)) {
    time = AlignToTruePeak(c, threshold, payload, endsAtNewest);
  } else {
    const float* ring = Ring(c);
    const std::uint32_t start = m_windowStart[std::size_t(c)];
    for (int i = 0; i < m_layout.samplesPerSpike; ++i) payload[i] = ring[(start + std::uint32_t(i)) & m_mask];
  }
  byteorder::storeLe64(v + vdp_layout::kTimestamp, time);
  out.WriteSpikes(v, 1, m_spikeBytes);
}

// Fills payload with the window resampled so that the spline's extremum falls exactly on a sample.
// The returned time stays that of the window and is not moved by the fraction of a sample.
std::uint64_t ThreshDetector::AlignToTruePeak(int c, float threshold, float* payload, bool endsAtNewest) const {
  const int s = m_layout.samplesPerSpike;
  const int p = m_layout.preThreshold;
  const float* ring = Ring(c);
  const std::uint32_t start = m_windowStart[std::size_t(c)];
  const std::uint64_t time = m_crossingTime[std::size_t(c)] + 1;
  auto raw = [&] {
    for (int i = 0; i < s; ++i) payload[i] = ring[(start + std::uint32_t(i)) & m_mask];
  };
  // The spline takes 128 points: longer windows go out as they are.
  if (s + 2 > kSplinePoints) {
    raw();
    return time;
  }
  std::array<float, kSplinePoints> y{}, b{}, cc{}, d{};
  const int points = s + 2;
  // y holds one sample before the window and one after it, so window sample i is y[i + 1].
  for (int i = 0; i < (endsAtNewest ? s + 1 : points); ++i) y[std::size_t(i)] = ring[(start - 1 + std::uint32_t(i)) & m_mask];
  // The sample after the window has not arrived, and its slot holds old data. The last two samples
  // are extended in a straight line instead: -0.4 and -0.3 give -0.2.
  if (endsAtNewest) y[std::size_t(s + 1)] = 2.0f * y[std::size_t(s)] - y[std::size_t(s - 1)];
  if (CubicSplineCoefficients(points, y, b, cc, d) != 0) {
    raw();
    return time;
  }
  const bool positive = threshold > 0.0f;
  // Starts from the sample at the window's threshold position; an extremum has to go beyond it to
  // count.
  float best = y[std::size_t(p + 1)];
  int bestSegment = -1;
  float bestT = 0.0f;
  // The two segments that meet at that sample.
  for (int k = p; k <= p + 1; ++k) {
    const float bk = b[std::size_t(k)], ck = cc[std::size_t(k)], dk = d[std::size_t(k)];
    // The slope b + 2ct + 3dt² is zero at (-c ± sqrt(c² - 3bd)) / 3d. A negative discriminant has
    // no real root, and d = 0 would divide by zero.
    const float disc = ck * ck - 3.0f * bk * dk;
    if (disc < 0.0f || dk == 0.0f) continue;
    const float root = std::sqrt(disc);
    for (const float t : {(-ck + root) / (3.0f * dk), (-ck - root) / (3.0f * dk)}) {
      if (!(t > 0.0f && t < 1.0f)) continue;
      const float value = y[std::size_t(k)] + t * (bk + t * (ck + t * dk));
      if (positive ? value > best : value < best) {
        best = value;
        bestSegment = k;
        bestT = t;
      }
    }
  }
  // No extremum beats the recorded sample, so the window goes out unchanged.
  if (bestSegment < 0) {
    for (int i = 0; i < s; ++i) payload[i] = y[std::size_t(i + 1)];
    return time;
  }
  for (int i = 0; i < s; ++i) {
    // All samples are taken at the same fraction of consecutive segments, which keeps their
    // spacing and puts the extremum at index p. When the later segment wins, the last sample lies
    // between y[s] and y[s + 1]; this is what the extra point at the end is for.
    const std::size_t j = std::size_t(bestSegment - p + i);
    payload[i] = y[j] + bestT * (b[j] + bestT * (cc[j] + bestT * d[j]));
  }
  return time;
}

// Armed and no channel of the group reaches its threshold.
bool ThreshDetector::QuietGroup(int a, int g, std::uint32_t start, int n, const float* thresholds) const {
  // A group has no waiting state: outside a window it is in kInitial, and that counts as armed.
  if (m_state[std::size_t(a)] != kInitial) return false;
  for (int j = 0; j < g; ++j) {
    const float t = thresholds[j];
    const float* ring = Ring(a + j);
    // A sample at the threshold counts as a hit here even without a crossing. That only costs a
    // full scan, whereas a missed hit would lose a spike.
    const bool hit = t > 0.0f   ? anyInRing(ring, m_capacity, start, std::uint32_t(n), [t](float x) { return x >= t; })
                     : t < 0.0f ? anyInRing(ring, m_capacity, start, std::uint32_t(n), [t](float x) { return x <= t; })
                                : false;
    if (hit) return false;
  }
  return true;
}

// Runs one state machine for the whole group, kept in the entries of channel a. The first channel
// to cross opens a window that is cut from all channels alike. The result grows by g per window,
// whether or not the limiter keeps it.
int ThreshDetector::DetectTrodeCrossings(int a, int g, std::uint32_t start, int n, std::uint64_t firstTime,
                                         SpikeOutput& out) {
  const std::size_t ai = std::size_t(a);
  std::array<float, kMaxTrodality> thr{};
  bool allPositive = true, allNegative = true;
  for (int j = 0; j < g; ++j) {
    thr[std::size_t(j)] = Threshold(a + j);
    allPositive = allPositive && thr[std::size_t(j)] > 0.0f;
    allNegative = allNegative && thr[std::size_t(j)] <= 0.0f;
  }
  // Replaced only after the signs were taken, so a disabled channel still has its say in the
  // group's direction.
  for (int j = 0; j < g; ++j)
    if (!Enabled(a + j)) thr[std::size_t(j)] = allPositive ? kDisabledThreshold : -kDisabledThreshold;
  if (QuietGroup(a, g, start, n, thr.data())) return 0;

  // With thresholds of both signs the group has no common direction for a peak, so its windows
  // stay at the crossing.
  const bool tracking = (allPositive || allNegative) && m_settings.timestampingMode != 0;
  const std::uint32_t last = std::uint32_t(m_layout.samplesPerSpike - 1);
  std::int32_t state = m_state[ai];
  int finished = 0;
  for (int k = 0; k < n; ++k) {
    const std::uint32_t pos = (start + std::uint32_t(k)) & m_mask;
    const std::uint32_t prevPos = (pos - 1) & m_mask;
    if (state != kCollecting) {
      int trigger = -1;
      for (int j = 0; j < g && trigger < 0; ++j) {
        const float t = thr[std::size_t(j)];
        const float x = Ring(a + j)[pos];
        const float prev = Ring(a + j)[prevPos];
        // A crossing needs the previous sample short of the threshold and this one at or beyond
        // it. For the first new sample, the previous one is still in the ring from the block
        // before. If several channels cross together, the lowest one is the trigger.
        if ((t > 0.0f && prev < t && t <= x) || (t < 0.0f && prev > t && t >= x)) trigger = j;
      }
      if (trigger < 0) continue;
      state = kCollecting;
      m_trigger[ai] = std::uint8_t(trigger);
      OpenWindow(ai, pos, firstTime + std::uint64_t(k) * m_ticksPerSample, Ring(a + trigger)[pos], tracking);
      continue;
    }
    const std::uint32_t d = (pos - m_windowStart[ai]) & m_mask;
    if (d != last) {
      // Only the channel that opened the window is followed; the others move along with it.
      if (m_peakActive[ai]) TrackPeak(ai, Ring(a + m_trigger[ai])[pos], pos, !allPositive);
      continue;
    }
    if (ShiftToPeak(ai)) continue;
    // One decision for the group, so its waveforms are kept or dropped together.
    if (m_limiter.KeepGroup(a, g)) {
      const std::uint32_t ws = m_windowStart[ai];
      for (int j = 0; j < g; ++j) {
        std::uint8_t* v = SpikeVdp(j);
        byteorder::storeLe16(v + vdp_layout::kChannel, std::uint16_t(a + j + 1));
        // All channels share one time and one window start, so their samples line up.
        byteorder::storeLe64(v + vdp_layout::kTimestamp, m_crossingTime[ai]);
        auto* payload = reinterpret_cast<float*>(v + vdp_layout::kPayload);
        const float* ring = Ring(a + j);
        for (int i = 0; i < m_layout.samplesPerSpike; ++i) payload[i] = ring[(ws + std::uint32_t(i)) & m_mask];
      }
      out.WriteSpikes(SpikeVdp(0), g, m_spikeBytes);
    }
    finished += g;
    // The group can trigger again from the next sample on; the crossing test itself asks for a
    // sample short of the threshold first.
    state = kInitial;
  }
  m_state[ai] = state;
  return finished;
}
