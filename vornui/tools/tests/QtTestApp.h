#pragma once
// One QApplication per test process on the offscreen platform, made before
// the first widget.

#include <QApplication>

namespace toolstest {

inline void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "vornui_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

}  // namespace toolstest
