/*
 * Sorts one tick's packets into per-row buffers for spikes, continuous channels and events, and
 * keeps what must outlive a tick: sweep timing, peaks, spike counts and rolling waveform
 * statistics. SyncLayout or SyncRow has to create the rows, and ResetSweep has to set the
 * timestamp rate, before Scan can place samples in time. Scan empties the last batch, then hands
 * each packet to the scanner for its type, which looks up the row by source and channel, appends
 * the data and widens the batch's time range. m_rows owns the rows while m_updatedRows points into
 * them, so removing a row must purge the updated lists too.
 */
#include "vorncontrol/displays/MultiVornScan.h"

#include "vorncontrol/displays/MultiVornSpectrogram.h"
#include "vornlib/base/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kSpikeKind = 0;
constexpr int kContKind = 1;

// Any type other than spike lands in the continuous slot, so passing an event type would share
// that slot's state.
int KindIndex(int vdpType) { return vdpType == VDPTYPE_SPIKE ? kSpikeKind : kContKind; }

// A NaN sample leaves the peak alone, because std::max(peak, NaN) compares false and returns its
// first argument.
void TrackPeak(float& peak, const float* a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(a[i]));
}

// Copies bytes rather than casting the pointer, since a packet's payload need not be aligned for
// float. The vector may reallocate, so pointers into it taken before the call go stale.
void AppendFloats(std::vector<float>& to, const std::uint8_t* from, std::size_t n) {
  if (n == 0) return;
  const std::size_t at = to.size();
  to.resize(at + n);
  std::memcpy(to.data() + at, from, n * sizeof(float));
}

}  // namespace

// Defined here, where MultiVornSpectrogramRow is complete: the header only declares it, and
// destroying a unique_ptr needs the full type.
MultiVornRowData::MultiVornRowData() = default;
MultiVornRowData::~MultiVornRowData() = default;

double MultiVornRowData::Rate() const {
  return view.rate > 0 && std::isfinite(view.rate) ? view.rate : 40000.0;
}

// The view's flag is not enough on its own: SyncRow allocates the spectrogram buffers only for
// continuous rows at or below kSpectrogramMaxRate.
bool MultiVornRowData::IsSpectrogramRow() const {
  return view.spectrogram && spectrogram && view.vdpType == VDPTYPE_ANALOG_DEMUX_CONT &&
         Rate() <= kSpectrogramMaxRate;
}

MultiVornScan::MultiVornScan() : m_spectrogram(std::make_unique<MultiVornSpectrogram>()) {}
MultiVornScan::~MultiVornScan() = default;

MultiVornRowView MultiVornRowView::Of(const MultiVornRow& row) {
  MultiVornRowView v;
  v.key = row.Key();
  v.source = row.source;
  v.channel = row.channel;
  v.vdpType = row.dataType;
  v.overlay = row.overlay;
  const auto rect = [](const MultiVornRect& r) { return GridRect{r.left, r.top, r.right, r.bottom}; };
  v.rect = rect(row.rect);
  v.scopeBox = rect(row.scopeBox);
  for (int u = 0; u < kMultiVornUnits; ++u) {
    const MultiVornRow::Cell c = row.unitCell[std::size_t(u)];
    // A negative or too large cell index leaves the unit its default rectangle instead of reading
    // outside unitGrid.
    if (c.row >= 0 && c.col >= 0 && c.row < MultiVornRow::kMaxUnitGrid && c.col < MultiVornRow::kMaxUnitGrid)
      v.unitCells[std::size_t(u)] = rect(row.unitGrid[std::size_t(c.row)][std::size_t(c.col)]);
  }
  v.unitCount = row.unitCount;
  v.magnification = row.magnification;
  v.rate = row.rate;
  v.spectrogram = row.spectrogram;
  v.rowId = row.id;
  return v;
}

void MultiVornScan::SyncLayout(const MultiVornLayout& layout) {
  m_order.clear();
  for (const auto& row : layout.Rows()) {
    SyncRow(MultiVornRowView::Of(*row));
    m_order.push_back(row->Key());
  }
  // Each layout key is in the map by now, so with unique keys equal sizes mean that no stale row
  // is left and the search below can be skipped.
  if (m_order.size() == m_rows.size()) return;
  // Rows that left the layout.
  for (auto it = m_rows.begin(); it != m_rows.end();) {
    if (layout.Find(it->first)) {
      ++it;
      continue;
    }
    // The key is copied and the iterator advanced first, because RemoveRow erases this element and
    // would invalidate an iterator still on it.
    const std::uint32_t key = it->first;
    ++it;
    RemoveRow(key);
  }
}

