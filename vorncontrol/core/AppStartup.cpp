// Start-up and shutdown of the client as far as they need no window; the
// frame's own steps (settings, layout, placement) are the frame's.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/core/ClientStartup.h"
#include "vornlib/base/ServerLauncher.h"
#include "vornlib/base/VersionInfo.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/pools/ClientConnection.h"

#include <cstdlib>

namespace {

// Brings the client up in a fixed order and takes its connections down again. InitInstance claims
// the single instance, settles version doubts, prepares timer and session, then connects;
// m_bInitialised turns true when all of that has worked. ExitInstance leaves the teardown to
// DropConnection.
constexpr const char* kSingleInstanceName = "VornControl";

}  // namespace

bool CVornControlApp::AcquireSingleInstance() {
  bool existed = false;
  auto lock = os::PresenceLock::create(kSingleInstanceName, existed);
  if (lock.ok() && !existed) {
    // The lock moves into a member because it has to outlive this function; released here, it
    // would let a second instance start.
    m_singleInstance = std::move(lock.value());
    return true;
  }
  m_frame.Ask({"An instance of VornControl is already running."});
  return false;
}

bool CVornControlApp::InitInstance() {
  if (!AcquireSingleInstance()) return false;
  m_bInitialised = false;
  const std::string question =
      VersionQuestionForFiles(VersionInfo::VersionInfoOfModule().GetPath(), GetServerProgramPath());
  // An empty question means there is nothing to ask. Otherwise No is the preset answer, and
  // anything but Yes ends the start.
  if (!question.empty()) {
    const vornui::PromptRequest ask{question, vornui::PromptButtons::YesNo, vornui::PromptIcon::Warning,
                                    vornui::PromptAnswer::No};
    if (m_frame.Ask(ask) != vornui::PromptAnswer::Yes) return false;
  }
  SetFlushToZero();
  VORN_LOG(0, "VornControl version %s starting...", FileVersionInfo::FormatVersion().c_str());
  if (!InitHighResTimer()) {
    m_frame.Ask({"Cannot initialize fast timer!"});
    // This failure ends the process directly and does not return false.
    std::exit(0);
  }
  InitSession();
  const bool connected = ConnectToServer() == 0;
  m_frame.ShowMainWindow();
  if (!connected) {
    m_frame.Ask({"Synaptra Server failed to initialize or does not have a valid topology. Load or create a "
                 "topology in Server, then restart VornControl."});
    return false;
  }
  m_bInitialised = true;
  return true;
}

void CVornControlApp::ExitInstance() {
  VORN_LOG(0, "Disconnecting...");
  DropConnection();
}

void CVornControlApp::DropConnection() {
  m_bConnected = false;
  m_bDataReady = false;
  // The readers go before the connections are closed.
  m_pMainReader.reset();
  m_pConfigReader.reset();
  // Connections not owned here are merely forgotten. As ownership is cleared after closing, a
  // second call closes nothing.
  if (m_bOwnsConnections) {
    CloseClientConnection(m_pMainCxn);
    CloseClientConnection(m_pConfigCxn);
    m_bOwnsConnections = false;
  }
  m_pMainCxn = m_pConfigCxn = nullptr;
}
