// Data and recording commands: start and stop data on the server, and
// pause, resume and stop recordings; the recording triggers act through
// the same commands.

#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "kv2libs/kv2writer/KV2WriteManagerAxn.h"
#include "vorncontrol/core/RequestBuilders.h"
#include "vornlib/kvx/KVXOutputFileWriter.h"
#include "vornlib/base/VersionInfo.h"
#include "vornlib/os/DiskSpace.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

constexpr int kCmdStartRecording = 32790;
constexpr int kMsgAutoSaveSettings = 1068;

}  // namespace

// Lets the action manager query and drive the app through the ActionHost interface. Being nested,
// it can reach the app's private members; it holds only a reference, so the app must outlive it.
class CVornControlApp::TriggerHost : public ActionHost {
 public:
  explicit TriggerHost(CVornControlApp& app) : m_app(app) {}
  int ServerState() const override { return m_app.m_iServerState; }
  bool IsArmed() const override { return m_app.m_bReArmAfterStop; }
  void SetArmed(bool armed) override { m_app.m_bReArmAfterStop = armed; }
  double RestartTime() const override { return m_app.m_dRestartTime; }
  std::uint8_t SourceDataType(std::uint8_t source) const override { return m_app.GetSourceDataType(source); }
  double Now() const override { return GetSeconds(); }
  void Log(const char* text) override { VORN_LOG(0, "%s", text); }
  // Starting goes through the frame as a posted command, whereas stopping and pausing call the app
  // directly.
  void PostStartRecording() override { m_app.m_frame.PostCommand(kCmdStartRecording); }
  void StopRecordingAndRestart(bool restart) override { m_app.StopRecordingAndRestart(restart); }
  void PauseOrResume() override { m_app.OnPauseRecording(); }

 private:
  CVornControlApp& m_app;
};

void CVornControlApp::InitRecording() {
  m_pWriterReports = std::make_unique<WriterReports>(m_frame);
  // The host must exist before the action manager, which is constructed with a reference to it.
  // OnStopRecording uses the manager without a check, so this setup has to come before any stop.
  m_pTriggerHost = std::make_unique<TriggerHost>(*this);
  m_pActionMgr = std::make_unique<ActionMgr>(*m_pTriggerHost, m_frame.VrcOptions());
}

void CVornControlApp::OnStartData() {
  if (!m_bConnected) {
    m_frame.Ask({"Connect first"});
    return;
  }
  m_frame.NotifyPanes(vorn_notify::kEnablesChanged, 0, 0);
  int result;
  {
    // The lock covers just the request; it is released before a message is shown, so other
    // requests need not wait for the user's answer.
    std::lock_guard guard(m_csRequests);
    result = m_configApi.StartData();
  }
  if (result == 0)
    m_frame.ShowStartingWindow(true);
  else
    m_frame.Ask({"Start Data failed!"});
}

void CVornControlApp::OnStopData() {
  if (!m_bConnected) {
    m_frame.Ask({"Connect first"});
    return;
  }
  // State 8 or higher means a recording has to be stopped before the data. The restart flag is
  // cleared first so that this stop does not lead to a new recording.
  if (m_iServerState >= 8) {
    m_bRestartAfterStop = false;
    OnStopRecording();
  }
  int result;
  {
    std::lock_guard guard(m_csRequests);
    result = m_configApi.StopData();
  }
  if (result != 0) m_frame.Ask({"Stop Data failed!"});
  m_errVarMgr.m_fKeptFraction = 1.0f;
}

// Toggles the same flag that the triggers read and set through IsArmed and SetArmed.
void CVornControlApp::OnArmRecording() { m_bReArmAfterStop = !m_bReArmAfterStop; }

// One command serves both ways: in state 9 it resumes, in any other state it asks for a pause.
// Each resume adds to m_uiRecordingFrames and a stop sets it to 0, so pausing and resuming twice
// leaves it at 2.
void CVornControlApp::OnPauseRecording() {
  int result;
  {
    std::lock_guard guard(m_csRequests);
    if (m_iServerState == 9) {
      ++m_uiRecordingFrames;
      result = m_configApi.ResumeRecording();
    } else {
      result = m_configApi.PauseRecording();
    }
  }
  if (result != 0) m_frame.Ask({"Pause Recording failed!"});
  RequestServerState();
}

