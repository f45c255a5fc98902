/*
 * Collects each channel's new samples and spikes and turns them into drawing requests for a sweep
 * that runs left to right and wraps. A tick runs in a fixed order: AlignSlave for a slave, then
 * Gather, then TraceChannel and AfterDraw for the touched channels. PublishMaster follows the draw
 * and must precede the next Gather, which empties the touched list. The records carry the state
 * between ticks: the last drawn sample, the sweep origin and the cursor column. The snapshot
 * functions at the end work on a plain sample array and share none of it.
 */
#include "vorncontrol/displays/ContChannelSweep.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Timestamps come from outside: their sums wrap rather than overflow.
std::int64_t plusTicks(std::int64_t ts, std::size_t samples, std::int64_t T) {
  return std::int64_t(std::uint64_t(ts) + std::uint64_t(samples) * std::uint64_t(T));
}

}  // namespace

// The two -1 values mean that no min/max column is open and no cursor is on screen to wipe.
void ContChannelSweep::Clear(int k) {
  firstSampleTs = 0;
  sweepOrigin = 0;
  channel = k;
  samples.clear();
  spikeTimes.clear();
  spikeUnits.clear();
  decimationColumn = -1;
  decimationMin = decimationMax = 0;
  lastCursorX = -1;
}

// Index 0 stays unused so that a channel number indexes directly. A negative count is taken as 0.
// The logged flags are left alone, so each kind of warning appears once in the set's lifetime, not
// once per reset.
void ContSweepSet::Reset(int channelCount) {
  channelCount = std::max(0, channelCount);
  m_records.resize(std::size_t(channelCount) + 1);
  for (int k = 0; k <= channelCount; ++k) m_records[std::size_t(k)].Clear(k);
  m_isTouched.assign(m_records.size(), 0);
  m_enabledCache.assign(m_records.size(), -1);
  m_onPageCache.assign(m_records.size(), -1);
  m_touched.clear();
  m_touched.reserve(m_records.size());
}

// Works only during Gather, which sets m_params and puts the cache back to -1, so the callback is
// asked once however many blocks arrive. Without a callback the channel counts as enabled.
bool ContSweepSet::Enabled(int k) {
  std::int8_t& c = m_enabledCache[std::size_t(k)];
  if (c < 0) c = m_params->enabled ? std::int8_t(m_params->enabled(k)) : 1;
  return c != 0;
}

bool ContSweepSet::OnPage(int k) {
  std::int8_t& c = m_onPageCache[std::size_t(k)];
  if (c < 0) c = m_params->onPage ? std::int8_t(m_params->onPage(k)) : 1;
  return c != 0;
}

void ContSweepSet::Touch(int k) {
  if (m_isTouched[std::size_t(k)]) return;
  m_isTouched[std::size_t(k)] = 1;
  m_touched.push_back(k);
}

void ContSweepSet::Gather(BatchWalk& walk, const ContGatherParams& params) {
  m_params = &params;
  // Only the flags of the previously touched channels are lowered, which is enough because Touch
  // raises a flag and lists its channel together.
  for (int k : m_touched) m_isTouched[std::size_t(k)] = 0;
  m_touched.clear();
  std::fill(m_enabledCache.begin(), m_enabledCache.end(), std::int8_t(-1));
  std::fill(m_onPageCache.begin(), m_onPageCache.end(), std::int8_t(-1));
  walk.Rewind();
  const bool ticks = params.showSpikeTicks && params.sorterSource != 0;
  while (const std::uint8_t* vdp = walk.Next()) {
    const std::uint8_t source = vdp[vdp_layout::kSourceId];
    if (source == params.source) {
      ContBlock block;
      if (ReadContBlock(vdp, block)) AddBlock(block, params);
    } else if (ticks && source == params.sorterSource && GetVDPCategory(vdp[vdp_layout::kType]) == VDPCATEGORY_SPIKE) {
      // Only spikes: the sorter's reports (its kept fraction, say) carry a parameter id where spikes carry the channel.
      AddSpike(vdp);
    }
  }
  // The parameters belong to the caller, so the pointer must not outlive this call.
  m_params = nullptr;
}

