/*
 * Plays numbered sample blocks on a background thread, either through ALSA or against a timer.
 * Write copies a block, marks it playing and queues its number; the thread takes numbers in order,
 * hands the samples to the device, then clears the mark and calls the done callback. The mark
 * decides who owns a block's buffer: the caller while it is clear, the play thread while it is
 * set. The mutex covers the queue and the stop flag, and the marks and counters are atomics.
 */
#include "vornlib/os/AudioSink.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace os {

namespace {

// The blocks and the queue that both sinks share; only how a block is
// played differs.
class QueuedSink : public AudioSink {
 public:
  ~QueuedSink() override { StopThread(); }

  bool Open(int rate, int blocks, std::size_t blockSamples, DoneCallback done) override {
    // An open sink is closed first, because the buffers below can't be replaced while a play
    // thread may be reading them.
    Close();
    if (rate <= 0 || blocks <= 0 || blockSamples == 0) return false;
    if (!OpenDevice(rate)) return false;
    m_rate = rate;
    m_data.assign(std::size_t(blocks), std::vector<std::int16_t>(blockSamples));
    m_counts.assign(std::size_t(blocks), 0);
    m_playing = std::make_unique<std::atomic<bool>[]>(std::size_t(blocks));
    for (int i = 0; i < blocks; ++i) m_playing[i] = false;
    m_done = std::move(done);
    m_stop = false;
    m_open = true;
    // Started last, since the thread uses everything set up above.
    m_thread = std::thread([this] { Play(); });
    return true;
  }

  bool Write(int block, const std::int16_t* samples, std::size_t count) override {
    if (!m_open || block < 0 || std::size_t(block) >= m_data.size()) return false;
    if (m_playing[block]) return false;
    count = std::min(count, m_data[block].size());
    std::memcpy(m_data[block].data(), samples, count * sizeof(std::int16_t));
    m_counts[block] = count;
    // Set before the block is queued: the thread could otherwise finish it first, and the late
    // mark would leave it playing for good.
    m_playing[block] = true;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_queue.push_back(block);
    }
    m_wake.notify_one();
    return true;
  }

  bool IsPlaying(int block) const override {
    return m_open && block >= 0 && std::size_t(block) < m_data.size() && m_playing[block];
  }

  void Reset() override {
    std::deque<int> dropped;
    {
      std::lock_guard<std::mutex> g(m_lock);
      dropped.swap(m_queue);
    }
    // The callbacks run after the lock is released, so a callback may call Write without
    // deadlocking. For dropped blocks they run on the thread that called Reset.
    for (int b : dropped) Finish(b);
    DropDevice();
  }

  void Close() override {
    if (!m_open) return;
    Reset();
    // The thread is joined before the device is closed, because it may still be inside PlayBlock.
    StopThread();
    CloseDevice();
    m_open = false;
  }

  std::uint64_t Underruns() const override { return m_underruns; }
  std::uint64_t BlocksPlayed() const override { return m_played; }

 protected:
  virtual bool OpenDevice(int rate) = 0;
  // Blocks until the device has taken the samples; false on a device error.
  virtual bool PlayBlock(const std::int16_t* samples, std::size_t count) = 0;
  virtual void DropDevice() {}
  virtual void CloseDevice() {}

  int m_rate = 0;

 private:
  // The mark is cleared before the callback, so the callback can refill the same block at once. It
  // must not call Close from the play thread, which would then try to join itself.
  void Finish(int block) {
    m_playing[block] = false;
    if (m_done) m_done(block);
  }

  void Play() {
    bool ranDry = false;
    for (;;) {
      int block = -1;
      {
        std::unique_lock<std::mutex> g(m_lock);
        // An empty queue is only noted here and counted once another block arrives. Waiting for
        // the first block, or idling until the stop, is no underrun.
        if (m_queue.empty() && !m_stop && m_played > 0) ranDry = true;
        m_wake.wait(g, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop) return;
        block = m_queue.front();
        m_queue.pop_front();
      }
      if (ranDry) ++m_underruns;
      ranDry = false;
      PlayBlock(m_data[block].data(), m_counts[block]);
      ++m_played;
      Finish(block);
    }
  }

