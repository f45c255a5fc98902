/*
 * Turns the spikes of the last seconds into per-trode unit counts, short-interval counts and, for
 * the current trode, histograms. UpdateLiveStatistics thins the ticks to refreshes, works out the
 * window start once and then refreshes one trode after another. A refresh has the spike source
 * feed a walker, which fills the shared m_counts, m_shorts and kept timestamps; these are then
 * written into the trode's newest ring entry and binned. Because that working state is reused from
 * trode to trode, a refresh must finish with one trode before the next begins. Waveform history is
 * separate and guarded by its own mutex, since analysis threads append to it.
 */
#include "vorncontrol/analysis/LiveUnitStatistics.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace layout = unit_stats_layout;

namespace {

constexpr int kHintUnitRates = 120;
constexpr int kHintUnitRatesPushed = 121;
constexpr int kHintHistoryEntry = 113;
constexpr std::uint64_t kNoTimestamp = ~std::uint64_t(0);

// Both fields must be set: a tick value without its clock reading cannot be related to the present
// time.
bool HasFirstTimestamp(const LiveStatsClock& clock) {
  return clock.firstTimestamp != kNoTimestamp && clock.firstTimestampClock >= 0.0;
}

float Elapsed(const LiveStatsClock& clock) {
  return HasFirstTimestamp(clock) ? float(clock.now - clock.firstTimestampClock) : 0.0f;
}

// Before the first timestamp no spike is in the window.
std::uint64_t WindowStart(const LiveStatsClock& clock, float elapsed, float window) {
  if (!HasFirstTimestamp(clock)) return kNoTimestamp;
  // With 25 s elapsed, a 10 s window and 1 MHz, this is 15,000,000 ticks after the first
  // timestamp. While less than a window has elapsed the result is the first timestamp itself.
  const double ticks = std::max(0.0, double(elapsed) - double(window)) * clock.timestampFreq;
  // A sum past the 64-bit range would wrap to a small start and let old spikes in, so it is pinned
  // at all ones instead.
  const double room = double(kNoTimestamp - clock.firstTimestamp);
  return ticks >= room ? kNoTimestamp : clock.firstTimestamp + std::uint64_t(ticks);
}

// Microseconds per timestamp tick; at least 1, also above 1 MHz.
std::int64_t TickLengthUSecs(double timestampFreq) {
  // Whole microseconds, truncated: 30,000 Hz gives 1000000 / 30000 = 33. The lower bound on freq
  // keeps a zero frequency from dividing by zero.
  const std::int64_t freq = std::max<std::int64_t>(1, std::llround(timestampFreq));
  return std::max<std::int64_t>(1, 1000000 / freq);
}

// Only bins inside the row take a count, whatever the options.
void AddToBin(std::span<std::uint32_t> row, std::int64_t bin, std::uint32_t amount) {
  if (bin >= 0 && bin < std::int64_t(row.size())) row[std::size_t(bin)] += amount;
}

// Smoothed, a count weighs 2 in its bin and 1 in each neighbour.
void AddCount(std::span<std::uint32_t> row, std::int64_t bin, bool smoothing) {
  if (!smoothing) return AddToBin(row, bin, 1);
  AddToBin(row, bin, 2);
  AddToBin(row, bin - 1, 1);
  AddToBin(row, bin + 1, 1);
}

}  // namespace

LiveSpikeWalker::LiveSpikeWalker(LiveUnitStatistics& stats, std::uint64_t windowStart, int countedUnits,
                                 bool keepTimestamps)
    : m_stats(stats), m_windowStart(windowStart), m_countedUnits(countedUnits), m_keepTimestamps(keepTimestamps) {}

