// The recording triggers against the real server on the demo: keys of the
// keyboard device pressed by another process start and stop recordings,
// elapsed time pauses and resumes them, and a stop with restart allowed
// goes on into the next file, but not within 2 s of the last restart.

#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/base/VornClock.h"

#include "LiveRecordingFixture.h"

#include <utility>

using namespace clienttest;

namespace {

constexpr const char* kTooSoon = "ERROR: Too soon to start a new timed/triggered recording.";

using RecordingTriggers = LiveRecording;

ActionTrigger afterEvents(std::uint8_t source, std::uint16_t channel, std::uint32_t count) {
  ActionTrigger t;
  t.m_eRangeMode = ActionTrigger::kAfterEvents;
  t.m_idEventSrc = source;
  t.m_idEventChan = channel;
  t.m_uiNumEventOccs = count;
  return t;
}

ActionTrigger afterSecs(double secs) {
  ActionTrigger t;
  t.m_eRangeMode = ActionTrigger::kAfterTime;
  t.m_dAfterSecs = secs;
  return t;
}

}  // namespace

TEST_F(RecordingTriggers, ThirdKeyStartsARecordingOnceArmed) {
  ActionTrigger& start = m_frame.VrcOptions().m_startTrigger;
  start = afterEvents(m_demo.KeyboardSource(), 3, 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PressKey(3));
  EXPECT_EQ(start.m_uiOccurrences, 0u) << "not armed: nothing counts";

  m_app->OnArmRecording();
  ASSERT_TRUE(m_app->IsArmed());
  ASSERT_TRUE(PressKey(4));
  ASSERT_TRUE(PressKey(3));
  ASSERT_TRUE(PressKey(3));
  EXPECT_EQ(start.m_uiOccurrences, 2u) << "another key's channel does not count";
  EXPECT_TRUE(m_frame.commands.empty());
  ASSERT_TRUE(PressKey(3));
  EXPECT_EQ(m_frame.commands, std::vector<int>{kStartRecording});
  EXPECT_EQ(start.m_uiOccurrences, 0u);
  EXPECT_EQ(m_app->GetServerState(), 7) << "the start runs from the frame's queue";

  ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
  EXPECT_TRUE(m_app->HasKv2Writer());
  EXPECT_TRUE(m_app->IsArmed()) << "armed while the recording runs";
  ASSERT_NO_FATAL_FAILURE(StopAndClose());
  EXPECT_FALSE(m_app->IsArmed()) << "re-armed only with automatic re-arming";
  EXPECT_EQ(Files(), (std::vector<std::string>{"dat001.kv2", "dat001.kvx"}));
}

TEST_F(RecordingTriggers, TimedPauseAndResumeAlternate) {
  VornControlVrcOptions& vrc = m_frame.VrcOptions();
  vrc.m_pauseTrigger = afterSecs(2.0);
  vrc.m_resumeTrigger = afterSecs(1.0);
  m_app->OnStartRecording();
  ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();

  // Each wait starts at the tick that takes the new state, so the times
  // the test sees a state change are the waits apart; only the first
  // state 8 may have been taken by a tick inside the start.
  std::vector<std::pair<int, double>> changes;
  ASSERT_TRUE(TickRunningCommandsUntil(
      [&] {
        const int state = m_app->GetServerState();
        if (changes.empty() || changes.back().first != state) changes.emplace_back(state, GetSeconds());
        return changes.size() == 5;
      },
      30000))
      << m_lines.Tail();
  const int states[] = {8, 9, 8, 9, 8};
  const double waits[] = {0, 2.0, 1.0, 2.0, 1.0};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(changes[i].first, states[i]);
    if (i < 2) continue;
    const double waited = changes[i].second - changes[i - 1].second;
    EXPECT_GE(waited, waits[i] - 0.05);
    EXPECT_LT(waited, waits[i] + 5.0) << "generous: a tick and a request's round trip";
  }
  EXPECT_EQ(m_app->GetRecordingFrames(), 3u) << "one frame a resume";
  vrc.m_pauseTrigger = vrc.m_resumeTrigger = ActionTrigger{};
  ASSERT_NO_FATAL_FAILURE(StopAndClose());
  EXPECT_EQ(Files(), (std::vector<std::string>{"dat001.kv2", "dat001.kvx"}));
}

TEST_F(RecordingTriggers, KeyStopsAndRestartsIntoTheNextFileButNotTooSoon) {
  VornControlVrcOptions& vrc = m_frame.VrcOptions();
  vrc.m_bAllowRestart = true;
  vrc.m_stopTrigger = afterEvents(m_demo.KeyboardSource(), 5, 1);
  m_app->OnStartRecording();
  ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
  ASSERT_EQ(m_app->GetKv2Path(), DataFile("dat001.kv2"));

  // The stop: the files closed when the server announces it, then a new
  // start posted, which the frame runs.
  ASSERT_TRUE(PressKey(5));
  EXPECT_TRUE(m_app->IsRestartAfterStop());
  ASSERT_TRUE(TickUntil([&] { return !m_frame.commands.empty(); })) << m_lines.Tail();
  const double restartedBy = GetSeconds();
  EXPECT_EQ(m_frame.commands, std::vector<int>{kStartRecording});
  EXPECT_FALSE(m_app->HasKv2Writer()) << "dat001 closed";
  EXPECT_EQ(RunPostedCommands(), std::vector<int>{kStartRecording});
  ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
  EXPECT_EQ(m_app->GetKv2Path(), DataFile("dat002.kv2"));
  EXPECT_EQ(vrc.m_nextFileSeqNum, 3);

  // Within 2 s of the restart the stop only logs; the count stays reached.
  ASSERT_TRUE(PressKey(5));
  ASSERT_LT(GetSeconds() - restartedBy, 2.0) << "the restart took too long for this check";
  EXPECT_EQ(m_lines.Count(kTooSoon), 1);
  EXPECT_TRUE(m_frame.commands.empty());
  EXPECT_FALSE(m_app->IsRestartAfterStop());
  EXPECT_EQ(m_app->GetServerState(), 8);

  ASSERT_TRUE(TickUntil([&] { return GetSeconds() - restartedBy >= 2.0; }));
  ASSERT_TRUE(PressKey(5));
  ASSERT_TRUE(TickUntil([&] { return !m_frame.commands.empty(); })) << m_lines.Tail();
  EXPECT_EQ(m_lines.Count(kTooSoon), 1);
  EXPECT_EQ(RunPostedCommands(), std::vector<int>{kStartRecording});
  ASSERT_TRUE(WaitForServerState(8)) << m_lines.Tail();
  EXPECT_EQ(m_app->GetKv2Path(), DataFile("dat003.kv2"));

  vrc.m_bAllowRestart = false;
  ASSERT_NO_FATAL_FAILURE(StopAndClose());
  EXPECT_EQ(Files(), (std::vector<std::string>{"dat001.kv2", "dat001.kvx", "dat002.kv2", "dat002.kvx", "dat003.kv2",
                                               "dat003.kvx"}));
}