void CVornControlApp::OnStopRecording() {
  m_uiRecordingFrames = 0;
  m_pActionMgr->Reset();
  int result;
  {
    std::lock_guard guard(m_csRequests);
    result = m_configApi.StopRecording();
  }
  if (result != 0) m_frame.Ask({"Stop Recording failed!"});
  // The state is requested whether or not the stop succeeded.
  RequestServerState();
  // The save is posted to the frame, not run here. With m_bAllowRestart set, only the warning is
  // logged.
  if (m_frame.Options().m_bAutoSaveVRC) {
    if (m_frame.VrcOptions().m_bAllowRestart)
      VORN_LOG(0, "%s", "WARNING: Cannot auto-save vrc//vrs when using timed file recording");
    else
      m_frame.PostToFrame(kMsgAutoSaveSettings);
  }
}

void CVornControlApp::StopRecordingAndRestart(bool restart) {
  OnStopRecording();
  m_bRestartAfterStop = restart;
}

// A probe, when set, replaces the system query. If the free space cannot be read the result is 1,
// so 0 never stands for "unknown".
std::uint64_t CVornControlApp::GetFreeDiskSpace() const {
  const std::string& folder = m_frame.VrcOptions().DataDir;
  if (m_freeSpaceProbe) return m_freeSpaceProbe(folder);
  auto free = os::freeBytesFor(folder);
  return free ? *free : 1;
}

// Event 1 selects a word on channel 1 of "Other events"; from 2 on, it selects channel event - 1
// of "Single-bit events", so 5 gives channel 4. Below 1, or when no source matches, source and
// channel stay 0.
void CVornControlApp::SetupTimeOriginEvent(int event, std::uint32_t wordValue, bool toKvx, bool toKv2) {
  std::uint8_t source = 0;
  std::uint16_t channel = 0;
  if (event >= 1) {
    const char* wanted = event == 1 ? "Other events" : "Single-bit events";
    for (const auto& [id, s] : GetTopology().Sources()) {
      // Data type and name must both match, and the first such source is taken.
      if (s->dataType >= 80 && s->dataType <= 88 && s->name == wanted) {
        source = id;
        channel = std::uint16_t(event == 1 ? 1 : event - 1);
        break;
      }
    }
  }
  m_bTimeOriginMatchWord = event == 1;
  m_idTimeOriginSrc = source;
  m_wTimeOriginChan = channel;
  m_uiTimeOriginWord = event == 1 ? wordValue : 0;
  // The members above are updated in any case; a writer is told only if it was asked for and
  // exists.
  if (toKvx && m_pKvxWriter)
    m_pKvxWriter->GetWriter().SetTimeOriginEvent(source, channel, m_bTimeOriginMatchWord, std::int32_t(wordValue));
  if (toKv2 && m_pKv2Manager)
    m_pKv2Manager->SetTimeOriginEvent(source, channel, m_bTimeOriginMatchWord, std::int32_t(wordValue));
}

namespace {

// A creator record: a Cfg announcement of source 0 whose payload is text.
VdpBuffer creatorText(std::uint16_t parameter, const std::string& text) {
  VdpBuffer vdp = vdp::buildCfg({.sourceId = 0, .parameterId = parameter});
  if (!vdp.SetString(sizeof(VDPHeader), text.c_str())) {
    // Too long for one VDP: the record keeps what fits.
    const std::string cut = text.substr(0, vdp::kMaxBytes - sizeof(VDPHeader) - 16);
    (void)vdp.SetString(sizeof(VDPHeader), cut.c_str());
  }
  return vdp;
}

VdpBuffer creatorDateTime() {
  VdpBuffer vdp = vdp::buildCfg({.sourceId = 0, .parameterId = vdp_param::CREATOR_DATETIME});
  // 40 bytes of payload, padded to whole 16-byte units as every VDP is.
  vdp.resize(sizeof(VDPHeader) + 48);
  // The length counts 16-bit words: 20 words are 40 bytes, enough for the nine 4-byte fields (36
  // bytes). The padding up to 48 bytes is not counted.
  const std::uint16_t words = 20;
  std::memcpy(vdp.data() + 2, &words, 2);
  // These values remain if the local time cannot be obtained; -1 in the last field is the struct
  // tm mark for unknown daylight saving.
  std::int32_t fields[9] = {0, 0, 0, 0, 0, 0, 0, 0, -1};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local)) {
    // Copied field by field because struct tm may hold further members and a different layout. The
    // values keep its conventions: March 2024 is month 2, year 124.
    const std::int32_t f[9] = {local.tm_sec,  local.tm_min,  local.tm_hour, local.tm_mday, local.tm_mon,
                               local.tm_year, local.tm_wday, local.tm_yday, local.tm_isdst};
    std::copy(f, f + 9, fields);
  }
  std::memcpy(vdp.data() + sizeof(VDPHeader), fields, sizeof fields);
  return vdp;
}

}  // namespace

