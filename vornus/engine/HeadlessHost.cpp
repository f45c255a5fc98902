/*
 * Answers a prompt at once with its default, after logging it, and carries posted messages as Qt
 * events to this object. PostNotify and PostMessage queue them; event() unpacks them on the event
 * loop's thread and passes hints to the listeners, VornNet codes to the log and other ids to their
 * registered handler. A lock guards the handler map, while the listener list has none and belongs
 * to the main thread.
 */
#include "vornus/engine/HeadlessHost.h"

#include "vornlib/base/VornLog.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/core/QueueHandoff.h"
#include "vornus/engine/DataPoolNet.h"
#include "vornus/engine/framework/VornusDeviceClientIF.h"

#include <QMetaObject>

#include <memory>

namespace {

const char* answerName(PromptAnswer a) {
  switch (a) {
    case PromptAnswer::Ok:
      return "OK";
    case PromptAnswer::Cancel:
      return "Cancel";
    case PromptAnswer::Yes:
      return "Yes";
    case PromptAnswer::No:
      return "No";
  }
  return "?";
}

}  // namespace

HeadlessHost::HeadlessHost() : m_mainThread(std::this_thread::get_id()) {}

HeadlessHost::~HeadlessHost() = default;

PromptAnswer HeadlessHost::Prompt(const std::string& text, PromptButtons, PromptAnswer defaultAnswer) {
  VORN_LOG(0, "%s [answered %s]", text.c_str(), answerName(defaultAnswer));
  return defaultAnswer;
}

void HeadlessHost::BeginProgress(const char* text) {
  ++m_progressDepth;
  if (text) VORN_LOG(0, "%s", text);
}

void HeadlessHost::SetProgress(int) {}

void HeadlessHost::EndProgress() {
  if (m_progressDepth > 0) --m_progressDepth;
}

void HeadlessHost::NotifyPanes(int hint, std::uint32_t argument) {
  for (const HintListener& l : m_hintListeners) l(hint, argument);
}

void HeadlessHost::PostNotify(int hint, std::uint8_t source, std::uint16_t channel) {
  // The source sits above the 16 channel bits: source 2, channel 5 becomes 0x20005, which event()
  // hands to the listeners as their argument.
  PostMessage(vornus_msg::kNotify, std::uintptr_t(source) << 16 | channel, hint);
}

bool HeadlessHost::PostMessage(int id, std::uintptr_t wParam, std::intptr_t lParam) {
  HostMessageEvent::Post(this, id, wParam, lParam);
  return true;
}

void HeadlessHost::SetMessageHandler(int id, MessageHandler handler) {
  std::lock_guard<std::mutex> g(m_handlersLock);
  m_handlers[id] = std::move(handler);
}

bool HeadlessHost::IsMainThread() const { return std::this_thread::get_id() == m_mainThread; }

bool HeadlessHost::RunOnMainThread(std::function<void()> fn) {
  // The call's own copy is the address its hand-off is told on.
  auto call = std::make_shared<std::function<void()>>(std::move(fn));
  // Told before the call is queued, since the main thread may run it before invokeMethod returns.
  // A true result means queued, not finished, even for a caller on the main thread.
  queue_handoff::Posting(call.get());
  return QMetaObject::invokeMethod(
      this,
      [call] {
        queue_handoff::Received(call.get());
        (*call)();
      },
      Qt::QueuedConnection);
}

void HeadlessHost::OnVornNetNotify(int code) {
  if (code == vornnet::kConnected) {
    VORN_LOG(0, "VornNet peer connected");
    return;
  }
  const char* warning = vornnet::NotificationWarning(code);
  if (!warning) return;
  // Loaded once, so that the null check and the call use the same pointer even if SetServices
  // stores another meanwhile.
  if (VornusDeviceClientIF* services = m_services.load()) services->LogWarning(warning);
  else VORN_LOG(0, "%s", warning);
}

void HeadlessHost::AddHintListener(HintListener listener) { m_hintListeners.push_back(std::move(listener)); }

bool HeadlessHost::event(QEvent* e) {
  const auto* m = HostMessageEvent::Received(e);
  if (m == nullptr) return QObject::event(e);
  if (m->m_id == vornus_msg::kNotify) {
    NotifyPanes(static_cast<int>(m->m_lParam), static_cast<std::uint32_t>(m->m_wParam));
    return true;
  }
  if (m->m_id == vornus_msg::kVornNetNotify) {
    OnVornNetNotify(static_cast<int>(m->m_wParam));
    return true;
  }
  // The handler is copied out and called after the lock is released, so it can itself call
  // SetMessageHandler without deadlock. An id without a handler is still consumed.
  MessageHandler handler;
  {
    std::lock_guard<std::mutex> g(m_handlersLock);
    const auto it = m_handlers.find(m->m_id);
    if (it != m_handlers.end()) handler = it->second;
  }
  if (handler) handler(m->m_wParam, m->m_lParam);
  return true;
}
