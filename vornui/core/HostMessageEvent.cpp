#include "vornui/core/HostMessageEvent.h"

#include <QCoreApplication>

QEvent::Type HostMessageEvent::Type() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void HostMessageEvent::Post(QObject* target, int id, std::uintptr_t wParam, std::intptr_t lParam) {
  QCoreApplication::postEvent(target, new HostMessageEvent(id, wParam, lParam));
}
