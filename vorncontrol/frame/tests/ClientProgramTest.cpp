// The client against the real server on the demo, in a program folder of
// the test's own: the VornControl program connects, stays up, refuses a
// second instance and ends in order on SIGINT, leaving the server running;
// and the frame in this process shows a recording that another process
// starts, pauses and stops (the status bar kept as a picture).

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornlib/os/PresenceLock.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"
#include "vornlib/os/Profile.h"

#include "support/ChildProcess.h"
#include "support/DemoTopology.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

using enginetest::ProgramFolder;

struct TextPixels {
  int near = 0;   // nearer the text's colour than the background
  int exact = 0;  // of the text's colour itself
};

// The status bar's picture, kept as an artefact, and the pixels of a pane
// that show its text; the antialiased edges blend into the background.
TextPixels CountTextPixels(CMainFrame& frame, QLabel& pane, QColor text, const char* artefact) {
  QTest::qWait(50);
  const QImage picture = frame.statusBar()->grab().toImage();
  QDir().mkpath(FRAME_ARTEFACT_DIR);
  picture.save(QString(FRAME_ARTEFACT_DIR) + "/" + artefact);
  const QRect where(pane.mapTo(frame.statusBar(), QPoint(0, 0)) * picture.devicePixelRatio(),
                    pane.size() * picture.devicePixelRatio());
  const QColor background = picture.pixelColor(where.topLeft());
  auto distance = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  TextPixels pixels;
  for (int y = where.top(); y <= where.bottom(); ++y)
    for (int x = where.left(); x <= where.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      pixels.near += distance(c, text) < distance(c, background);
      pixels.exact += c == text;
    }
  return pixels;
}

class ClientProgram : public testsupport::NamespacedTest {
 public:
  explicit ClientProgram(int rateLimit = 0) { m_demo.rateLimit = rateLimit; }


 protected:
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
  void SetUp() override {
    m_program.InstallPlugin(EMULO_PLUGIN, "Emulo.so");
    m_program.InstallPlugin(DIVARO_PLUGIN, "Divaro.so");
    m_program.InstallPlugin(CRESTAL_PLUGIN, "Crestal.so");
    m_program.InstallPlugin(SORTIVA_PLUGIN, "Sortiva.so");
    m_program.InstallBeside(VORNCONTROL_PROGRAM, "VornControl");
    m_program.Env().push_back("QT_QPA_PLATFORM=offscreen");
    const std::string vrs = m_program.Path() + "/demo.vrs";
    ASSERT_TRUE(enginetest::writeDemoVrs(vrs, m_demo));
    m_server.emplace(m_program.StartServer({"--no-autoload", vrs}));
    ASSERT_TRUE(ProgramFolder::WaitForLine(*m_server, "Define completed."));
    ASSERT_TRUE(ProgramFolder::WaitForServer());
  }
  void TearDown() override {
    if (m_server) {
      m_server->kill(SIGINT);
      m_server->waitExit(20000);
    }
  }
  testsupport::ChildProcess StartClient(const std::vector<std::string>& args = {}) {
    return testsupport::ChildProcess(m_program.BinFolder() + "/VornControl", args, m_program.Env());
  }
  // The right edge of the window as the program's layout file has it after
  // it ended; -1 when the file has none.
  int SavedRightEdge() const {
    SettingsDocument document;
    const std::string path = m_program.DataFolder() + "/Korvan/Config_VornControl/VornControl_gui.xml";
    if (document.LoadFile(QString::fromStdString(path)) != SettingsDocument::LoadResult::Loaded) return -1;
    SettingsExchange placement = SettingsExchange::ForLoading(document).Section("WindowPlacement");
    std::int32_t right = -1;
    placement.ExchangeI32("VornWindowPos_rcNormalPosition_x2", right, -1);
    return right;
  }
  static int Request(const std::vector<std::string>& commands) {
    testsupport::ChildProcess request(testsupport::helperPath("synaptra_request"), commands);
    return request.waitExit(30000);
  }

  enginetest::DemoTopology m_demo;
  ProgramFolder m_program;
  std::optional<testsupport::ChildProcess> m_server;
};

TEST_F(ClientProgram, ConnectsStaysUpRefusesASecondAndEndsInOrderOnSigint) {
  testsupport::ChildProcess client = StartClient();
  std::vector<std::string> seen;
  ASSERT_TRUE(ProgramFolder::WaitForLine(client, "Connecting...", &seen));
  ASSERT_TRUE(ProgramFolder::WaitForLine(client, "Connected!", &seen));
  EXPECT_EQ(client.waitExit(1000), -1) << "it stays up";

  testsupport::ChildProcess second = StartClient();
  EXPECT_TRUE(ProgramFolder::WaitForLine(second, "An instance of VornControl is already running."));
  EXPECT_NE(second.waitExit(20000), -1);
  EXPECT_EQ(client.waitExit(500), -1) << "the first is undisturbed";

  client.kill(SIGINT);
  EXPECT_TRUE(ProgramFolder::WaitForLine(client, "Disconnecting..."));
  EXPECT_EQ(client.waitExit(20000), 0);
  EXPECT_TRUE(os::PresenceLock::exists("VornusServer")) << "the server keeps running";
}