void ContSweepSet::AddBlock(const ContBlock& b, const ContGatherParams& params) {
  const int records = int(m_records.size());
  const int n = std::min<int>(b.channels, records - 1);
  if (b.channels > records - 1 && !m_loggedBlockChannels) {
    m_loggedBlockChannels = true;
    VORN_LOG(0, "Continuous display: a block of source %u holds %u channels, the source has %d; the rest are skipped",
             unsigned(b.source), unsigned(b.channels), records - 1);
  }
  const std::size_t m = b.samplesPerChannel;
  const auto ts = std::int64_t(b.timestamp);
  const std::uint8_t* p = b.payload;
  // The payload holds one channel after another, m floats each. The pointer advances in the loop
  // header so that skipped channels are stepped over too: with m = 64, channel 3 starts at byte
  // 512.
  for (int k = 1; k <= n; ++k, p += m * sizeof(float)) {
    if (!OnPage(k) || !Enabled(k)) continue;
    Touch(k);
    ContChannelSweep& r = m_records[std::size_t(k)];
    if (r.samples.empty()) {
      r.firstSampleTs = ts;
    } else if (plusTicks(r.firstSampleTs, r.samples.size(), params.ticksPerSample) != ts) {
      // A gap: the trace never joins across missing data.
      r.samples.clear();
      r.firstSampleTs = ts;
    }
    const std::size_t held = r.samples.size();
    r.samples.resize(held + m);
    // Copied as bytes because the payload need not be aligned for floats.
    std::memcpy(r.samples.data() + held, p, m * sizeof(float));
  }
}

void ContSweepSet::AddSpike(const std::uint8_t* vdp) {
  const int k = byteorder::loadLe16(vdp + vdp_layout::kChannel);
  if (!HasRecord(k)) {
    if (!m_loggedSpikeChannels) {
      m_loggedSpikeChannels = true;
      VORN_LOG(0, "Continuous display: a spike of source %u names channel %d, outside 1 to %d; skipped",
               unsigned(vdp[vdp_layout::kSourceId]), k, ChannelCount());
    }
    return;
  }
  if (!OnPage(k)) return;
  ContChannelSweep& r = m_records[std::size_t(k)];
  r.spikeTimes.push_back(byteorder::loadLe64(vdp + vdp_layout::kTimestamp));
  r.spikeUnits.push_back(vdp[vdp_layout::kUnit]);
}

// Keeps the last sample and moves the start time to it: five samples from 1000 at T = 25 leave one
// at 1100. The next block is then expected at 1125, so the gap test in AddBlock still holds and
// the new line starts where the old one ended.
void ContSweepSet::AfterDraw(int k, std::int64_t T) {
  ContChannelSweep& r = m_records[std::size_t(k)];
  if (!r.samples.empty()) {
    r.firstSampleTs = plusTicks(r.firstSampleTs, r.samples.size() - 1, T);
    if (r.samples.size() >= 2) {
      r.samples.front() = r.samples.back();
      r.samples.resize(1);
    }
  }
  r.spikeTimes.clear();
  r.spikeUnits.clear();
}

bool ContSweepSet::AlignSlave(const SharedSweep& shared, int traceWidth, double timestampRate,
                              double& ticksPerPixel) {
  if (shared.width <= 0 || traceWidth <= 0) return false;
  for (ContChannelSweep& r : m_records) {
    r.firstSampleTs = shared.start;
    // A later block may replace firstSampleTs, but this origin stays as the phase from which
    // TraceChannel counts whole sweeps.
    r.sweepOrigin = double(shared.start);
  }
  // Whole-number division: a width of 800000 ticks over 300 pixels gives 2666. Clamp raises a
  // result of 0 to 1.
  ticksPerPixel = sweep_speed::Clamp(double(shared.width / traceWidth), timestampRate);
  return true;
}

