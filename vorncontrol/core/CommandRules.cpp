/*
 * Decides from one CommandInputs record whether a menu command is enabled and, for arming and
 * pausing, whether it is checked. State first rejects ids outside the owned table and the
 * recent-file range, then settles the later recent files, then picks a rule by id; the longer
 * rules sit in the private Can... helpers. Nothing here changes the record, so an answer is only
 * as fresh as the inputs the object was built with.
 */
#include "vorncontrol/core/CommandRules.h"

#include <algorithm>

namespace {

using namespace app_cmd;

// An id missing here gets no state at all, even if State had a case for it; kHelp is one such id.
// The recent-file ids are a range and are tested apart from this table.
constexpr int kOwned[] = {kFileNew,
                          kFileOpen,
                          kFileSave,
                          kAbout,
                          kOpenLastUsedVrc,
                          kRefresh,
                          kStartData,
                          kStopData,
                          kArmRecording,
                          kStartRecording,
                          kPauseRecording,
                          kStopRecording,
                          kResetDropCount,
                          kAutoConfigure,
                          kCancelAutoConfigure,
                          kCollectSnapshotForSource,
                          kCollectSnapshotForChannel,
                          kTakeSnapshotForSource,
                          kTakeSnapshotForChannel,
                          kRenameChannels,
                          kDefineChannelMapping,
                          kAutoSortSource,
                          kAutoSortChannel,
                          kAddNewUnit,
                          kDeleteUnit,
                          kDeleteAllUnits,
                          kDeleteAllUnitsOnAllChannels};

// The rules compare these by order: at least kAcquiring also covers recording and paused, and
// above kAcquiring means one of those two.
constexpr std::int32_t kAcquiring = 7;
constexpr std::int32_t kRecording = 8;
constexpr std::int32_t kPaused = 9;
constexpr int kSpikeKind = 1;
constexpr int kContinuousKind = 3;
// The standard EM method finds no units from a seedless start.
constexpr std::int32_t kStandardEm = 300;

CommandState enabledIf(bool enabled) { return {enabled, std::nullopt}; }

}  // namespace

bool CommandRules::Owns(int id) {
  if (id >= kFirstRecentFile && id <= kLastRecentFile) return true;
  return std::find(std::begin(kOwned), std::end(kOwned), id) != std::end(kOwned);
}

std::vector<int> CommandRules::Ids() {
  std::vector<int> ids(std::begin(kOwned), std::end(kOwned));
  for (int id = kFirstRecentFile; id <= kLastRecentFile; ++id) ids.push_back(id);
  return ids;
}

std::int32_t CommandRules::UnitLimit(std::uint32_t deviceMaxUnits) {
  // Zero or an oversized entry falls back to the full limit: 4 gives 4, while 0 and 27 both give
  // 26. Comparing unsigned keeps huge stored values from turning negative in the cast.
  return deviceMaxUnits >= 1 && deviceMaxUnits <= std::uint32_t(kMaxUnits) ? std::int32_t(deviceMaxUnits) : kMaxUnits;
}

bool CommandRules::CanAutoSort() const {
  const bool sortsByShape = m_in.sortMethod == 1 || m_in.sortMethod == 3 || m_in.sortMethod == 4 || m_in.sortMethod == 5;
  // State 8 is excluded by itself, so sorting is possible while acquiring (7) and again while
  // paused (9).
  return m_in.spikeSource != 0 && m_in.spikeSourceHasSet && m_in.unitFindingMethod != kStandardEm &&
         m_in.serverState >= kAcquiring && m_in.serverState != kRecording && m_in.currentKind == kSpikeKind &&
         !m_in.definingAllUnits && sortsByShape;
}

