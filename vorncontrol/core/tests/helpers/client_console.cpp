// The client's application object on the frame without a window, in a
// process of its own: a real client that a test may kill, or a benchmark run
// as a recording client. It connects to the server of its namespace as the
// client program does (starting none: the caller starts the server) and
// takes commands on standard input, one a line:
//
//   set <key> <value>   an option by its key in the settings file, of
//                       either record ("set DataDir /data/rec",
//                       "set m_FileTypesToSave2 2"); answers "set <key>", or
//                       "not set <key>: <why>"
//   record-enable <source> <first> <last> <0|1>
//                       the record enable of those channels, as the
//                       properties views set it; answers "record-enable done"
//                       or "record-enable refused at <channel>"
//   start-data, stop-data, arm-recording, start-recording,
//   pause-recording, stop-recording
//                       the Data menu's commands, run from the frame's queue
//   quit                ends in order (the end of stdin too): a recording
//                       still open is finalised; exit 0
//
// It prints, besides every log line behind "log: ":
//   "connected" once it mirrors the server, else "not connected" (exit 1);
//   "state N" whenever the server's state changes;
//   "recording N" whenever its recording's state changes (0 stopped,
//   1 recording, 2 paused, 3 resumed);
//   "checkpoint N" once the KV2 recording made its N-th checkpoint.
// SIGINT and SIGTERM end it as quit does.

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/HeadlessFrame.h"
#include "vornlib/base/CrashHandler.h"
#include "vornlib/base/StdoutLog.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Namespace.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

constexpr int kStdin = 0;
constexpr int kWatchPeriodMs = 10;
const QString kSection = QStringLiteral("VornControl");

void reply(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void exchangeOptions(HeadlessFrame& frame, const SettingsExchange& root) {
  SettingsExchange section = root.Section(kSection);
  frame.Options().DoPropExchange(section);
  frame.VrcOptions().DoPropExchange(section);
}

// The options stored whole, the key's text replaced and loaded back: every
// option by the name the settings file gives it. Empty when it was taken.
std::string setOption(HeadlessFrame& frame, const std::string& key, const std::string& value) {
  SettingsDocument document;
  exchangeOptions(frame, SettingsExchange::ForStoring(document));
  SettingsNode* node = document.Root().Child(kSection)->Child(QString::fromStdString(key));
  if (!node) return "no such option";
  node->SetText(QString::fromStdString(value));
  exchangeOptions(frame, SettingsExchange::ForLoading(document));
  // A text the option cannot hold left it at its default.
  SettingsDocument taken;
  exchangeOptions(frame, SettingsExchange::ForStoring(taken));
  const QString now = taken.Root().Child(kSection)->Child(QString::fromStdString(key))->Text();
  return now == QString::fromStdString(value) ? std::string() : "the option holds " + now.toStdString();
}

struct Command {
  const char* name;
  int id;
};
constexpr Command kCommands[] = {
    {"start-data", HeadlessFrame::kStartData},           {"stop-data", HeadlessFrame::kStopData},
    {"arm-recording", HeadlessFrame::kArmRecording},     {"start-recording", HeadlessFrame::kStartRecording},
    {"pause-recording", HeadlessFrame::kPauseRecording}, {"stop-recording", HeadlessFrame::kStopRecording},
};

std::string setRecordEnable(CVornControlApp& app, const std::string& arguments) {
  std::istringstream in(arguments);
  int source = 0, first = 0, last = 0, on = 0;
  if (!(in >> source >> first >> last >> on) || source < 1 || source > 255 || first < 1 || last < first ||
      last > 0xFFFF)
    return "record-enable needs <source> <first> <last> <0|1>";
  for (int channel = first; channel <= last; ++channel)
    if (!app.SetRecordEnable(on != 0, std::uint8_t(source), std::uint16_t(channel)))
      return "record-enable refused at " + std::to_string(channel);
  return "record-enable done";
}

void run(CVornControlApp& app, HeadlessFrame& frame, const std::string& line) {
  if (line == "quit") {
    QCoreApplication::quit();
    return;
  }
  if (line.rfind("set ", 0) == 0) {
    const std::size_t space = line.find(' ', 4);
    const std::string key = line.substr(4, space == std::string::npos ? std::string::npos : space - 4);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    const std::string why = setOption(frame, key, value);
    reply(why.empty() ? "set " + key : "not set " + key + ": " + why);
    return;
  }
  if (line.rfind("record-enable ", 0) == 0) {
    reply(setRecordEnable(app, line.substr(14)));
    return;
  }
  for (const Command& c : kCommands) {
    if (line != c.name) continue;
    frame.PostCommand(c.id);
    return;
  }
  reply("unknown command: " + line);
}

// Commands are read on the event loop, one line at a time and unbuffered,
// so that a line never waits in a buffer while the descriptor looks empty.
void readCommands(CVornControlApp& app, HeadlessFrame& frame) {
  auto* in = new QFile(&frame);
  if (!in->open(kStdin, QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    reply("cannot read stdin");
    return;
  }
  auto* ready = new QSocketNotifier(kStdin, QSocketNotifier::Read, &frame);
  QObject::connect(ready, &QSocketNotifier::activated, [&app, &frame, in, ready] {
    const QByteArray line = in->readLine();
    if (line.isEmpty()) {
      ready->setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    run(app, frame, line.trimmed().toStdString());
  });
}

// What the data tick changed, as lines a caller waits for.
class Watcher {
 public:
  explicit Watcher(const CVornControlApp& app) : m_app(app) {}
  void Report() {
    Changed("state", m_state, std::int64_t(m_app.GetServerState()));
    Changed("recording", m_recording, std::int64_t(m_app.GetRecordingState()));
    Changed("checkpoint", m_checkpoints, std::int64_t(m_app.GetCheckpointCount()));
  }

 private:
  static void Changed(const char* what, std::int64_t& seen, std::int64_t now) {
    if (now == seen) return;
    seen = now;
    reply(std::string(what) + " " + std::to_string(now));
  }

  const CVornControlApp& m_app;
  std::int64_t m_state = -1;
  std::int64_t m_recording = 0;
  std::int64_t m_checkpoints = 0;
};

}  // namespace

int main(int argc, char** argv) {
  InstallCrashHandlers();
  InstallSignalHandlers();
  (void)os::currentNamespaceOrExit();
  QCoreApplication qapp(argc, argv);
  VornLog log;
  StdoutLog stdoutLog("log: ");
  log.AddSubscriber(&stdoutLog);
  int result = 0;
  {
    HeadlessFrame frame;
    CVornControlApp app(frame);
    frame.SetApp(&app);
    app.SetBypassAutoLoad(true);
    if (!app.InitInstance()) {
      reply("not connected");
      result = 1;
    } else {
      reply("connected");
      Watcher watcher(app);
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&watcher] { watcher.Report(); });
      watch.start(kWatchPeriodMs);
      readCommands(app, frame);
      QSocketNotifier shutdown(ShutdownDescriptor(), QSocketNotifier::Read);
      QObject::connect(&shutdown, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
      if (!ShutdownRequested()) qapp.exec();
      app.ExitInstance();
    }
    frame.SetApp(nullptr);
  }
  log.RemoveSubscriber(&stdoutLog);
  return result;
}