MultiVornRowData& MultiVornScan::SyncRow(const MultiVornRowView& view) {
  auto& slot = m_rows[view.key];
  if (slot && slot->view.rowId != view.rowId) {
    // The channel was made again: none of the old row's state carries over.
    std::erase(m_updated, view.key);
    // Matched by address, so this must run before reset() frees the row; a pointer left behind
    // would dangle in the next ClearUpdated.
    std::erase(m_updatedRows, slot.get());
    --m_sourceRows[slot->view.source];
    slot.reset();
  }
  if (!slot) {
    slot = std::make_unique<MultiVornRowData>();
    MultiVornRowData& row = *slot;
    // A new row joins the sweep of the rows there are.
    row.sweepStart = std::int64_t(m_batchLatest);
    // The map already holds the new row at this point, hence the test against itself. Whichever
    // other row comes first will do as the source; with no other row the batch's latest timestamp
    // stands.
    for (const auto& [key, other] : m_rows)
      if (other.get() != &row) {
        row.sweepStart = other->sweepStart;
        break;
      }
    // Far enough in the past that any interval since the last erase counts as elapsed.
    row.lastScopeErase = -1e300;
    ++m_sourceRows[view.source];
  }
  MultiVornRowData& row = *slot;
  row.view = view;
  // Allocated even while the view shows a plain trace, so switching to the spectrogram needs no
  // new state. The buffers stay once made; IsSpectrogramRow decides whether they are used.
  if (view.vdpType == VDPTYPE_ANALOG_DEMUX_CONT && row.Rate() <= kSpectrogramMaxRate) {
    if (!row.spectrogram) row.spectrogram = std::make_unique<MultiVornSpectrogramRow>();
  }
  // Rounded to whole ticks and at least 1: a 1 MHz timestamp clock and a 40000 Hz row give 25.
  // Without a timestamp rate the previous value stays until ResetSweep.
  if (m_sweep.timestampRate > 0)
    row.ticksPerSample = std::max<std::int64_t>(1, std::int64_t(m_sweep.timestampRate / row.Rate() + 0.5));
  UpdateRowScale(row);
  return row;
}

// The source count and both updated lists are corrected while the row still exists, and an unknown
// key is ignored. The drawing order is rebuilt only by SyncLayout.
void MultiVornScan::RemoveRow(std::uint32_t key) {
  const auto it = m_rows.find(key);
  if (it == m_rows.end()) return;
  --m_sourceRows[it->second->view.source];
  std::erase(m_updated, key);
  std::erase(m_updatedRows, it->second.get());
  m_rows.erase(it);
}

void MultiVornScan::RemoveAllRows() {
  m_rows.clear();
  m_sourceRows.fill(0);
  m_updated.clear();
  m_updatedRows.clear();
}

MultiVornRowData* MultiVornScan::Find(std::uint32_t key) {
  const auto it = m_rows.find(key);
  return it == m_rows.end() ? nullptr : it->second.get();
}

void MultiVornScan::SetSettings(const MultiVornScanSettings& settings) {
  const int window = std::clamp(settings.rollingWindow, 2, 1000);
  // Compared after clamping, so a request for 5000 when 1000 is already in force keeps the
  // collected statistics.
  const bool resize = window != m_settings.rollingWindow;
  m_settings = settings;
  m_settings.rollingWindow = window;
  if (resize)
    for (auto& [key, row] : m_rows)
      if (row->view.vdpType == VDPTYPE_SPIKE) SizeUnitVarianceBuffers(*row, window);
}