bool LiveSpikeWalker::Take(std::uint64_t timestamp, std::uint8_t unit) {
  // Spikes arrive newest first, so the first one before the window start means the rest are older
  // too and the walk can end.
  if (timestamp < m_windowStart) return false;
  ++m_visited;
  if (unit >= m_countedUnits) return true;  // in the total only
  LiveUnitStatistics& s = m_stats;
  ++s.m_counts[unit];
  const std::uint64_t last = s.m_lastTimestamp[unit];
  // The previous spike seen is the later one, hence last - timestamp. With a limit of 1000 ticks,
  // 5000 followed by 4200 is an interval of 800 and counts as short. The last >= timestamp test
  // keeps an out-of-order pair from wrapping the unsigned difference.
  if (s.m_hasLast[unit] && last >= timestamp && last - timestamp < s.m_shortIsiLimit) ++s.m_shorts[unit];
  // Once 1000 timestamps are kept, older spikes are still counted but not stored, so the
  // histograms see the newest 1000 of a unit.
  if (m_keepTimestamps && s.m_kept[unit] < LiveUnitStatistics::kMaxKeptTimestamps)
    (*s.m_timestamps)[unit][s.m_kept[unit]++] = timestamp;
  s.m_lastTimestamp[unit] = timestamp;
  s.m_hasLast[unit] = true;
  return true;
}

LiveUnitStatistics::LiveUnitStatistics(std::uint8_t source, int trodality, PostHint post)
    : m_source(source),
      m_trodality(std::max(1, trodality)),
      m_post(std::move(post)),
      m_histograms(std::make_unique<std::array<Block, 2>>()),
      m_timestamps(std::make_unique<std::array<std::array<std::uint64_t, kMaxKeptTimestamps>, kUnitRows>>()) {}

// With a trodality of 4, channels 1 to 4 give trode 0 and channel 5 gives trode 1. The -1 for
// channel 0 matches no trode index, so no trode then gets histograms.
int LiveUnitStatistics::TrodeOf(std::uint16_t ch) const { return ch == 0 ? -1 : (ch - 1) / m_trodality; }

void LiveUnitStatistics::UpdateLiveStatistics(const LiveStatsClock& clock, const UnitHistogramOptions& options,
                                              std::uint16_t currentChannel, LiveSpikeSource& spikes) {
  if (m_unitRateLength == 0) return;
  bool push = false;
  if (!CountTick(clock, push)) return;
  const float elapsed = Elapsed(clock);
  const std::uint64_t windowStart = WindowStart(clock, elapsed, m_windowSecs);
  const int currentTrode = TrodeOf(currentChannel);
  for (int t = 0; t < int(m_unitRateRings.size()); ++t) {
    if (!m_unitRateRings[t]) continue;
    RefreshTrode(t, t == currentTrode, windowStart, elapsed, push, clock, options, spikes);
  }
}

// True when this tick refreshes; push when it also stores a history entry.
bool LiveUnitStatistics::CountTick(const LiveStatsClock& clock, bool& push) {
  // Worked out once and then kept, aiming at a refresh about every 200 ms: a 50 ms tick gives
  // int(4.5) = 4 ticks. A period above 400 ms gives 0, and then each tick refreshes.
  if (m_ticksPerRefresh == 0)
    m_ticksPerRefresh = clock.tickPeriodMs == 0 ? 10 : std::uint32_t(int(200.0 / clock.tickPeriodMs + 0.5));
  if (++m_tickCount < m_ticksPerRefresh) return false;
  m_tickCount = 0;
  // m_refreshCount starts at 1, so with 10 refreshes per push the first push comes at the ninth
  // refresh and later ones at every tenth.
  push = ++m_refreshCount >= m_refreshesPerPush;
  if (push) m_refreshCount = 0;
  return true;
}

