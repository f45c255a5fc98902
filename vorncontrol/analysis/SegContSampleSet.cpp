/*
 * Runs a zero-threshold collection from start to analysis. StartCollection suspends the source's
 * spike set and zeroes the thresholds, AddSegment fills one buffer per trode, and a full trode
 * passes through CompleteTrode to the analysis threads. AnalyseChannel then builds the histogram,
 * gives the threshold back, sets or tracks gain and threshold, and lets the spike set collect
 * again. Two locks divide the shared state: m_savedLock covers the saved thresholds and the zeroed
 * marks, LockStores the buffers and rings. Neither is held while a threshold is sent, since that
 * can wait for a tick.
 */
#include "vorncontrol/analysis/SegContSampleSet.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Rounds the length up to blocks of 8 words (16 bytes) and adds one block. A length of 20 gives
// (20 + 7) / 8 = 3 blocks, plus 1, so 64 bytes.
std::size_t recordBytesOf(std::uint16_t lengthWords) { return 16u * ((std::size_t(lengthWords) + 7) / 8 + 1); }

}  // namespace

SegContSampleSet::SegContSampleSet(CVornControlApp& app) : SampleSet(app, std::make_unique<Options>()) {}

SegContSampleSet::~SegContSampleSet() {
  // The threads must end before anything else here: they run on this object's members, which are
  // destroyed right after this body.
  StopAnalysisThreads();
  // Thresholds zeroed by a collection that never finished go back, without
  // waiting for ticks (none run while the set is destroyed).
  if (m_app.IsConnected()) RestoreChannels(m_idThresholderSrc, 0, false, true);
  // Done even without a connection, and without starting a collection, unlike ResumeSpikeSet.
  if (SampleSet* spikes = m_app.FindSpikeSampleSet(GetOptions()->m_idSrc)) spikes->SetSuspended(false);
}

bool SegContSampleSet::Init() { return SampleSet::Init(); }

// The entry outlives the restore, which erases only the zeroed mark, so the value can still be
// read afterwards.
float SegContSampleSet::GetSavedThreshold(std::uint16_t ch) const {
  std::lock_guard saved(m_savedLock);
  const auto it = m_savedThresholds.find(ch);
  return it == m_savedThresholds.end() ? 0.0f : it->second;
}

void SegContSampleSet::ZeroThresholds(std::uint8_t thresholder, std::uint16_t ch) {
  const std::uint16_t first = ch == 0 ? 1 : ch, last = ch == 0 ? GetOptions()->m_wNumChannels : ch;
  // The counter is wider than a channel number: with last at 65535 a 16-bit one would wrap to 0
  // and the loop would not end.
  for (std::uint32_t c = first; c <= last; ++c) {
    const auto channel = std::uint16_t(c);
    if (m_app.IsChannelLocked(thresholder, channel)) continue;
    {
      // A second start may find the mirror already at 0; saving that would lose the real
      // threshold. The mark and the value change under one lock, so no reader sees one without the
      // other.
      std::lock_guard saved(m_savedLock);
      // A channel still zeroed keeps the threshold it had before.
      if (m_zeroed.insert(channel).second)
        m_savedThresholds[channel] = Mirror().GetThreshold(thresholder, channel);
    }
    m_app.SetThreshold(thresholder, channel, 0.0f, true);
  }
}

// Unlike RestoreZeroed, this sends to unlocked channels whether or not they are marked; one with
// no saved value is sent 0.0.
void SegContSampleSet::RestoreThresholds(std::uint8_t thresholder, std::uint16_t ch) {
  RestoreChannels(thresholder, ch, true, false);
}

void SegContSampleSet::RestoreChannels(std::uint8_t thresholder, std::uint16_t ch, bool wait, bool zeroedOnly) {
  const std::uint16_t first = ch == 0 ? 1 : ch, last = ch == 0 ? GetOptions()->m_wNumChannels : ch;
  for (std::uint32_t c = first; c <= last; ++c) {
    const auto channel = std::uint16_t(c);
    // Skipped before its mark is erased, so a locked channel stays listed and a later call can
    // still restore it.
    if (m_app.IsChannelLocked(thresholder, channel)) continue;
    float threshold = 0.0f;
    {
      std::lock_guard saved(m_savedLock);
      // The mark goes before the request is sent, so of two zeroedOnly calls at the same time just
      // one sends the threshold.
      const bool wasZeroed = m_zeroed.erase(channel) != 0;
      if (zeroedOnly && !wasZeroed) continue;
      const auto it = m_savedThresholds.find(channel);
      if (it != m_savedThresholds.end()) threshold = it->second;
    }
    m_app.SetThreshold(thresholder, channel, threshold, wait);
  }
}

void SegContSampleSet::ResumeSpikeSet(std::uint16_t ch) {
  SampleSet* spikes = m_app.FindSpikeSampleSet(GetOptions()->m_idSrc);
  if (spikes == nullptr) return;
  // The suspension covers the whole set, even when ch names one channel; the restart that follows
  // is for ch alone.
  spikes->SetSuspended(false);
  spikes->StartCollection(ch, false);
}