// Converts the sweep's seconds to ticks and pixels: 5 s at 40000 ticks per second is 200000 ticks,
// or 200 per pixel over 1000 pixels. A bad rate becomes 0, which makes the sweep invalid, and a
// width below 1 counts as 1 so the divisions hold. The -1 values make each row forget its last
// drawn position, since old pixels mean nothing on the new scale.
bool MultiVornScan::ResetSweep(double timestampRate, std::int64_t latest, int tracesWidth) {
  m_sweep.timestampRate = timestampRate > 0 && std::isfinite(timestampRate) ? timestampRate : 0;
  m_sweep.ticks = m_sweep.seconds * m_sweep.timestampRate;
  const double width = std::max(1, tracesWidth);
  m_sweep.pixelsPerTick = m_sweep.ticks > 0 ? width / m_sweep.ticks : 0;
  m_sweep.ticksPerPixel = m_sweep.ticks / width;
  for (auto& [key, row] : m_rows) {
    row->sweepStart = latest;
    row->erasePos = -1;
    row->lastX = row->lastY = -1;
    row->columnX = -1;
    if (row->spectrogram) row->spectrogram->lastImageX = -1;
    if (m_sweep.timestampRate > 0)
      row->ticksPerSample = std::max<std::int64_t>(1, std::int64_t(m_sweep.timestampRate / row->Rate() + 0.5));
    UpdateRowScale(*row);
  }
  return m_sweep.Valid();
}

// Keeps each row's sweepStart and changes only the scale, so a factor of 0.5 turns 5 s into 2.5 s.
// Last points are forgotten, or the next line would join positions from two scales.
void MultiVornScan::ScaleSweep(double factor, int tracesWidth) {
  m_sweep.seconds *= factor;
  m_sweep.ticks *= factor;
  const double width = std::max(1, tracesWidth);
  m_sweep.ticksPerPixel = m_sweep.ticks / width;
  m_sweep.pixelsPerTick = m_sweep.ticks > 0 ? width / m_sweep.ticks : 0;
  // Stretches the batch range to one full new sweep before the latest timestamp, stopping at 0
  // because the result is unsigned.
  m_batchEarliest = std::uint64_t(std::max(0.0, double(m_batchLatest) - m_sweep.ticks));
  for (auto& [key, row] : m_rows) {
    if (row->spectrogram) row->spectrogram->lastImageX = -1;
    row->lastX = row->lastY = -1;
    UpdateRowScale(*row);
  }
}

// Takes the latest start in a first pass and assigns it in a second, as rows advance their sweeps
// separately and can drift apart.
void MultiVornScan::AlignSweepStarts() {
  if (m_rows.empty()) return;
  std::int64_t start = m_rows.begin()->second->sweepStart;
  for (const auto& [key, row] : m_rows) start = std::max(start, row->sweepStart);
  for (auto& [key, row] : m_rows) row->sweepStart = start;
}

// Needs the sweep's seconds and the row's view to be current. A row 1000 pixels wide at 1000 Hz
// holds 5000 samples in 5 s, giving 0.2 pixels per sample; a height of 100 at magnification 2
// gives a yScale of 100.
void MultiVornScan::UpdateRowScale(MultiVornRowData& row) const {
  const GridRect& r = row.view.rect;
  const double samplesInSweep = row.Rate() * m_sweep.seconds;
  row.pixelsPerSample = samplesInSweep > 0 ? (r.right - r.left) / samplesInSweep : 0;
  row.yScale = (r.bottom - r.top) * row.view.magnification * 0.5;
  row.yCentre = (r.top + r.bottom) * 0.5;
}

// The flag keeps a row to one entry in both lists however many packets reach it. Only ClearUpdated
// lowers it on a living row, so the lists and the flags must be cleared together.
void MultiVornScan::MarkUpdated(MultiVornRowData& row) {
  if (row.inUpdated) return;
  row.inUpdated = true;
  m_updated.push_back(row.view.key);
  m_updatedRows.push_back(&row);
}

void MultiVornScan::ClearUpdated() {
  for (MultiVornRowData* row : m_updatedRows) row->inUpdated = false;
  m_updated.clear();
  m_updatedRows.clear();
}

// Zero stands for an earliest time not yet set, so the first packet replaces it.
void MultiVornScan::Widen(std::uint64_t first, std::uint64_t last) {
  if (m_batchEarliest == 0 || first < m_batchEarliest) m_batchEarliest = first;
  m_batchLatest = std::max(m_batchLatest, last);
}