void LiveUnitStatistics::RefreshTrode(int trode, bool current, std::uint64_t windowStart, float elapsed, bool push,
                                      const LiveStatsClock& clock, const UnitHistogramOptions& options,
                                      LiveSpikeSource& spikes) {
  UnitRateRing& ring = *m_unitRateRings[trode];
  const std::uint16_t units = ring.GetUnitCount();
  const bool histograms = options.mode > 0 && current;
  // Has to precede the walk, because the walker appends timestamps at m_kept.
  if (histograms) StartHistogramPass();
  // Units above the histogram rows count in the window total only.
  const int counted = std::min<int>(units, kUnitRows - 1) + 1;
  m_counts.fill(0);
  m_shorts.fill(0);
  // m_lastTimestamp is not cleared; this flag keeps a value left by the previous trode from
  // forming an interval.
  m_hasLast.fill(false);
  LiveSpikeWalker walker(*this, windowStart, counted, histograms);
  spikes.WalkLiveSpikes(trode, walker);
  {
    // The newest entry is rewritten in place at each refresh, so readers are kept out until its
    // header and counts agree.
    std::lock_guard lock(ring.ReaderSection());
    const std::span<std::uint8_t> entry = ring.GetNewest();
    std::fill(entry.begin() + layout::kData, entry.end(), 0);
    layout::StoreFloat(entry, layout::kTime, elapsed);
    layout::Store16(entry, layout::kUnits, units);
    // The total includes spikes of units without a row, and saturates at 65535 to fit the 16-bit
    // word.
    layout::Store16(entry, layout::kSecondWord, std::uint16_t(std::min<std::uint32_t>(walker.m_visited, 0xFFFF)));
    for (int u = 0; u < counted; ++u) {
      layout::Store32(entry, UnitRateRing::CountOffset(u), m_counts[u]);
      layout::Store32(entry, UnitRateRing::ShortOffset(units, u), m_shorts[u]);
    }
  }
  if (histograms) UpdateHistograms(counted - 1, clock, options);
  if (push) {
    const std::span<const std::uint8_t> newest = ring.GetNewest();
    // Appending a copy freezes the present entry as history; the following refreshes overwrite the
    // copy. The address check avoids copying an entry onto itself.
    ring.Append([&](std::span<std::uint8_t> entry) {
      if (entry.data() != newest.data()) std::copy(newest.begin(), newest.end(), entry.begin());
    });
  }
  if (m_post) m_post(push ? kHintUnitRatesPushed : kHintUnitRates, 0, 0);
}

void LiveUnitStatistics::StartHistogramPass() {
  m_kept.fill(0);
  // Bins accumulate from pass to pass. The counter makes the first pass and every 10,000th after
  // it start from zeroed histograms.
  if (m_histogramPasses++ % 10000 == 0) ClearUnitStatistics();
}

void LiveUnitStatistics::UpdateHistograms(int lastUnit, const LiveStatsClock& clock,
                                          const UnitHistogramOptions& options) {
  const std::int64_t tick = TickLengthUSecs(clock.timestampFreq);
  if (options.mode == 1) {
    // The width is converted to ticks: 1000 microseconds at 30,000 Hz is 1000 / 33 = 30. It is
    // held at 1 or more because it divides the intervals later, and the bin count is clamped to
    // the row's storage.
    const std::int64_t width = std::max<std::int64_t>(1, options.isiBinWidthUSecs / tick);
    UpdateIntervalHistograms(lastUnit, width, std::clamp(options.isiBins, 1, kMaxBins), options.smoothing);
  } else if (options.mode == 2) {
    const std::int64_t width = std::max<std::int64_t>(1, options.acBinWidthUSecs / tick);
    UpdateAutocorrelation(lastUnit, width, std::clamp(options.acBins, 1, kMaxBins), options.smoothing);
  }
}

// Consecutive kept timestamps of a unit, newer minus older (they are kept
// newest first).
void LiveUnitStatistics::UpdateIntervalHistograms(int lastUnit, std::int64_t width, int bins, bool smoothing) {
  for (int u = 0; u <= lastUnit; ++u) {
    const std::span<std::uint32_t> row = std::span((*m_histograms)[kInterval][u]).first(bins);
    const auto& ts = (*m_timestamps)[u];
    // Written as j + 1 < kept so that a unit with no timestamps does not underflow the unsigned
    // count.
    for (std::uint32_t j = 0; j + 1 < m_kept[u]; ++j) {
      // An out-of-order pair would wrap to a huge interval. For an ordered one, 5000 - 4900 = 100
      // ticks at width 30 lands in bin 3.
      if (ts[j] < ts[j + 1]) continue;
      const std::uint64_t k = (ts[j] - ts[j + 1]) / std::uint64_t(width);
      if (k >= std::uint64_t(bins)) continue;
      AddCount(row, std::int64_t(k), smoothing);
    }
    // When the limit was passed the whole block has just been zeroed, so the remaining units skip
    // this pass.
    if (CheckLargestBin(kInterval, u, bins)) return;
  }
}

