// The client against the real server on the demo, in a program folder of
// the test's own that holds both programs and the plug-ins, the demo the
// server's last file. The VornControl program starts the server when none
// runs, connects, stays up, refuses a second instance and ends in order on
// SIGINT, leaving the server running; it ends on a server of another
// version, on a server that never comes and on a topology without a spike
// source; its automatic settings load is skipped or switched off. The frame
// in this process shows a recording that another process starts, pauses and
// stops (the status bar kept as a picture).

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/VornControlOptions.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornlib/base/VersionInfo.h"
#include "vornlib/os/PresenceLock.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"
#include "vornlib/os/Profile.h"

#include "support/ChildProcess.h"
#include "support/DemoTopology.h"
#include "support/EngineFixture.h"
#include "support/EngineTopology.h"
#include "support/ProgramFolder.h"
#include "support/Subreaper.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"
#include "support/VersionFiles.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
  explicit ClientProgram(int rateLimit = 0, bool serverFirst = true) : m_serverFirst(serverFirst) {
    m_demo.rateLimit = rateLimit;
  }

 protected:
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
  void SetUp() override {
    m_program.InstallPlugin(EMULO_PLUGIN, "Emulo.so");
    m_program.InstallPlugin(DIVARO_PLUGIN, "Divaro.so");
    m_program.InstallPlugin(CRESTAL_PLUGIN, "Crestal.so");
    m_program.InstallPlugin(SORTIVA_PLUGIN, "Sortiva.so");
    m_program.InstallBeside(VORNCONTROL_PROGRAM, "VornControl");
    m_program.Env().push_back("QT_QPA_PLATFORM=offscreen");
    ASSERT_TRUE(enginetest::writeDemoVrs(DemoVrs(), m_demo));
    SetServerLastFile(DemoVrs());
    if (!m_serverFirst) return;
    m_server.emplace(m_program.StartServer({"--no-autoload", DemoVrs()}));
    ASSERT_TRUE(ProgramFolder::WaitForLine(*m_server, "Define completed."));
    ASSERT_TRUE(ProgramFolder::WaitForServer());
  }
  std::string DemoVrs() const { return m_program.Path() + "/demo.vrs"; }
  // The file a server started without one opens: the first of its recent files.
  void SetServerLastFile(const std::string& vrs) {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", m_program.ConfigFolder());
    auto profile = os::Profile::load("SynaptraServer");
    ASSERT_TRUE(profile.ok());
    profile.value().setString("Recent File List", "File1", vrs);
    ASSERT_TRUE(profile.value().save().ok());
  }
  std::string ClientSettingsFile() const {
    return m_program.DataFolder() + "/Korvan/Config_VornControl/VornControl.xml";
  }
  // The client's option record as its settings file keeps it.
  void WriteClientOptions(VornControlOptions options) {
    std::filesystem::create_directories(std::filesystem::path(ClientSettingsFile()).parent_path());
    SettingsDocument document;
    SettingsExchange root = SettingsExchange::ForStoring(document, true);
    SettingsExchange section = root.Section("VornControl");
    options.DoPropExchange(section);
    ASSERT_TRUE(document.SaveFile(QString::fromStdString(ClientSettingsFile())));
  }
  VornControlOptions ReadClientOptions() const {
    SettingsDocument document;
    document.LoadFile(QString::fromStdString(ClientSettingsFile()));
    SettingsExchange section = SettingsExchange::ForLoading(document).Section("VornControl");
    VornControlOptions options;
    options.DoPropExchange(section);
    return options;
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

  bool m_serverFirst;
  enginetest::DemoTopology m_demo;
  ProgramFolder m_program;
  std::optional<testsupport::ChildProcess> m_server;
};

// No server runs at the start: the client starts the one of its folder,
// which opens its last file, and what the client leaves running is ours.
class ClientProgramStart : public ClientProgram {
 public:
  ClientProgramStart() : ClientProgram(0, false) {
    // Nothing outside the folder may stand in for its server.
    m_program.Env().push_back("HOME=" + m_program.Path());
  }

