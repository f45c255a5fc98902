#pragma once
// Threshold detection and waveform cutting of one thresholder source: the
// continuous packets of its input source go into one ring per channel, each
// channel (or trode group) runs its crossing detector over the new samples,
// and every finished window is offered to the rate limiter and, when kept,
// written out as spike VDPs. Only the source's worker thread calls
// HandleVdp; thresholds and enable bits may be changed from other threads
// between packets (each channel's value is read once per detector call).
//
// Rings: structure of arrays, one ring of a power-of-two capacity per
// channel of the source, large enough for the biggest chunk of a packet plus
// one window of history; a packet with more samples per channel than a
// chunk is processed chunk by chunk, so no sample is ever discarded.

#include "RateLimiter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a source's spikes, status and log lines go.
class SpikeOutput {
 public:
  virtual ~SpikeOutput() = default;
  // count VDPs of `bytes` bytes each, back to back: one trode group (or one
  // single spike) written together.
  virtual void WriteSpikes(const std::uint8_t* vdps, int count, std::size_t bytes) = 0;
  // The THROTTLE_SPIKES ErrVar.
  virtual void WriteStatus(const std::uint8_t* vdp) = 0;
  virtual void Log(const std::string& line) = 0;
};

struct DetectorLayout {
  std::uint8_t sourceId = 0;
  std::uint8_t inputSourceId = 0;
  int channels = 0;
  int samplesPerSpike = 32;
  int preThreshold = 8;
  int trodality = 1;
  double timestampFreq = 1000000.0;
  double samplingFreq = 40000.0;
};

struct DetectorSettings {
  int timestampingMode = 0;  // 0 crossing, 1 largest same-side peak, 2 first peak, 3 largest |peak|
  bool resampledAlignment = false;
  bool returnToZero = false;
  RateLimiter::Limits limits;
};

class ThreshDetector {
 public:
  static constexpr int kMaxTrodality = 32;
  static constexpr int kMaxSamplesPerSpike = 1024;
  static constexpr float kDisabledThreshold = 1000000.0f;
  // Detector states.
  enum : std::int32_t { kFinished = 0, kInitial = 1, kArmed = 2, kWaitRearm = 3, kCollecting = 4 };

  // Why a layout cannot be armed; empty when it can.
  static std::string CheckLayout(const DetectorLayout& layout);
  // Threshold magnitudes below 0.0009 become -0.0009.
  static float ClampThreshold(float value);

  // Rebuilds every channel's state; thresholds -0.15 and enabled until set.
  // False (with the reason) for a layout CheckLayout refuses.
  bool Arm(const DetectorLayout& layout, const DetectorSettings& settings, std::string* why = nullptr);
  // Start of data.
  void StartData() { m_limiter.Reset(); }

  int Channels() const { return m_layout.channels; }
  void SetThreshold(int channel, float value) {
    std::atomic_ref<float>(m_threshold[std::size_t(channel)]).store(ClampThreshold(value), std::memory_order_relaxed);
  }
  float Threshold(int channel) const {
    return std::atomic_ref<const float>(m_threshold[std::size_t(channel)]).load(std::memory_order_relaxed);
  }
  void SetEnabled(int channel, bool on) {
    std::atomic_ref<std::uint8_t>(m_enabled[std::size_t(channel)]).store(on ? 1 : 0, std::memory_order_relaxed);
  }
  bool Enabled(int channel) const {
    return std::atomic_ref<const std::uint8_t>(m_enabled[std::size_t(channel)]).load(std::memory_order_relaxed) != 0;
  }
  void SetSourceEnabled(bool on) { m_sourceEnabled.store(on, std::memory_order_relaxed); }
  bool SourceEnabled() const { return m_sourceEnabled.load(std::memory_order_relaxed); }

  // One VDP of the input pool, `bytes` of it readable. Anything but the
  // input source's continuous packets is passed over.
  void HandleVdp(const std::uint8_t* vdp, std::size_t bytes, SpikeOutput& out);

  const RateLimiter& Limiter() const { return m_limiter; }
  std::int32_t State(int channel) const { return m_state[std::size_t(channel)]; }
  std::uint64_t MalformedPackets() const { return m_malformed.load(std::memory_order_relaxed); }
  std::uint64_t DiscardedSamples() const { return m_discarded.load(std::memory_order_relaxed); }
  std::uint32_t RingCapacity() const { return m_capacity; }
  // Heap bytes held for the source's channels.
  std::size_t MemoryBytes() const;

 private:
  struct Window;
  void Malformed(const std::uint8_t* vdp, const char* why, SpikeOutput& out);
  bool Push(int channel, const float* src, std::size_t stride, int n, SpikeOutput& out);
  bool QuietSingle(int channel, std::uint32_t first, int n, float w, float v) const;
  bool QuietGroup(int first, int size, std::uint32_t start, int n, const float* thresholds) const;
  int DetectCrossings(int channel, std::uint32_t first, int n, std::uint64_t firstTime, SpikeOutput& out);
  int DetectTrodeCrossings(int first, int size, std::uint32_t start, int n, std::uint64_t firstTime,
                           SpikeOutput& out);
  // A crossing at ring position pos opens the window of channel (or group) i.
  void OpenWindow(std::size_t i, std::uint32_t pos, std::uint64_t time, float x, bool track);
  // A sample inside the window; lowerIsFurther for negative thresholds.
  void TrackPeak(std::size_t i, float x, std::uint32_t pos, bool lowerIsFurther);
  // At the window's last sample: moves the window so that the tracked peak
  // takes the crossing's place; true when it moved (collection goes on).
  bool ShiftToPeak(std::size_t i);
  void EmitSingle(int channel, float threshold, bool endsAtNewest, SpikeOutput& out);
  std::uint64_t AlignToTruePeak(int channel, float threshold, float* payload, bool endsAtNewest) const;
  float* Ring(int channel) { return m_rings.data() + std::size_t(channel) * m_capacity; }
  const float* Ring(int channel) const { return m_rings.data() + std::size_t(channel) * m_capacity; }
  std::uint8_t* SpikeVdp(int j) { return m_spikeVdps.data() + std::size_t(j) * m_spikeBytes; }

  DetectorLayout m_layout;
  DetectorSettings m_settings;
  std::uint64_t m_ticksPerSample = 25;
  std::uint32_t m_capacity = 0;
  std::uint32_t m_mask = 0;
  int m_chunk = 0;
  std::atomic<bool> m_sourceEnabled{true};

  // Per channel, structure of arrays.
  std::vector<float> m_rings;
  std::vector<std::uint32_t> m_writePos;
  std::vector<float> m_threshold;
  std::vector<std::uint8_t> m_enabled;
  std::vector<std::int32_t> m_state;
  std::vector<std::uint32_t> m_windowStart;
  std::vector<std::uint64_t> m_crossingTime;
  std::vector<std::uint8_t> m_peakActive;
  std::vector<float> m_peakValue;
  std::vector<std::uint32_t> m_peakPos;
  std::vector<std::uint32_t> m_crossPos;
  std::vector<std::uint8_t> m_trigger;

  std::size_t m_spikeBytes = 0;
  std::vector<std::uint8_t> m_spikeVdps;  // kMaxTrodality buffers
  std::uint8_t m_statusVdp[32] = {};
  RateLimiter m_limiter;
  // Written by the worker alone, read by the server's statistics.
  std::atomic<std::uint64_t> m_malformed{0};
  std::atomic<std::uint64_t> m_discarded{0};
};
