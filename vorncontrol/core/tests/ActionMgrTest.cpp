// The recording triggers on a clock of the test's own, against a host that
// answers the recording commands as the server's replies would.

#include "vorncontrol/core/ActionMgr.h"

#include "vornlib/packets/Vdp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Records each command and changes the server state at once, so the manager sees the new state
// within the same tick. The states used here are 6 data stopped, 7 data running, 8 recording and 9
// recording paused.
class TriggerHost : public ActionHost {
 public:
  int ServerState() const override { return state; }
  bool IsArmed() const override { return armed; }
  void SetArmed(bool a) override { armed = a; }
  double RestartTime() const override { return restartTime; }
  std::uint8_t SourceDataType(std::uint8_t source) const override {
    const auto it = dataTypes.find(source);
    // A source missing from the map counts as a single-bit one, so a test has to name just the
    // strobed ones.
    return it == dataTypes.end() ? VDPTYPE_DIGITALBIT : it->second;
  }
  double Now() const override { return now; }
  void Log(const char* text) override { log.emplace_back(text); }
  void PostStartRecording() override {
    calls.emplace_back("start");
    state = 8;
  }
  void StopRecordingAndRestart(bool restart) override {
    calls.emplace_back(restart ? "stop+restart" : "stop");
    state = 7;
  }
  void PauseOrResume() override {
    calls.emplace_back(state == 8 ? "pause" : "resume");
    state = state == 8 ? 9 : 8;
  }

  int state = 7;
  bool armed = true;
  double restartTime = 0;
  double now = 100;
  std::map<std::uint8_t, std::uint8_t> dataTypes;
  std::vector<std::string> calls;
  std::vector<std::string> log;
};

// Builds a 16-byte block with the type in byte 0, the source in byte 1, the channel in bytes 4 and
// 5 and the value in bytes 6 and 7, the rest zero. memcpy writes the 16-bit fields in the
// machine's own byte order.
std::vector<std::uint8_t> digital(std::uint8_t type, std::uint8_t source, std::uint16_t channel,
                                  std::uint16_t value) {
  std::vector<std::uint8_t> b(16, 0);
  b[0] = type;
  b[1] = source;
  std::memcpy(&b[4], &channel, 2);
  std::memcpy(&b[6], &value, 2);
  return b;
}

class Triggers : public ::testing::Test {
 protected:
  void Event(std::uint8_t source = 3, std::uint16_t channel = 1, std::uint16_t value = 1) {
    // The temporary vector lives until the end of the full expression, so the pointer holds for
    // the call but not beyond it.
    m_mgr.OnSingleBitEvent(digital(VDPTYPE_DIGITALBIT, source, channel, value).data());
  }
  void Word(std::uint8_t source, std::uint16_t value) {
    m_mgr.OnEvent(digital(VDPTYPE_DIGITAL, source, 0, value).data());
  }
  // One data tick at the given time: its events, then the per-tick step.
  void Tick(double now, int events = 0) {
    // The clock is set first, so that the events and the step fall at the same time.
    m_host.now = now;
    for (int i = 0; i < events; ++i) Event();
    m_mgr.OnTick();
  }

  TriggerHost m_host;
  VornControlVrcOptions m_options;
  // Declared last, since it is built from the host and the options; it sees the changes a test
  // makes to them later.
  ActionMgr m_mgr{m_host, m_options};
};

using Calls = std::vector<std::string>;

}  // namespace

TEST_F(Triggers, EventsCountPerTriggerAndOnlyOneActsInATick) {
  m_options.m_startTrigger.m_eRangeMode = ActionTrigger::kAfterEvents;
  m_options.m_startTrigger.m_uiNumEventOccs = 3;
  Event(5, 2);
  Event(9, 7);
  EXPECT_TRUE(m_host.calls.empty());
  Event(1, 1);
  EXPECT_EQ(m_host.calls, Calls{"start"}) << "the third event of any source and channel";
  EXPECT_EQ(m_options.m_startTrigger.m_uiOccurrences, 0u);

  m_options.m_stopTrigger.m_eRangeMode = ActionTrigger::kAfterEvents;
  Event();
  EXPECT_EQ(m_host.calls, Calls{"start"}) << "a second trigger in the same tick";
  // Ends the tick, after which a trigger may act again.
  m_mgr.OnTick();
  Event();
  EXPECT_EQ(m_host.calls, (Calls{"start", "stop"}));
}

TEST_F(Triggers, AStrobedSourceCountsOnlyItsValue) {
  m_host.dataTypes[4] = VDPTYPE_DIGITAL;
  m_options.m_startTrigger.m_eRangeMode = ActionTrigger::kAfterEvents;
  m_options.m_startTrigger.m_idEventSrc = 4;
  m_options.m_startTrigger.m_wStrobeValue = 5;
  m_options.m_startTrigger.m_uiNumEventOccs = 2;
  // The right source with the wrong value, then the right value from another source: neither
  // counts.
  Word(4, 4);
  Word(4, 4);
  Word(6, 5);
  EXPECT_EQ(m_options.m_startTrigger.m_uiOccurrences, 0u);
  Word(4, 5);
  Word(4, 5);
  EXPECT_EQ(m_host.calls, Calls{"start"});
}