TEST_F(ClientProgram, SavedPlacementIsAppliedAtStartButNotWithNoAutoload) {
  {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", m_program.ConfigFolder());
    auto profile = os::Profile::load("VornControl");
    ASSERT_TRUE(profile.ok());
    for (const auto& [key, value] : {std::pair<const char*, int>{"wasSaved", 1}, {"showCmd", 1}, {"left", 30},
                                     {"right", 1630}, {"top", 40}, {"bottom", 940}})
      profile.value().setInteger("Window", key, value);
    ASSERT_TRUE(profile.value().save().ok());
  }
  for (const bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "--no-autoload" : "plain start");
    testsupport::ChildProcess client = StartClient(bypass ? std::vector<std::string>{"--no-autoload"}
                                                          : std::vector<std::string>{});
    ASSERT_TRUE(ProgramFolder::WaitForLine(client, "Connected!"));
    QTest::qWait(300);
    client.kill(SIGINT);
    ASSERT_EQ(client.waitExit(20000), 0);
    if (bypass)
      EXPECT_NE(SavedRightEdge(), 1630);
    else
      EXPECT_EQ(SavedRightEdge(), 1630);
    // The next start must not find the first one's placement in its layout.
    std::remove((m_program.DataFolder() + "/Korvan/Config_VornControl/VornControl_gui.xml").c_str());
  }
}

TEST_F(ClientProgram, StatusBarShowsARecordingAnotherProcessStartsPausesAndStops) {
  testsupport::UserFoldersForTest folders;
  vornui::RecordedPrompts prompts;
  CMainFrame frame;
  CVornControlApp app(frame, 10000);
  frame.SetApp(&app);
  // Before the application goes, whichever way the test ends.
  struct Detach {
    CMainFrame& frame;
    ~Detach() { frame.SetApp(nullptr); }
  } detach{frame};
  ASSERT_TRUE(frame.Create());
  frame.resize(1400, 700);
  auto* hints = new frame_test::TestPane(33001, Qt::red);
  frame.AddPane(hints, CVornMainFrame::kLeft);
  ASSERT_EQ(app.ConnectToServer(), 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  EXPECT_TRUE(app.LayoutHasSources()) << "the demo has a spike source";

  auto count18 = [&] {
    const std::vector<int> codes = hints->Codes();
    return int(std::count(codes.begin(), codes.end(), vorn_notify::kRecordingStateChanged));
  };
  QLabel* state = frame.StatusPane(59201);
  // The server answers each recording command with a recording-state reply,
  // from which every client takes the server's state.
  auto waitForState = [&](int serverState) {
    return QTest::qWaitFor([&] { return app.GetServerState() == serverState; }, 30000);
  };
  ASSERT_EQ(Request({"arm", "start-data"}), 0);
  ASSERT_TRUE(waitForState(7));
  const int before = count18();

  ASSERT_EQ(Request({"start-recording"}), 0);
  ASSERT_TRUE(waitForState(8));
  EXPECT_EQ(state->text(), "Recording");
  EXPECT_EQ(state->palette().color(QPalette::WindowText), QColor(51, 255, 0));
  EXPECT_EQ(frame.StatusPane(59203)->text(), "");
  EXPECT_EQ(frame.StatusPane(59204)->text(), "");
  const TextPixels recording = CountTextPixels(frame, *state, QColor(51, 255, 0), "recording_status_bar.png");
  EXPECT_GT(recording.near, 40) << "text pixels of \"Recording\"";
  EXPECT_GT(recording.exact, 0);

  ASSERT_EQ(Request({"pause-recording"}), 0);
  ASSERT_TRUE(waitForState(9));
  EXPECT_EQ(state->text(), "Paused");
  EXPECT_EQ(state->palette().color(QPalette::WindowText), QColor(240, 240, 0));
  EXPECT_EQ(frame.StatusPane(59203)->text(), "");
  EXPECT_EQ(frame.StatusPane(59204)->text(), "");

  ASSERT_EQ(Request({"stop-recording"}), 0);
  ASSERT_TRUE(waitForState(7));
  EXPECT_EQ(state->text(), "");
  EXPECT_EQ(count18() - before, 3);

  ASSERT_EQ(Request({"stop-data"}), 0);
}

// Crestal keeps at most one spike a second a channel of the demo's ten.
class RateLimitedClient : public ClientProgram {
 public:
  RateLimitedClient() : ClientProgram(1) {}
};

TEST_F(RateLimitedClient, DropsPaneShowsTheRateLimitInYellow) {
  testsupport::UserFoldersForTest folders;
  vornui::RecordedPrompts prompts;
  CMainFrame frame;
  CVornControlApp app(frame, 10000);
  frame.SetApp(&app);
  struct Detach {
    CMainFrame& frame;
    ~Detach() { frame.SetApp(nullptr); }
  } detach{frame};
  ASSERT_TRUE(frame.Create());
  ASSERT_EQ(app.ConnectToServer(), 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  const std::uint8_t thresholder = m_demo.Source(enginetest::DemoTopology::kThreshold, 0);
  ASSERT_TRUE(app.SetThreshold(thresholder, 1, -0.1f, true));
  ASSERT_EQ(Request({"arm", "start-data"}), 0);

  QLabel* drops = frame.StatusPane(59200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return drops->text().startsWith("RateLimit: "); }, 30000))
      << drops->text().toStdString();
  const int percent = drops->text().mid(11).chopped(1).toInt();
  EXPECT_GT(percent, 0);
  EXPECT_LT(percent, 100);
  EXPECT_EQ(drops->palette().color(QPalette::WindowText), QColor(255, 255, 0));
  const TextPixels pixels = CountTextPixels(frame, *drops, QColor(255, 255, 0), "rate_limit_status_bar.png");
  EXPECT_GT(pixels.near, 40) << "text pixels of " << drops->text().toStdString();
  ASSERT_EQ(Request({"stop-data"}), 0);
}

}  // namespace
