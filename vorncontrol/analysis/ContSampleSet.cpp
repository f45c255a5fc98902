/*
 * Turns one source's continuous packets into per-channel sample stores and, once those are full,
 * into gain and threshold settings. AddContinuousBlock copies each block under the store lock and
 * passes the runs of channels it touched to CompleteIfFull, which ends their collection and starts
 * analysis threads. AnalyseChannel then builds the peak histograms from the same stores, under the
 * same lock, and applies or tracks gain and threshold. Channels count from 1 while buffers are
 * indexed from 0, and channel 0 stands for the set as a whole.
 */
#include "vorncontrol/analysis/ContSampleSet.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/WaitCancel.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Every continuous analysis of the process runs under this one lock, one
// channel at a time.
std::mutex g_continuousAnalysis;

constexpr std::size_t kRecordHeader = sizeof(VDPHeader);
constexpr std::uint8_t kDemuxRecordType = 62;

// The samples follow the record's header directly, so the header must be skipped on each access.
float* samplesOf(std::byte* record) { return reinterpret_cast<float*>(record + kRecordHeader); }

}  // namespace

ContSampleSet::ContSampleSet(CVornControlApp& app) : SampleSet(app, std::make_unique<Options>()) {}

// The threads must stop here, while the overrides and members of this class still exist for them
// to use.
ContSampleSet::~ContSampleSet() { StopAnalysisThreads(); }

// Allocates the store on first use, sized by the sample set size of that moment, and writes the
// header once. Null when the allocation fails; the caller then skips the channel.
std::byte* ContSampleSet::ChannelBuffer(std::uint16_t ch) {
  std::byte* buffer = Buffer(ch - 1u);
  if (buffer != nullptr) return buffer;
  const std::uint32_t capacity = GetOptions()->m_uiSampleSetSize;
  buffer = AllocateBuffer(ch - 1u, kRecordHeader + std::size_t(capacity) * sizeof(float));
  if (buffer == nullptr) return nullptr;
  VDPHeader h{};
  h.m_cType = kDemuxRecordType;
  h.m_cSourceId = GetOptions()->m_idSrc;
  h.m_wChannel = ch;
  std::memcpy(buffer, &h, sizeof h);
  return buffer;
}

const std::byte* ContSampleSet::GetChannelRecord(std::uint16_t ch) const {
  if (ch == 0 || ch > GetOptions()->m_wNumChannels) return nullptr;
  auto stores = LockStores();
  return Buffer(ch - 1u);
}

void ContSampleSet::StartCollection(std::uint16_t ch, bool force) {
  (void)force;
  Reset(ch);
  const double rate = Mirror().GetSourceSamplingFreq(GetOptions()->m_idSrc);
  const double samples = GetOptions()->m_dCollectForSecs * rate;
  // A NaN, infinite or negative product leaves the size as it was; 2.5 s at 40000 Hz gives 100000
  // samples.
  if (std::isfinite(samples) && samples >= 0)
    SetSize(std::uint32_t(std::uint64_t(samples) & 0xFFFFFFFFu));
  PostSnapshotHint(ch);
  // Locked channels are never collected by a continuous set.
  SampleSet::StartCollection(ch, false);
}

bool ContSampleSet::AddContinuousBlock(const VDPHeader& vdp, std::size_t bytes) {
  const Options& o = *GetOptions();
  // m_wLength counts 16-bit words.
  const std::size_t payloadBytes = std::size_t(vdp.m_wLength) * 2;
  // Rejecting a zero channel count here also protects the division by n below, and the size test
  // keeps the copies inside the packet.
  if (vdp.m_cSourceId != o.m_idSrc || vdp.m_wChannel != o.m_wNumChannels || o.m_wNumChannels == 0 ||
      bytes < kRecordHeader + payloadBytes) {
    if (m_droppedPackets.fetch_add(1) == 0)
      VORN_LOG(0, "Continuous snapshot of source %d dropped a packet of source %d with %d channels", int(o.m_idSrc),
               int(vdp.m_cSourceId), int(vdp.m_wChannel));
    return false;
  }
  if (IsSuspended()) return true;
  CheckRepeat(0);
  if (GetCollectionState(0) != 1) return true;

  const std::uint16_t n = o.m_wNumChannels;
  // A float fills two words: a length of 256 with 4 channels gives 64 words, so 32 samples each.
  // The payload holds each channel's samples together, so channel 3 starts 64 samples in.
  const std::uint32_t perChannel = (vdp.m_wLength / n) / 2u;
  const auto* payload = reinterpret_cast<const std::byte*>(&vdp) + kRecordHeader;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;
  {
    auto stores = LockStores();
    for (std::uint32_t c = 1; c <= n; ++c) {
      const auto ch = std::uint16_t(c);
      bool takes = GetCollectionState(ch) == 1;
      // A channel that is not collecting still takes the block when another channel of its trode
      // is.
      if (!takes && m_iTrodality > 1) {
        const std::uint16_t first = FirstOfTrode(ch);
        for (int i = 0; i < m_iTrodality && first + i <= n && !takes; ++i)
          takes = GetCollectionState(std::uint16_t(first + i)) == 1;
      }
      if (!takes) continue;
      std::byte* buffer = ChannelBuffer(ch);
      if (buffer == nullptr) continue;
      CircularBuffer ring = Ring(ch);
      // A full store takes nothing more: its write position has wrapped.
      const std::uint32_t room = ring.Available() >= ring.Size() ? 0 : ring.Size() - ring.Next();
      // The copy never wraps: with size 100000 and write position 99990, a block of 32 stores 10
      // samples and drops the rest.
      const std::uint32_t m = std::min(room, perChannel);
      if (m != 0) {
        std::memcpy(samplesOf(buffer) + ring.Next(), payload + std::size_t(c - 1) * perChannel * sizeof(float),
                    std::size_t(m) * sizeof(float));
        ring.CommitWrite(m);
      }
      // Adjacent channels merge into one run: 1, 2, 3 and 5 give (1, 3) and (5, 5).
      if (!runs.empty() && runs.back().second + 1 == ch)
        runs.back().second = ch;
      else
        runs.emplace_back(ch, ch);
    }
  }
  // Runs after the store lock is released, since the analyses started here take that lock
  // themselves.
  for (const auto& [first, last] : runs) CompleteIfFull(first, last);
  return true;
}

