#pragma once
// An on-line spike sorter: assigns each n-trode spike of one source to a unit
// of its trode from the unit definitions it holds. The sorting plug-in runs
// one per sorted source on every live spike; the client keeps one per spike
// source for its snapshots. Definitions arrive in packets any process can
// write, so every setter checks its payload and refuses a bad one, and the
// data path reads only the VDPs and samples a spike really holds.
//
// Classification and every unit change hold the unit manager's lock; the
// rest of the configuration is serialised by the owner.

#include "vornlib/features/FeatureSpace.h"
#include "vornlib/features/PCASupplier.h"
#include "vornlib/features/SpikePCA.h"
#include "vornlib/sorting/UnitInfo.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class Sorter : public PCASupplier {
 public:
  // Template and band units hold one waveform per electrode, at most four.
  static constexpr int kMaxTrodality = int(UnitInfo::kMaxElectrodes);
  // What one spike VDP can carry.
  static constexpr int kMaxSamplesPerSpike = int(vdp::kMaxLengthWords / 2);
  static constexpr int kMaxChannels = 0xFFFF;

  Sorter(std::uint8_t sourceId, int sortMethod);
  ~Sorter() override = default;
  Sorter(const Sorter&) = delete;
  Sorter& operator=(const Sorter&) = delete;

  // The PCA of the trode of channel; null outside 1..channel count.
  SpikePCA* GetPCA(std::uint16_t ch) override;

  // Channels may name any electrode of a trode: the units of a trode live
  // under its first channel.
  virtual int GetNumUnits(std::uint16_t ch) = 0;
  virtual void RemoveUnit(std::uint16_t ch, std::uint8_t u) = 0;
  virtual void RemoveAllUnits(std::uint16_t ch) = 0;
  // Removes units above n (0: all of the trode); never creates any. False
  // for a negative n.
  virtual bool SetNumUnits(std::uint16_t ch, int n);
  // Writes the unit (0 unsorted) into byte 6 of the spike's first VDP and
  // returns it. A spike whose bytes end before its VDPs do stays unsorted.
  virtual int Classify(std::span<std::uint8_t> spike) = 0;
  // n n-trode spikes back to back, trodality VDPs each; spikes marked
  // invalid (255) are stepped over untouched. False when the bytes end
  // before the n-th spike does: the spikes before it are sorted.
  virtual bool SortSpikes(int n, std::span<std::uint8_t> spikes);
  // u 0: every unit of the trode (true); else false when there is no unit u.
  virtual bool SetUnitEnable(std::uint16_t ch, std::uint8_t u, bool enable);
  // Only the first channel of a trode addresses its units.
  virtual UnitInfo* GetUnitInfo(std::uint16_t ch, std::uint8_t u) = 0;
  // Stored under unit.m_wChannel; false when it replaced a record, or the
  // record is not of this sorter's kind.
  virtual bool AddUnit(const UnitInfo& unit) = 0;

  // Refused (false, nothing changed) outside 1..kMaxSamplesPerSpike.
  [[nodiscard]] bool SetSamplesPerSpike(int n);
  // Refused outside 1..kMaxTrodality.
  [[nodiscard]] bool SetTrodality(int n);
  // Sizes the enable bits to n, all set. Refused outside 0..kMaxChannels.
  [[nodiscard]] bool SetNumChannels(int n);
  void SetSortRangeStart(std::uint16_t sample);
  void SetSortRangeEnd(std::uint16_t sample);
  void Activate() { m_bActive = true; }
  // A SORT_PCA payload into the PCA of ch's trode. False when the channel
  // has none or the payload is refused.
  [[nodiscard]] bool SetPCA(std::uint16_t ch, std::span<const std::uint8_t> payload);

  // ch - ((ch - 1) mod trodality); 0 for channel 0.
  std::uint16_t FirstChannel(std::uint16_t ch) const {
    return ch == 0 ? 0 : std::uint16_t(ch - (ch - 1) % m_nTrodality);
  }
  int GetSortMethod() const { return m_nSortMethod; }
  int GetTrodality() const { return m_nTrodality; }
  int GetSamplesPerSpike() const { return m_nSamplesPerSpike; }
  int GetNumChannels() const { return m_nNumChannels; }
  bool IsActive() const { return m_bActive; }

  std::uint8_t m_cSourceId;
  FeatureSpace m_featureSpace;
  FeatureSpace m_trodalFeatureSpace;
  std::vector<bool> m_channelEnabled;
  // Polygon sorter: 0 the first containing unit, else the nearest centroid.
  int m_nOverlapMode = 0;

 protected:
  virtual std::recursive_mutex& UnitLock() = 0;
  // Samples start..last that template and band units compare; empty when
  // the range starts past the waveform.
  struct SampleRange {
    int start, last;
  };
  SampleRange CompareRange() const;

  int m_nSortMethod;
  int m_nTrodality = 1;
  int m_nNumChannels = 0;
  int m_nSamplesPerSpike = 0;
  bool m_bActive = false;

 private:
  // Made once, on first use, by whichever thread asks first; elements never
  // move afterwards, so readers index them without a lock.
  std::deque<SpikePCA> m_pcas;
  std::atomic<std::size_t> m_nPCAs{0};
  std::mutex m_pcaCreation;
};

// The sorter of a method 1..6, or null.
std::unique_ptr<Sorter> CreateSorter(std::uint16_t method, std::uint8_t sourceId);
// A unit record of a method 1..6, or null; also null for a trodality outside
// 1..4 or samples per spike outside 0..kMaxSamplesPerSpike where the kind
// takes them.
std::unique_ptr<UnitInfo> CreateUnitInfo(std::uint16_t method, std::uint8_t sourceId, std::uint16_t channel,
                                         std::uint8_t unit, int trodality, int samplesPerSpike);
