// The questions every display asks the application: kinds, counts, names,
// enables, locks, related sources and stepping through the selection.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/core/RequestBuilders.h"
#include "vornlib/base/ServerLauncher.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/state/DeviceTypeTable.h"

#include <algorithm>

namespace {

// Channel 0 is answered with 1 directly and never reaches FirstChannelOfTrode.
std::uint16_t firstOfTrode(std::uint16_t channel, std::int32_t trodality) {
  if (channel == 0) return 1;
  return FirstChannelOfTrode(channel, trodality);
}

bool isAcquisitionDeviceType(std::uint16_t code) { return code == 510 || code == 550 || code == 551 || code == 552; }

}  // namespace

const TopologySource* CVornControlApp::FindSource(std::uint8_t source) const {
  return GetTopology().FindSource(source);
}

// Source 0 stands for the current source. A source with no remembered channel gives 0.
std::uint16_t CVornControlApp::GetCurrentChannel(std::uint8_t source) const {
  if (source == 0) source = m_idCurrentSrc;
  const auto it = m_currChanOfSrc.find(source);
  return it == m_currChanOfSrc.end() ? 0 : it->second;
}

std::uint8_t CVornControlApp::GetCurrentSourceOfKind(int kind) const {
  return kind >= 0 && kind < kSourceKinds ? m_idCurrentSrcOfKind[std::size_t(kind)] : 0;
}

// An unknown source gives 0, as it does for the data type and channel count below.
int CVornControlApp::GetSourceKind(std::uint8_t source) const {
  const TopologySource* s = FindSource(source);
  return s ? GetVDPCategory(s->dataType) : 0;
}

std::uint8_t CVornControlApp::GetSourceDataType(std::uint8_t source) const {
  const TopologySource* s = FindSource(source);
  return s ? s->dataType : 0;
}

std::uint16_t CVornControlApp::GetSourceChannelCount(std::uint8_t source) const {
  const TopologySource* s = FindSource(source);
  return s ? s->numChannels : 0;
}

// The text belongs to the topology's source, so it must not be kept beyond that source's life or a
// change of its name. An unknown source gives null.
const char* CVornControlApp::GetSourceName(std::uint8_t source) const {
  const TopologySource* s = FindSource(source);
  return s ? s->name.c_str() : nullptr;
}

void CVornControlApp::GetChannelName(std::uint8_t source, std::uint16_t channel, std::string& name) const {
  name = m_pStateMachine->GetChannelNameEx(source, channel);
}

// Sums the channels of the devices whose type code passes isAcquisitionDeviceType; other devices
// add nothing.
int CVornControlApp::GetAcquisitionChannelCount() const {
  int count = 0;
  for (const auto& [code, device] : GetTopology().Devices())
    if (isAcquisitionDeviceType(code)) count += device->numChannels;
  return count;
}

// A stored trodality below 1 would divide by zero in every trode rule.
std::int32_t CVornControlApp::GetTrodality(std::uint8_t source) const {
  return std::max<std::int32_t>(1, m_pStateMachine->GetTrodality(source, 0));
}

// The question is always put to the first channel of the trode, so its channels share one count. A
// negative answer becomes 0.
std::int32_t CVornControlApp::GetUnitCount(std::uint8_t source, std::uint16_t channel) const {
  const std::int32_t n = m_pStateMachine->GetUnitCount(source, firstOfTrode(channel, GetTrodality(source)));
  return std::max<std::int32_t>(0, n);
}

// The override option makes even a network client count as master.
bool CVornControlApp::IsMaster() const { return m_frame.Options().m_bMasterModeOverride || !IsServerNetClient(); }

std::string CVornControlApp::GetRecordingFileName() const {
  return m_frame.VrcOptions().m_FileTypesToSave2 == VornControlVrcOptions::kFilesKv2Only ? m_strKv2FileName
                                                                                         : m_strKvxFileName;
}

const char* CVornControlApp::GetSnapshotStatusText() const {
  static const char* const kTexts[] = {"",
                                       "Collecting Continuous Snapshot...",
                                       "Analyzing Continuous Snapshot...",
                                       "Collecting Zero-Threshold Snapshot...",
                                       "Collecting Spike Snapshot...",
                                       "Analyzing Spike Snapshot..."};
  // The bound must follow the table: a further text needs a higher limit here, and a removed one a
  // lower limit.
  if (m_iSnapshotStatus < 0 || m_iSnapshotStatus > 5) return nullptr;
  return kTexts[m_iSnapshotStatus];
}

// Source 0 resets the entries of all sources in the topology, each with its own channel count.
void CVornControlApp::ResetEnableCache(std::uint8_t source) {
  if (source != 0) {
    m_enableCache.Reset(source, GetSourceChannelCount(source));
    return;
  }
  for (const auto& [id, s] : GetTopology().Sources()) m_enableCache.Reset(id, s->numChannels);
}