void ContSampleSet::CompleteIfFull(std::uint16_t first, std::uint16_t last) {
  if (IsSuspended() || GetCount(first) < GetOptions()->m_uiSampleSetSize) return;
  // The wider counter lets the loop end even when last is 65535.
  for (std::uint32_t c = first; c <= last; ++c) {
    const auto ch = std::uint16_t(c);
    SetChannelCollectionState(ch, 2);
    if (GetAnalysisState(ch) == 0) SetChannelAnalysisState(ch, 1);
  }
  UpdateOverallState(false);
  CreateAnalysisThreads(first, last);
}

// Rescales the stored samples in place, also in a partly filled store, and rebuilds the histogram
// before the lock is released, so both match the new gain.
bool ContSampleSet::OnGainChange(std::uint16_t ch, float ratio) {
  if (ch == 0 || ch > GetOptions()->m_wNumChannels) return false;
  auto stores = LockStores();
  std::byte* buffer = Buffer(ch - 1u);
  const std::uint32_t n = Ring(ch).Available();
  if (buffer == nullptr) return false;
  float* samples = samplesOf(buffer);
  for (std::uint32_t i = 0; i < n; ++i) samples[i] *= ratio;
  return GetPeakHistogram(ch).AnalyseSamples(samples, n, false);
}

bool ContSampleSet::MarkAnalysed(std::uint16_t ch, bool ok) {
  const bool result = SampleSet::MarkAnalysed(ch, ok);
  if (ok) PostSnapshotHint(ch);
  return result;
}

bool ContSampleSet::AnalyseChannel(std::uint16_t chid) {
  if (m_app.IsAutoConfigCancelling()) {
    SetChannelAnalysed(chid, true);
    return false;
  }
  // Locking is deferred so that a cancelled analysis can give up waiting for its turn.
  std::unique_lock serial(g_continuousAnalysis, std::defer_lock);
  if (!LockUnlessCancelled(serial)) return false;
  VORN_ASSERT(chid > 0);
  VORN_ASSERT(std::size_t(chid) <= m_PeakHistos.size());
  const Options& o = *GetOptions();
  bool result = false;
  {
    auto stores = LockStores();
    const std::uint16_t first = FirstOfTrode(chid);
    for (int i = 0; i < m_iTrodality && first + i <= o.m_wNumChannels; ++i) {
      const auto ch = std::uint16_t(first + i);
      std::byte* buffer = Buffer(ch - 1u);
      result = GetPeakHistogram(ch).AnalyseSamples(buffer ? samplesOf(buffer) : nullptr, Ring(ch).Available(),
                                                   o.m_bAutoThrUseMAD);
    }
  }
  if (IsAnalysisStopping()) return false;
  // The first analysis of a channel sets gain and threshold; later ones only track them from their
  // current values.
  if (!IsChannelAnalysed(chid)) {
    float g = Mirror().GetGain(m_idGainSrc, chid);
    // A zero gain would make the percentage below divide by zero.
    if (g == 0) g = 1.0f;
    float applied = g;
    if (o.m_bDoAutoGain) {
      applied = ApplyAutoGain(chid, g);
      if (applied <= 0) VORN_LOG(0, "Auto gain failed for channel %d", int(chid));
    }
    // Only a change above 5 percent counts: from 1000, 1040 does not and 1060 does.
    if (std::fabs(double(applied) - double(g)) * 100.0 / double(g) > 5.0) SetGainChanged(true);
    if (o.m_bDoAutoThresh && !IsAnalysisStopping() && ApplyAutoThreshold(chid, 1.0f) <= -2.0f)
      VORN_LOG(0, "Auto threshold failed for channel %d", int(chid));
    return result;
  }
  TrackChannel(chid, Mirror().GetGain(m_idGainSrc, chid), Mirror().GetThreshold(m_idThresholderSrc, chid));
  return result;
}
