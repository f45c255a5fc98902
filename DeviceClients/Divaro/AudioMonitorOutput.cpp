/*
 * Carries one channel of float samples to the sound device. Feed does the work: it gathers input
 * until a piece is long enough, has AudioResampler append to m_output, then cuts that into blocks
 * for the sink. Open sets the input rate, Start clears every buffer and counter, and Feed calls
 * Start itself when the monitor is not running. The sink hands blocks back through OnWaveDone,
 * which may run while Feed does, so the free count has its own lock. The other members have none
 * and rely on calls that do not overlap.
 */
#include "AudioMonitorOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace divaro {

namespace {

constexpr const char* kOpenFailed =
    "Error: Failed to open audio output device, or nothing is plugged into the audio output jack. Audio output will "
    "be unavailable until you correct the problem and restart Synaptra, or disable audio output in the Spike Divaro "
    "device options.";

std::int16_t toSample(double v) { return static_cast<std::int16_t>(static_cast<std::int32_t>(v + 0.5)); }

}  // namespace

// The clamp comes before the integer conversion: 1.1 scales to 35200 and becomes 32700, where a
// plain cast to 16 bits would wrap to a negative value.
std::int16_t audioSample(float x) {
  const float v = std::clamp(x * 32000.0f, -32700.0f, 32700.0f);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(v + 0.5f));
}

void AudioResampler::Resample(const std::int16_t* s, std::size_t count, int inputRate,
                              std::vector<std::int16_t>& out) {
  const std::int64_t length = std::int64_t(count);
  std::int64_t v = m_sourceStart;
  for (;;) {
    // The constant is 1/44100, so output n lies at source position n * inputRate / 44100. Working
    // from the running total instead of adding steps keeps rounding errors from building up. At
    // 40000 Hz output 1 lies at about 0.907, between source samples 0 and 1.
    const double g = double(inputRate) * 0.000022675736961451248 * double(m_outputCount);
    v = std::int64_t(g);
    if (v < m_sourceStart) v = m_sourceStart;
    const double f = g - double(v);
    const std::int64_t d = v - m_sourceStart;
    if (d >= length - 1) break;
    double value;
    if (d == 0) {
      if (length < 3) break;
      // No sample before s[0] is held, so a parabola through the first three samples replaces the
      // cubic. For 0, 10, 40 q is 10, and f = 0.5 gives 2.5. The branch below does the same with
      // the last three samples.
      const double q = (double(s[0]) + s[2]) / 2 - s[1];
      value = s[0] + f * ((double(s[2]) - s[0]) / 2 - 2 * q) + q * f * f;
    } else if (d >= length - 2) {
      const double r = s[length - 2], t = s[length - 1];
      const double u = (double(s[length - 3]) + t) / 2 - r;
      value = r + f * (t - r - u) + u * f * f;
    } else {
      if (d + 2 > length - 1) break;
      const double pm = s[d - 1], p0 = s[d], p1 = s[d + 1], p2 = s[d + 2];
      const double f2 = f * f, f3 = f2 * f;
      value = (f2 - (f3 / 2 + f / 2)) * pm + (1 - 2.5 * f2 + 1.5 * f3) * p0 + (f / 2 + 2 * f2 - 1.5 * f3) * p1 +
              ((f3 - f2) / 2) * p2;
    }
    out.push_back(toSample(value));
    ++m_outputCount;
  }
  // With a step below one source sample the loop ends exactly on the piece's last sample, which is
  // the one Feed carries over as the next s[0].
  m_sourceStart = v;
}

AudioMonitorOutput::AudioMonitorOutput(std::function<std::unique_ptr<os::AudioSink>()> makeSink,
                                       std::function<void(const std::string&)> show)
    : m_makeSink(std::move(makeSink)), m_show(std::move(show)) {}

AudioMonitorOutput::~AudioMonitorOutput() {
  if (m_sink) m_sink->Close();
}

bool AudioMonitorOutput::OpenDevice() {
  if (m_sink) return true;
  std::unique_ptr<os::AudioSink> sink = m_makeSink ? m_makeSink() : nullptr;
  // The callback captures this object, so the sink must be closed before the object goes. Only a
  // sink that opened is kept, which lets a non-null m_sink stand for an open device.
  if (!sink || !sink->Open(kAudioOutputRate, kBlocks, kBlockSamples, [this](int b) { OnWaveDone(b); })) {
    if (m_show) m_show(kOpenFailed);
    return false;
  }
  m_sink = std::move(sink);
  return true;
}

void AudioMonitorOutput::OnWaveDone(int) {
  std::lock_guard<std::mutex> g(m_freeLock);
  ++m_freeBlocks;
}

int AudioMonitorOutput::FreeBlocks() const {
  std::lock_guard<std::mutex> g(m_freeLock);
  return m_freeBlocks;
}

