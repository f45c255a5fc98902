#pragma once
// A spike set's running statistics, refreshed on the GUI thread once per data
// tick from the set's live spikes: per trode a ring of unit-rate entries
// (spikes per unit and short intervals in the last seconds, pushed into the
// history every few refreshes) and a ring of waveform-history entries (one
// per analysis), and for the trode of the current channel per-unit
// interspike-interval or autocorrelation histograms. The spike set owns one,
// hands it its live spikes and the application's clock, and forwards its
// history operations to it. Channels count from 1; channel 0 has no trode.

#include "vorncontrol/analysis/UnitStatsRing.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// The application's clock as the refresh needs it.
struct LiveStatsClock {
  double now = 0.0;                  // high-resolution clock, seconds
  double firstTimestampClock = -1.0;  // when the first timestamp was seen
  std::uint64_t firstTimestamp = ~std::uint64_t(0);  // all ones until then
  double timestampFreq = 0.0;
  unsigned tickPeriodMs = 0;
};

// The spike set's histogram options.
struct UnitHistogramOptions {
  int mode = 0;  // 0 none, 1 interspike interval, 2 autocorrelation
  int isiBins = 100;
  int isiBinWidthUSecs = 1000;
  int acBins = 100;
  int acBinWidthUSecs = 1000;
  bool smoothing = false;
};

// Counts one trode's live spikes into the window, newest first.
class LiveSpikeWalker {
 public:
  // False once the spike is older than the window start: stop walking.
  bool Take(std::uint64_t timestamp, std::uint8_t unit);

 private:
  friend class LiveUnitStatistics;
  LiveSpikeWalker(class LiveUnitStatistics& stats, std::uint64_t windowStart, int countedUnits, bool keepTimestamps);

  LiveUnitStatistics& m_stats;
  std::uint64_t m_windowStart;
  int m_countedUnits;  // units 0..this - 1 have counts
  bool m_keepTimestamps;
  std::uint32_t m_visited = 0;
};

// What the refresh needs of the spike set.
class LiveSpikeSource {
 public:
  virtual ~LiveSpikeSource() = default;
  // Hands the trode's live spikes to walker.Take, newest first, until it
  // returns false or the spikes end.
  virtual void WalkLiveSpikes(int trode, LiveSpikeWalker& walker) = 0;
};

class LiveUnitStatistics {
 public:
  static constexpr int kUnitRows = 27;  // units 0..26
  static constexpr int kMaxBins = 520;
  static constexpr std::uint32_t kMaxKeptTimestamps = 1000;
  // A histogram whose largest bin passes this is zeroed before it can wrap.
  static constexpr std::uint32_t kBinLimit = 4000000000u;
  enum Histogram { kInterval = 0, kAutocorrelation = 1 };

  // (code, source, channel), posted to the main frame.
  using PostHint = std::function<void(int, std::uint8_t, std::uint16_t)>;

  LiveUnitStatistics(std::uint8_t source, int trodality, PostHint post);

  // The refresh, once per data tick. currentChannel: the application's
  // current channel of the set's sorter source (0 for none).
  void UpdateLiveStatistics(const LiveStatsClock& clock, const UnitHistogramOptions& options,
                            std::uint16_t currentChannel, LiveSpikeSource& spikes);

  // One unit count per trode, which also gives the number of trodes. Every
  // trode gets a new ring; 0 entries: no live statistics.
  void SetUnitRateHistoryLength(std::uint32_t entries, std::span<const std::uint16_t> unitCounts);
  std::uint32_t GetUnitRateHistoryLength() const { return m_unitRateLength; }
  // A new ring for ch's trode holding the old entries, oldest first: a larger
  // unit count gives the new units all-ones counts, a smaller drops units.
  void ResetUnitRateHistory(std::uint16_t ch, std::uint16_t units);
  UnitRateRing* GetUnitRateHistory(std::uint16_t ch) const;
  // The newest entry; null without a ring.
  const std::uint8_t* GetLatestUnitRates(std::uint16_t ch) const;

