#pragma once
// A window message posted from any thread: an id and two arguments, handled
// on the thread of the target object's event loop. The server's engine and
// the windows' frame post the same event.

#include <QEvent>

#include <cstdint>

class QObject;

class HostMessageEvent : public QEvent {
 public:
  // Sent to a view for a command of its menu: wParam the command id, lParam
  // the menu's QAction*, which a view that handles the command enables and
  // checks, accepting the message.
  static constexpr int kUpdateCommandUi = 0x0363;
  // Sent to a view made with its pane's window: its initial update.
  static constexpr int kInitialUpdate = 0x0364;

  HostMessageEvent(int id, std::uintptr_t wParam, std::intptr_t lParam)
      : QEvent(Type()), m_id(id), m_wParam(wParam), m_lParam(lParam) {}

  // Registered once per process.
  static QEvent::Type Type();
  // Posts to target; ownership of the event passes to Qt. Any thread.
  static void Post(QObject* target, int id, std::uintptr_t wParam, std::intptr_t lParam);
  // The receiver's view of any event it is handed: null when e is not one
  // of these.
  static HostMessageEvent* Received(QEvent* e);

  int m_id;
  std::uintptr_t m_wParam;
  std::intptr_t m_lParam;
};