// The entry is taken by reference, so the state machine's first answer is stored as 1 or 0 and
// later calls reuse it while it stands. The channel must lie in 1 to count, because channel - 1
// indexes the entries without a check.
bool CVornControlApp::LookUpEnable(std::uint8_t source, std::uint16_t channel, std::uint16_t count) {
  std::int16_t* entries = m_enableCache.Entries(source, count);
  std::int16_t& entry = entries[channel - 1];
  if (entry == EnableCache::kUnknown) entry = m_pStateMachine->IsChannelEnabled(source, channel) ? 1 : 0;
  return entry == 1;
}

bool CVornControlApp::IsChannelEnabled(std::uint8_t source, std::uint16_t channel) {
  const std::uint16_t count = GetSourceChannelCount(source);
  // Keeps LookUpEnable's precondition; an unknown source has a count of 0 and ends here too.
  if (count == 0 || channel == 0 || channel > count) return false;
  return LookUpEnable(source, channel, count);
}

bool CVornControlApp::IsAnyTrodeChannelEnabled(std::uint8_t source, std::uint16_t channel) {
  const std::uint16_t count = GetSourceChannelCount(source);
  const std::int32_t t = GetTrodality(source);
  const std::int32_t first = firstOfTrode(channel, t);
  // The last trode may reach past the source's channels. With 10 channels, trodality 4 and first
  // channel 9, the loop visits 9 to 12 and skips 11 and 12. The 32-bit counter keeps the sum from
  // wrapping.
  for (std::int32_t c = first; c < first + t; ++c) {
    if (c == 0 || c > count) continue;
    if (LookUpEnable(source, std::uint16_t(c), count)) return true;
  }
  return false;
}

bool CVornControlApp::IsChannelLocked(std::uint8_t source, std::uint16_t channel) const {
  const auto it = m_lockedChans.find(source);
  if (it == m_lockedChans.end()) return false;
  const auto [first, last] = it->second;
  // A range starting at 0 locks the whole source; otherwise both ends are included, so 5 to 8
  // locks channels 5, 6, 7 and 8.
  return first == 0 || (first <= channel && channel <= last);
}

// True only for a lock on a channel range; a source locked as a whole gives false.
bool CVornControlApp::IsSourcePartiallyLocked(std::uint8_t source) const {
  const auto it = m_lockedChans.find(source);
  return it != m_lockedChans.end() && it->second.first > 0;
}

// Looks for a continuous source on a sibling branch. It first climbs from the given source to an
// anchor, a continuous source in the pool, then goes through the anchor's direct successors and
// returns the first pooled continuous source in a chain other than the given one's. It gives 0
// when the source is unknown, no anchor exists or no branch offers a match.
std::uint8_t CVornControlApp::FindRelatedContinuousSource(std::uint8_t source) const {
  const TopologySource* given = FindSource(source);
  if (given == nullptr) return 0;
  auto isContinuous = [](const TopologySource* s) { return GetVDPCategory(s->dataType) == VDPCATEGORY_ANALOG; };
  const TopologySource* anchor = isContinuous(given) && m_poolSources.Contains(source) ? given : nullptr;
  // The number of sources limits the climb, so it ends even if the upstream links form a loop.
  std::size_t steps = GetTopology().Sources().size();
  for (const TopologySource* s = given; s->upstream != nullptr && steps-- > 0;) {
    s = s->upstream->start;
    const int kind = GetVDPCategory(s->dataType);
    if (kind != VDPCATEGORY_ANALOG && kind != VDPCATEGORY_SPIKE) break;
    // Each hit replaces the one before, so the anchor ends up as the furthest match upstream.
    // Continuous sources outside the pool are passed through, not chosen.
    if (kind == VDPCATEGORY_ANALOG && m_poolSources.Contains(s->id)) anchor = s;
  }
  if (anchor == nullptr) return 0;
  const SourceChain* ownChain = FindChainContaining(m_sourceChains, source);
  for (const TopologySourceConnection* down : anchor->downstream) {
    // The given source and its own chain are skipped, since the result has to come from another
    // branch.
    if (down->end->id == source) continue;
    const SourceChain* chain = FindChainContaining(m_sourceChains, down->end->id);
    if (chain == nullptr || chain == ownChain) continue;
    for (const std::uint8_t s : *chain)
      if (GetSourceKind(s) == VDPCATEGORY_ANALOG && m_poolSources.Contains(s)) return s;
  }
  return 0;
}

// Needs data running (state 7 or above) and an unlocked channel. An unknown device type hands
// UnitLimit a 0, and the trode's unit count must be below the limit that comes back.
bool CVornControlApp::CanAddUnit(std::uint8_t source, std::uint16_t channel) const {
  if (m_iServerState < 7 || IsChannelLocked(source, channel)) return false;
  const DeviceTypeInfo* type = GetSourceDeviceType(GetTopology(), source);
  const std::uint32_t typeLimit = type ? type->maxUnits : 0;
  return GetUnitCount(source, channel) < CommandRules::UnitLimit(typeLimit);
}

