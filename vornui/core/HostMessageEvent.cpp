#include "vornui/core/HostMessageEvent.h"

#include "vornui/core/QueueHandoff.h"

#include <QCoreApplication>

QEvent::Type HostMessageEvent::Type() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void HostMessageEvent::Post(QObject* target, int id, std::uintptr_t wParam, std::intptr_t lParam) {
  auto* event = new HostMessageEvent(id, wParam, lParam);
  queue_handoff::Posting(event);
  QCoreApplication::postEvent(target, event);
}

// Before the type is read: that is a field the poster wrote too.
HostMessageEvent* HostMessageEvent::Received(QEvent* e) {
  queue_handoff::Received(e);
  return e->type() == Type() ? static_cast<HostMessageEvent*>(e) : nullptr;
}