// Clears the previous batch before anything else, even when there are no rows, so callers don't
// see old ranges or updates. Sweep positions, peaks, counts and statistics are left alone.
bool MultiVornScan::Scan(BatchWalk& walk) {
  walk.Rewind();
  ClearUpdated();
  m_batchEarliest = m_batchLatest = 0;
  for (auto& [key, row] : m_rows) {
    row->firstTs = row->lastTs = 0;
    // Whatever a skipped pass left undrawn is dropped, so nothing piles up.
    row->samples.clear();
    row->times.clear();
    row->units.clear();
    if (row->spectrogram) row->spectrogram->frameCount = 0;
  }
  if (m_rows.empty()) return false;
  while (const std::uint8_t* vdp = walk.Next()) {
    // A cheap way out before any parsing: sources without a row are dropped on one table lookup.
    if (m_sourceRows[vdp[vdp_layout::kSourceId]] == 0) continue;
    switch (vdp[vdp_layout::kType]) {
      case VDPTYPE_SPIKE: ScanSpike(vdp); break;
      case VDPTYPE_ANALOG_DEMUX_CONT: ScanCont(vdp); break;
      case VDPTYPE_DIGITAL:
      case VDPTYPE_DIGITALBIT: ScanEvent(vdp); break;
      default: break;
    }
  }
  return !m_updated.empty();
}

void MultiVornScan::ScanSpike(const std::uint8_t* vdp) {
  const std::uint8_t source = vdp[vdp_layout::kSourceId];
  const std::uint16_t channel = byteorder::loadLe16(vdp + vdp_layout::kChannel);
  MultiVornRowData* row = Find(MultiVornKey(source, channel));
  if (!row || row->view.vdpType != VDPTYPE_SPIKE) return;
  const int unit = vdp[vdp_layout::kUnit];
  // Two words a float; the padding of the last 16-byte unit holds none.
  const std::size_t n = byteorder::loadLe16(vdp + vdp_layout::kLengthWords) / 2;
  const std::uint8_t* wave = vdp + vdp_layout::kPayload;
  // Counted before the visibility test, so rows scrolled out of sight keep their totals.
  if (m_settings.countUnitSpikes && unit < kMultiVornUnits) ++row->spikeCounts[std::size_t(unit)];
  // A hidden row only feeds its peak; it stores no waveform and is not marked as updated, so
  // nothing is queued for drawing.
  if (IsEmptyRect(row->view.rect)) {
    if (m_collecting[kSpikeKind]) {
      for (std::size_t i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, wave + i * 4, 4);
        row->peak = std::max(row->peak, std::fabs(v));
      }
    }
    return;
  }
  MarkUpdated(*row);
  if (int(n) != row->samplesPerSpike) {
    // Waveforms lie back to back at one length: a change drops this batch's
    // earlier ones (it comes with a new setting only).
    row->samples.clear();
    row->times.clear();
    row->units.clear();
    row->samplesPerSpike = int(n);
  }
  // An index, not a pointer, because AppendFloats may move the buffer; the address is formed again
  // after the append.
  const std::size_t at = row->samples.size();
  AppendFloats(row->samples, wave, n);
  if (m_collecting[kSpikeKind]) TrackPeak(row->peak, row->samples.data() + at, n);
  const std::uint64_t ts = byteorder::loadLe64(vdp + vdp_layout::kTimestamp);
  row->times.push_back(ts);
  row->units.push_back(std::uint8_t(unit));
  // firstTs is the first spike to arrive, while lastTs is the greatest timestamp, so packets out
  // of order cannot move the end back.
  if (row->firstTs == 0) row->firstTs = ts;
  row->lastTs = std::max(row->lastTs, ts);
  Widen(ts, ts);
  if (m_settings.showUnitVariance && unit < kMultiVornUnits && n > 0) {
    // Relies on samplesPerSpike having been set above, since the sizing takes the waveform length
    // from there.
    if (row->statsSamples != int(n) || row->statsWindow != m_settings.rollingWindow)
      SizeUnitVarianceBuffers(*row, m_settings.rollingWindow);
    UpdateUnitVariance(*row, unit, row->samples.data() + at, m_settings.rollingWindow);
  }
}

