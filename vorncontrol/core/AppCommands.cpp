// The application's menu commands: what each runs, and the state its menu
// item shows by the rules.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlDoc.h"
#include "vornlib/base/ServerLauncher.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/files/ChannelMapFile.h"
#include "vornlib/pools/ConfigAPIRequestSender.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/SourceChains.h"

namespace {

using namespace app_cmd;

// These ids are declared both in ClientFrame and in app_cmd. The build stops if one side is
// renumbered, since a frame command would otherwise run a different handler here.
static_assert(ClientFrame::kStartData == kStartData && ClientFrame::kStopData == kStopData &&
              ClientFrame::kArmRecording == kArmRecording && ClientFrame::kStartRecording == kStartRecording &&
              ClientFrame::kPauseRecording == kPauseRecording && ClientFrame::kStopRecording == kStopRecording &&
              kCmdOpenLastUsedVrc == kOpenLastUsedVrc && kCmdDeleteAllUnits == kDeleteAllUnits);

constexpr int kChannelsRenamed = 20;

}  // namespace

// Help is left to others even if the rules own its id; OnCommand has no case for it either.
bool CVornControlApp::OnCmdMsg(int id) { return id != kHelp && CommandRules::Owns(id); }

bool CVornControlApp::OnCommand(int id) {
  // Recent files form an inclusive range of ids, and the distance from the first is the index in
  // the list: kFirstRecentFile + 2 opens entry 2, the third file.
  if (id >= kFirstRecentFile && id <= kLastRecentFile) {
    OpenRecentFile(std::size_t(id - kFirstRecentFile));
    // True means the id was handled, not that the command succeeded: an index past the list also
    // ends here, with nothing opened.
    return true;
  }
  switch (id) {
    case kFileNew: NewDocument(); return true;
    case kFileOpen: OnFileOpen(); return true;
    case kFileSave: OnFileSave(); return true;
    case kAbout: m_frame.ShowAboutBox(); return true;
    case kOpenLastUsedVrc: OnOpenLastUsedVrc(); return true;
    case kRefresh: OnRefresh(); return true;
    case kStartData: OnStartData(); return true;
    case kStopData: OnStopData(); return true;
    case kArmRecording: OnArmRecording(); return true;
    case kStartRecording: OnStartRecording(); return true;
    case kPauseRecording: OnPauseRecording(); return true;
    case kStopRecording: OnStopRecording(); return true;
    case kResetDropCount: OnResetDropCount(); return true;
    case kRenameChannels: OnRenameChannels(); return true;
    case kDefineChannelMapping: OnDefineChannelMapping(); return true;
    case kAutoConfigure: OnAutoConfigure(); return true;
    case kCancelAutoConfigure: OnCancelAutoConfigure(); return true;
    case kCollectSnapshotForSource: OnCollectSnapshotForSource(); return true;
    case kCollectSnapshotForChannel: OnCollectSnapshotForChannel(); return true;
    case kTakeSnapshotForSource: OnTakeSnapshotForSource(); return true;
    case kTakeSnapshotForChannel: OnTakeSnapshotForChannel(); return true;
    case kAutoSortSource: OnAutoSortSource(); return true;
    case kAddNewUnit: OnAddNewUnit(); return true;
    case kDeleteUnit: OnDeleteUnit(); return true;
    case kDeleteAllUnits: OnDeleteAllUnits(); return true;
    case kDeleteAllUnitsOnAllChannels: OnDeleteAllUnitsOnAllChannels(); return true;
    case kAutoSortChannel: OnAutoSortChannel(); return true;
    default: return false;
  }
}

// Gathers what the rules need into one value, so CommandRules can decide without calling back into
// the application. It is built afresh for each UpdateCommand, so a menu item shows the state at
// the moment it is asked for.
CommandInputs CVornControlApp::GetCommandInputs() {
  CommandInputs in;
  in.hasStateMachine = m_pStateMachine != nullptr;
  in.serverState = m_iServerState;
  // This can differ from m_iServerState for a moment: HandleConfigVdp calls SetServerState before
  // it writes the packet to the mirror.
  in.mirroredServerState = m_pStateMachine ? m_pStateMachine->GetServerState() : 0;
  in.master = IsMaster();
  in.initialised = m_bInitialised;
  in.serverShowingDeviceSettings = IsServerShowingDeviceSettings();
  in.autoConfiguring = m_bAutoConfiguring.load();
  in.definingAllUnits = m_bDefiningAllUnits;
  in.currentKind = m_iCurrentKind;
  in.currentUnit = m_iCurrUnit;
  in.spikeSource = GetCurrentSourceOfKind(VDPCATEGORY_SPIKE);
  // Source 0 means there is no current spike source; the fields filled in this block then keep
  // their defaults.
  if (const std::uint8_t s = in.spikeSource; s != 0) {
    in.spikeChannel = GetCurrentChannel(s);
    // A source can be known before it has a sample set, so the rules are told separately whether
    // one exists.
    if (const SpikeSampleSet* set = FindSpikeSampleSet(s)) {
      in.spikeSourceHasSet = true;
      in.unitFindingMethod = set->GetSpikeOptions()->m_eUnitFindingAlgo;
    }
    in.sortMethod = m_pStateMachine->GetSortMethod(s, 0);
    in.channelLocked = IsChannelLocked(s, in.spikeChannel);
    in.unitCount = GetUnitCount(s, in.spikeChannel);
    const DeviceTypeInfo* type = GetSourceDeviceType(GetTopology(), s);
    // An unknown device type is given to the rules as a limit of 0 units.
    in.deviceMaxUnits = type ? type->maxUnits : 0;
  }
  if (const std::uint8_t c = GetCurrentSourceOfKind(VDPCATEGORY_ANALOG); c != 0) {
    const DeviceTypeInfo* type = GetSourceDeviceType(GetTopology(), c);
    in.contSourceDeviceType = type ? type->code : 0;
  }
  in.hardwareKind = m_iHardwareKind;
  in.recentFiles = GetRecentDocuments();
  in.documentOpen = m_pDocument != nullptr;
  if (m_pDocument) in.documentPath = m_pDocument->GetPathName();
  in.startTriggerRangeMode = m_frame.VrcOptions().m_startTrigger.m_eRangeMode;
  in.reArmAfterStop = m_bReArmAfterStop;
  in.allowVrcSaveDuringDaq = m_frame.Options().m_bAllowVRCSaveDuringDaq;
  return in;
}

