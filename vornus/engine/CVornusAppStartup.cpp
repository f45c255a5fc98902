// Start-up and shutdown of the application: the engine objects, the
// timestamp resolution, the recent files, the document and the orderly end.

#include "vornus/engine/CTalvinenServerMgr.h"
#include "vornus/engine/CVornusApp.h"

#include "vornlib/files/ChannelMapFile.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/base/VersionInfo.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/os/Priority.h"
#include "vornlib/os/Profile.h"
#include "vornus/engine/CPlaybackMgr.h"
#include "vornus/engine/CStatsMgr.h"
#include "vornus/engine/CVornusDoc.h"
#include "vornus/engine/ConfigPoolSender.h"
#include "vornus/engine/DeviceMgr.h"
#include "vornus/engine/StateMgr.h"
#include "vornus/engine/VornNetMgr.h"
#include "vornus/engine/VornusHost.h"
#include "vornus/engine/VornusOptions.h"

#include <cmath>
#include <cstdio>

namespace {


// Gives back a bool rather than the device, because the pointer is looked up under the lock and
// the lock ends with this function.
bool hasFastDevice(VDPStateMachine& machine) {
  const auto hold = machine.Acquire();
  return machine.GetTopology().FindDevice(531) != nullptr;
}

}  // namespace

// The texts are literals, so callers may keep the pointer and must not free it. A value outside
// the list gives "Unknown", which differs from the text for kUnknown.
const char* StateNames(int state) {
  switch (state) {
    case vornus_state::kUnknown:
      return "State Unknown!";
    case vornus_state::kInitialized:
      return "Synaptra Server Initialized; Ready to Define";
    case vornus_state::kDefineError:
      return "Error during Definition phase!";
    case vornus_state::kDefined:
      return "Definition Complete; Ready to Start Data";
    case vornus_state::kDefinedWithoutSources:
      return "Definition Complete; But there are no Sources";
    case vornus_state::kBadConfiguration:
      return "Bad Configuration! Please fix then Define";
    case vornus_state::kArmed:
      return "Armed; Ready to Start";
    case vornus_state::kStarted:
      return "Started";
    default:
      return "Unknown";
  }
}

// The flag is set before any work, so a second call is refused even while the first is still
// running. The timer must start before the managers are built, and kInitialized is announced only
// once they all exist.
void CVornusApp::InitVornus() {
  if (m_initialized) {
    LogWarning("Attempt to call InitVornus more than once!");
    return;
  }
  m_initialized = true;
  const std::string version = FileVersionInfo::FormatVersion();
  LogMessage(("Synaptra Server version " + version + " starting...").c_str());
  if (!InitHighResTimer()) FatalError("Cannot initialize fast timer!");
  os::setProcessPriority(os::PriorityClass::High);
  LogMessage(("Using '" + m_mainFolder + "/' as main directory").c_str());
  m_stateMgr = std::make_unique<StateMgr>(*this);
  m_statsMgr = std::make_unique<CStatsMgr>(m_host);
  // The callback looks up m_deviceMgr each time it runs, not now. A device manager must therefore
  // exist whenever losses are collected, and ShutDown destroys the stats manager before the device
  // manager for the same reason.
  m_statsMgr->SetLossSource([this](LossCounters& losses) { return m_deviceMgr->CollectLosses(losses); },
                            [this](const char* text) { LogMessage(text); });
  m_netMgr = std::make_unique<VornNetMgr>();
  m_talvinen = std::make_unique<CTalvinenServerMgr>(*this);
  SetServerState(vornus_state::kInitialized);
}

// Takes the rate from the options, so a caller changes the option first and then compares the
// returned rate with the one it wanted. The state lock is taken and released at once: whoever
// holds it finishes before the rate changes, but it is not held during the change.
double CVornusApp::ApplyTimestampResolution() {
  { const auto barrier = m_stateMachine->Acquire(); }
  const double rate = TimestampRate(m_host.GetOptions());
  m_clock.SetRate(rate);
  char text[64];
  // Rounded because a cast alone cuts off the fraction: 39999.9999 would be logged as 39999.
  std::snprintf(text, sizeof text, "Using timestamp frequency of %d Hz", static_cast<int>(std::lround(rate)));
  LogMessage(text);
  return rate;
}