void ContSweepSet::PublishMaster(SharedSweep& shared, int lastTraceWidth, double ticksPerPixel) const {
  if (m_touched.empty() || lastTraceWidth <= 0) return;
  const double start = m_records[std::size_t(m_touched.front())].sweepOrigin;
  const double width = double(lastTraceWidth) * ticksPerPixel;
  // The bound lies just under the 64-bit limit of about 9.22e18, because converting a larger
  // double to an integer is undefined.
  if (!std::isfinite(start) || !std::isfinite(width) || std::fabs(start) > 9e18 || width > 9e18) return;
  shared.start = std::int64_t(start);
  shared.width = std::int64_t(width);
}

namespace {

void dropFront(ContChannelSweep& r, std::size_t count, std::int64_t T) {
  count = std::min(count, r.samples.size());
  r.samples.erase(r.samples.begin(), r.samples.begin() + std::ptrdiff_t(count));
  r.firstSampleTs = plusTicks(r.firstSampleTs, count, T);
}

}  // namespace

// Draws in one part, or in two when the new samples cross the right edge. L is the sweep's length
// in ticks and s the pixels per sample: at T = 25, P = 1000 and 800 pixels, L is 800000 and s is
// 0.025. Within a part the band is cleared before anything is drawn on it.
void TraceChannel(ContChannelSweep& r, const GridRect& rect, const ContTraceParams& p, ContTraceSink& sink) {
  const std::int64_t T = p.ticksPerSample;
  const double P = p.ticksPerPixel;
  if (r.samples.size() < 2 || !(P > 0) || !std::isfinite(P) || T < 1 || rect.right <= rect.left) return;
  const double h2 = (rect.bottom - rect.top) * 0.5;
  // The scale is negative because pixel rows grow downwards: in a rectangle from 0 to 100 at
  // magnification 1, a value of 1 lands on row 0 and -1 on row 100.
  const TraceY y{rect.top + h2, -(p.magnification * h2)};
  const double L = double(rect.right - rect.left) * P;
  const double s = double(T) / P;

  // More than one sweep of samples: only the newest sweep's worth is drawn.
  std::size_t n = r.samples.size();
  if (double(n - 1) * double(T) > L) {
    // Keeps as many samples as span at most L, 32001 in the example above. That also means one
    // wrap at most below.
    const auto keep = std::size_t(std::int64_t(std::floor(L)) / T + 1);
    if (keep < n) {
      dropFront(r, n - keep, T);
      r.decimationColumn = -1;
      n = keep;
    }
  }
  double O = r.sweepOrigin;
  // Moves the origin by whole sweeps until the first sample lies inside one. With L = 800000,
  // origin 0 and a first sample at 1700000, the origin becomes 1600000 and drawing starts 100
  // pixels in.
  O = std::floor((double(r.firstSampleTs) - O) / L) * L + O;
  r.sweepOrigin = O;

  // The wrap: the first part up to the sweep's end.
  const double J = O + L - double(r.firstSampleTs);
  if (double(n - 1) * double(T) > J) {
    const double q = std::floor(J / double(T));
    // At most n: J / T may round up to n - 1.
    const long long k = std::min<long long>(q * double(T) == L ? (long long)q + 1 : (long long)q + 2, (long long)n);
    if (k > 0) {
      const double x = (double(r.firstSampleTs) - O) / P + rect.left;
      const double end = double(k - 1) * s + x;
      const int clearFrom = PixelCeil(x), clearTo = PixelFloor(end) + 2;
      if (clearTo - clearFrom >= 2) sink.ClearBand(clearFrom, clearTo);
      sink.Samples(r, 0, std::size_t(k), x, s, y);
      if (p.tickHeight != 0) sink.SpikeTicks(r, O);
      const int overlayFrom = PixelFloor(x), overlayTo = PixelCeil(end) + 1;
      if (overlayTo - overlayFrom > 1) sink.Overlay(overlayFrom, overlayTo);
      O += L;
      r.sweepOrigin = O;
      // The last two samples of the first part begin the second at the left edge.
      if (k >= 2) dropFront(r, std::size_t(k - 2), T);
      n = r.samples.size();
    }
  }

  const double x = (double(r.firstSampleTs) - O) / P + rect.left;
  const double end = double(n - 1) * s + x;
  int clearFrom = PixelCeil(x);
  // Widens the band to the left so that the previous cursor is wiped; the overlay range below is
  // widened likewise to restore what was cleared there.
  if (r.lastCursorX != -1 && r.lastCursorX < clearFrom) clearFrom = r.lastCursorX;
  const int clearTo = PixelFloor(end) + 2;
  if (clearTo - clearFrom > 1) sink.ClearBand(clearFrom, clearTo);
  sink.Samples(r, 0, n, x, s, y);
  if (p.tickHeight != 0) sink.SpikeTicks(r, O);
  int cx = -1;
  // The cursor appears only while the sweep advances less than 1000 pixels a second: at a rate of
  // 1000000, P = 2000 gives 500 and shows it, P = 1000 does not.
  if (p.timestampRate / P < 1000.0) {
    cx = rect.left + PixelFloor((double(r.firstSampleTs) + double(n - 1) * double(T) - O) / P) + 1;
    sink.Cursor(cx);
  }
  int overlayFrom = PixelFloor(x);
  if (r.lastCursorX != -1 && r.lastCursorX < overlayFrom) overlayFrom = r.lastCursorX;
  const int overlayTo = PixelCeil(end) + 1;
  if (overlayTo - overlayFrom > 1) sink.Overlay(overlayFrom, overlayTo);
  r.lastCursorX = cx;
}

