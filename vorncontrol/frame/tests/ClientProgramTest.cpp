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
#include <optional>

namespace {

using enginetest::ProgramFolder;

class ClientProgram : public testsupport::NamespacedTest {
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
  testsupport::ChildProcess StartClient() {
    return testsupport::ChildProcess(m_program.BinFolder() + "/VornControl", {}, m_program.Env());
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
  // The server announces a recording command's state in a recording-state
  // packet, which the core does not follow yet; the request program asks
  // the state after each command, which every client reads.
  auto waitForState = [&](int serverState) {
    return QTest::qWaitFor([&] { return app.GetServerState() == serverState; }, 30000);
  };
  ASSERT_EQ(Request({"arm", "start-data"}), 0);
  ASSERT_TRUE(waitForState(7));
  const int before = count18();

  ASSERT_EQ(Request({"start-recording", "state"}), 0);
  ASSERT_TRUE(waitForState(8));
  EXPECT_EQ(state->text(), "Recording");
  EXPECT_EQ(state->palette().color(QPalette::WindowText), QColor(51, 255, 0));
  EXPECT_EQ(frame.StatusPane(59203)->text(), "");
  EXPECT_EQ(frame.StatusPane(59204)->text(), "");
  QTest::qWait(50);
  const QImage picture = frame.statusBar()->grab().toImage();
  QDir().mkpath(FRAME_ARTEFACT_DIR);
  picture.save(QString(FRAME_ARTEFACT_DIR) + "/recording_status_bar.png");
  const QRect where(state->mapTo(frame.statusBar(), QPoint(0, 0)) * picture.devicePixelRatio(),
                    state->size() * picture.devicePixelRatio());
  // Text pixels: nearer the text's colour than the bar's background, which
  // the antialiased edges blend into.
  const QColor text(51, 255, 0), background = picture.pixelColor(where.topLeft());
  auto distance = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  int green = 0, exact = 0;
  for (int y = where.top(); y <= where.bottom(); ++y)
    for (int x = where.left(); x <= where.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      green += distance(c, text) < distance(c, background);
      exact += c == text;
    }
  EXPECT_GT(green, 40) << "text pixels of \"Recording\"";
  EXPECT_GT(exact, 0);

  ASSERT_EQ(Request({"pause-recording", "state"}), 0);
  ASSERT_TRUE(waitForState(9));
  EXPECT_EQ(state->text(), "Paused");
  EXPECT_EQ(state->palette().color(QPalette::WindowText), QColor(240, 240, 0));
  EXPECT_EQ(frame.StatusPane(59203)->text(), "");
  EXPECT_EQ(frame.StatusPane(59204)->text(), "");

  ASSERT_EQ(Request({"stop-recording", "state"}), 0);
  ASSERT_TRUE(waitForState(7));
  EXPECT_EQ(state->text(), "");
  EXPECT_EQ(count18() - before, 3);

  ASSERT_EQ(Request({"stop-data"}), 0);
}

}  // namespace
