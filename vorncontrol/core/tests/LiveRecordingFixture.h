#pragma once
// A recording client against the real server on the demo with its keyboard
// events, data running: files named at once into a folder of the test's
// own, keys pressed by another process, and the commands the core posts to
// its frame run as the frame runs them, after the tick that posted them.

#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/pools/ClientCxn.h"

#include "RealServerFixture.h"
#include "support/TestEnv.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace clienttest {

class LiveRecording : public RealServerFixture {
 protected:
  static constexpr int kStartRecording = ClientFrame::kStartRecording;
  static constexpr int kPauseRecording = ClientFrame::kPauseRecording;
  static constexpr int kStopRecording = ClientFrame::kStopRecording;

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartRecordingClient(enginetest::DemoTopology{})); }
  void StartRecordingClient(enginetest::DemoTopology demo) {
    demo.keyboardEvents = true;
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    VornControlVrcOptions& vrc = m_frame.VrcOptions();
    vrc.DataDir = m_data.path();
    vrc.m_iImmedRec = 1;
    vrc.m_FileTypesToSave2 = VornControlVrcOptions::kFilesKvxAndKv2;
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_NO_FATAL_FAILURE(StartData());
  }

  // Runs what the core posted to the frame, in order; the ids run.
  std::vector<int> RunPostedCommands() {
    std::vector<int> ran;
    while (!m_frame.commands.empty()) {
      const int id = m_frame.commands.front();
      m_frame.commands.erase(m_frame.commands.begin());
      ran.push_back(id);
      if (id == kStartRecording) m_app->OnStartRecording();
      if (id == kPauseRecording) m_app->OnPauseRecording();
      if (id == kStopRecording) m_app->OnStopRecording();
    }
    return ran;
  }
  // Ticks, each followed by the posted commands, until pred holds.
  bool TickRunningCommandsUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
    return TickUntil(
        [&] {
          RunPostedCommands();
          return pred();
        },
        timeoutMs);
  }
  bool WaitForServerState(int state) {
    return TickRunningCommandsUntil([&] { return m_app->GetServerState() == state; });
  }
  // Recorded, stopped and closed: the server back at 7, the writers gone.
  void StopAndClose() {
    m_app->OnStopRecording();
    ASSERT_TRUE(WaitForServerState(7)) << m_lines.Tail();
    ASSERT_TRUE(TickUntil([&] { return !m_app->HasKv2Writer() && !m_app->HasKvxWriter(); }));
  }

  // Another process presses the key of the keyboard device's channel; true
  // once a tick read its event (commands it posts stay queued). The server
  // writes the event into "Main" before it replies.
  bool PressKey(std::uint16_t channel) {
    if (Other().SendCmd(vdp_param::KBEVENT_REQ, m_demo.KeyboardSource(), channel, 1, 0, VDPSUBTYPE_REQ) !=
        ConfigAPI::kReplyAck)
      return false;
    ClientCxn main;
    if (main.Open("Main", true, true) != 0) return false;
    const std::uint64_t written = main.GetCursor();
    return TickUntil([&] { return m_app->GetMainPoolReader()->Connection().GetCursor() >= written; });
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_data.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string DataFile(const std::string& name) const { return m_data.path() + "/" + name; }

  testsupport::TempFolder m_data;
};

}  // namespace clienttest