bool SnapshotScroll::Layout(int collected, int width, double s) {
  total = std::max(0, collected);
  shown = std::min(total, kMaxShown);
  if (width > kMaxWidth || width <= 0 || !(s > 0)) return false;
  // Fewer samples are shown when they would not fit: 800 pixels at s = 2 hold 400. The next step
  // pulls first back to fill the view, so of 1000 samples a first of 700 becomes 600.
  if (double(width) <= double(shown) * s) shown = PixelTrunc(width / s);
  if (first + shown >= total) first = total - shown;
  first = std::max(0, first);
  return true;
}

// Computed in 64 bits because position times total can exceed an int. The clamp allows first up to
// total, so Layout must run again before SnapshotPoints reads from it.
void SnapshotScroll::OnHScroll(int code, int position) {
  std::int64_t f = first;
  switch (code) {
    case LineLeft: f -= shown / 100; break;
    case LineRight: f += shown / 100; break;
    case PageLeft: f -= shown / 10; break;
    case PageRight: f = std::int64_t(shown * 0.1 + first); break;
    case ThumbPosition:
    case ThumbTrack: f = std::int64_t(position) * total / 1000; break;
    default: return;  // top, bottom, the end of scrolling and the rest change nothing
  }
  first = int(std::clamp<std::int64_t>(f, 0, total));
}

int SnapshotScroll::BarPosition() const { return total > 0 ? PixelTrunc(first * 1000.0 / total) : 0; }

int SnapshotPoints(const float* values, const SnapshotScroll& view, const GridRect& rect, double magnification,
                   double s, SnapshotPoint* out) {
  const int h = rect.bottom - rect.top;
  const int mid = rect.top + (h >> 1);
  const double scale = magnification * h;
  const float* a = values + view.first;
  int count = 0;
  double x = rect.left;
  if (s < 1) {
    int column = PixelTrunc(x), low = 10000, high = -10000;
    for (int i = 0; i < view.shown && count + 2 <= SnapshotScroll::kMaxPoints; ++i) {
      const int yv = mid - PixelTrunc(a[i] * scale);
      // x is advanced before the test, so the sample that crosses into the next pixel still
      // belongs to the column being closed. At s = 0.25 from a whole pixel, the fourth sample
      // closes it with the top and bottom rows of all four.
      x += s;
      if (PixelTrunc(x) > column) {
        out[count++] = {column, std::min(yv, low)};
        out[count++] = {column, std::max(high, yv)};
        column = PixelTrunc(x);
        low = 10000;
        high = -10000;
      } else {
        low = std::min(low, yv);
        high = std::max(high, yv);
      }
    }
  } else {
    for (int i = 0; i < view.shown && count < SnapshotScroll::kMaxPoints; ++i, x += s)
      out[count++] = {PixelTrunc(x), mid - PixelTrunc(a[i] * scale)};
  }
  return count;
}
