// The headless server on the real engine, taking commands on stdin as well,
// so that a test can do what only the server's window does. Installed
// beside the server in a program folder, it loads the plug-ins of that
// folder's DeviceClients.
//
//   server_console [the server's arguments]
//
// "open <path>" opens another settings file, and with it the engine defines
// the new topology; answers "opened <path>" or "not opened <path>".
// "quit", or the end of stdin, ends the server in order (exit 0).

#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/HeadlessHost.h"
#include "vornus/engine/ServerMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <string>

namespace {

constexpr int kStdin = 0;

void reply(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void run(CVornusApp& app, const std::string& line) {
  const std::string open = "open ";
  if (line == "quit") {
    QCoreApplication::quit();
  } else if (line.rfind(open, 0) == 0) {
    const std::string path = line.substr(open.size());
    reply((app.OpenDocumentFile(path) ? "opened " : "not opened ") + path);
  } else {
    reply("unknown command: " + line);
  }
}

// Commands are read on the event loop, one line at a time and unbuffered,
// so that a line never waits in a buffer while the descriptor looks empty.
void readCommands(CVornusApp& app, HeadlessHost& host) {
  auto* in = new QFile(&host);
  if (!in->open(kStdin, QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    reply("cannot read stdin");
    return;
  }
  auto* ready = new QSocketNotifier(kStdin, QSocketNotifier::Read, &host);
  QObject::connect(ready, &QSocketNotifier::activated, [&app, in, ready] {
    const QByteArray line = in->readLine();
    if (line.isEmpty()) {
      ready->setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    run(app, line.trimmed().toStdString());
  });
}

}  // namespace

int main(int argc, char** argv) { return RunHeadlessServer(argc, argv, readCommands); }
