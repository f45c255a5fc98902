// Recordings that this client writes, against the real server on the demo:
// the files a recording leaves, their names and numbering.

#include "vorncontrol/core/CVornControlApp.h"

#include "RealServerFixture.h"
#include "support/TestEnv.h"

#include <filesystem>

using namespace clienttest;
using enginetest::DemoTopology;

namespace {

// A test starts here with the client connected and the demo's data already running, because SetUp
// fills in the recording options before it connects and starts data. A failure in either helper
// ends SetUp at once instead of leaving later steps to time out.
class Recording : public RealServerFixture {
 protected:
  void SetUp() override {
    DemoTopology demo;
    demo.keyboardEvents = true;
    demo.userData = true;
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    VornControlVrcOptions& vrc = m_frame.VrcOptions();
    vrc.DataDir = m_data.path();
    vrc.m_iImmedRec = 1;
    vrc.m_FileTypesToSave2 = VornControlVrcOptions::kFilesKvxAndKv2;
    m_frame.Options().m_bAutoSaveTimestampOffsetFile = true;
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_NO_FATAL_FAILURE(StartData());
  }
  bool WaitForServerState(int state) {
    return TickUntil([&] { return m_app->GetServerState() == state; });
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a fixed list.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_data.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempFolder m_data;
};

}  // namespace

TEST_F(Recording, StartPauseResumeStopLeavesNumberedFiles) {
  m_app->OnStartRecording();
  ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
  EXPECT_TRUE(m_app->HasKv2Writer());
  EXPECT_TRUE(m_app->HasKvxWriter());
  ASSERT_TRUE(TickUntil([&] { return m_app->GetRecordingState() == 1; }));
  EXPECT_GT(m_app->GetRecordingStart(), 0);
  m_app->OnPauseRecording();
  ASSERT_TRUE(WaitForServerState(9));
  // The same command both pauses and resumes: the first call took state 8 to 9, this one takes 9
  // back to 8.
  m_app->OnPauseRecording();
  ASSERT_TRUE(WaitForServerState(8));
  // The start counts as the first frame and the resume as the second, within the same files.
  EXPECT_EQ(m_app->GetRecordingFrames(), 2u);
  m_app->OnStopRecording();
  ASSERT_TRUE(WaitForServerState(7));
  // State 7 alone does not show that the files are closed, so ticks go on until both writers are
  // gone, before names and sizes are checked.
  ASSERT_TRUE(TickUntil([&] { return !m_app->HasKv2Writer() && !m_app->HasKvxWriter(); }));
  EXPECT_EQ(Files(), (std::vector<std::string>{"dat001.kv2", "dat001.kvx", "dat001.txt"})) << m_lines.Tail();
  // The number moves on once a recording, not once a file or frame: three files share 001, and the
  // next is 2.
  EXPECT_EQ(m_frame.VrcOptions().m_nextFileSeqNum, 2);
  EXPECT_GT(std::filesystem::file_size(m_data.path() + "/dat001.kv2"), 1000u);
  EXPECT_GT(std::filesystem::file_size(m_data.path() + "/dat001.kvx"), 1000u);
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}
