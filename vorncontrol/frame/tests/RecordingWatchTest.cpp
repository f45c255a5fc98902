// The main frame watching a recording against the real server on the demo:
// a write error of the recording file (a file-size limit on this process)
// reaches it as message 1065, which stops the recording and shows why, and
// free space below the minimum stops the recording with its message.

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"

#include "vorncontrol/core/tests/RealServerFixture.h"
#include "support/TestEnv.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr const char* kStopSuffix = "\n\nRecording will be stopped.";

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Files this process writes may not grow past `bytes`; a write beyond gets
// EFBIG instead of the signal that would end the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    const rlimit limit{rlim_t(bytes), m_old.rlim_max};
    m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() { Lift(); }
  void Lift() {
    if (m_set) setrlimit(RLIMIT_FSIZE, &m_old);
    m_set = false;
    if (m_oldHandler != SIG_ERR) std::signal(SIGXFSZ, m_oldHandler);
    m_oldHandler = SIG_ERR;
  }
  bool IsSet() const { return m_set; }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = SIG_ERR;
  bool m_set = false;
};

// The application served by the real main frame; data running, the KV2
// file alone recorded into a folder of the test's own.
class RecordingWatch : public clienttest::RealServerFixture {
 protected:
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer(enginetest::DemoTopology{}));
    m_mainFrame = std::make_unique<CMainFrame>();
    m_app = std::make_unique<CVornControlApp>(*m_mainFrame, 10000);
    m_mainFrame->SetApp(m_app.get());
    ASSERT_TRUE(m_mainFrame->Create());
    VornControlVrcOptions& vrc = m_mainFrame->VrcOptions();
    vrc.DataDir = m_data.path();
    vrc.m_iImmedRec = 1;
    vrc.m_FileTypesToSave2 = VornControlVrcOptions::kFilesKv2Only;
    m_app->SetFreeSpaceProbe([this](const std::string&) { return m_free.load(); });
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_NO_FATAL_FAILURE(StartData());
  }
  void TearDown() override {
    if (m_mainFrame) m_mainFrame->SetApp(nullptr);
    m_app.reset();
    m_mainFrame.reset();
    RealServerFixture::TearDown();
  }
  // The frame's event loop runs the data timer and the posted messages.
  bool WaitFor(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 30000); }
  void StartRecording() {
    ASSERT_TRUE(m_mainFrame->Commands().Execute(CMainFrame::kStartRecording));
    ASSERT_TRUE(WaitFor([&] { return m_app->GetServerState() == 8; })) << m_lines.Tail();
  }
  bool WaitUntilClosed() {
    return WaitFor([&] { return m_app->GetServerState() == 7 && !m_app->HasKv2Writer(); });
  }
  std::vector<std::string> Prompts() const {
    std::vector<std::string> texts;
    for (const vornui::PromptRequest& r : m_prompts.Requests()) texts.push_back(r.text);
    return texts;
  }

  testsupport::UserFoldersForTest m_folders;
  vornui::RecordedPrompts m_prompts;
  testsupport::TempFolder m_data;
  // Unknown (1) unless a test says otherwise: this machine's disk is not
  // what is tested.
  std::atomic<std::uint64_t> m_free{1};
  std::unique_ptr<CMainFrame> m_mainFrame;
};

}  // namespace

TEST_F(RecordingWatch, WriteErrorStopsTheRecordingAndShowsWhy) {
  // The spike band recorded too, so that its pages reach the file within
  // seconds (the field potentials alone fill a page a minute).
  const std::uint8_t spikeBand = m_demo.Source(enginetest::DemoTopology::kSpikeBand, 0);
  for (std::uint16_t c = 1; c <= m_demo.channels; ++c) ASSERT_TRUE(m_app->SetRecordEnable(true, spikeBand, c));
  ASSERT_TRUE(WaitFor([&] { return m_app->GetStateMachine().GetRecordEnable(spikeBand, m_demo.channels); }));
  ASSERT_NO_FATAL_FAILURE(StartRecording());
  const std::string file = m_data.path() + "/dat001.kv2";
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::file_size(file) > 0; }));

  FileSizeLimit limit(std::filesystem::file_size(file) + (1u << 20));
  ASSERT_TRUE(limit.IsSet());
  ASSERT_TRUE(WaitFor([&] { return !m_prompts.Requests().empty(); })) << m_lines.Tail();
  limit.Lift();
  const std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].rfind("Unable to write to file: ", 0), 0u) << prompts[0];
  EXPECT_TRUE(endsWith(prompts[0], kStopSuffix)) << prompts[0];
  EXPECT_EQ(m_prompts.Requests()[0].icon, vornui::PromptIcon::Error);

  ASSERT_TRUE(WaitUntilClosed()) << m_lines.Tail();
  EXPECT_EQ(Prompts().size(), 1u) << "one report for the failing recording";
}

TEST_F(RecordingWatch, FreeSpaceBelowTheMinimumStopsTheRecording) {
  const std::uint64_t minimum = std::uint64_t(m_mainFrame->Options().m_minFreeDiskSpaceMB) * 1000000u;
  m_free = minimum;
  ASSERT_NO_FATAL_FAILURE(StartRecording());
  // The status bar's refresh watches the disk.
  m_mainFrame->UpdateStatusBar();
  EXPECT_TRUE(m_prompts.Requests().empty()) << "the minimum is enough";

  m_free = minimum - 1;
  m_mainFrame->UpdateStatusBar();
  EXPECT_EQ(Prompts(),
            std::vector<std::string>{"Not enough free disk space to continue recording.  Recording file was closed."});
  ASSERT_TRUE(WaitUntilClosed()) << m_lines.Tail();
  EXPECT_EQ(Prompts().size(), 1u) << "said once";
  EXPECT_TRUE(std::filesystem::exists(m_data.path() + "/dat001.kv2"));
}