 protected:
  std::string ServerFile() const { return m_program.BinFolder() + "/SynaptraServer"; }
  // The server the client started, ours since the client ended, stopped
  // as an operator would; its exit code.
  int StopAdoptedServer() {
    const std::vector<pid_t> adopted = testsupport::Subreaper::Children();
    EXPECT_EQ(adopted.size(), 1u) << "only the server the client started is left";
    if (adopted.size() != 1) return -1;
    return testsupport::Subreaper::Stop(adopted.front(), SIGINT, 20000);
  }

  testsupport::Subreaper m_subreaper;
};

TEST_F(ClientProgramStart, StartsTheServerStaysUpRefusesASecondAndLeavesTheServerRunningOnSigint) {
  ASSERT_FALSE(os::PresenceLock::exists("VornusServer"));
  testsupport::ChildProcess client = StartClient();
  std::vector<std::string> seen;
  ASSERT_TRUE(ProgramFolder::WaitForLine(client, "Connecting...", &seen));
  ASSERT_TRUE(ProgramFolder::WaitForLine(client, "Connected!", &seen));
  // The server writes to the output it got from the client that started it.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& line) {
    return line.find("Automatically loading file '" + DemoVrs() + "'") != std::string::npos;
  })) << "the client started the server, which opened its last file";
  EXPECT_EQ(client.waitExit(1000), -1) << "it stays up";

  testsupport::ChildProcess second = StartClient();
  EXPECT_TRUE(ProgramFolder::WaitForLine(second, "An instance of VornControl is already running."));
  EXPECT_NE(second.waitExit(20000), -1);
  EXPECT_EQ(client.waitExit(500), -1) << "the first is undisturbed";

  client.kill(SIGINT);
  EXPECT_TRUE(ProgramFolder::WaitForLine(client, "Disconnecting..."));
  EXPECT_EQ(client.waitExit(20000), 0);
  EXPECT_TRUE(os::PresenceLock::exists("VornusIsRunning")) << "the server keeps running";
  EXPECT_EQ(StopAdoptedServer(), 0);
}

TEST_F(ClientProgramStart, EndsWithTheTopologyMessageWithoutAServerOrWithoutASpikeSource) {
  // A source, but none of spikes for the view layout.
  VDPStateMachine heartbeat;
  enginetest::define(heartbeat, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 256, .name = "Main"}).value());
  enginetest::defineDevice(heartbeat, 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  const std::string vrs = m_program.Path() + "/heartbeat.vrs";
  enginetest::writeVrs(vrs, heartbeat);
  SetServerLastFile(vrs);

  const std::string topology =
      "Synaptra Server failed to initialize or does not have a valid topology. Load or create a topology in "
      "Server, then restart VornControl.";
  struct Case {
    const char* name;
    bool serverInstalled;
    std::vector<std::string> lines;  // in this order
  };
  const Case cases[] = {
      {"a server on a topology without a spike source", true, {"Connecting...", "Connected!", topology}},
      {"no server program",
       false,
       {"Connecting...",
        "Fatal error: cannot connect to main data pool. Try starting Server first, then VornControl.",
        "Cannot connect to main data pool!", topology}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.serverInstalled) std::filesystem::remove(ServerFile());
    testsupport::ChildProcess client = StartClient();
    std::vector<std::chrono::steady_clock::time_point> at;
    for (const std::string& line : c.lines) {
      ASSERT_TRUE(ProgramFolder::WaitForLine(client, line)) << line;
      at.push_back(std::chrono::steady_clock::now());
    }
    EXPECT_EQ(client.waitExit(20000), 1);
    if (c.serverInstalled)
      EXPECT_EQ(StopAdoptedServer(), 0);
    else
      EXPECT_GE(at[1] - at[0], std::chrono::seconds(9)) << "ten attempts a second apart";
  }
}

