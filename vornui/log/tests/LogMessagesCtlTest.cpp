// The log control on an offscreen display, fed by real logging threads.

#include "vornui/log/LogMessagesCtl.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/log/MessagesPane.h"

#include "support/TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Stands in for the user: records each question and each save request, and returns the path the
// test put in answer.
class AnsweringPrompts : public vornui::Prompts {
 public:
  vornui::PromptAnswer Ask(const vornui::PromptRequest& request) override {
    messages.push_back(QString::fromStdString(request.text));
    return request.defaultAnswer;
  }
  std::string AskSaveFile(const vornui::SaveFileRequest& request) override {
    // Joins the three fields with "|" so that a test can compare the whole request with one
    // string.
    asked.push_back(QString::fromStdString(request.defaultName + "|" + request.filter + "|" + request.defaultSuffix));
    EXPECT_TRUE(request.confirmOverwrite);
    return answer.toStdString();
  }
  // Empty means Cancel, which is also the state each test starts with.
  QString answer;
  std::vector<QString> messages;
  std::vector<QString> asked;
};

// Gives each test its own log, host window and control. Tests log through LogMany or directly,
// then call Settle before they look at the rows, because the control follows the log only when the
// GUI thread processes events.
class LogControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the QApplication is constructed, since Qt chooses its platform plugin
    // there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "vornui_log_tests";
    static char* argv[] = {name, nullptr};
    // One application serves the whole process, as Qt allows only one at a time; an existing one
    // is reused.
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    ctl = std::make_unique<CLogMessagesCtl>(&log);
    ctl->SetPrompts(&prompts);
    // The control ignores entries until its columns exist, so this has to precede any logging. The
    // id -1 makes it a child of host with the default id.
    ctl->CreateColumns(&host, -1);
    host.resize(600, 300);
    ctl->resize(600, 300);
    host.show();
  }
  // The control is both owned by ctl and a child of host. Destroying it first removes it from
  // host's children, so host does not delete it a second time.
  void TearDown() override { ctl.reset(); }

  // Until the list has followed what the logging threads posted (the list
  // follows a flood at a limited rate).
  void Settle(CLogMessagesCtl* c = nullptr) {
    if (!c) c = ctl.get();
    QElapsedTimer waited;
    waited.start();
    // Events are processed at least once, even if nothing is pending at the start. The ten second
    // limit turns a list that never catches up into a failure instead of a hang.
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (c->UpdatePending() && waited.elapsed() < 10000);
    ASSERT_FALSE(c->UpdatePending()) << "the list never followed the log";
  }
  void LogMany(int from, int to, CLogMessagesCtl* c = nullptr) {
    // The number serves as both the line and the message, so "E7" in a row identifies the entry
    // whatever its slot is.
    for (int i = from; i <= to; ++i) log.LogAt("t.cpp", i, 0, "E%d", i);
    Settle(c);
  }
  QString Cell(int row, int column) const { return ctl->model()->index(row, column).data().toString(); }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The order matters: members are destroyed in reverse, so the control goes before the prompts,
  // the host and the log it uses.
  VornLog log;
  QWidget host;
  AnsweringPrompts prompts;
  std::unique_ptr<CLogMessagesCtl> ctl;
};

}  // namespace

// Four threads log 200 entries each. The 800 entries do not fill the ring's 2000 slots, so a row
// number equals an entry's index. Threads may interleave in any way, but each thread's own numbers
// must rise by one without a gap.
TEST_F(LogControl, RowsAppearLiveWhileThreadsLog) {
  EXPECT_EQ(ctl->ControlId(), CLogMessagesCtl::kControlId);
  EXPECT_EQ(ctl->model()->headerData(0, Qt::Horizontal).toString(), "Time");
  EXPECT_EQ(ctl->model()->headerData(1, Qt::Horizontal).toString(), "Message");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int s = 0; s < 200; ++s) log.LogAt("t.cpp", s, 0, "T%d S%d", t, s);
    });
  // Rows come while the threads still log: the GUI thread only receives events.
  int seenWhileLogging = 0;
  // Indexes start at 0, so 799 is the index of the last of the 800 entries.
  while (log.newest.load() < 799) {
    Settle();
    seenWhileLogging = std::max(seenWhileLogging, ctl->RowCount());
  }
  for (auto& th : threads) th.join();
  Settle();
  EXPECT_EQ(ctl->RowCount(), 800);
  // Starting at -1 makes 0 the expected first number of each thread.
  std::vector<int> last(4, -1);
  for (int row = 0; row < 800; ++row) {
    int t = -1, s = -1;
    ASSERT_EQ(std::sscanf(Cell(row, 1).toUtf8().constData(), "T%d S%d", &t, &s), 2) << row;
    EXPECT_EQ(s, last[t] + 1) << "a thread's entries in order";
    last[t] = s;
  }
}

