#pragma once
// A continuous snapshot: the last seconds of every channel of one
// continuous source, copied from its data packets until the stores are
// full, then analysed channel by channel into peak histograms that set or
// track the gains and thresholds of the source's chain.

#include "vorncontrol/analysis/SampleSet.h"

#include "vornlib/packets/Vdp.h"

#include <atomic>
#include <cstdint>

class ContSampleSet : public SampleSet {
 public:
  explicit ContSampleSet(CVornControlApp& app);
  ~ContSampleSet() override;

  void StartCollection(std::uint16_t ch, bool force) override;
  bool OnGainChange(std::uint16_t ch, float ratio) override;
  bool AnalyseChannel(std::uint16_t ch) override;
  bool MarkAnalysed(std::uint16_t ch, bool ok) override;

  // One whole continuous VDP of bytes bytes. A packet of another source or
  // channel count is dropped and counted (false); the first is logged.
  bool AddContinuousBlock(const VDPHeader& vdp, std::size_t bytes);
  void CompleteIfFull(std::uint16_t first, std::uint16_t last);
  // The channel's store: a type-62 record of m_uiSampleSetSize samples;
  // null before its first data. Read under LockStores.
  const std::byte* GetChannelRecord(std::uint16_t ch) const;
  std::uint64_t GetDroppedPackets() const { return m_droppedPackets.load(); }

 private:
  std::byte* ChannelBuffer(std::uint16_t ch);

  std::atomic<std::uint64_t> m_droppedPackets{0};
};