// Compares what the devices need with the present rate and asks only when they disagree. A tick of
// 25 microseconds is 40000 Hz and one of 1 microsecond is 1000000 Hz. A fast device at 40000 Hz
// leads to the first question, no fast device at 1000000 Hz to the second, and the other two pairs
// pass silently. With scanTopology set, fastDevicePresent is ignored.
void CVornusApp::CheckTimestampResolution(bool fastDevicePresent, bool scanTopology, bool restartNeeded) {
  const bool fast = scanTopology ? hasFastDevice(*m_stateMachine) : fastDevicePresent;
  VornusOptions& options = m_host.GetOptions();
  const double rate = m_clock.GetRate();
  if (fast && rate <= 40000.0) {
    const auto answer = m_host.Prompt(
        "If you wish to use sampling rates greater than 40 kHz, the Synaptra timestamp resolution must be set to 1 "
        "microsecond. Do you want to change the timestamp resolution?",
        PromptButtons::YesNo, PromptAnswer::No);
    if (answer != PromptAnswer::Yes) {
      ShowMessage(
          "Warning: Maintaining 25 microsecond timestamp resolution. Sampling rates greater than 40 kHz cannot be "
          "used.");
      return;
    }
    // Mode 0 selects 1 microsecond and mode 1 selects 25. The option has to change before the
    // call, which derives the rate from it, and is put back when the expected rate does not come
    // out.
    options.m_timeStampResolutionMode = 0;
    if (ApplyTimestampResolution() != 1000000.0) {
      ShowMessage("Error: the timestamp resolution could not be changed.");
      options.m_timeStampResolutionMode = 1;
      return;
    }
    ShowMessage(restartNeeded ? "Timestamp resolution has been set to 1 microsecond.  Please shut down and restart "
                                "Synaptra before proceeding."
                              : "Timestamp resolution has been set to 1 microsecond.");
    return;
  }
  if (!fast && rate > 40000.0) {
    const auto answer = m_host.Prompt(
        "The timestamp resolution is currently one microsecond. This is not required for the selected devices. Do "
        "you want to change the timestamp resolution back to the default of 25 microseconds?",
        PromptButtons::YesNo, PromptAnswer::No);
    // Refusing needs no warning here: the finer resolution stays, and it does not limit the
    // sampling rates.
    if (answer != PromptAnswer::Yes) return;
    options.m_timeStampResolutionMode = 1;
    if (ApplyTimestampResolution() != 40000.0) {
      ShowMessage("Error: the timestamp resolution could not be changed.");
      options.m_timeStampResolutionMode = 0;
      return;
    }
    ShowMessage(restartNeeded ? "Timestamp resolution has been set to the default of 25 microseconds.  Please shut "
                                "down and restart Synaptra before proceeding."
                              : "Timestamp resolution has been set to the default of 25 microseconds.");
  }
}

void CVornusApp::LoadRecentFiles() { m_recentFiles.Load(); }

void CVornusApp::AddRecentFile(const std::string& path) {
  if (!m_recentFiles.Add(path)) LogWarning("Cannot save the list of recent files");
}

bool CVornusApp::HasChannelMapping() { return !m_host.GetOptions().m_mappingFileName.empty(); }

// The name is emptied first, so HasChannelMapping is already false when the cleared map goes out
// through the configuration pool.
void CVornusApp::ClearChannelMapping() {
  m_host.GetOptions().m_mappingFileName.clear();
  ConfigPoolSender sender(GetConfigDataPool());
  ClearChannelMap(sender);
}

// The new document must be in m_document before it is opened, because OnNewDocument calls back
// into Define. The earlier document is gone from here on, unlike in OpenDocumentFile.
bool CVornusApp::NewDocument() {
  m_document = std::make_unique<CVornusDoc>(*this);
  return m_document->OnNewDocument();
}

bool CVornusApp::OpenDocumentFile(const std::string& path, bool autoLoad) {
  // The earlier document is set aside, not destroyed, so a file that cannot be taken leaves it in
  // place again. The new one is installed before loading because Define, called from
  // OnOpenDocument, works through m_document.
  auto previous = std::move(m_document);
  m_document = std::make_unique<CVornusDoc>(*this);
  m_autoLoading = autoLoad;
  const bool opened = m_document->OnOpenDocument(path, autoLoad);
  m_autoLoading = false;
  if (!opened) {
    m_document = std::move(previous);
    return false;
  }
  // Done only after success, since it also puts the path on the list of recent files.
  m_document->SetPathName(path);
  return true;
}

// The device manager doubles as the mark that there is something to shut down: once it is gone, a
// second call returns at once. The order below goes from users to what they use, with the pools
// last.
void CVornusApp::ShutDown() {
  if (!m_deviceMgr) return;
  // Relies on the numeric order of the states: kStarted lies above kArmed, so running data is
  // stopped before anything is taken apart.
  if (GetServerState() > vornus_state::kArmed) StopData();
  LogMessage("Synaptra Server shutting down");
  m_playback.reset();
  LogMessage("Destroying VornNet manager");
  // The VornNet managers were given pool pointers, so they have to go before the pools are
  // removed.
  m_netMgr.reset();
  m_clientModeNets.clear();
  LogMessage("Destroying Talvinen Server manager");
  m_talvinen.reset();
  LogMessage("Destroying stats manager");
  m_statsMgr.reset();
  LogMessage("Destroying state manager");
  m_stateMgr.reset();
  LogMessage("Destroying device manager");
  // A default thread id means that no thread is parked. Otherwise its client is abandoned before
  // StopAll, while the manager still exists.
  if (m_parkedThread.load() != std::thread::id()) m_deviceMgr->AbandonClientOn(m_parkedThread.load());
  m_deviceMgr->StopAll();
  m_deviceMgr.reset();
  m_hooks = TimingHooks{};
  m_clock.BindHardwareCounter(nullptr);
  LogMessage("Destroying data pools");
  // Cleared before the removal, so the configuration pointer is not left on a pool that is gone.
  SetConfigDataPool(nullptr);
  RemoveAllDataPools();
  std::unique_lock g(m_poolLock);
  m_closedPools.clear();
}