// Entry E<n> is stored under index n - 1. After 2500 entries the newest index is 2499, and 2499 %
// 2000 + 1 gives 500 rows, the first being index 2000, E2001. The saved text is not limited to
// those rows: it holds indexes 500 to 2499, so it runs from E501 to E2500.
TEST_F(LogControl, WrappedLogShowsTheEntriesSinceTheWrapAndSavesTheKeptOnes) {
  LogMany(1, 1000);
  EXPECT_EQ(ctl->RowCount(), 1000);
  LogMany(1001, 2500);
  EXPECT_EQ(ctl->RowCount(), 500);
  EXPECT_EQ(Cell(0, 1), "E2001");
  EXPECT_EQ(Cell(499, 1), "E2500");

  testsupport::TempFolder folder;
  prompts.answer = QString::fromStdString(folder.path() + "/saved.log");
  ctl->Action(CLogMessagesCtl::kSaveLog)->trigger();
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0], "Korvan.log|Korvan log (*.log);;All Files (*.*)|log");
  std::ifstream in(folder.path() + "/saved.log");
  std::stringstream saved;
  saved << in.rdbuf();
  auto lines = Lines(saved.str());
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_TRUE(lines.front().ends_with(" E501"));
  EXPECT_TRUE(lines.back().ends_with(" E2500"));
  EXPECT_TRUE(prompts.messages.empty());

  // The folder does not exist, so the file cannot be created and the control has to report it.
  prompts.answer = QString::fromStdString(folder.path() + "/no-such-folder/saved.log");
  ctl->Action(CLogMessagesCtl::kSaveLog)->trigger();
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0], "Cannot open output file!");
  prompts.answer.clear();  // Cancel
  ctl->Action(CLogMessagesCtl::kSaveLog)->trigger();
  // Still the one message from the failed save: cancelling is not an error and must stay silent.
  EXPECT_EQ(prompts.messages.size(), 1u);
}

// A level 1 entry logged at threshold 0 is dropped rather than hidden: it takes no index, so E1
// lands in row 0. Raising the threshold affects later entries only, and the dropped one does not
// come back.
TEST_F(LogControl, DebugEntriesAreShownOnlyAboveThresholdZero) {
  log.LogAt("t.cpp", 1, 1, "hidden");
  LogMany(1, 1);
  EXPECT_EQ(ctl->RowCount(), 1);
  EXPECT_EQ(Cell(0, 1), "E1");
  EXPECT_EQ(ctl->BuildText().find("hidden"), std::string::npos);

  // The menu item is always shown disabled: the pane's "ShowDebugLevel" sets the threshold.
  QAction* showDebug = ctl->Action(CLogMessagesCtl::kShowDebug);
  EXPECT_FALSE(showDebug->isEnabled());
  // Triggering the disabled command must leave the threshold as it was.
  showDebug->trigger();
  EXPECT_EQ(log.threshold, 0);
  log.threshold = 1;
  log.LogAt("t.cpp", 2, 1, "shown");
  Settle();
  EXPECT_EQ(ctl->RowCount(), 2);
  EXPECT_EQ(Cell(1, 1), "*DEBUG* shown");
  // The leading space and the closing newline show that the marker directly follows the time and
  // that the message ends the line.
  EXPECT_NE(ctl->BuildText().find(" *DEBUG* shown\n"), std::string::npos);
}

// E1 to E3 take indexes 0 to 2 and the pause entry takes 3, hence 4 rows. That extra entry shifts
// the numbering so that E4 to E13 have indexes equal to their numbers. The resume entry gets index
// 14, hence 15 rows, and the ten entries logged during the pause appear in rows 4 to 13.
TEST_F(LogControl, SpaceBarPausesAndResumesAndTheListCatchesUp) {
  LogMany(1, 3);
  ctl->setFocus();
  QTest::keyClick(ctl.get(), Qt::Key_Space);
  Settle();
  ASSERT_EQ(ctl->RowCount(), 4);
  EXPECT_EQ(Cell(3, 1), "****** Log is Paused, press space bar to resume");
  EXPECT_TRUE(ctl->Follower().paused());
  // The menu is not opened here, so its signal is sent by hand before the check mark is read.
  emit ctl->ContextMenu()->aboutToShow();
  EXPECT_TRUE(ctl->Action(CLogMessagesCtl::kPause)->isChecked());

  LogMany(4, 13);
  EXPECT_EQ(ctl->RowCount(), 4) << "the log keeps entries while the list is paused";
  EXPECT_EQ(log.newest, 13);

  // The Pause command resumes as the space bar does.
  ctl->Action(CLogMessagesCtl::kPause)->trigger();
  Settle();
  EXPECT_FALSE(ctl->Follower().paused());
  ASSERT_EQ(ctl->RowCount(), 15);
  EXPECT_EQ(Cell(14, 1), "****** Log Resuming");
  for (int k = 0; k < 10; ++k) EXPECT_EQ(Cell(4 + k, 1), "E" + QString::number(4 + k));
}