// Wraps around for steps of one: with 32 channels, -1 from channel 1 gives 0 and becomes 32, while
// +1 from 32 gives 33 and becomes 1.
void CVornControlApp::StepChannel(int delta) {
  const std::uint16_t n = GetSourceChannelCount(m_idCurrentSrc);
  std::uint16_t c = std::uint16_t(GetCurrentChannel(m_idCurrentSrc) + delta);
  if (c == 0) c = n;
  else if (c > n) c = 1;
  SelectSourceChannel(m_idCurrentSrc, c);
}

void CVornControlApp::StepSource(int delta) {
  const std::vector<std::uint8_t>& list = m_poolSources.Sources();
  if (list.empty()) return;
  const auto it = std::find(list.begin(), list.end(), m_idCurrentSrc);
  // The front is the answer both when the current source is not in the pool and when the step runs
  // past the end.
  std::uint8_t next = list.front();
  if (it != list.end()) {
    const std::ptrdiff_t at = (it - list.begin()) + delta;
    if (at < 0) next = list.back();
    else if (at < std::ptrdiff_t(list.size())) next = list[std::size_t(at)];
  }
  SetCurrentSource(next);
}

void CVornControlApp::StepUnit(int delta) {
  const std::uint8_t spikeSource = m_idCurrentSrcOfKind[VDPCATEGORY_SPIKE];
  // Units are stepped only while the current source is also the current spike source; otherwise
  // the call does nothing.
  if (m_idCurrentSrc == 0 || m_idCurrentSrc != spikeSource) return;
  const std::int32_t n =
      std::max<std::int32_t>(0, m_pStateMachine->GetUnitCount(spikeSource, GetCurrentChannel(spikeSource)));
  // With three units, +1 from unit 3 gives 4 and becomes 1, and -1 from unit 1 gives 0 and becomes
  // 3.
  std::uint8_t u = std::uint8_t(m_iCurrUnit + delta);
  if (u == 0) u = std::uint8_t(n);
  else if (u > n) u = 1;
  SetCurrentUnit(u);
}

// Replaces the saved selection; a count of 0 or less empties it. Both arrays must hold at least
// count elements, matched by position.
void CVornControlApp::SaveMultiVornChannels(const std::uint8_t* sources, const std::uint16_t* channels, int count) {
  const std::size_t n = count > 0 ? std::size_t(count) : 0;
  m_savedMultiVornSources.assign(sources, sources + n);
  m_savedMultiVornChannels.assign(channels, channels + n);
}

// No size is passed, so both arrays need room for the whole saved selection. The return value
// tells how many pairs were written.
int CVornControlApp::GetSavedMultiVornChannels(std::uint8_t* sources, std::uint16_t* channels) const {
  std::copy(m_savedMultiVornSources.begin(), m_savedMultiVornSources.end(), sources);
  std::copy(m_savedMultiVornChannels.begin(), m_savedMultiVornChannels.end(), channels);
  return int(m_savedMultiVornSources.size());
}

// The copy is finished before the guard releases the lock, so the caller can read it without
// holding m_featureSpaceLock.
FeatureSpace CVornControlApp::CopyFeatureSpace() const {
  std::lock_guard features(m_featureSpaceLock);
  return m_featureSpace;
}

FeatureSpace CVornControlApp::CopyTrodalFeatureSpace() const {
  std::lock_guard features(m_featureSpaceLock);
  return m_trodalFeatureSpace;
}

namespace {
// A zero source is the current one, a zero channel that source's current one.
std::pair<std::uint8_t, std::uint16_t> MultiVornTarget(const CVornControlApp& app, std::uint8_t source,
                                                       std::uint16_t channel) {
  // The source has to be settled first, because a zero channel is looked up for that source.
  if (source == 0) source = app.GetCurrentSource();
  if (channel == 0) channel = app.GetCurrentChannel(source);
  return {source, channel};
}
}  // namespace

// Without an open pane nothing is added and the answer is false; RemoveChannelFromMultiVorn does
// likewise.
bool CVornControlApp::AddChannelToMultiVorn(std::uint8_t source, std::uint16_t channel) {
  ClientMultiVornPane* pane = m_frame.FindMultiVornPane();
  if (!pane) return false;
  const auto [s, c] = MultiVornTarget(*this, source, channel);
  return pane->AddChannel(s, c);
}

bool CVornControlApp::RemoveChannelFromMultiVorn(std::uint8_t source, std::uint16_t channel) {
  ClientMultiVornPane* pane = m_frame.FindMultiVornPane();
  if (!pane) return false;
  const auto [s, c] = MultiVornTarget(*this, source, channel);
  return pane->RemoveChannel(s, c);
}

// Unlike adding and removing, this passes zeros on as they are and does not replace them with the
// current source or channel.
bool CVornControlApp::IsChannelInMultiVorn(std::uint8_t source, std::uint16_t channel) const {
  const ClientMultiVornPane* pane = m_frame.FindMultiVornPane();
  return pane && pane->HasChannel(source, channel);
}