  void SetWaveformHistoryLength(std::uint32_t entries, std::span<const std::uint16_t> unitCounts,
                                std::uint16_t valuesPerUnit);
  std::uint32_t GetWaveformHistoryLength() const { return m_waveformLength; }
  void ResetWaveformHistory(std::uint16_t ch, std::uint16_t units);
  // Readers hold the history mutex while they use the ring.
  WaveformHistoryRing* GetWaveformHistory(std::uint16_t ch) const;
  std::mutex& GetHistoryMutex() { return m_historyMutex; }
  // From an analysis thread: an entry for ch's trode, whose unit words and
  // mean waveforms fill writes; hint 113 when the trode has units.
  void AppendWaveformHistory(std::uint16_t ch, const LiveStatsClock& clock,
                             const std::function<void(WaveformHistoryEntry&)>& fill);

  // Intervals below this many microseconds count as short.
  void SetUnitStatsWindow(double microseconds, double timestampFreq);
  std::uint64_t GetShortIntervalLimit() const { return m_shortIsiLimit; }
  void ClearUnitStatistics();

  std::span<const std::uint32_t> GetUnitHistogram(Histogram which, int unit) const;
  std::uint32_t GetLargestBin(Histogram which, int unit) const { return m_largestBin[which][unit]; }
  std::span<const std::uint64_t> GetKeptTimestamps(int unit) const;

 private:
  friend class LiveSpikeWalker;
  using Row = std::array<std::uint32_t, kMaxBins>;
  using Block = std::array<Row, kUnitRows>;

  int TrodeOf(std::uint16_t ch) const;
  bool CountTick(const LiveStatsClock& clock, bool& push);
  void RefreshTrode(int trode, bool current, std::uint64_t windowStart, float elapsed, bool push,
                    const LiveStatsClock& clock, const UnitHistogramOptions& options, LiveSpikeSource& spikes);
  void StartHistogramPass();
  void UpdateHistograms(int units, const LiveStatsClock& clock, const UnitHistogramOptions& options);
  void UpdateIntervalHistograms(int units, std::int64_t width, int bins, bool smoothing);
  void UpdateAutocorrelation(int units, std::int64_t width, int bins, bool smoothing);
  // Records the unit's largest bin; true (block zeroed) when it passed the limit.
  bool CheckLargestBin(Histogram which, int unit, int bins);

  std::uint8_t m_source;
  int m_trodality;
  PostHint m_post;

  std::uint32_t m_tickCount = 0;
  std::uint32_t m_refreshCount = 1;
  std::vector<std::unique_ptr<UnitRateRing>> m_unitRateRings;
  std::uint32_t m_unitRateLength = 0;
  std::uint32_t m_ticksPerRefresh = 0;
  std::uint32_t m_refreshesPerPush = 10;
  float m_windowSecs = 10.0f;
  std::uint64_t m_shortIsiLimit = 1000;
  std::uint32_t m_waveformLength = 0;
  std::uint16_t m_waveformValues = 0;
  std::vector<std::unique_ptr<WaveformHistoryRing>> m_waveformRings;
  std::mutex m_historyMutex;

  std::unique_ptr<std::array<Block, 2>> m_histograms;
  std::unique_ptr<std::array<std::array<std::uint64_t, kMaxKeptTimestamps>, kUnitRows>> m_timestamps;
  std::array<std::uint32_t, kUnitRows> m_kept{};
  std::array<std::array<std::uint32_t, kUnitRows>, 2> m_largestBin{};
  std::uint64_t m_histogramPasses = 0;

  // The window count of the trode being refreshed.
  std::array<std::uint32_t, kUnitRows> m_counts{};
  std::array<std::uint32_t, kUnitRows> m_shorts{};
  std::array<std::uint64_t, kUnitRows> m_lastTimestamp{};
  std::array<bool, kUnitRows> m_hasLast{};
};