// The flood makes it likely that other entries are stored between the pause entry and the notice
// that reaches the GUI thread. The last row must be the pause entry all the same.
TEST_F(LogControl, PauseStopsAtItsOwnEntryWhileOtherThreadsKeepLogging) {
  // Another thread's flood of entries; it can hold, and it ends with the test
  // however the test ends.
  struct Flood {
    std::atomic<bool> stop{false};
    std::atomic<bool> hold{false};
    std::atomic<int> logged{0};
    std::thread thread;
    // May be called twice: the second call finds the thread already joined. It also ends a thread
    // that is holding, because the holding loop checks stop as well.
    void End() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
    // A failed ASSERT returns from the test early; destroying a thread that is still joinable
    // would end the whole process.
    ~Flood() { End(); }
  } flood;
  flood.thread = std::thread([&] {
    for (int s = 0; !flood.stop; ++s) {
      while (flood.hold && !flood.stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      log.LogAt("t.cpp", s, 0, "F%d", s);
      // A short sleep after every eighth entry keeps the flood from lapping the ring while the GUI
      // thread is at work.
      if (++flood.logged % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Waits by processing events, so the control keeps receiving notices while the count grows.
  auto runUntil = [&](int count) {
    while (flood.logged < count) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  runUntil(200);
  QTest::keyClick(ctl.get(), Qt::Key_Space);
  // Read after the key click has been handled, so the 300 entries awaited next are counted from
  // the pause and not from before it.
  int atPause = flood.logged;
  // Entries after the pause entry, fewer than a lap of the ring; then the
  // flood holds while the list takes the pause at its next update, which on
  // a busy machine may come after all of them.
  runUntil(atPause + 300);
  flood.hold = true;
  QElapsedTimer waited;
  waited.start();
  while (!ctl->Follower().paused() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  flood.hold = false;
  ASSERT_TRUE(ctl->Follower().paused());
  ASSERT_GT(ctl->RowCount(), 0);
  EXPECT_EQ(Cell(ctl->RowCount() - 1, 1), "****** Log is Paused, press space bar to resume");

  QTest::keyClick(ctl.get(), Qt::Key_Space);
  // The flood has to be over before Settle; otherwise newest could move between the last update
  // and the comparison below.
  flood.End();
  Settle();
  EXPECT_FALSE(ctl->Follower().paused());
  // The number of entries differs from run to run and may pass a wrap, so the expected count is
  // computed from the newest index.
  EXPECT_EQ(ctl->RowCount(), log.newest % log.size + 1) << "the list caught up with the log";
}

// Erasing resets the newest index to -1, so the next entry gets index 0 and slot 0. The checks
// right after the command run without Settle: the list must be empty as soon as the command
// returns.
TEST_F(LogControl, EraseThenOneEntryGivesOneRow) {
  LogMany(1, 50);
  ASSERT_EQ(ctl->RowCount(), 50);
  ctl->Action(CLogMessagesCtl::kErase)->trigger();
  EXPECT_EQ(ctl->RowCount(), 0);
  EXPECT_EQ(log.newest, -1);
  EXPECT_EQ(ctl->BuildText(), "");
  LogMany(51, 51);
  EXPECT_EQ(ctl->RowCount(), 1);
  EXPECT_EQ(Cell(0, 1), "E51");
}

TEST_F(LogControl, CopyAllPutsTheSavedTextOnTheClipboard) {
  LogMany(1, 5);
  ctl->Action(CLogMessagesCtl::kCopyAll)->trigger();
  QString copied = QGuiApplication::clipboard()->text();
  EXPECT_EQ(copied.toStdString(), ctl->BuildText());
  auto lines = Lines(copied.toStdString());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].ends_with(" E1"));
}

// The fixture sets no frame menus, so the control shows its own menu. It must not block while
// open, since the test reads the items while the menu is visible.
TEST_F(LogControl, ContextMenuListsTheCommands) {
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), ctl->mapToGlobal(QPoint(10, 10)));
  // Sent to the viewport, where a scroll area's mouse events arrive in real use.
  QApplication::sendEvent(ctl->viewport(), &e);
  QMenu* menu = ctl->ContextMenu();
  EXPECT_TRUE(menu->isVisible());
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  EXPECT_EQ(texts, QStringList({"Erase", "Pause", "Show Debug Messages", "Select and Copy All",
                                "Save Log To File...", "Mail Log to Korvan..."}));
  menu->hide();
}

// A shell script named xdg-email takes the place of the mail tool and records its arguments, each
// followed by a "--" line, so that empty or multi-line arguments can be told apart.
TEST_F(LogControl, MailStartsTheMailToolWithSubjectBodyAndAddress) {
  testsupport::TempFolder tools;
  std::string record = tools.path() + "/args.txt";
  std::string script = tools.path() + "/xdg-email";
  {
    // The inner block closes the stream before the script is run; Linux refuses to execute a file
    // that is still open for writing. The script writes to a temporary name and renames it, so the
    // record appears only when complete.
    std::ofstream out(script);
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '" << record << ".tmp'\nmv '"
        << record << ".tmp' '" << record << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The lookup must get past the relative entry to the tools folder. The system folders stay in
  // the path because the script needs mv.
  testsupport::ScopedEnv path("PATH", "relative:" + tools.path() + ":/usr/bin:/bin");
  LogMany(1, 3);
  ctl->SetMailAddress("help@example.org");
  ctl->Action(CLogMessagesCtl::kMailLog)->trigger();
  // The tool runs as a separate process, so the test polls for its record, for about five seconds
  // at most.
  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  // The body ends in its own newline and the script adds another, hence the empty line before the
  // "--" that follows it.
  EXPECT_EQ(got.str(), "--utf8\n--\n--subject\n--\nLog Output\n--\n--body\n--\n" + ctl->BuildText() +
                           "\n--\nhelp@example.org\n--\n");
}

// The code column shifts the message to column 2. A positive id is kept as given, unlike the -1
// the fixture passes.
TEST_F(LogControl, CodeColumnWhenAskedBeforeTheColumns) {
  CLogMessagesCtl withCode(&log);
  withCode.SetShowCode(true);
  withCode.CreateColumns(&host, 5);
  EXPECT_EQ(withCode.ControlId(), 5);
  ASSERT_EQ(withCode.model()->columnCount(), 3);
  EXPECT_EQ(withCode.model()->headerData(1, Qt::Horizontal).toString(), "Code");
  EXPECT_EQ(withCode.horizontalHeader()->sectionSize(0), 80);
  EXPECT_EQ(withCode.horizontalHeader()->sectionSize(1), 40);
  EXPECT_EQ(withCode.horizontalHeader()->sectionSize(2), 1000);
  // The fixture's control follows the same log, so Settle has to be told to wait for this one.
  LogMany(1, 2, &withCode);
  EXPECT_EQ(withCode.RowCount(), 2);
  EXPECT_EQ(withCode.model()->index(1, 2).data().toString(), "E2");
}

// Stores the option, flips the threshold, then loads it back, for both values.
TEST_F(LogControl, MessagesPaneKeepsShowDebugLevelInTheLog) {
  CMessagesPane pane(&log);
  QWidget* view = pane.CreateView(&host);
  ASSERT_EQ(view, pane.GetLogCtl());
  EXPECT_EQ(pane.GetLogCtl()->ControlId(), CLogMessagesCtl::kControlId);

  struct Case {
    int threshold;
    const char* stored;  // null: the key is not written (the default)
  } cases[] = {{1, nullptr}, {0, "0"}};
  for (const auto& c : cases) {
    log.threshold = c.threshold;
    SettingsDocument doc;
    SettingsExchange store = SettingsExchange::ForStoring(doc);
    pane.ExchangeOptions(store);
    // Flipping 1 to 0 or 0 to 1 ensures that the check below passes only if loading really sets
    // the threshold.
    log.threshold = 1 - c.threshold;
    SettingsExchange load = SettingsExchange::ForLoading(doc);
    pane.ExchangeOptions(load);
    EXPECT_EQ(log.threshold, c.threshold);
  }
  SettingsDocument empty;
  SettingsExchange load = SettingsExchange::ForLoading(empty);
  // Starts from 0 so that the default, and not a leftover value, accounts for the 1 expected after
  // loading an empty document.
  log.threshold = 0;
  pane.ExchangeOptions(load);
  EXPECT_EQ(log.threshold, 1) << "ShowDebugLevel defaults to true";
}