void SegContSampleSet::RestoreZeroed(std::uint16_t ch, bool wait) {
  bool any = false;
  {
    std::lock_guard saved(m_savedLock);
    any = ch == 0 ? !m_zeroed.empty() : m_zeroed.count(ch) != 0;
  }
  // Without this return each plain reset would also restart the spike set's collection.
  if (!any) return;
  RestoreChannels(m_idThresholderSrc, ch, wait, true);
  ResumeSpikeSet(ch);
}

void SegContSampleSet::Reset(std::uint16_t ch) {
  SampleSet::Reset(ch);
  // StartCollection is about to zero the thresholds itself; restoring here would send the old ones
  // and restart the spike set just before it is suspended.
  if (m_bStarting) return;
  m_dFillFraction = 0.0;
  // The analyses of ch have been stopped: what they did not send back goes
  // now. Not waited for: a reset may come inside a tick.
  RestoreZeroed(ch, false);
}

void SegContSampleSet::StartCollection(std::uint16_t ch, bool force) {
  m_bStarting = true;
  Reset(ch);
  m_bStarting = false;
  PostSnapshotHint(ch);
  if (SampleSet* spikes = m_app.FindSpikeSampleSet(GetOptions()->m_idSrc)) {
    // Suspended before it is emptied, so that it does not fill again while the snapshot runs.
    spikes->SetSuspended(true);
    spikes->Reset(ch);
  }
  // The thresholds go to 0 before the base class starts collecting, to keep segments cut at the
  // old thresholds out of the snapshot.
  ZeroThresholds(m_idThresholderSrc, ch);
  SampleSet::StartCollection(ch, force);
  m_dFillFraction = 0.0;
}

double SegContSampleSet::GetFillFraction(std::uint16_t) { return m_dFillFraction.load(); }

// False means a segment that does not fit. One that fits but is not stored, because the channel is
// not collecting, the ring is full or there is no buffer, still returns true.
bool SegContSampleSet::AddSegment(const VDPHeader& spike, std::size_t bytes) {
  const Options& o = *GetOptions();
  const std::uint16_t ch = spike.m_wChannel;
  const std::size_t recordBytes = recordBytesOf(spike.m_wLength);
  const std::int32_t width = std::int32_t(recordBytes / 16);
  const std::int32_t expected = m_iRecordWidth.load();
  // The size test keeps the copy below from reading past the packet; a negative expected width
  // means that none is fixed yet.
  const bool fits = spike.m_cSourceId == o.m_idSrc && ch >= 1 && ch <= o.m_wNumChannels && spike.m_wLength >= 2 &&
                    bytes >= recordBytes && (expected < 0 || expected == width);
  if (!fits) {
    if (m_droppedSegments.fetch_add(1) == 0)
      VORN_LOG(0, "Zero-threshold snapshot of source %d dropped a segment of source %d channel %d (%d words)",
               int(o.m_idSrc), int(spike.m_cSourceId), int(ch), int(spike.m_wLength));
    return false;
  }
  if (IsSuspended() || GetCollectionState(ch) != 1) return true;
  const std::uint16_t first = FirstOfTrode(ch);
  // With a trodality of 4, channel 6 gives (6 - 1) / 4 = 1, the second trode, which holds channels
  // 5 to 8.
  const std::size_t trode = std::size_t(ch - 1) / std::size_t(m_iTrodality);
  bool full = false;
  {
    auto stores = LockStores();
    if (m_iRecordWidth.load() < 0) m_iRecordWidth = width;
    const std::size_t capacityBytes = std::size_t(o.m_uiSampleSetSize) * recordBytes;
    std::byte* buffer = Buffer(trode);
    // A buffer left from another record width or set size is replaced, since records are addressed
    // by a fixed recordBytes.
    if (buffer == nullptr || BufferBytes(trode) != capacityBytes) buffer = AllocateBuffer(trode, capacityBytes);
    if (buffer == nullptr) return true;
    CircularBuffer ring = Ring(first);
    // A full ring takes no more; the oldest records are not overwritten.
    if (ring.Available() >= ring.Size()) return true;
    std::memcpy(buffer + std::size_t(ring.Next()) * recordBytes, &spike, recordBytes);
    // Every channel of the trode counts the trode's records.
    for (int i = 0; i < m_iTrodality && first + i <= o.m_wNumChannels; ++i) Ring(std::uint16_t(first + i)).CommitWrite(1);
    full = Ring(first).Available() >= o.m_uiSampleSetSize;
  }
  // Called after the stores are released: CompleteTrode starts analyses, and AnalyseChannel takes
  // the same lock.
  UpdateFillFraction();
  if (full) CompleteTrode(first);
  return true;
}

// Keeps the fraction of the slowest trode still in a collection: 0.8 and 0.3 give 0.3, and none
// gives 0.
void SegContSampleSet::UpdateFillFraction() {
  const Options& o = *GetOptions();
  double least = 1.0;
  bool any = false;
  for (std::uint32_t first = 1; first <= o.m_wNumChannels; first += std::uint32_t(m_iTrodality)) {
    bool collecting = false;
    for (int i = 0; i < m_iTrodality && first + i <= o.m_wNumChannels; ++i)
      collecting |= GetCollectionState(std::uint16_t(first + i)) != 0;
    if (!collecting) continue;
    any = true;
    // The base version is named because the override here would return m_dFillFraction, the value
    // being computed.
    least = std::min(least, SampleSet::GetFillFraction(std::uint16_t(first)));
  }
  m_dFillFraction = any ? least : 0.0;
}

