// The window library's test program: a frame with panes of every window
// kind, started by tests as a real program on the offscreen display and
// driven one command a line on stdin. Each command answers with its lines
// and then "done", or "error <why>". Prompts and file dialogs go through the
// prompt service, which prints them and answers what the test queued.
//
//   ui_harness [--report]      prints "ready" (and a report), then reads:
//   report                      the lines of HarnessReport.h
//   add <command> <side>        a new pane: "added id=<id>"
//   context <id> <item>[/<sub>] right-click the pane, pick from its menu
//   menu <menu>/<item>/...      click through the menu bar
//   tearoff <menu>/<sub>        tear that menu off; tornclick <title>/<item>
//   attach <id> <other>         AttachPane; autohide <id>: AutoHidePane
//   float-toolbar <id>          drag the pane's toolbar off by its handle
//   toolbar-menu <id> <item>    right-click the pane's toolbar, pick from its menu
//   press <toolbar>/<button>    click a button of one of the frame's toolbars
//   set <id> <key> <value>      an option of the pane's record
//   invalidate <id>             the pane fails its next revalidation
//   remove-invalid              RemoveInvalidPanes: "removed any=<0|1> names=<a,b|->"
//   keys <sequence>             keys typed into the frame ("Ctrl+T")
//   menu-state <menu>/<sub>     the items of that menu: "item text=<t> checked=<0|1> enabled=<0|1>"
//   async <command>             runs the command after answering "done", for one
//                               that opens a modal dialog; the next commands run meanwhile
//   dialog                      the open dialog's pages and check boxes (HarnessInput.h)
//   dialog-tab <title>, dialog-click <name>, dialog-close (Escape)
//   active <path>               the active file the user tools get
//   answer <Ok|Cancel|Yes|No>, save-path <path>, open-path <path> ("-": Cancel)
//   quit                        closes the frame (which saves its layout) and ends

#include "harness/HarnessFrame.h"
#include "harness/HarnessInput.h"
#include "harness/HarnessPrompts.h"
#include "harness/HarnessReport.h"

#include "vornui/frame/VornDockingPane.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using namespace harness;

namespace {

std::mutex g_appLock;
QApplication* g_app = nullptr;

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int DirectionOf(const std::string& side) {
  if (side == "right") return CVornMainFrame::kRight;
  if (side == "top") return CVornMainFrame::kTop;
  if (side == "bottom") return CVornMainFrame::kBottom;
  return CVornMainFrame::kLeft;
}

QStringList PathOf(const std::string& text) { return QString::fromStdString(text).split('/'); }

// What is left of the line, without its leading blanks.
std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

class Harness {
 public:
  Harness(HarnessFrame& frame, HarnessPrompts& prompts) : m_frame(frame), m_prompts(prompts) {}

  enum class Outcome { kAnswered, kLater, kClosed };
  // kLater: an async command answers by itself, and then calls answered.
  Outcome Run(const std::string& line);
  std::function<void()> m_answered;

 private:
  CVornPane* Pane(std::istringstream& in, std::string& why) {
    std::uint32_t id = 0;
    in >> id;
    CVornPane* pane = m_frame.FindPane(id);
    if (!pane) why = "no pane " + std::to_string(id);
    return pane;
  }
  bool Context(std::istringstream& in, std::string& why);
  bool FloatToolbar(std::istringstream& in, std::string& why);
  bool Set(std::istringstream& in, std::string& why);
  bool Dispatch(const std::string& command, std::istringstream& in, std::string& why);
  void RunLater(const std::string& line);