// One packet carries a run of samples for several channels, and each channel with a continuous row
// takes its own run. The time range is widened once at the end, and only if a visible row took
// data.
void MultiVornScan::ScanCont(const std::uint8_t* vdp) {
  ContBlock block;
  if (!ReadContBlock(vdp, block) || block.samplesPerChannel == 0) return;
  const std::size_t b = block.samplesPerChannel;
  const std::uint64_t t = block.timestamp;
  std::uint64_t e = 0;
  bool any = false;
  for (std::uint32_t c = 1; c <= block.channels; ++c) {
    MultiVornRowData* row = Find(MultiVornKey(block.source, std::uint16_t(c)));
    if (!row || row->view.vdpType != VDPTYPE_ANALOG_DEMUX_CONT) continue;
    // Channels count from 1 and their samples lie together, so with 100 samples each, channel 3
    // starts at byte 2 x 100 x 4 = 800.
    const std::uint8_t* from = block.payload + std::size_t(c - 1) * b * 4;
    if (IsEmptyRect(row->view.rect)) {
      if (m_collecting[kContKind]) {
        for (std::size_t i = 0; i < b; ++i) {
          float v;
          std::memcpy(&v, from + i * 4, 4);
          row->peak = std::max(row->peak, std::fabs(v));
        }
      }
      continue;
    }
    if (row->IsSpectrogramRow()) {
      MultiVornSpectrogramRow& spec = *row->spectrogram;
      spec.sampleCount = 0;
      // A block that does not fit the row's sample room is left out of the spectrogram instead of
      // being cut; its samples still join the trace buffer below.
      if (b < spec.samples.size()) {
        std::memcpy(spec.samples.data(), from, b * 4);
        spec.sampleCount = int(b);
        m_spectrogram->Update(spec, row->Rate());
      }
    }
    MarkUpdated(*row);
    // The time of the block's last sample, not the one after it: t = 1000 with 100 samples at 25
    // ticks ends at 3475. The first visible row sets it for the whole block.
    if (!any) e = t + (b - 1) * std::uint64_t(row->ticksPerSample);
    any = true;
    if (row->firstTs == 0) {
      row->firstTs = t;
      row->lastTs = e;
    } else if (row->lastTs + std::uint64_t(row->ticksPerSample) == t) {
      row->lastTs = e;
    }
    const std::size_t at = row->samples.size();
    AppendFloats(row->samples, from, b);
    if (m_collecting[kContKind]) TrackPeak(row->peak, row->samples.data() + at, b);
  }
  if (any) Widen(t, e);
}

void MultiVornScan::ScanEvent(const std::uint8_t* vdp) {
  const std::uint8_t source = vdp[vdp_layout::kSourceId];
  const std::uint16_t channel = byteorder::loadLe16(vdp + vdp_layout::kChannel);
  MultiVornRowData* row = Find(MultiVornKey(source, channel));
  if (!row || IsEmptyRect(row->view.rect)) return;
  if (row->view.vdpType != VDPTYPE_DIGITAL && row->view.vdpType != VDPTYPE_DIGITALBIT) return;
  MarkUpdated(*row);
  const std::uint64_t ts = byteorder::loadLe64(vdp + vdp_layout::kTimestamp);
  row->times.push_back(ts);
  // Events have no unit, but a 0 is pushed so that times and units stay the same length.
  row->units.push_back(0);
  if (row->firstTs == 0) row->firstTs = ts;
  row->lastTs = std::max(row->lastTs, ts);
  Widen(ts, ts);
}

// Peaks restart from 0 so that only data from now on counts. Rows of other types keep theirs.
void MultiVornScan::StartAutoMagnify(int vdpType, double now) {
  for (auto& [key, row] : m_rows)
    if (row->view.vdpType == vdpType) row->peak = 0;
  m_collecting[KindIndex(vdpType)] = true;
  m_collectStart[KindIndex(vdpType)] = now;
}

bool MultiVornScan::Collecting(int vdpType) const { return m_collecting[KindIndex(vdpType)]; }
double MultiVornScan::CollectStart(int vdpType) const { return m_collectStart[KindIndex(vdpType)]; }
void MultiVornScan::StopAutoMagnify(int vdpType) { m_collecting[KindIndex(vdpType)] = false; }

// The factor that brings the peak to the given fraction of full scale: a peak of 0.25 and a
// fraction of 0.8 give 3.2. Silence, and factors outside 0.1 to 1000, return 0 for no change.
// Collecting goes on until StopAutoMagnify.
double MultiVornScan::AutoMagnifyFactor(const MultiVornRowData& row, double fraction) const {
  if (row.peak == 0) return 0;
  const double x = (1.0 / row.peak) * fraction;
  return x > 0.1 && x <= 1000 ? x : 0;
}

