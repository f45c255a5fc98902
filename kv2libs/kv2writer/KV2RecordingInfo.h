#pragma once
// What the writer needs to know of the recorded channels: whether each is
// recorded and each continuous channel's sampling rate, told while the
// headers are built; and the file's timestamp frequency.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class IKV2RecordingInfoSetter {
 public:
  virtual ~IKV2RecordingInfoSetter() = default;
  virtual void SetTimestampFrequency(double hz) = 0;
  virtual void SetRecorded(std::uint8_t source, std::uint16_t channel, bool recorded) = 0;
  virtual void SetSamplingRate(std::uint8_t source, std::uint16_t channel, double hz) = 0;
};

class IKV2RecordingInfo {
 public:
  virtual ~IKV2RecordingInfo() = default;
  virtual double GetTimestampFrequency() const = 0;
  // 0 when none was set.
  virtual double GetSamplingRate(std::uint8_t source, std::uint16_t channel) const = 0;
  virtual bool IsRecorded(std::uint8_t source, std::uint16_t channel) const = 0;
};

class KV2RecordingInfo : public IKV2RecordingInfoSetter, public IKV2RecordingInfo {
 public:
  void SetTimestampFrequency(double hz) override { m_timestampFrequency = hz; }
  void SetRecorded(std::uint8_t source, std::uint16_t channel, bool recorded) override;
  void SetSamplingRate(std::uint8_t source, std::uint16_t channel, double hz) override;

  double GetTimestampFrequency() const override { return m_timestampFrequency; }
  double GetSamplingRate(std::uint8_t source, std::uint16_t channel) const override;
  // False for every channel that was never told, whatever its number.
  bool IsRecorded(std::uint8_t source, std::uint16_t channel) const override {
    const std::vector<bool>& flags = m_recorded[source];
    return channel < flags.size() && flags[channel];
  }

 private:
  double m_timestampFrequency = 0;
  // Per source, as long as its highest channel told: sized by the topology's
  // channel counts, so no channel number falls outside.
  std::vector<bool> m_recorded[256];
  std::map<std::pair<std::uint8_t, std::uint16_t>, double> m_rates;
};
