/*
 * Runs the client core without a window. Calls that other frames would show are counted, logged or
 * answered with a default here, while posted hints, commands and errors travel as
 * HostMessageEvents through Qt's queue to event(), which hands them to the application when one is
 * set. Posted work therefore needs a running event loop or PumpMessages.
 */
#include "vorncontrol/core/HeadlessFrame.h"

#include "vorncontrol/analysis/SampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vornlib/base/VornLog.h"
#include "vornui/core/HostMessageEvent.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

namespace {

// Messages to the frame's own queue.
constexpr int kMsgNotify = 1;
constexpr int kMsgCommand = 2;
constexpr int kMsgWriterError = 1065;
constexpr int kMsgAutoSaveSettings = 1068;

}  // namespace

HeadlessFrame::HeadlessFrame() : m_pDataTimer(new QTimer(this)) {
  m_colorOptions.ResetColors();
  m_colorOptions.SetStandardColors();
  QObject::connect(m_pDataTimer, &QTimer::timeout, this, [this] {
    if (m_onTick) m_onTick();
  });
}

HeadlessFrame::~HeadlessFrame() = default;

void HeadlessFrame::SetApp(CVornControlApp* app) {
  m_pApp = app;
  if (!app) {
    // The callback set below captures the raw application pointer, so detaching must replace it
    // before that pointer goes stale.
    m_vrcOptions.SetAcquisitionChannelCount({});
    return;
  }
  m_vrcOptions.SetAcquisitionChannelCount([app] { return app->GetAcquisitionChannelCount(); });
}

// Counted at once, whereas a posted hint is counted only when event() receives it; source and
// channel are dropped in both cases.
void HeadlessFrame::NotifyPanesExcept(int code, const void*, std::uint32_t) { ++m_hintCounts[code]; }

void HeadlessFrame::PostNotify(int code, std::uint8_t, std::uint16_t) {
  HostMessageEvent::Post(this, kMsgNotify, std::uintptr_t(code), 0);
}

void HeadlessFrame::PostCommand(int commandId) { HostMessageEvent::Post(this, kMsgCommand, std::uintptr_t(commandId), 0); }

void HeadlessFrame::StartDataTimer(unsigned periodMs, std::function<void()> onTick) {
  m_onTick = std::move(onTick);
  // Starting a running QTimer restarts it with the new period.
  m_pDataTimer->start(int(periodMs));
}

void HeadlessFrame::PumpMessages() { QCoreApplication::processEvents(); }

bool HeadlessFrame::OpenSettingsFile(const std::string& path) { return m_pApp && m_pApp->OpenDocumentFile(path); }

void HeadlessFrame::PostToFrame(int message) { HostMessageEvent::Post(this, message, 0, 0); }

vornui::PromptAnswer HeadlessFrame::Ask(const vornui::PromptRequest& request) {
  VORN_LOG(0, "%s [answered %s]", request.text.c_str(), vornui::PromptAnswerName(request.defaultAnswer));
  return request.defaultAnswer;
}

void HeadlessFrame::ReportWriterError(const std::string& text) {
  // The text is queued before the message is posted, so it is already there when event() handles
  // that message.
  m_writerErrors.Push(text);
  HostMessageEvent::Post(this, kMsgWriterError, 0, 0);
}

int HeadlessFrame::HintCount(int code) const {
  // A lookup with find adds no entry for a code that was never seen.
  const auto it = m_hintCounts.find(code);
  return it == m_hintCounts.end() ? 0 : it->second;
}

bool HeadlessFrame::event(QEvent* e) {
  const auto* m = HostMessageEvent::Received(e);
  if (m == nullptr) return QObject::event(e);
  switch (m->m_id) {
    case kMsgNotify: ++m_hintCounts[int(m->m_wParam)]; break;
    case kMsgCommand: RunCommand(int(m->m_wParam)); break;
    case kMsgWriterError: m_writerErrors.HandleNext(m_pApp, *this); break;
    case kMsgAutoSaveSettings:
      if (m_pApp) m_pApp->AutoSaveDocument();
      break;
    case kMsgSnapshotStateChanged:
      if (m_pApp) m_pApp->UpdateSnapshotStatus();
      break;
    default: break;
  }
  // Host messages with an unknown id are consumed as well; only other Qt events go to QObject.
  return true;
}

void HeadlessFrame::RunCommand(int commandId) {
  // Without an application, or when it declines the command, the id is logged and dropped.
  if (m_pApp && m_pApp->OnCommand(commandId)) return;
  VORN_LOG(0, "Command %d is not run: the application has no handler for it", commandId);
}
