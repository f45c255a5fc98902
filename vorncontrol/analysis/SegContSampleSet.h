#pragma once
// A zero-threshold snapshot of a spike source: while it collects, the
// thresholder's thresholds are 0, so that it cuts segments of the signal
// continuously; the source's spike set is suspended meanwhile. Analysing a
// channel restores its threshold, histograms its segments and sets or
// tracks the gain and threshold from them; then the spike set resumes.
//
// A channel whose threshold this set zeroed gets it back once: from its
// analysis, from a failed analysis, from a Reset or when the set goes while
// connected. Segments come from the spike manager (AddSegment), one size of
// record per collection.

#include "vorncontrol/analysis/SampleSet.h"

#include "vornlib/packets/Vdp.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

class SegContSampleSet : public SampleSet {
 public:
  explicit SegContSampleSet(CVornControlApp& app);
  ~SegContSampleSet() override;

  void Reset(std::uint16_t ch) override;
  void StartCollection(std::uint16_t ch, bool force) override;
  double GetFillFraction(std::uint16_t ch) override;
  bool OnGainChange(std::uint16_t ch, float ratio) override;
  bool Init() override;
  bool AnalyseChannel(std::uint16_t ch) override;
  bool MarkAnalysed(std::uint16_t ch, bool ok) override;

  // Channel 0: every channel. Locked channels keep their thresholds.
  void ZeroThresholds(std::uint8_t thresholder, std::uint16_t ch);
  void RestoreThresholds(std::uint8_t thresholder, std::uint16_t ch);

  // One whole spike VDP of the source as a segment record of its channel's
  // trode, while that channel collects. Records of another size than the
  // collection's first, of another source or of a channel outside the set
  // are dropped and counted (false); the first is logged.
  bool AddSegment(const VDPHeader& spike, std::size_t bytes);
  std::uint64_t GetDroppedSegments() const { return m_droppedSegments.load(); }
  // The threshold in force before a collection zeroed it; 0.0 when none.
  float GetSavedThreshold(std::uint16_t ch) const;

 private:
  // Sends every still-zeroed channel of ch (0: all) its threshold back and
  // resumes the spike set for ch; wait: each request waits for a tick.
  void RestoreZeroed(std::uint16_t ch, bool wait);
  void RestoreChannels(std::uint8_t thresholder, std::uint16_t ch, bool wait, bool zeroedOnly);
  void ResumeSpikeSet(std::uint16_t ch);
  void CompleteTrode(std::uint16_t first);
  void UpdateFillFraction();

  mutable std::mutex m_savedLock;
  std::map<std::uint16_t, float> m_savedThresholds;
  // Channels whose threshold this set zeroed and has not sent back.
  std::set<std::uint16_t> m_zeroed;
  std::atomic<double> m_dFillFraction{0.0};
  std::atomic<std::uint64_t> m_droppedSegments{0};
  // Set while StartCollection resets: that reset restores nothing.
  bool m_bStarting = false;
};