  HarnessFrame& m_frame;
  HarnessPrompts& m_prompts;
  // Qt deletes a torn-off window when it is closed.
  std::map<QString, QPointer<QWidget>> m_tornOff;
};

bool Harness::Context(std::istringstream& in, std::string& why) {
  CVornPane* pane = Pane(in, why);
  if (!pane) return false;
  CVornDockingPane* dock = pane->GetDockingPane();
  QWidget* view = pane->GetView();
  const QPoint at = view && view->isVisible() ? view->mapTo(dock, view->rect().center()) : dock->rect().center();
  QString reason;
  const bool ok = PickFromContextMenu(*dock, at, PathOf(Rest(in)), reason);
  why = reason.toStdString();
  return ok;
}

bool Harness::FloatToolbar(std::istringstream& in, std::string& why) {
  CVornPane* pane = Pane(in, why);
  if (!pane) return false;
  if (!pane->GetToolBar()) {
    why = "the pane has no toolbar";
    return false;
  }
  // Past the right edge of the pane's window, beyond the reach (80 pixels)
  // at which Qt docks a dragged toolbar again.
  QString reason;
  const int past = pane->GetFrameWindow()->width() + 200;
  const bool ok = DragToolbarAway(*pane->GetToolBar(), QPoint(past, -40), reason);
  why = reason.toStdString();
  return ok;
}

bool Harness::Set(std::istringstream& in, std::string& why) {
  CVornPane* pane = Pane(in, why);
  if (!pane) return false;
  std::string key;
  in >> key;
  auto* record = dynamic_cast<AllTypesOptions*>(pane->GetOptions());
  if (!record || !record->Set(key, Rest(in))) {
    why = "no option " + key;
    return false;
  }
  return true;
}

bool Harness::Dispatch(const std::string& command, std::istringstream& in, std::string& why) {
  QString reason;
  auto fail = [&](bool ok) {
    if (!ok && why.empty()) why = reason.toStdString();
    return ok;
  };
  if (command == "report") {
    Report(m_frame, Print);
    return true;
  }
  if (command == "add") {
    int kind = 0;
    std::string side;
    in >> kind >> side;
    CVornPane* pane = MakePane(kind);
    if (!pane) {
      why = "no pane kind " + std::to_string(kind);
      return false;
    }
    Print("added id=" + std::to_string(m_frame.AddPane(pane, DirectionOf(side))->GetId()));
    return true;
  }
  if (command == "context") return Context(in, why);
  if (command == "menu") return fail(PickFromMenuBar(*m_frame.menuBar(), PathOf(Rest(in)), reason));
  if (command == "tearoff") {
    QWidget* torn = TearOff(*m_frame.menuBar(), PathOf(Rest(in)), reason);
    if (torn) m_tornOff[torn->windowTitle()] = torn;
    if (torn)
      Print("torn title=" + torn->windowTitle().toStdString() + " width=" + std::to_string(torn->width()));
    return fail(torn != nullptr);
  }
  if (command == "tornclick") {
    const QStringList path = PathOf(Rest(in));
    const auto it = m_tornOff.find(path.value(0));
    if (it == m_tornOff.end() || !it->second) {
      why = "nothing torn off as " + path.value(0).toStdString();
      return false;
    }
    return fail(ClickTornOffItem(*it->second, path.value(1), reason));
  }
  if (command == "attach") {
    CVornPane* pane = Pane(in, why);
    CVornPane* other = pane ? Pane(in, why) : nullptr;
    if (other) m_frame.AttachPane(pane, other);
    return other != nullptr;
  }
  if (command == "autohide") {
    CVornPane* pane = Pane(in, why);
    if (pane) m_frame.AutoHidePane(pane);
    return pane != nullptr;
  }
  if (command == "float-toolbar") return FloatToolbar(in, why);
  if (command == "press") {
    const QStringList path = PathOf(Rest(in));
    auto* bar = m_frame.findChild<QToolBar*>(path.value(0), Qt::FindDirectChildrenOnly);
    if (!bar) {
      why = "no toolbar " + path.value(0).toStdString();
      return false;
    }
    return fail(ClickToolButton(*bar, path.value(1), reason));
  }
  if (command == "toolbar-menu") {
    CVornPane* pane = Pane(in, why);
    QToolBar* bar = pane ? pane->GetToolBar() : nullptr;
    if (pane && !bar) why = "the pane has no toolbar";
    return bar && fail(PickFromContextMenu(*bar, bar->rect().center(), PathOf(Rest(in)), reason));
  }
  if (command == "set") return Set(in, why);
  if (command == "invalidate") {
    auto* pane = dynamic_cast<HarnessPane*>(Pane(in, why));
    if (pane) pane->m_valid = false;
    return pane != nullptr;
  }
  if (command == "remove-invalid") {
    std::string names;
    const bool any = m_frame.RemoveInvalidPanes(names);
    for (char& c : names)
      if (c == '\n') c = ',';
    if (!names.empty() && names.back() == ',') names.pop_back();
    Print("removed any=" + std::to_string(int(any)) + " names=" + (names.empty() ? "-" : names));
    return true;
  }
  if (command == "keys") {
    // A keyboard types into the active window: the user brings the frame
    // to the front first, as a closed menu or dialog may have left none.
    m_frame.activateWindow();
    if (!QTest::qWaitForWindowActive(&m_frame)) {
      why = "the frame did not become the active window";
      return false;
    }
    QTest::keySequence(&m_frame, QKeySequence(QString::fromStdString(Rest(in))));
    return true;
  }
  if (command == "menu-state") {
    QMenu* menu = OpenMenuPath(*m_frame.menuBar(), PathOf(Rest(in)), reason);
    if (menu)
      for (const QString& item : DescribeMenu(*menu)) Print(item.toStdString());
    CloseMenus();
    return fail(menu != nullptr);
  }
  if (command == "dialog" || command == "dialog-tab" || command == "dialog-click" || command == "dialog-close") {
    QDialog* dialog = ModalDialog(reason);
    if (!dialog) return fail(false);
    if (command == "dialog") {
      for (const QString& line : DescribeDialog(*dialog)) Print(line.toStdString());
      return true;
    }
    if (command == "dialog-tab") return fail(ClickDialogTab(*dialog, QString::fromStdString(Rest(in)), reason));
    if (command == "dialog-click") return fail(ClickNamed(*dialog, QString::fromStdString(Rest(in)), reason));
    QTest::keyClick(dialog, Qt::Key_Escape);
    return true;
  }
  if (command == "active") {
    m_frame.m_activeFile = Rest(in);
    return true;
  }
  if (command == "answer") return m_prompts.QueueAnswer(Rest(in), why);
  if (command == "save-path") return m_prompts.QueueSavePath(Rest(in)), true;
  if (command == "open-path") return m_prompts.QueueOpenPath(Rest(in)), true;
  why = "unknown command " + command;
  return false;
}

// Runs the command once the current one has returned, and answers "done"
// as soon as it has opened a modal dialog (or has finished), so that the next
// commands work in that dialog while it waits in its own loop.
void Harness::RunLater(const std::string& line) {
  auto finished = std::make_shared<bool>(false);
  QTimer::singleShot(0, &m_frame, [this, line, finished] {
    std::istringstream in(line);
    std::string command, why;
    in >> command;
    if (!Dispatch(command, in, why)) Print("async-error " + why);
    *finished = true;
  });
  auto* poll = new QTimer(&m_frame);
  QObject::connect(poll, &QTimer::timeout, poll, [this, poll, finished] {
    if (!*finished && !QApplication::activeModalWidget()) return;
    poll->deleteLater();
    poll->stop();
    Print("done");
    if (m_answered) m_answered();
  });
  poll->start(10);
}

Harness::Outcome Harness::Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "quit") {
    m_frame.close();
    Print("closed");
    return Outcome::kClosed;
  }
  if (command == "async") {
    RunLater(Rest(in));
    return Outcome::kLater;
  }
  std::string why;
  const bool ok = Dispatch(command, in, why);
  // Let what the command started settle before the test looks.
  QTest::qWait(20);
  Print(ok ? "done" : "error " + why);
  return Outcome::kAnswered;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  HarnessPrompts prompts(Print);
  HarnessFrame frame;
  if (!frame.Create()) return 2;
  frame.resize(1000, 760);
  frame.ShowMainWindow(1);
  if (!QTest::qWaitForWindowExposed(&frame)) return 3;
  QTest::qWait(30);
  Print("ready");
  if (argc > 1 && std::strcmp(argv[1], "--report") == 0) Report(frame, Print);

  Harness harness(frame, prompts);
  {
    std::lock_guard<std::mutex> g(g_appLock);
    g_app = &app;
  }
  // Commands come from a reader thread and run on the GUI thread one after
  // the other: a command's own waits must not start the next one. The end
  // of the input closes the frame like "quit".
  std::deque<std::string> pending;
  bool busy = false;
  std::function<void()> runNext = [&] {
    if (busy || pending.empty()) return;
    busy = true;
    const std::string line = pending.front();
    pending.pop_front();
    const Harness::Outcome outcome = harness.Run(line);
    if (outcome == Harness::Outcome::kLater) return;
    busy = false;
    if (outcome == Harness::Outcome::kClosed) QCoreApplication::quit();
    else if (!pending.empty()) QMetaObject::invokeMethod(&app, runNext, Qt::QueuedConnection);
  };
  harness.m_answered = [&] {
    busy = false;
    if (!pending.empty()) QMetaObject::invokeMethod(&app, runNext, Qt::QueuedConnection);
  };
  std::thread reader([&pending, &runNext] {
    auto post = [&](std::string line) {
      std::lock_guard<std::mutex> g(g_appLock);
      if (!g_app) return;
      QMetaObject::invokeMethod(g_app, [&pending, &runNext, line] {
        pending.push_back(line);
        runNext();
      }, Qt::QueuedConnection);
    };
    std::string line;
    while (std::getline(std::cin, line)) post(line);
    post("quit");
  });
  reader.detach();
  app.exec();
  // The reader may still be waiting for input: it must post to nothing now.
  std::lock_guard<std::mutex> g(g_appLock);
  g_app = nullptr;
  return 0;
}