int AudioMonitorOutput::Open(int inputRate) {
  if (!OpenDevice()) return -1;
  // A rate below 44100 keeps the resampler's step under one input sample, as its piece handover
  // needs. A refused rate also closes the device opened just above.
  if (inputRate < 100 || inputRate > 44099) {
    m_sink->Reset();
    m_sink->Close();
    m_sink.reset();
    m_inputRate = 40000;
    return -1;
  }
  m_inputRate = inputRate;
  return 0;
}

int AudioMonitorOutput::Start() {
  if (m_bStarted) return 0;
  if (!m_sink) {
    if (!OpenDevice()) return -1;
    m_inputRate = 40000;
  }
  if (m_input.capacity() == 0) m_input.reserve(16000);
  if (m_output.capacity() == 0) m_output.reserve(44100);
  m_input.clear();
  m_output.clear();
  m_inputTotal = m_outputTotal = 0;
  m_resampler.Reset();
  m_blocks.assign(kBlocks, std::vector<std::int16_t>(kBlockSamples, 0));
  m_blockFill.assign(kBlocks, 0);
  m_current = 0;
  {
    std::lock_guard<std::mutex> g(m_freeLock);
    m_freeBlocks = kBlocks;
  }
  m_discarded = 0;
  m_bStarted = true;
  return 0;
}

int AudioMonitorOutput::Feed(const float* samples, std::size_t count) {
  if (count > kMaxFeed) return -1;
  if (!m_bStarted || !m_sink) Start();
  if (!m_bStarted) return 0;
  if (m_input.size() + count > m_input.capacity()) m_input.reserve((m_input.size() + count) * 3 / 2);
  for (std::size_t i = 0; i < count; ++i) m_input.push_back(audioSample(samples[i]));
  m_inputTotal += count;
  const std::size_t held = m_input.size();
  // Short pieces stay in m_input for the next call. The minimum also guarantees the three samples
  // that the resampler's end parabolas need.
  if (held < (m_inputRate == 40000 ? 117u : 30u)) return 0;

  const std::size_t room = m_output.size() + std::size_t(double(held) * kAudioOutputRate / m_inputRate + 0.5) + 2;
  if (room > m_output.capacity()) m_output.reserve(room * 3 / 2);
  const std::size_t before = m_output.size();
  m_resampler.Resample(m_input.data(), held, m_inputRate, m_output);
  m_outputTotal += m_output.size() - before;
  const std::int16_t last = m_input.back();
  m_input.assign(1, last);

  const int free = FreeBlocks();
  // Playback begins with a reserve: 6000 samples, three blocks, while nothing is queued, and 4000,
  // two blocks, once some blocks are out.
  if ((free < kBlocks && m_output.size() < 4000) || (free == kBlocks && m_output.size() < 6000)) return 0;

  std::size_t from = 0;
  while (from < m_output.size()) {
    if (m_sink->IsPlaying(m_current)) break;
    std::size_t& fill = m_blockFill[m_current];
    const std::size_t n = std::min(kBlockSamples - fill, m_output.size() - from);
    std::copy_n(m_output.begin() + std::ptrdiff_t(from), n, m_blocks[m_current].begin() + std::ptrdiff_t(fill));
    fill += n;
    from += n;
    if (fill < kBlockSamples) break;
    bool sent = false;
    {
      std::lock_guard<std::mutex> g(m_freeLock);
      // One block is always held back. A full block that cannot be sent is counted and its place
      // in the rotation is still used up.
      if (m_freeBlocks > 1) {
        --m_freeBlocks;
        sent = true;
      }
    }
    if (sent && !m_sink->Write(m_current, m_blocks[m_current].data(), kBlockSamples)) {
      std::lock_guard<std::mutex> g(m_freeLock);
      ++m_freeBlocks;
    }
    if (!sent) ++m_discarded;
    fill = 0;
    m_current = (m_current + 1) % kBlocks;
  }
  m_output.clear();
  return 0;
}

// Each block gets at most ten polls of 10 ms, then the next is looked at even if it still plays.
// The two-second limit covers all blocks together; past it Stop gives up and stays started, while
// Close carries on.
int AudioMonitorOutput::WaitForBlocks(bool closing) {
  const auto begin = std::chrono::steady_clock::now();
  for (int b = 0; b < kBlocks; ++b) {
    for (int i = 0; i < 10 && m_sink && m_sink->IsPlaying(b); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(2)) return closing ? 1 : -1;
  }
  return 0;
}

int AudioMonitorOutput::Stop() {
  if (!m_bStarted) return 0;
  if (WaitForBlocks(false) < 0) return -1;
  m_bStarted = false;
  return 0;
}

int AudioMonitorOutput::Close() {
  if (m_bStarted && WaitForBlocks(true) == 0) m_bStarted = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  m_bStarted = false;
  if (m_sink) {
    m_sink->Reset();
    m_sink->Close();
    m_sink.reset();
  }
  return 0;
}

}  // namespace divaro
