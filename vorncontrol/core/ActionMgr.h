#pragma once
// The recording triggers at work: while data runs, input events and elapsed
// time start, stop, pause and resume recordings through the same commands
// as the menu. At most one trigger acts in one data tick.

#include "vorncontrol/core/VornControlVrcOptions.h"

#include <cstdint>

// What the triggers read of the application and the commands they invoke.
class ActionHost {
 public:
  virtual ~ActionHost() = default;
  virtual int ServerState() const = 0;  // below 7 stopped, 7 data, 8 recording, 9 paused
  virtual bool IsArmed() const = 0;
  virtual void SetArmed(bool armed) = 0;
  virtual double RestartTime() const = 0;  // seconds of the last automatic restart
  virtual std::uint8_t SourceDataType(std::uint8_t source) const = 0;
  virtual double Now() const = 0;  // seconds
  virtual void Log(const char* text) = 0;
  virtual void PostStartRecording() = 0;                   // queued, as the menu command
  virtual void StopRecordingAndRestart(bool restart) = 0;  // at once
  virtual void PauseOrResume() = 0;                        // at once
};

class ActionMgr {
 public:
  ActionMgr(ActionHost& host, VornControlVrcOptions& options) : m_host(host), m_options(options) {}

  void OnEvent(const std::uint8_t* vdp);           // Digital (80)
  void OnSingleBitEvent(const std::uint8_t* vdp);  // DigitalBit (83)
  void CheckEvent(std::uint8_t source, std::uint16_t channel, std::uint16_t value);
  void OnTick();
  // Timers stopped, the tick's flag cleared; occurrence counts stay.
  void Reset();

  bool HasFired() const { return m_bFired; }

 private:
  bool Matches(const ActionTrigger& t, std::uint8_t source, std::uint16_t channel, std::uint16_t value) const;
  // Counts a match; true when the trigger has reached its count.
  bool Count(ActionTrigger& t, std::uint8_t source, std::uint16_t channel, std::uint16_t value) const;
  // Starts the trigger's wait or tells whether it ran out.
  bool Expired(ActionTrigger& t) const;
  void Stopped();

  ActionHost& m_host;
  VornControlVrcOptions& m_options;
  bool m_bFired = false;
};
