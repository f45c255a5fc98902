#pragma once
// The PC audio monitor: 40 kHz float samples of one channel, converted to
// 16 bits, resampled to 44.1 kHz and streamed in 32 rotating blocks of 2000
// samples to a sound sink. Feed never waits for the device: a block that is
// still playing when its turn comes drops the rest of that call's output.

#include "vornlib/os/AudioSink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace divaro {

inline constexpr int kAudioOutputRate = 44100;

// Cubic (Catmull-Rom) resampling of a stream that arrives in pieces to
// 44.1 kHz. The caller keeps the last sample of each piece as the first of
// the next; the resampler keeps the stream position of that first sample.
class AudioResampler {
 public:
  void Reset() {
    m_outputCount = 0;
    m_sourceStart = 0;
  }
  // Appends the output samples that lie inside s[0..count-1] to out.
  void Resample(const std::int16_t* s, std::size_t count, int inputRate, std::vector<std::int16_t>& out);
  std::uint64_t OutputCount() const { return m_outputCount; }
  std::int64_t SourceStart() const { return m_sourceStart; }

 private:
  std::uint64_t m_outputCount = 0;
  std::int64_t m_sourceStart = 0;
};

// 16-bit monitor sample of a float: full scale 32000, clamped to +-32700.
std::int16_t audioSample(float x);

class AudioMonitorOutput {
 public:
  static constexpr int kBlocks = 32;
  static constexpr std::size_t kBlockSamples = 2000;
  static constexpr std::size_t kMaxFeed = 8192;

  // makeSink gives the sink each time the device is opened; show reports a
  // failure to the user.
  AudioMonitorOutput(std::function<std::unique_ptr<os::AudioSink>()> makeSink,
                     std::function<void(const std::string&)> show);
  ~AudioMonitorOutput();

  int Open(int inputRate);
  int Start();
  int Feed(const float* samples, std::size_t count);
  int Stop();
  int Close();

  bool IsStarted() const { return m_bStarted; }
  bool IsOpen() const { return m_sink != nullptr; }
  int FreeBlocks() const;
  std::uint64_t InputTotal() const { return m_inputTotal; }
  std::uint64_t OutputTotal() const { return m_outputTotal; }
  std::uint64_t Underruns() const { return m_sink ? m_sink->Underruns() : 0; }
  std::uint64_t BlocksPlayed() const { return m_sink ? m_sink->BlocksPlayed() : 0; }
  // The blocks that were full when no block was free to send them.
  std::uint64_t BlocksDiscarded() const { return m_discarded; }

 private:
  bool OpenDevice();
  void OnWaveDone(int block);
  int WaitForBlocks(bool closing);

  std::function<std::unique_ptr<os::AudioSink>()> m_makeSink;
  std::function<void(const std::string&)> m_show;
  std::unique_ptr<os::AudioSink> m_sink;
  bool m_bStarted = false;
  int m_inputRate = 40000;
  std::vector<std::int16_t> m_input;
  std::vector<std::int16_t> m_output;
  std::uint64_t m_inputTotal = 0;
  std::uint64_t m_outputTotal = 0;
  AudioResampler m_resampler;
  std::vector<std::vector<std::int16_t>> m_blocks;
  std::vector<std::size_t> m_blockFill;
  int m_current = 0;
  int m_freeBlocks = kBlocks;
  mutable std::mutex m_freeLock;
  std::uint64_t m_discarded = 0;
};

}  // namespace divaro