std::optional<CommandState> CVornControlApp::UpdateCommand(int id) {
  // An empty result says the id belongs to someone else, which differs from a command of ours that
  // is disabled. Testing this first also avoids gathering the inputs for nothing.
  if (!CommandRules::Owns(id)) return std::nullopt;
  return CommandRules(GetCommandInputs()).State(id);
}

void CVornControlApp::OnOpenLastUsedVrc() {
  const std::vector<std::string>& recent = GetRecentDocuments();
  if (recent.empty() || recent.front().empty()) {
    VORN_LOG(0, "Last-used VRC file not available");
    return;
  }
  // Copied because recent refers to the application's own list; a change to that list while the
  // document opens must not alter the path in use.
  const std::string path = recent.front();
  VORN_LOG(0, "Last-used VRC file: %s", path.c_str());
  if (!OpenDocumentFile(path)) m_frame.Ask({"Could not open the latest .vrc file"});
}

void CVornControlApp::OpenRecentFile(std::size_t index) {
  const std::vector<std::string>& recent = GetRecentDocuments();
  // The menu's id range can be longer than the list, so an id without an entry is ignored.
  if (index >= recent.size()) return;
  const std::string path = recent[index];
  OpenDocumentFile(path);
}

void CVornControlApp::OnFileOpen() {
  const std::string path = m_frame.AskOpenSettingsFile();
  // An empty path means no file was chosen.
  if (!path.empty()) OpenDocumentFile(path);
}

void CVornControlApp::OnFileSave() {
  std::string path = m_pDocument ? m_pDocument->GetPathName() : std::string();
  // The user is asked for a name only when there is no document or it has no path yet. If the
  // answer is empty too, nothing is saved.
  if (path.empty()) path = m_frame.AskSaveSettingsFile();
  if (!path.empty()) SaveDocumentAs(path);
}

void CVornControlApp::OnRefresh() {
  // The pools stay mapped after the server ended; nothing would answer.
  if (m_bConnected && !IsServerRunning()) DropConnection();
  // Does not wait: the dump is read by later data ticks. Without a connection, RequestStateDump
  // connects first, so a refresh also serves to reconnect.
  RequestStateDump(false);
}

void CVornControlApp::OnResetDropCount() {
  m_errVarMgr.ResetDrops();
  // ReportContinuityGap gets its gaps from the continuous manager, so that manager's timestamp
  // records are cleared together with the counts.
  m_contMgr->ClearTimestampRecords();
}

void CVornControlApp::OnRenameChannels() {
  if (m_frame.ShowRenameChannelsDialog()) m_frame.NotifyPanes(kChannelsRenamed, 0, 0);
}

void CVornControlApp::OnDefineChannelMapping() {
  ClientFrame::ChannelMapChoice choice;
  // choice goes both ways: it shows the dialog the map in force, with apply preset when there is
  // one, and brings back the file the user picked.
  choice.path = m_pStateMachine->GetChanMapFileName(0, 0);
  choice.apply = !choice.path.empty();
  if (!m_frame.ShowChannelMapDialog(choice)) return;
  // The dialog's own outcome: the file it loaded, or none when it cleared
  // the map (which it sent itself).
  if (choice.path.empty()) return;
  // The sender is given the mutex that guards m_configApi elsewhere, so its requests keep to the
  // same lock as the others.
  ConfigAPIRequestSender sender(m_configApi, m_csRequests);
  ChannelMapServices services;
  services.channelCount = GetAcquisitionChannelCount();
  services.hardwareFamily = m_iHardwareKind;
  services.showMessage = [this](const std::string& text) { m_frame.Ask({text}); };
  services.requests = &sender;
  // Any result but 0 counts as failure. The map is then cleared, so that entries the parser may
  // already have sent do not stay in force as part of a map.
  if (ParseChannelMapFile(nullptr, choice.path, services) != 0) ClearChannelMap(sender);
}