void CVornControlApp::StoreCreatorInfo(VDPStateMachine& machine) {
  const VersionInfo version = VersionInfo::VersionInfoOfModule();
  // Each record is a temporary that lives until the end of its statement, so the pointer passed to
  // Write is valid during that call and no longer.
  machine.Write(reinterpret_cast<const VDPHeader*>(
      creatorText(vdp_param::CREATOR_SOFTWARE_NAME, version.GetString(VersionInfo::kProductName)).data()));
  machine.Write(
      reinterpret_cast<const VDPHeader*>(creatorText(vdp_param::CREATOR_SOFTWARE_VERSION, version.FormatVersion()).data()));
  machine.Write(reinterpret_cast<const VDPHeader*>(creatorText(vdp_param::CREATOR_COMMENT, m_strFileComment).data()));
  machine.Write(reinterpret_cast<const VDPHeader*>(creatorDateTime().data()));
  if (m_frame.Options().m_bPersistLayoutToVrc) {
    SettingsDocument document;
    SettingsExchange section = SettingsExchange::ForStoring(document, true).Section("VornControl");
    // The options must be exchanged into the document before ToXml turns it into text.
    m_frame.VrcOptions().DoPropExchange(section);
    machine.Write(reinterpret_cast<const VDPHeader*>(
        creatorText(vdp_param::VRC_OPTIONS, document.ToXml().toStdString()).data()));
    machine.Write(
        reinterpret_cast<const VDPHeader*>(creatorText(vdp_param::VRC_LAYOUT, m_frame.LayoutAsXml()).data()));
  } else {
    // With layout storing off, records from an earlier call are removed, so the machine does not
    // go on holding outdated options and layout. The lock is held for both removals.
    auto lock = machine.Acquire();
    machine.GetCollector().RemoveCfg(0, vdp_param::VRC_OPTIONS);
    machine.GetCollector().RemoveCfg(0, vdp_param::VRC_LAYOUT);
  }
}

// The id is remembered once found. A result of 0 means no source yet, and the next call searches
// again.
std::uint8_t CVornControlApp::FindCommentSource() {
  if (m_idCommentSrc != 0) return m_idCommentSrc;
  constexpr std::uint16_t kUserDataDevice = 12000;
  auto lock = m_pStateMachine->Acquire();
  // The loop does not stop at a match: with several devices of this type, the last one that has
  // sources supplies the id, from its first source.
  for (const auto& [type, device] : m_pStateMachine->GetTopology().Devices())
    if (type == kUserDataDevice && !device->sources.empty()) m_idCommentSrc = device->sources.front()->id;
  return m_idCommentSrc;
}

void CVornControlApp::SendUserComment(const std::string& text) {
  // The id is not looked up here, so FindCommentSource must have found it before; otherwise the
  // comment is dropped without a message.
  if (!HasKv2Writer() || m_idCommentSrc == 0) return;
  int result;
  {
    std::lock_guard guard(m_csRequests);
    result = m_configApi.SendCmdString(vdp_param::USER_COMMENT, m_idCommentSrc, 1, text.c_str(), 0);
  }
  ReportSetResult(result, vdp_param::USER_COMMENT);
}