// Every ordered pair of distinct kept timestamps of a unit, centred on bin B / 2.
void LiveUnitStatistics::UpdateAutocorrelation(int lastUnit, std::int64_t width, int bins, bool smoothing) {
  const std::int64_t centre = bins / 2;
  for (int u = 0; u <= lastUnit; ++u) {
    const std::span<std::uint32_t> row = std::span((*m_histograms)[kAutocorrelation][u]).first(bins);
    const auto& ts = (*m_timestamps)[u];
    for (std::uint32_t i = 0; i < m_kept[u]; ++i) {
      for (std::uint32_t j = 0; j < m_kept[u]; ++j) {
        if (i == j) continue;
        // The unsigned difference read as signed gives the direction. With 100 bins and width 30,
        // a difference of 100 counts in bin 53 and the reverse pair in bin 47, so the row is
        // symmetric about bin 50. A full unit costs 999,000 pairs.
        const std::int64_t d = std::int64_t(ts[i] - ts[j]);
        const std::int64_t m = (d < 0 ? -d : d) / width;
        if (m >= centre) continue;
        AddCount(row, d < 0 ? centre - m : centre + m, smoothing);
      }
    }
    if (CheckLargestBin(kAutocorrelation, u, bins)) return;
  }
}

bool LiveUnitStatistics::CheckLargestBin(Histogram which, int unit, int bins) {
  const Row& row = (*m_histograms)[which][unit];
  const std::uint32_t largest = *std::max_element(row.begin(), row.begin() + bins);
  // Recorded before any zeroing. A pass adds far less to a bin than the roughly 294 million
  // between the limit and the 32-bit maximum, so checking once per pass is enough to prevent a
  // wrap.
  m_largestBin[which][unit] = largest;
  if (largest <= kBinLimit) return false;
  for (Row& r : (*m_histograms)[which]) r.fill(0);
  return true;
}

void LiveUnitStatistics::ClearUnitStatistics() {
  for (Block& block : *m_histograms)
    for (Row& row : block) row.fill(0);
}

void LiveUnitStatistics::SetUnitRateHistoryLength(std::uint32_t entries, std::span<const std::uint16_t> unitCounts) {
  m_unitRateLength = entries;
  // Destroys the old rings, so pointers from GetUnitRateHistory or GetLatestUnitRates must not be
  // held across this call.
  m_unitRateRings.clear();
  m_unitRateRings.resize(unitCounts.size());
  if (entries == 0) return;
  for (std::size_t t = 0; t < unitCounts.size(); ++t)
    m_unitRateRings[t] = std::make_unique<UnitRateRing>(entries, unitCounts[t]);
}

void LiveUnitStatistics::ResetUnitRateHistory(std::uint16_t ch, std::uint16_t units) {
  if (m_unitRateLength == 0) return;
  const int t = TrodeOf(ch);
  if (t < 0 || t >= int(m_unitRateRings.size())) return;
  const std::unique_ptr<UnitRateRing>& old = m_unitRateRings[t];
  // old refers to the slot being assigned. The new ring is completely built before the assignment
  // destroys the old one, so the copy reads live data.
  m_unitRateRings[t] = old ? UnitRateRing::CopiedFrom(*old, m_unitRateLength, units)
                           : std::make_unique<UnitRateRing>(m_unitRateLength, units);
}

UnitRateRing* LiveUnitStatistics::GetUnitRateHistory(std::uint16_t ch) const {
  const int t = TrodeOf(ch);
  return t < 0 || t >= int(m_unitRateRings.size()) ? nullptr : m_unitRateRings[t].get();
}

const std::uint8_t* LiveUnitStatistics::GetLatestUnitRates(std::uint16_t ch) const {
  UnitRateRing* ring = GetUnitRateHistory(ch);
  return ring ? ring->GetNewest().data() : nullptr;
}

