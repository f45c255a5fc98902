#pragma once
// Playback of a KV2 recording as if it were being acquired now: a thread that
// wakes every 100 ms, advances a virtual clock that starts at zero when data
// is started, and writes every recorded record that has come due, parameter
// changes (Cmd) into "Config" and the rest into "Main", with times on the
// virtual clock. At the end of the data the file plays again, with times that
// keep increasing. The server has at most one; its document creates it for a
// recording and the control cycle drives it (Define: SetRateFromState,
// StartData: Restart, StopData: Stop).
//
// Open, SetRateFromState, Restart, Stop and destruction belong to the
// server's main thread; Restart reads before it starts the thread and Stop
// returns once the thread has paused, so the file is never read by two
// threads at once.

#include "vornlib/base/VornThread.h"
#include "vornus/engine/Kv2PlaybackFile.h"
#include "vornus/engine/Kv2PlaybackStreams.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class DataPool;
class VDPStateMachine;
class VornusDeviceClientIF;

class CPlaybackMgr : public VornThread {
 public:
  static constexpr std::uint32_t kWakePeriodMs = 100;
  static constexpr double kDefaultRate = 40000.0;

  explicit CPlaybackMgr(VornusDeviceClientIF& app);
  ~CPlaybackMgr() override;

  // False for a file that is missing, empty, does not begin with a Version
  // record, or whose header part is out of order.
  bool Open(const std::string& path);
  // The timestamp frequency of source 0 (1e6 without one) becomes the rate;
  // always true.
  bool SetRateFromState(VDPStateMachine& state);
  // Virtual time from 0, the file from its first data record, thread started.
  int Restart();
  // Pauses the thread; returns once it has paused.
  int Stop();
  bool OnWake() override;
  // Back to the first record after the header part.
  int ReadHeader();

  // Ticks that elapse between two clock readings (seconds) at rate ticks
  // per second, cut toward zero; none when the clock did not advance.
  static std::uint64_t ElapsedTicks(double rate, double lastReading, double now);

  double GetRate() const { return m_rate.load(); }
  const std::string& GetFileName() const { return m_fileName; }

 private:
  bool WriteRecord(Kv2PlaybackStreams::Target target, const std::uint8_t* vdp);
  bool EndPass();

  VornusDeviceClientIF& m_app;
  std::string m_fileName;
  std::unique_ptr<Kv2PlaybackFile> m_file;
  std::unique_ptr<Kv2PlaybackStreams> m_streams;
  bool m_loop = true;
  std::uint64_t m_virtualClock = 0;
  std::atomic<double> m_rate{kDefaultRate};
  double m_lastReading = 0.0;
  std::uint64_t m_loopOffset = 0;
  DataPool* m_main = nullptr;
  DataPool* m_config = nullptr;
};