TEST_F(Triggers, NothingActsWhileDataIsStoppedOrTheStartIsNotArmed) {
  // With no delay, a trigger would act within a few ticks if nothing held it back.
  for (ActionTrigger* t : {&m_options.m_startTrigger, &m_options.m_stopTrigger}) {
    t->m_eRangeMode = ActionTrigger::kAfterTime;
    t->m_dAfterSecs = 0;
  }
  m_host.state = 6;
  for (double t = 0; t < 5; t += 0.1) Tick(t, 1);
  m_host.state = 7;
  m_host.armed = false;
  for (double t = 5; t < 10; t += 0.1) Tick(t, 1);
  EXPECT_TRUE(m_host.calls.empty());
  // -1 marks a wait that is not running.
  EXPECT_EQ(m_options.m_startTrigger.m_dTimerStart, -1.0);
}

TEST_F(Triggers, ATimedStartWaitsFromTheFirstArmedTick) {
  m_options.m_startTrigger.m_eRangeMode = ActionTrigger::kAfterTime;
  m_options.m_startTrigger.m_dAfterSecs = 10;
  m_host.armed = false;
  // These two ticks must not start the wait: counted from 100 it would end at 110, but from the
  // first armed tick at 107 it ends at 117.
  Tick(100);
  Tick(105);
  m_host.armed = true;
  double started = -1;
  for (double t = 107; t < 130 && started < 0; t += 0.1) {
    Tick(t);
    if (!m_host.calls.empty()) started = t;
  }
  // The margin covers one 0.1 s step and the rounding of its repeated addition.
  EXPECT_NEAR(started, 117, 0.15);
  // A delay of 0 acts at the second tick at which it may.
  m_host.state = 7;
  m_host.calls.clear();
  m_options.m_startTrigger.m_dAfterSecs = 0;
  Tick(200);
  EXPECT_TRUE(m_host.calls.empty());
  Tick(200.1);
  EXPECT_EQ(m_host.calls, Calls{"start"});
}

// A pause at tick 600 lets the resume wait begin at tick 601 and end 300 ticks later at 901; the
// next pause wait begins at 902 and ends at 1502.
TEST_F(Triggers, TimedPauseAndResumeAlternate) {
  m_host.state = 8;
  m_options.m_pauseTrigger.m_eRangeMode = ActionTrigger::kAfterTime;
  m_options.m_pauseTrigger.m_dAfterSecs = 60;
  m_options.m_resumeTrigger.m_eRangeMode = ActionTrigger::kAfterTime;
  m_options.m_resumeTrigger.m_dAfterSecs = 30;
  std::vector<std::pair<std::string, int>> acted;
  for (int tick = 0; tick <= 3000; ++tick) {  // 300 s in 100 ms ticks
    const std::size_t before = m_host.calls.size();
    Tick(tick * 0.1);
    if (m_host.calls.size() != before) acted.emplace_back(m_host.calls.back(), tick);
  }
  // Each wait starts at the first tick of its state, the one after the other acted.
  const std::vector<std::pair<std::string, int>> expected{
      {"pause", 600}, {"resume", 901}, {"pause", 1502}, {"resume", 1803}, {"pause", 2404}, {"resume", 2705}};
  EXPECT_EQ(acted, expected);
}

TEST_F(Triggers, AStopWithRestartTooSoonAfterTheLastIsLoggedAndTriedAgain) {
  m_host.state = 8;
  m_options.m_bAllowRestart = true;
  m_options.m_bAutoReArm = true;
  // Off at first, so that the re-arming after the stop shows.
  m_host.armed = false;
  m_options.m_stopTrigger.m_eRangeMode = ActionTrigger::kAfterEvents;
  // The first stop comes 1.5 s after this restart and is refused; the second comes 2.0 s after it
  // and goes through.
  m_host.restartTime = 100;
  Tick(101.5, 1);
  EXPECT_TRUE(m_host.calls.empty());
  EXPECT_EQ(m_host.log, std::vector<std::string>{"ERROR: Too soon to start a new timed/triggered recording."});
  EXPECT_EQ(m_host.state, 8) << "the recording goes on";
  Tick(102.0, 1);
  EXPECT_EQ(m_host.calls, Calls{"stop+restart"});
  EXPECT_TRUE(m_host.armed) << "re-armed after the stop";
  EXPECT_EQ(m_options.m_stopTrigger.m_uiOccurrences, 0u);
}

TEST_F(Triggers, ResetStopsTheWaitsAndKeepsTheCounts) {
  m_host.state = 8;
  m_options.m_pauseTrigger.m_eRangeMode = ActionTrigger::kAfterTime;
  m_options.m_pauseTrigger.m_dAfterSecs = 5;
  m_options.m_stopTrigger.m_eRangeMode = ActionTrigger::kAfterEvents;
  m_options.m_stopTrigger.m_uiNumEventOccs = 3;
  // The events count towards the stop, 2 of 3, and the step starts the pause wait at 10. Without
  // the reset that wait would end at 15, before the tick at 18.
  Tick(10, 2);
  ASSERT_EQ(m_options.m_pauseTrigger.m_dTimerStart, 10);
  m_mgr.Reset();
  EXPECT_EQ(m_options.m_pauseTrigger.m_dTimerStart, -1.0);
  EXPECT_EQ(m_options.m_stopTrigger.m_uiOccurrences, 2u);
  Tick(14);
  Tick(18);
  EXPECT_TRUE(m_host.calls.empty()) << "the wait began again at 14";
  Tick(19);
  EXPECT_EQ(m_host.calls, Calls{"pause"});
}
