/*
 * Compares input events and elapsed time with the four recording triggers and calls the host's
 * commands. Events arrive through OnEvent or OnSingleBitEvent and are counted in CheckEvent; waits
 * are measured in OnTick. Both paths share m_bFired, which holds back further triggers until
 * OnTick clears it at its end. Events of a tick therefore have to be delivered before its OnTick
 * for them to take precedence over the timers.
 */
#include "vorncontrol/core/ActionMgr.h"

#include "vornlib/packets/Vdp.h"

#include <cstring>

namespace {

constexpr double kMinRestartSecs = 2.0;

// Copying the bytes avoids a misaligned read; the word is taken in the machine's byte order.
std::uint16_t u16At(const std::uint8_t* vdp, std::size_t offset) {
  std::uint16_t v;
  std::memcpy(&v, vdp + offset, 2);
  return v;
}

}  // namespace

// After a trigger has fired, events are dropped before counting, so they don't bring another
// trigger nearer to its count.
void ActionMgr::OnEvent(const std::uint8_t* vdp) {
  if (!m_bFired) CheckEvent(vdp[1], u16At(vdp, 4), u16At(vdp, 6));
}

// This kind passes the fixed value 1, which equals the default m_wStrobeValue.
void ActionMgr::OnSingleBitEvent(const std::uint8_t* vdp) {
  if (!m_bFired) CheckEvent(vdp[1], u16At(vdp, 4), 1);
}

// Zero in the trigger's source or channel matches anything. With source 0 the strobe value is not
// compared either, even if the event comes from a digital source.
bool ActionMgr::Matches(const ActionTrigger& t, std::uint8_t source, std::uint16_t channel,
                        std::uint16_t value) const {
  if (t.m_idEventSrc != 0 && t.m_idEventSrc != source) return false;
  if (t.m_idEventChan != 0 && t.m_idEventChan != channel) return false;
  // Only a strobed word carries a value worth comparing.
  if (t.m_idEventSrc != 0 && m_host.SourceDataType(t.m_idEventSrc) == VDPTYPE_DIGITAL)
    return value == t.m_wStrobeValue;
  return true;
}

// The count is not cleared here: the caller does that once its command has gone through. A
// required count of 0 or 1 is reached by the first match.
bool ActionMgr::Count(ActionTrigger& t, std::uint8_t source, std::uint16_t channel, std::uint16_t value) const {
  if (!Matches(t, source, channel, value)) return false;
  ++t.m_uiOccurrences;
  return t.m_uiOccurrences >= t.m_uiNumEventOccs;
}

void ActionMgr::Stopped() {
  m_bFired = true;
  // The start trigger acts only while armed, so without this it could not begin the next
  // recording.
  if (m_options.m_bAutoReArm) m_host.SetArmed(true);
}

void ActionMgr::CheckEvent(std::uint8_t source, std::uint16_t channel, std::uint16_t value) {
  // The state is read once, so a command given below does not change which triggers are
  // considered; m_bFired keeps the later ones out. If stop has not fired, the same event can also
  // count towards pause or resume.
  const int state = m_host.ServerState();
  if (state < 7) return;
  ActionTrigger& start = m_options.m_startTrigger;
  if (!m_bFired && state == 7 && m_host.IsArmed() && start.m_eRangeMode == ActionTrigger::kAfterEvents &&
      Count(start, source, channel, value)) {
    start.m_uiOccurrences = 0;
    m_host.PostStartRecording();
    m_bFired = true;
  }
  ActionTrigger& stop = m_options.m_stopTrigger;
  if (!m_bFired && state >= 8 && stop.m_eRangeMode == ActionTrigger::kAfterEvents &&
      Count(stop, source, channel, value)) {
    // After a restart at 10.0 s, a stop at 11.5 s is refused and one at 12.0 s goes through.
    if (m_options.m_bAllowRestart && m_host.Now() - m_host.RestartTime() < kMinRestartSecs) {
      // The count stays reached: the next matching event tries again.
      m_host.Log("ERROR: Too soon to start a new timed/triggered recording.");
    } else {
      stop.m_uiOccurrences = 0;
      m_host.StopRecordingAndRestart(m_options.m_bAllowRestart);
      Stopped();
    }
  }
  ActionTrigger& pause = m_options.m_pauseTrigger;
  if (!m_bFired && state == 8 && pause.m_eRangeMode == ActionTrigger::kAfterEvents &&
      Count(pause, source, channel, value)) {
    pause.m_uiOccurrences = 0;
    m_host.PauseOrResume();
    m_bFired = true;
  }
  ActionTrigger& resume = m_options.m_resumeTrigger;
  if (!m_bFired && state == 9 && resume.m_eRangeMode == ActionTrigger::kAfterEvents &&
      Count(resume, source, channel, value)) {
    resume.m_uiOccurrences = 0;
    m_host.PauseOrResume();
    m_bFired = true;
  }
}

// The first call only notes the time, so even a wait of 0 seconds ends no earlier than the next
// call.
bool ActionMgr::Expired(ActionTrigger& t) const {
  const double now = m_host.Now();
  if (t.m_dTimerStart == -1.0) {
    t.m_dTimerStart = now;
    return false;
  }
  return now - t.m_dTimerStart >= t.m_dAfterSecs;
}

void ActionMgr::OnTick() {
  const int state = m_host.ServerState();
  if (state < 7) return;
  ActionTrigger& start = m_options.m_startTrigger;
  ActionTrigger& stop = m_options.m_stopTrigger;
  ActionTrigger& pause = m_options.m_pauseTrigger;
  ActionTrigger& resume = m_options.m_resumeTrigger;
  // Expired must come last in the condition: it starts the wait, which may begin only when the
  // state, arming and mode already fit.
  if (!m_bFired && state == 7 && m_host.IsArmed() && start.m_eRangeMode == ActionTrigger::kAfterTime &&
      Expired(start)) {
    m_host.PostStartRecording();
    m_bFired = true;
    start.m_dTimerStart = stop.m_dTimerStart = pause.m_dTimerStart = resume.m_dTimerStart = -1.0;
  }
  if (!m_bFired && state >= 8 && stop.m_eRangeMode == ActionTrigger::kAfterTime && Expired(stop)) {
    m_host.StopRecordingAndRestart(m_options.m_bAllowRestart);
    start.m_dTimerStart = stop.m_dTimerStart = pause.m_dTimerStart = resume.m_dTimerStart = -1.0;
    Stopped();
  }
  if (!m_bFired && state == 8 && pause.m_eRangeMode == ActionTrigger::kAfterTime && Expired(pause)) {
    m_host.PauseOrResume();
    m_bFired = true;
    // The stop timer is left alone, so its wait runs on through a pause.
    pause.m_dTimerStart = resume.m_dTimerStart = -1.0;
  }
  if (!m_bFired && state == 9 && resume.m_eRangeMode == ActionTrigger::kAfterTime && Expired(resume)) {
    m_host.PauseOrResume();
    pause.m_dTimerStart = resume.m_dTimerStart = -1.0;
  }
  m_bFired = false;
}

void ActionMgr::Reset() {
  for (ActionTrigger* t : {&m_options.m_startTrigger, &m_options.m_stopTrigger, &m_options.m_pauseTrigger,
                           &m_options.m_resumeTrigger})
    t->m_dTimerStart = -1.0;
  m_bFired = false;
}