void LiveUnitStatistics::SetWaveformHistoryLength(std::uint32_t entries, std::span<const std::uint16_t> unitCounts,
                                                  std::uint16_t valuesPerUnit) {
  // An unchanged length returns here, so different unit counts or values per unit passed with it
  // have no effect.
  if (entries == m_waveformLength) return;
  std::lock_guard lock(m_historyMutex);
  m_waveformLength = entries;
  m_waveformValues = valuesPerUnit;
  m_waveformRings.clear();
  m_waveformRings.resize(unitCounts.size());
  if (entries == 0) return;
  for (std::size_t t = 0; t < unitCounts.size(); ++t)
    m_waveformRings[t] = std::make_unique<WaveformHistoryRing>(entries, unitCounts[t], valuesPerUnit);
}

void LiveUnitStatistics::ResetWaveformHistory(std::uint16_t ch, std::uint16_t units) {
  if (m_waveformLength == 0) return;
  std::lock_guard lock(m_historyMutex);
  const int t = TrodeOf(ch);
  if (t < 0 || t >= int(m_waveformRings.size())) return;
  // Starts empty: waveform entries are not carried over as the unit-rate entries are.
  m_waveformRings[t] = std::make_unique<WaveformHistoryRing>(m_waveformLength, units, m_waveformValues);
}

WaveformHistoryRing* LiveUnitStatistics::GetWaveformHistory(std::uint16_t ch) const {
  // Takes no lock itself, which lets AppendWaveformHistory call it while already holding the
  // non-recursive history mutex.
  const int t = TrodeOf(ch);
  return t < 0 || t >= int(m_waveformRings.size()) ? nullptr : m_waveformRings[t].get();
}

void LiveUnitStatistics::AppendWaveformHistory(std::uint16_t ch, const LiveStatsClock& clock,
                                               const std::function<void(WaveformHistoryEntry&)>& fill) {
  if (m_waveformLength == 0) return;
  std::uint16_t units = 0;
  {
    std::lock_guard lock(m_historyMutex);
    WaveformHistoryRing* ring = GetWaveformHistory(ch);
    if (!ring) return;
    units = ring->GetUnitCount();
    const std::uint16_t values = ring->GetValuesPerUnit();
    ring->Append([&](std::span<std::uint8_t> bytes) {
      std::fill(bytes.begin(), bytes.end(), 0);
      layout::StoreFloat(bytes, layout::kTime, Elapsed(clock));
      layout::Store16(bytes, layout::kUnits, units);
      layout::Store16(bytes, layout::kSecondWord, values);
      WaveformHistoryEntry entry{bytes, units, values};
      // Runs with the history mutex held, so fill must not call anything that locks it again, such
      // as ResetWaveformHistory. Whatever fill leaves unwritten stays zero.
      if (fill) fill(entry);
    });
  }
  // Posted after the mutex is released. A trode without units still gets its entry, but no hint.
  if (units != 0 && m_post) m_post(kHintHistoryEntry, m_source, ch);
}

void LiveUnitStatistics::SetUnitStatsWindow(double microseconds, double timestampFreq) {
  const double ticks = microseconds * 1e-6 * timestampFreq;
  // 1000 microseconds at 30,000 Hz become 30 ticks. A zero or negative product gives 0, which no
  // interval is below, and the cap keeps the conversion within 64 bits.
  m_shortIsiLimit = ticks > 0.0 ? std::uint64_t(std::min(ticks, 9.2e18)) : 0;
}

std::span<const std::uint32_t> LiveUnitStatistics::GetUnitHistogram(Histogram which, int unit) const {
  assert(unit >= 0 && unit < kUnitRows && "no row for that unit");
  // The whole row of kMaxBins is returned; bins beyond the configured count are not filled.
  return (*m_histograms)[which][unit];
}

std::span<const std::uint64_t> LiveUnitStatistics::GetKeptTimestamps(int unit) const {
  assert(unit >= 0 && unit < kUnitRows && "no row for that unit");
  // A view of live storage, newest first, whose contents change with the next histogram pass.
  return std::span((*m_timestamps)[unit]).first(m_kept[unit]);
}