TEST_F(ClientProgramStart, AServerOfAnotherVersionIsQuestionedAndNoEndsTheClient) {
  const VersionInfo installed(VORNCONTROL_PROGRAM);
  ASSERT_TRUE(installed.IsLoaded());
  const VersionInfo::Version v = installed.GetFileVersion();
  const VersionInfo::Version servers[] = {
      {v.major + 1, v.minor, v.build, v.revision},
      {v.major, v.minor + 1, v.build, v.revision},
      {v.major, v.minor, v.build + 1, v.revision},
  };
  for (const VersionInfo::Version& server : servers) {
    char question[256];
    std::snprintf(question, sizeof question,
                  "Warning! You are running different versions of VornControl (%u.%u.%u) and Server (%u.%u.%u). "
                  "Are you sure you want to continue?",
                  v.major, v.minor, v.build, server.major, server.minor, server.build);
    SCOPED_TRACE(question);
    testsupport::VersionRecord record;
    record.product = server;
    const std::vector<std::uint8_t> bytes = testsupport::elfWithVersion(record);
    std::filesystem::remove(ServerFile());
    std::ofstream(ServerFile(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    testsupport::ChildProcess client = StartClient();
    std::vector<std::string> seen;
    ASSERT_TRUE(ProgramFolder::WaitForLine(client, question, &seen));
    // Nobody at the screen: the service takes the question's default.
    EXPECT_EQ(seen.back(), std::string(question) + " [answered No]");
    EXPECT_EQ(client.waitExit(20000), 1);
    EXPECT_FALSE(ProgramFolder::WaitForLine(client, "Connecting...")) << "it ends before it connects";
  }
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

TEST_F(ClientProgram, AutomaticSettingsLoadIsBypassedOnRequestAndSwitchedOffWhileDataRuns) {
  struct Case {
    const char* name;
    bool bypass;
    bool dataRunning;
    bool bypassLogged;
    bool optionAfter;
  };
  // Data stopped first: once started it keeps running.
  const Case cases[] = {
      {"--no-autoload", true, false, true, true},
      {"data running", false, true, false, false},
      {"--no-autoload while data runs", true, true, true, true},
  };
  bool running = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dataRunning && !running) {
      ASSERT_EQ(Request({"arm", "start-data"}), 0);
      // Logged once "Main" grows, which it does only after the state is 7.
      ASSERT_TRUE(ProgramFolder::WaitForLine(*m_server, "Statistics: Main"));
      running = true;
    }
    VornControlOptions options;
    options.m_bAutoLoadVrc2 = true;
    WriteClientOptions(options);
    testsupport::ChildProcess client =
        StartClient(c.bypass ? std::vector<std::string>{"--no-autoload"} : std::vector<std::string>{});
    std::vector<std::string> seen;
    ASSERT_TRUE(ProgramFolder::WaitForLine(client, "Connected!", &seen));
    client.kill(SIGINT);
    ASSERT_TRUE(ProgramFolder::WaitForLine(client, "Disconnecting...", &seen));
    ASSERT_EQ(client.waitExit(20000), 0);
    auto logged = [&](const char* text) {
      return std::any_of(seen.begin(), seen.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(logged("Bypassing Automatic load of last-used VRC file because Ctrl is pressed"), c.bypassLogged);
    EXPECT_FALSE(logged("Automatically loading")) << "nothing is loaded";
    EXPECT_EQ(ReadClientOptions().m_bAutoLoadVrc2, c.optionAfter) << "as the client saved it at its end";
  }
}

// A settings file named on the command line is loaded once the client is
// connected, in place of the automatic load.
TEST_F(ClientProgram, LoadsTheSettingsFileNamedOnItsCommandLineOnceConnected) {
  const std::string vrc = m_program.Path() + "/demo.vrc";
  ASSERT_TRUE(enginetest::writeDemoVrc(vrc, m_demo));
  VornControlOptions options;
  options.m_bAutoLoadVrc2 = true;
  WriteClientOptions(options);
  testsupport::ChildProcess client = StartClient({vrc});
  std::vector<std::string> seen;
  ASSERT_TRUE(ProgramFolder::WaitForLine(client, "Loaded configuration from " + vrc + ": ", &seen));
  EXPECT_NE(seen.back().find(", 0 refused, 0 unanswered"), std::string::npos) << seen.back();
  const auto connected = std::find_if(seen.begin(), seen.end(),
                                      [](const std::string& line) { return line.find("Connected!") != std::string::npos; });
  EXPECT_NE(connected, seen.end()) << "loaded after the connection";
  EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const std::string& line) {
    return line.find("Automatically loading") != std::string::npos;
  }));
  client.kill(SIGINT);
  ASSERT_EQ(client.waitExit(20000), 0);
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
