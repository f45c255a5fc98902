// The control and display client: one per namespace, which connects to the
// server of its namespace (starting it when none runs), mirrors its state
// and shows it in its main window, until the window closes or SIGINT or
// SIGTERM ask it to end.
//
//   VornControl [--no-autoload] [FILE.vrc]
//
// --no-autoload (or Ctrl held at start) skips the automatic load of the last
// settings file and the saved window placement. A settings file named is
// opened once the client is connected, in place of the automatic load.
// Every log line goes to standard output.

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornlib/base/CrashHandler.h"
#include "vornlib/base/StdoutLog.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Namespace.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>

namespace {

bool HasArgument(int argc, char** argv, const char* argument) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], argument) == 0) return true;
  return false;
}

// The first argument that is no option.
const char* FileArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--", 2) != 0) return argv[i];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  InstallCrashHandlers();
  InstallSignalHandlers();
  (void)os::currentNamespaceOrExit();
  QApplication qapp(argc, argv);
  // The process log, which the panes and standard output follow.
  VornLog log;
  StdoutLog stdoutLog;
  log.AddSubscriber(&stdoutLog);
  const bool bypass = HasArgument(argc, argv, "--no-autoload") ||
                      (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);

  int result = 0;
  {
    CMainFrame frame;
    CVornControlApp app(frame);
    frame.SetApp(&app);
    app.SetBypassAutoLoad(bypass);
    if (const char* file = FileArgument(argc, argv)) app.SetStartupDocument(file);
    // Not even the layout's placement: the window opens where it would by default.
    if (!frame.Create()) {
      std::fprintf(stderr, "The main window could not be made\n");
      result = 1;
    } else {
      if (bypass) frame.Placement() = VornWindowPlacement{};
      if (!app.InitInstance()) {
        result = 1;
      } else {
        if (!bypass) frame.RestoreWindowPlacement();
        QSocketNotifier shutdown(ShutdownDescriptor(), QSocketNotifier::Read);
        QObject::connect(&shutdown, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
        if (!ShutdownRequested()) qapp.exec();
        app.ExitInstance();
      }
    }
    frame.SetApp(nullptr);
  }
  log.RemoveSubscriber(&stdoutLog);
  return result;
}
