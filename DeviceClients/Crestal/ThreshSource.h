#pragma once
// One source of the thresholder: its detector, the worker that feeds it from
// the source's input pool, and the writes of its spikes and status into the
// source's output pools.

#include "ThreshDetector.h"

#include "vornlib/pools/DataPoolMonitor.h"
#include "vornus/engine/framework/DeviceClient.h"

#include <memory>
#include <mutex>

class Crestal;
class ThreshSource;
class DataPool;

// Writes n VDPs of `bytes` each into the pool under one hold of its write
// lock, with one wake-up of its readers; the count written (fewer when the
// lock or a write was refused).
int WriteVDPs(DataPool& pool, const std::uint8_t* vdps, int count, std::size_t bytes);

class ThreshThread : public DataPoolMonitor {
 public:
  explicit ThreshThread(ThreshSource* source);
  ~ThreshThread() override;
  void OnVDP(const VDPHeader* vdp, DataReader& reader) override;

 private:
  ThreshSource* m_source;
};

class ThreshSource : public DeviceClient::Source, public SpikeOutput {
 public:
  ThreshSource(Crestal* owner, std::uint8_t sourceId, int channels);
  ~ThreshSource() override;

  // From the topology and the state collector; false (logged) when the
  // source cannot run.
  bool ArmSource();
  void StartData();
  void StopData();
  bool IsArmed() const { return m_armed; }
  int ChannelCount() const { return m_channels; }
  int Trodality() const { return m_trodality; }
  ThreshDetector& Detector() { return m_detector; }
  // Commands: serialised against arming, which rebuilds the tables.
  std::mutex& TableLock() { return m_tableLock; }

  // The worker's lost VDPs and the detector's discards and malformed packets.
  void AddLosses(LossCounters& losses) const;

  void WriteSpikes(const std::uint8_t* vdps, int count, std::size_t bytes) override;
  void WriteStatus(const std::uint8_t* vdp) override;
  void Log(const std::string& line) override;

 private:
  Crestal* m_owner;
  int m_channels;
  int m_trodality = 1;
  bool m_armed = false;
  std::mutex m_tableLock;
  ThreshDetector m_detector;
  std::unique_ptr<ThreshThread> m_thread;
};