bool CommandRules::CanCollectSnapshot() const {
  if (m_in.serverState < kAcquiring) return false;
  // Spike sources need no device check; the type tests below apply to continuous sources alone.
  if (m_in.currentKind == kSpikeKind) return true;
  if (m_in.currentKind != kContinuousKind) return false;
  const std::uint16_t type = m_in.contSourceDeviceType;
  // On amplifier hardware only the spike-band filter's sources take one.
  if (m_in.hardwareKind == 4 || m_in.hardwareKind == 8) return type == 580;
  return type == 510 || type == 580 || type == 584;
}

bool CommandRules::CanAddUnit() const {
  // The limit is exclusive because one unit is about to be added: with a device maximum of 4, a
  // count of 3 passes and 4 does not.
  return m_in.spikeSource != 0 && m_in.spikeChannel != 0 && m_in.serverState >= kAcquiring && !m_in.channelLocked &&
         m_in.unitCount < UnitLimit(m_in.deviceMaxUnits);
}

bool CommandRules::CanOpenLastUsed() const {
  // The empty test must come first, since front() below needs at least one entry.
  if (m_in.recentFiles.empty() || m_in.serverState >= kAcquiring) return false;
  // With a document open, the newest file is offered only if its path differs, compared as exact
  // text.
  return !m_in.documentOpen || m_in.documentPath != m_in.recentFiles.front();
}

std::optional<CommandState> CommandRules::State(int id) const {
  if (!Owns(id)) return std::nullopt;
  const std::int32_t state = m_in.serverState;
  // The first entry keeps its state; the ones after it cannot be opened
  // while data runs (as a menu rebuilt below state 7 shows them: enabled).
  if (id > kFirstRecentFile && id <= kLastRecentFile) return enabledIf(state < kAcquiring);
  switch (id) {
    case kFileNew:
    case kFileOpen: return enabledIf(state < kAcquiring);
    case kFileSave: return enabledIf(m_in.allowVrcSaveDuringDaq || state < kAcquiring);
    case kOpenLastUsedVrc: return enabledIf(CanOpenLastUsed());
    case kStartData:
      // Starting and stopping data read the mirrored state, while the recording commands below
      // read the announced one.
      return enabledIf(m_in.hasStateMachine && m_in.master && m_in.initialised && !m_in.serverShowingDeviceSettings &&
                       (m_in.mirroredServerState == 3 || m_in.mirroredServerState == 6));
    case kStopData: return enabledIf(m_in.hasStateMachine && m_in.master && m_in.mirroredServerState >= kAcquiring);
    case kArmRecording: return CommandState{m_in.startTriggerRangeMode != 0, m_in.reArmAfterStop};
    case kStartRecording: return enabledIf(m_in.master && state == kAcquiring);
    case kPauseRecording:
      // While paused the check mark stays on even when defining all units disables the command.
      return CommandState{state == kRecording || (state == kPaused && !m_in.definingAllUnits), state == kPaused};
    case kStopRecording: return enabledIf(state > kAcquiring);
    case kAutoConfigure: return enabledIf(state >= kAcquiring && m_in.autoConfiguring != 1);
    case kCancelAutoConfigure: return enabledIf(m_in.autoConfiguring == 1);
    case kCollectSnapshotForSource:
    case kCollectSnapshotForChannel: return enabledIf(CanCollectSnapshot());
    case kTakeSnapshotForSource:
    case kTakeSnapshotForChannel: return enabledIf(state >= kAcquiring && m_in.currentKind == kSpikeKind);
    case kAutoSortSource:
    case kAutoSortChannel: return enabledIf(CanAutoSort());
    case kAddNewUnit: return enabledIf(CanAddUnit());
    case kDeleteUnit: return enabledIf(m_in.currentUnit != 0);
    case kDeleteAllUnits: return enabledIf(m_in.spikeSource != 0 && m_in.currentUnit != 0);
    case kDeleteAllUnitsOnAllChannels: return enabledIf(m_in.spikeSource != 0);
    // Owned commands without a condition of their own end here, such as About, Refresh and the
    // first recent file.
    default: return enabledIf(true);
  }
}
