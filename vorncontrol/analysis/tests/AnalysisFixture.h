#pragma once
// What the analysis tests share: a frame whose posted hints and messages
// may come from analysis threads, the application in-process on the test's
// own "Config" with the core's responder, and a set whose analysis the test
// supplies.

#include "vorncontrol/analysis/SampleSet.h"
#include "vorncontrol/core/WaitCancel.h"

#include "ClientFixture.h"

#include <cstring>
#include <functional>
#include <mutex>

namespace analysistest {

using namespace clienttest;

// A VDP in a heap block of exactly its size, so that the sanitizer catches
// any read past its end.
struct HeapVdp {
  HeapVdp(std::uint8_t type, std::uint8_t source, std::uint16_t channel, std::uint16_t words)
      : size(16u * ((std::size_t(words) + 7) / 8 + 1)), bytes(new std::byte[size]()) {
    VDPHeader h{};
    h.m_cType = type;
    h.m_cSourceId = source;
    h.m_wLength = words;
    h.m_wChannel = channel;
    std::memcpy(bytes.get(), &h, sizeof h);
  }
  const VDPHeader& vdp() const { return *reinterpret_cast<const VDPHeader*>(bytes.get()); }
  VDPHeader& header() { return *reinterpret_cast<VDPHeader*>(bytes.get()); }
  float* floats() { return reinterpret_cast<float*>(bytes.get() + 16); }

  std::size_t size;
  std::unique_ptr<std::byte[]> bytes;
};

// Posts may come from any thread.
template <typename Base>
class ThreadSafeFrame : public Base {
 public:
  void PostNotify(int code, std::uint8_t source, std::uint16_t channel) override {
    std::lock_guard g(m_lock);
    m_posted.push_back({code, PackHintArgument(source, channel), true});
  }
  void PostToFrame(int message) override {
    std::lock_guard g(m_lock);
    m_messages.push_back(message);
  }
  int PostedCount(int code, std::uint8_t source, std::uint16_t channel) {
    std::lock_guard g(m_lock);
    int n = 0;
    for (const Hint& h : m_posted) n += h.code == code && h.argument == PackHintArgument(source, channel);
    return n;
  }
  void Clear() {
    std::lock_guard g(m_lock);
    m_posted.clear();
    m_messages.clear();
  }
  int MessageCount(int message) {
    std::lock_guard g(m_lock);
    return int(std::count(m_messages.begin(), m_messages.end(), message));
  }

 private:
  std::mutex m_lock;
  std::vector<Hint> m_posted;
  std::vector<int> m_messages;
};

// A set whose channel analysis the test supplies; the protected parts it
// needs are public here.
class ProbeSet : public SampleSet {
 public:
  explicit ProbeSet(CVornControlApp& app) : SampleSet(app, std::make_unique<Options>()) {}
  ~ProbeSet() override { StopAnalysisThreads(); }
  bool AnalyseChannel(std::uint16_t ch) override { return analyse ? analyse(ch) : true; }

  using SampleSet::Ring;
  using SampleSet::SetChannelAnalysisState;
  using SampleSet::SetChannelCollectionState;
  using SampleSet::m_idDigitizingSrc;
  using SampleSet::m_idGainSrc;
  using SampleSet::m_idSorterSrc;
  using SampleSet::m_idThresholderSrc;
  using SampleSet::m_iTrodality;

  std::function<bool(std::uint16_t)> analyse;
};

class AnalysisFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    m_app = std::make_unique<CVornControlApp>(m_safe, kReplyPolls);
  }
  std::unique_ptr<ProbeSet> MakeProbe(std::uint16_t channels, std::uint32_t capacity = 100,
                                      std::uint16_t trodality = 1, std::uint8_t source = kSPKC) {
    auto set = std::make_unique<ProbeSet>(*m_app);
    set->Configure(source, channels, trodality, capacity);
    EXPECT_TRUE(set->Init());
    return set;
  }
  // Polls until pred holds; false after 20 s (a broken run only).
  static bool WaitUntil(const std::function<bool()>& pred) {
    for (int i = 0; i < 20000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }

  ThreadSafeFrame<RecordingFrame> m_safe;
};

// No tick runs in these tests: the requests' waits for one give up at once
// on the thread that holds this.
struct NoTickWaits {
  std::atomic<bool> stop{true};
  WaitCancel cancel{stop};
};

}  // namespace analysistest
