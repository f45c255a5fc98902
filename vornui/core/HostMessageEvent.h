#pragma once
// A window message posted from any thread: an id and two arguments, handled
// on the thread of the target object's event loop. The server's engine and
// the windows' frame post the same event.

#include <QEvent>

#include <cstdint>

class QObject;

class HostMessageEvent : public QEvent {
 public:
  HostMessageEvent(int id, std::uintptr_t wParam, std::intptr_t lParam)
      : QEvent(Type()), m_id(id), m_wParam(wParam), m_lParam(lParam) {}

  // Registered once per process.
  static QEvent::Type Type();
  // Posts to target; ownership of the event passes to Qt. Any thread.
  static void Post(QObject* target, int id, std::uintptr_t wParam, std::intptr_t lParam);

  int m_id;
  std::uintptr_t m_wParam;
  std::intptr_t m_lParam;
};