  void StopThread() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      // Set under the lock so the change can't fall between the thread's check of the condition
      // and its sleep, where the wake-up would be lost.
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  std::vector<std::vector<std::int16_t>> m_data;
  std::vector<std::size_t> m_counts;
  // Atomics can't be copied or moved, which rules out the assign used for the vectors above.
  std::unique_ptr<std::atomic<bool>[]> m_playing;
  DoneCallback m_done;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<int> m_queue;
  std::thread m_thread;
  bool m_stop = false;
  std::atomic<bool> m_open{false};
  std::atomic<std::uint64_t> m_underruns{0};
  std::atomic<std::uint64_t> m_played{0};
};

// Takes each block at the pace a device of that rate would.
class NullSink final : public QueuedSink {
 public:
  const char* Name() const override { return "null"; }

 protected:
  bool OpenDevice(int) override {
    m_next = std::chrono::steady_clock::now();
    return true;
  }
  bool PlayBlock(const std::int16_t*, std::size_t count) override {
    const auto now = std::chrono::steady_clock::now();
    // After a gap the clock restarts from now; otherwise the next blocks would rush through to
    // catch up.
    if (m_next < now) m_next = now;
    // 480 samples at 48000 Hz move the deadline by 10 ms. Adding to the previous deadline, not to
    // the wake-up time, keeps sleep delays from piling up.
    m_next += std::chrono::nanoseconds(std::int64_t(count) * 1000000000LL / m_rate);
    std::this_thread::sleep_until(m_next);
    return true;
  }

 private:
  std::chrono::steady_clock::time_point m_next;
};

class AlsaSink final : public QueuedSink {
 public:
  const char* Name() const override { return "alsa"; }

 protected:
  bool OpenDevice(int rate) override {
    if (snd_pcm_open(&m_pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      m_pcm = nullptr;
      return false;
    }
    // About four blocks of latency: the monitor keeps the device fed ahead.
    if (snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, unsigned(rate), 1,
                           200000) < 0) {
      snd_pcm_close(m_pcm);
      m_pcm = nullptr;
      return false;
    }
    return true;
  }
  bool PlayBlock(const std::int16_t* samples, std::size_t count) override {
    while (count > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, samples, count);
      // snd_pcm_recover returns 0 once an underrun or suspend is cleared, so the loop moves on by
      // nothing and offers the same samples again.
      if (n < 0) n = snd_pcm_recover(m_pcm, int(n), 1);
      if (n < 0) return false;
      // With one channel a frame is one sample, so the frame count can advance the pointer
      // directly.
      samples += n;
      count -= std::size_t(n);
    }
    return true;
  }
  void DropDevice() override {
    // A dropped stream takes no more data until it is prepared again.
    if (m_pcm) snd_pcm_drop(m_pcm), snd_pcm_prepare(m_pcm);
  }
  void CloseDevice() override {
    if (m_pcm) snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }

 private:
  snd_pcm_t* m_pcm = nullptr;
};

bool machineHasSoundCard() {
  // Without this file the loop reads nothing and the answer is no sound card.
  std::ifstream cards("/proc/asound/cards");
  std::string line;
  while (std::getline(cards, line))
    if (line.find("no soundcards") == std::string::npos && !line.empty()) return true;
  return false;
}

}  // namespace

std::unique_ptr<AudioSink> makeAlsaSink() { return std::make_unique<AlsaSink>(); }
std::unique_ptr<AudioSink> makeNullSink() { return std::make_unique<NullSink>(); }

std::unique_ptr<AudioSink> makeAudioSink() {
  const char* chosen = std::getenv("SYNAPTRA_AUDIO_SINK");
  if ((chosen && std::strcmp(chosen, "null") == 0) || !machineHasSoundCard()) return makeNullSink();
  return makeAlsaSink();
}

}  // namespace os
