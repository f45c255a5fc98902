// The headless server's run, shared by the server program and the test
// programs that drive its engine.

#include "vornus/engine/ServerMain.h"

#include "vornlib/base/CrashHandler.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/base/VersionInfo.h"
#include "vornlib/base/StdoutLog.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Namespace.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/os/SharedMemory.h"
#include "vornlib/os/Process.h"
#include "vornui/core/SettingsDocument.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/CVornusDoc.h"
#include "vornus/engine/HeadlessHost.h"
#include "vornus/engine/StatsLogLine.h"
#include "vornus/engine/VornusOptions.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// networkMode is 0 for none, 1 for serving and 2 for connecting to vornNetAddress.
struct CommandLine {
  bool noAutoload = false;
  int networkMode = 0;
  std::optional<std::string> vornNetAddress;
  std::optional<std::string> file;
};

// Unknown options are skipped, as is --vornnet-connect without an address after it. The first
// argument that does not start with a dash is the file, and later ones are ignored.
CommandLine parse(int argc, char** argv) {
  CommandLine c;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-autoload")
      c.noAutoload = true;
    else if (a == "--vornnet-serve")
      c.networkMode = 1;
    else if (a == "--vornnet-connect" && i + 1 < argc)
      c.networkMode = 2, c.vornNetAddress = argv[++i];
    else if (!c.file && !a.empty() && a[0] != '-')
      c.file = std::filesystem::absolute(a).lexically_normal().string();  // files are opened by absolute path
  }
  return c;
}

// The most recent file of the list that still exists.
std::optional<std::string> lastExisting(const std::vector<std::string>& recent) {
  for (const std::string& f : recent)
    if (FileExists(f)) return f;
  return std::nullopt;
}

// The handlers hold a reference to app, so no message may be delivered once it is gone. The
// document is looked up for each message because there may be none at that moment.
void wireMessages(HeadlessHost& host, CVornusApp& app) {
  host.SetMessageHandler(vornus_msg::kConfigure, [&app](std::uintptr_t, std::intptr_t) { app.Arm(); });
  host.SetMessageHandler(vornus_msg::kStartData, [&app](std::uintptr_t, std::intptr_t) { app.StartData(); });
  host.SetMessageHandler(vornus_msg::kStopData, [&app](std::uintptr_t, std::intptr_t) { app.StopData(); });
  host.SetMessageHandler(vornus_msg::kSetModified, [&app](std::uintptr_t w, std::intptr_t) {
    if (CVornusDoc* doc = app.GetDocument()) doc->SetModifiedFlag(w != 0);
  });
  host.SetMessageHandler(vornus_msg::kAutosaveVrs, [&app](std::uintptr_t, std::intptr_t) {
    if (CVornusDoc* doc = app.GetDocument()) doc->AutosaveVrs();
  });
}

}  // namespace