void SegContSampleSet::CompleteTrode(std::uint16_t first) {
  const Options& o = *GetOptions();
  const auto last = std::uint16_t(std::min<int>(first + m_iTrodality - 1, o.m_wNumChannels));
  for (std::uint32_t c = first; c <= last; ++c) {
    if (GetCollectionState(std::uint16_t(c)) == 0) continue;
    // State 2 stops AddSegment from storing more for the channel. The analysis state is raised
    // only from 0, so one already further on is not set back.
    SetChannelCollectionState(std::uint16_t(c), 2);
    if (GetAnalysisState(std::uint16_t(c)) == 0) SetChannelAnalysisState(std::uint16_t(c), 1);
  }
  UpdateOverallState(false);
  CreateAnalysisThreads(first, last);
}

bool SegContSampleSet::OnGainChange(std::uint16_t ch, float ratio) {
  if (ch == 0 || ch > GetOptions()->m_wNumChannels) return false;
  auto stores = LockStores();
  const std::uint32_t n = Ring(ch).Available();
  if (n == 0) return false;
  if (ch == 1) VORN_LOG(0, "Adjusting Zero-Threshold Snapshot ch 1 by ratio : %f", double(ratio));
  const std::size_t trode = std::size_t(ch - 1) / std::size_t(m_iTrodality);
  std::byte* buffer = Buffer(trode);
  const std::size_t bytes = BufferBytes(trode);
  if (buffer == nullptr) return false;
  VDPHeader first;
  std::memcpy(&first, buffer, sizeof first);
  const std::uint32_t v = first.m_wLength / 2u;
  std::size_t offset = 0;
  // Steps by each record's own length and stops before one that would pass the buffer's end.
  for (std::uint32_t r = 0; r < n && bytes - offset >= sizeof(VDPHeader); ++r) {
    VDPHeader h;
    std::memcpy(&h, buffer + offset, sizeof h);
    const std::size_t size = recordBytesOf(h.m_wLength);
    if (size > bytes - offset) break;
    auto* samples = reinterpret_cast<float*>(buffer + offset + sizeof(VDPHeader));
    const std::uint32_t own = std::min<std::uint32_t>(v, h.m_wLength / 2u);
    for (std::uint32_t i = 0; i < own; ++i) samples[i] *= ratio;
    offset += size;
  }
  return GetPeakHistogram(ch).Analyse(buffer, n, bytes);
}

bool SegContSampleSet::MarkAnalysed(std::uint16_t ch, bool ok) {
  const bool result = SampleSet::MarkAnalysed(ch, ok);
  if (ok) PostSnapshotHint(ch);
  return result;
}

bool SegContSampleSet::AnalyseChannel(std::uint16_t chid) {
  VORN_ASSERT(chid > 0);
  VORN_ASSERT(std::size_t(chid) <= m_PeakHistos.size());
  const Options& o = *GetOptions();
  const std::size_t trode = std::size_t(chid - 1) / std::size_t(m_iTrodality);
  bool histogram = false;
  {
    auto stores = LockStores();
    const std::byte* buffer = Buffer(trode);
    histogram = buffer != nullptr && GetPeakHistogram(chid).Analyse(buffer, Ring(chid).Available(), BufferBytes(trode));
  }
  // The threshold is still marked as zeroed here, so the Reset or destructor that stopped the
  // analysis sends it back.
  if (IsAnalysisStopping()) return false;
  if (!histogram) {
    // Nothing to analyse: the channel's threshold still goes back, and the
    // spike set resumes.
    RestoreZeroed(chid, true);
    return false;
  }
  const bool analysed = IsChannelAnalysed(chid);
  const float r = GetSavedThreshold(chid);
  // Comes before the automatic settings, as the old threshold would otherwise overwrite the new
  // one.
  RestoreThresholds(m_idThresholderSrc, chid);
  if (IsAnalysisStopping()) return false;
  const float g = Mirror().GetGain(m_idGainSrc, chid);
  // A first analysis sets gain and threshold afresh, taking a gain of 0 as 1.0; later ones track
  // from the current gain and the saved threshold.
  if (!analysed) {
    if (o.m_bDoAutoGain && ApplyAutoGain(chid, g == 0 ? 1.0f : g) <= 0)
      VORN_LOG(0, "Auto gain failed for channel %d", int(chid));
    if (o.m_bDoAutoThresh && !IsAnalysisStopping() && ApplyAutoThreshold(chid, 1.0f) <= -2.0f)
      VORN_LOG(0, "Auto threshold failed for channel %d", int(chid));
  } else {
    TrackChannel(chid, g, r);
  }
  if (IsAnalysisStopping()) return false;
  ResumeSpikeSet(chid);
  return true;
}