void MultiVornScan::SizeUnitVarianceBuffers(MultiVornRowData& row, int window) {
  // The rings are sized at a unit's first waveform: most of the 64 never fire.
  for (MultiVornUnitStats& s : row.stats) {
    s.ring.clear();
    s.mean.clear();
    s.m2.clear();
    s.writePos = s.oldestPos = 0;
    s.count = 0;
  }
  row.statsWindow = window;
  row.statsSamples = row.samplesPerSpike;
}

// Welford's running mean and sum of squared deviations over the window, starting at the oldest
// waveform. For the values 1 and 3 the mean goes 1, 2 and m2 goes 0, 2. The ring must already hold
// a full window.
void MultiVornScan::RecomputeUnitVariance(MultiVornRowData& row, int unit, int window) {
  MultiVornUnitStats& s = row.stats[std::size_t(unit)];
  const std::size_t n = std::size_t(row.statsSamples);
  if (n == 0 || s.ring.empty()) return;
  std::fill(s.mean.begin(), s.mean.end(), 0.0);
  std::fill(s.m2.begin(), s.m2.end(), 0.0);
  std::size_t at = s.oldestPos;
  for (int k = 1; k <= window; ++k) {
    const float* x = s.ring.data() + at;
    for (std::size_t i = 0; i < n; ++i) {
      const double old = s.mean[i];
      s.mean[i] += (x[i] - old) / k;
      s.m2[i] += (x[i] - s.mean[i]) * (x[i] - old);
    }
    at = (at + n) % s.ring.size();
  }
}

// Statistics stay zero until the window is full, are then computed once from the ring, and
// afterwards slide by one waveform per call. The waveform must hold statsSamples floats.
void MultiVornScan::UpdateUnitVariance(MultiVornRowData& row, int unit, const float* waveform, int window) {
  MultiVornUnitStats& s = row.stats[std::size_t(unit)];
  const std::size_t n = std::size_t(row.statsSamples);
  if (n == 0) return;
  // Also true for the emptied ring of a unit that has not fired since the last sizing. The spare
  // slot beyond the window gives 51 x 32 = 1632 floats for a window of 50 and 32 samples.
  if (s.ring.size() != std::size_t(window + 1) * n) {
    s.ring.assign(std::size_t(window + 1) * n, 0.0f);
    s.mean.assign(n, 0.0);
    s.m2.assign(n, 0.0);
    s.writePos = s.oldestPos = 0;
    s.count = 0;
  }
  ++s.count;
  if (s.count > std::uint64_t(window)) {
    // Slide the window: the oldest waveform leaves as the new one enters.
    const float* y = s.ring.data() + s.oldestPos;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = double(waveform[i]) - y[i];
      const double mean = s.mean[i] + d / window;
      // With window 2 holding 1 and 3 (mean 2, m2 2), a new 5 gives d = 4, mean 4 and m2 = 2 + (5
      // - 4 + 1 - 2) x 4 = 2, which matches 3 and 5. The floor at 0 stops rounding from leaving a
      // negative variance.
      s.m2[i] = std::max(0.0, s.m2[i] + (waveform[i] - mean + y[i] - s.mean[i]) * d);
      s.mean[i] = mean;
    }
    s.oldestPos = (s.oldestPos + n) % s.ring.size();
  }
  // Written only after the oldest waveform has been read and passed over.
  std::memcpy(s.ring.data() + s.writePos, waveform, n * sizeof(float));
  s.writePos = (s.writePos + n) % s.ring.size();
  // The first full window: its statistics from scratch.
  if (s.count == std::uint64_t(window)) RecomputeUnitVariance(row, unit, window);
}

void MultiVornScan::ResetSpikeCounts() {
  for (auto& [key, row] : m_rows) row->spikeCounts.fill(0);
}

// Moves the last erase back by a whole interval, so a timed check at now finds it already due.
void MultiVornScan::ForceScopeErase(MultiVornRowData& row, double now, double interval) {
  row.scopeErase = true;
  row.lastScopeErase = now - interval;
}