// Returns 0 after a normal run or when another server is already up, and 1 when a lock, the other
// server or a file named on the command line prevents the start. Blocks until the event loop
// quits.
int RunHeadlessServer(int argc, char** argv, const ServerUpHook& onUp) {
  InstallCrashHandlers();
  InstallSignalHandlers();
  const os::Namespace ns = os::currentNamespaceOrExit();
  bool existed = false;
  // Kept in a local so that the lock lasts until this function returns.
  auto single = os::PresenceLock::create("VornusServer", existed);
  if (!single) {
    std::fprintf(stderr, "Cannot create the server's presence lock\n");
    return 1;
  }
  if (existed) return 0;  // a server runs already: leave quietly
  if (os::PresenceLock::exists("KorvanServer")) {
    std::fprintf(stderr,
                 "Korvan Server is running, this will interfere with Synaptra Server.\nPlease close Server before "
                 "running Synaptra Server.\n");
    return 1;
  }
  // A dead server's objects are not ours to trust: the single-instance lock
  // says nobody else is here.
  os::removeDeadObjects(ns);

  // Has to exist before the timer, the notifier and the event loop below.
  QCoreApplication qapp(argc, argv);
  const CommandLine command = parse(argc, argv);
  HeadlessHost host;
  auto folder = os::programFolder();
  const std::string programFolder = folder ? *folder : std::string(".");
  CVornusApp app(host, programFolder + "/DeviceClients");
  StdoutLog stdoutLog;
  // The log keeps a pointer to a local that is destroyed before app, hence the removal at the end.
  app.GetLog()->AddSubscriber(&stdoutLog);
  wireMessages(host, app);
  host.SetServices(&app);
  app.LoadRecentFiles();
  app.InitVornus();

  SettingsDocument settings;
  const SettingsFileNames names = GetServerSettingsFileNames();
  LoadServerSettings(settings, names.settings, host.GetOptions(), host.GetColorOptions());
  app.ApplyTimestampResolution();
  // Set after the settings are loaded, so that the address from the command line wins over the
  // stored one.
  if (command.vornNetAddress) host.GetOptions().m_strVornNetAddr = *command.vornNetAddress;
  app.SetNetworkMode(command.networkMode);

  std::optional<std::string> toOpen = command.file;
  bool autoLoad = false;
  // A file named on the command line takes precedence over the last-used one and is opened even
  // with --no-autoload. With this option off, that switch has no effect.
  if (host.GetOptions().m_bAutoLoadLastVrs) {
    if (command.noAutoload) {
      app.LogMessage("Bypassing Automatic load of last-used VRS file because Ctrl is pressed");
      if (app.HasChannelMapping()) host.GetOptions().m_mappingFileName.clear();
    } else if (!toOpen) {
      if ((toOpen = lastExisting(app.GetRecentFiles()))) {
        app.LogMessage(("Automatically loading file '" + *toOpen + "'").c_str());
        autoLoad = true;
      }
    }
  }
  // Stays false when there is nothing to open, which leads to a new document below.
  bool opened = toOpen && app.OpenDocumentFile(*toOpen, autoLoad);
  if (toOpen && !opened && !autoLoad) {
    app.ShutDown();
    return 1;  // the file the operator named could not be opened
  }
  // A damaged last file must not make the server unstartable: report it
  // and start empty.
  if (!opened) {
    // toOpen can only be an automatically chosen file here, since a named file that failed has
    // already returned.
    if (toOpen) app.LogWarning(("The last settings file could not be loaded: " + *toOpen).c_str());
    app.NewDocument();
  }
  auto running = os::PresenceLock::create("VornusIsRunning", existed);
  app.CheckTimestampResolution(false, true, true);

  // Without the window the statistics go to the log, once a second while
  // data flows into "Main".
  StatsLogger statsLog;
  // Declared after statsLog, which its handler captures by reference, so the timer is destroyed
  // first.
  QTimer statsTimer;
  QObject::connect(&statsTimer, &QTimer::timeout, [&app, &statsLog] {
    if (CStatsMgr* stats = app.GetStatsMgr())
      if (auto line = statsLog.Next(stats->GetSnapshot())) app.LogMessage(line->c_str());
  });
  statsTimer.start(1000);

  // Brings a shutdown request into the event loop as an ordinary event, so the cleanup after exec
  // runs on this thread and not in a signal handler.
  QSocketNotifier shutdown(ShutdownDescriptor(), QSocketNotifier::Read);
  QObject::connect(&shutdown, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  if (ShutdownRequested()) QCoreApplication::quit();
  // Runs with a document in place but before the event loop, so it has to return for timers and
  // notifiers to start working.
  if (onUp) onUp(app, host);
  qapp.exec();

  // The order matters: the timer stops first so that no statistics are asked of an app that is
  // shutting down, and the log subscriber goes last so that messages from the shutdown and the
  // save still reach stdout. Only this path saves the settings; the early returns leave them as
  // they were.
  statsTimer.stop();
  app.ShutDown();
  SaveServerSettings(settings, names.settings, host.GetOptions(), host.GetColorOptions());
  app.GetLog()->RemoveSubscriber(&stdoutLog);
  return 0;
}
