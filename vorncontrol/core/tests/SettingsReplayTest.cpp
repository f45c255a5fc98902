// The replay of stored settings on a "Config" pool of the test's own, with
// a responder that answers each request as the case says: how each kind of
// answer settles a request (a request to source 0 is answered by every
// device client), and how many requests are ever outstanding.

#include "vorncontrol/core/SettingsReplay.h"

#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolMonitor.h"

#include "support/StateVdps.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using testsupport::Bytes;

// Answers every request with one reply a subtype of the list answer(request)
// gives (none: no reply).
class ScriptedResponder : public DataPoolMonitor {
 public:
  ScriptedResponder(DataPool& pool, std::function<std::vector<std::uint8_t>(const std::uint8_t*)> answer)
      : DataPoolMonitor(&pool, "responder", true), m_answer(std::move(answer)) {
    // Started only in the body, when m_answer is already set, since OnVDP may be called from here
    // on.
    Start();
  }
  // Stops here rather than in the base class, while m_answer and this class's OnVDP still exist
  // for a call in progress.
  ~ScriptedResponder() override { StopAndWait(); }
  void OnVDP(const VDPHeader* vdp, DataReader& reader) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    // Replies travel through the same pool as requests, so without this check the responder would
    // answer its own replies without end.
    if (vdp::isReplySubtype(vdp->m_cSubType)) return;
    ++requests;
    for (const std::uint8_t subtype : m_answer(b)) {
      // The whole request is copied and only the subtype byte replaced, so source, parameter and
      // channel stay as the replay needs them to match the reply.
      Bytes reply(b, b + vdp::sizeBytes(b));
      reply[6] = subtype;
      WriteUnpinned(reply.data(), reader);
    }
  }
  std::atomic<int> requests{0};

 private:
  std::function<std::vector<std::uint8_t>(const std::uint8_t*)> m_answer;
};

// Source 0 gets a Cfg packet, which takes no channel here, so the channel argument is dropped;
// other sources get a Cmd with a 4-byte value.
VdpBuffer request(std::uint8_t source, std::uint16_t parameter, std::uint16_t channel) {
  if (source == 0)
    return vdp::buildCfg({.sourceId = 0, .parameterId = parameter, .subtype = VDPSUBTYPE_REQ, .value = 1});
  const std::uint8_t value[4] = {1, 0, 0, 0};
  return vdp::buildCmd({.sourceId = source, .parameterId = parameter, .subtype = VDPSUBTYPE_REQ, .channel = channel},
                       value)
      .value();
}

class SettingsReplayTest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pool.Open("Config", 1 << 16, true, true)); }
  // Requests go out through one connection and replies come in through another, both opened before
  // Run so that no answer comes too early to be read. Run returns the finished outcome, so a
  // responder must already be running when this is called. The opens use EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  SettingsReplay::Outcome Replay(const std::vector<VdpBuffer>& requests, int window, int timeoutMs) {
    ClientCxn writer, replies;
    EXPECT_EQ(writer.Open("Config", false, true), 0);
    EXPECT_EQ(replies.Open("Config", true, true), 0);
    DPHandleWriter sink(writer);
    SettingsReplay replay(sink, replies, {}, window, timeoutMs);
    return replay.Run(requests);
  }
  DataPool m_pool;
};

TEST_F(SettingsReplayTest, EachAnswerSettlesItsRequestAsItMeans) {
  using namespace vdp_param;
  // One request is sent in each case, so exactly one of the four counts is 1. For source 0 a first
  // "not applicable" must not settle the request, since an ACK from another client may still
  // follow; any ACK wins, and a refusal outweighs "not applicable". Only refused and unanswered
  // requests leave a problem text.
  const struct Case {
    const char* what;
    std::uint8_t source;
    std::vector<std::uint8_t> replies;
    std::size_t acknowledged, notApplicable, refused, unanswered;
    const char* problem;
  } cases[] = {
      {"acknowledged", 3, {VDPSUBTYPE_ACK}, 1, 0, 0, 0, nullptr},
      {"an announced value", 3, {VDPSUBTYPE_NACK_NA}, 0, 1, 0, 0, nullptr},
      {"refused", 3, {VDPSUBTYPE_NACK_OUTOFRANGE}, 0, 0, 1, 0, "THRESHOLD (200) Cmd of source 3 channel 2: refused (252)"},
      {"no reply", 3, {}, 0, 0, 0, 1, "THRESHOLD (200) Cmd of source 3 channel 2: no reply"},
      {"source 0: one client takes it", 0, {VDPSUBTYPE_NACK_NA, VDPSUBTYPE_ACK, VDPSUBTYPE_NACK_NA}, 1, 0, 0, 0, nullptr},
      {"source 0: no client takes it", 0, {VDPSUBTYPE_NACK_NA, VDPSUBTYPE_NACK_NA}, 0, 1, 0, 0, nullptr},
      {"source 0: one refuses, none takes it", 0, {VDPSUBTYPE_NACK_NA, VDPSUBTYPE_NACK}, 0, 0, 1, 0,
       "SORT_FEATURESPACE_DEF (236) Cfg of source 0: refused (255)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one pass of the loop, so no responder of an earlier case answers the next one, and
    // the reference to c stays valid as long as it is used.
    ScriptedResponder responder(m_pool, [&](const std::uint8_t*) { return c.replies; });
    const std::uint16_t parameter = c.source == 0 ? SORT_FEATURESPACE_DEF : THRESHOLD;
    // The window of 8 does not matter for a single request; the 1500 ms bound how long the case
    // without a reply takes.
    const SettingsReplay::Outcome o = Replay({request(c.source, parameter, 2)}, 8, 1500);
    EXPECT_EQ(o.sent, 1u);
    EXPECT_EQ(o.acknowledged, c.acknowledged);
    EXPECT_EQ(o.notApplicable, c.notApplicable);
    EXPECT_EQ(o.refused, c.refused);
    EXPECT_EQ(o.unanswered, c.unanswered);
    if (c.problem) {
      ASSERT_EQ(o.problems.size(), 1u);
      EXPECT_EQ(o.problems[0], c.problem);
    } else {
      EXPECT_TRUE(o.problems.empty());
    }
  }
}

// A reply to one request settles that one only, whatever order the replies
// come in; the problems are listed in the requests' order.
TEST_F(SettingsReplayTest, RepliesAreMatchedByParameterChannelAndUnit) {
  std::vector<VdpBuffer> requests;
  // Source and parameter are the same throughout, so the channel alone tells these requests apart.
  for (std::uint16_t c = 1; c <= 40; ++c) requests.push_back(request(4, vdp_param::THRESHOLD, c));
  ScriptedResponder responder(m_pool, [](const std::uint8_t* b) {
    const std::uint16_t channel = std::uint16_t(b[8] | b[9] << 8);
    // Refuses channels 3, 13, 23 and 33, which gives the 4 refusals and 36 acknowledgements
    // expected below.
    if (channel % 10 == 3) return std::vector<std::uint8_t>{VDPSUBTYPE_NACK_OUTOFRANGE};
    return std::vector<std::uint8_t>{VDPSUBTYPE_ACK};
  });
  // With 40 requests and a window of 16, a refusal must free its place just as an acknowledgement
  // does, or the later requests would be held up.
  const SettingsReplay::Outcome o = Replay(requests, 16, 3000);
  EXPECT_EQ(o.acknowledged, 36u);
  EXPECT_EQ(o.refused, 4u);
  ASSERT_EQ(o.problems.size(), 4u);
  EXPECT_EQ(o.problems[0], "THRESHOLD (200) Cmd of source 4 channel 3: refused (252)");
  EXPECT_EQ(o.problems[3], "THRESHOLD (200) Cmd of source 4 channel 33: refused (252)");
}

// Holds its answers until released: what reaches it meanwhile is what the
// replay dared to send unanswered.
class HoldingResponder : public DataPoolMonitor {
 public:
  explicit HoldingResponder(DataPool& pool) : DataPoolMonitor(&pool, "holder", true), m_pool(pool) { Start(); }
  ~HoldingResponder() override { StopAndWait(); }
  void OnVDP(const VDPHeader* vdp, DataReader& reader) override {
    if (vdp::isReplySubtype(vdp->m_cSubType)) return;
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    Bytes reply(b, b + vdp::sizeBytes(b));
    reply[6] = VDPSUBTYPE_ACK;
    // One lock covers both the count and the choice to hold or send. Were the choice made outside
    // it, a reply could be put on the list just after Release had emptied it, and would never be
    // sent.
    std::lock_guard g(m_lock);
    ++m_requests;
    if (m_holding)
      m_held.push_back(std::move(reply));
    else
      WriteUnpinned(reply.data(), reader);
  }
  int Requests() {
    std::lock_guard g(m_lock);
    return m_requests;
  }
  // Runs on the probe's thread, outside OnVDP, so it has no reader to write through and uses the
  // pool itself. Requests that arrive afterwards are answered at once.
  void Release() {
    std::lock_guard g(m_lock);
    m_holding = false;
    for (const Bytes& reply : m_held) m_pool.WriteVDP(testsupport::hdr(reply));
    m_held.clear();
  }

 private:
  DataPool& m_pool;
  std::mutex m_lock;
  bool m_holding = true;
  int m_requests = 0;
  std::vector<Bytes> m_held;
};

TEST_F(SettingsReplayTest, NoMoreThanTheWindowIsEverOutstanding) {
  std::vector<VdpBuffer> requests;
  for (std::uint16_t c = 1; c <= 40; ++c) requests.push_back(request(4, vdp_param::THRESHOLD, c));
  HoldingResponder responder(m_pool);
  int seen = -1;
  // Replay blocks this thread until its requests are settled, so the look at the count and the
  // release have to come from another one.
  std::thread probe([&] {
    // The 10 s limit is below the replay's timeout of 20 s: if fewer than 4 requests ever come,
    // the probe still releases them in time, and the test fails on the count instead of on
    // timeouts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (responder.Requests() < 4 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Time for more to come, were the replay to send them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taken before the release, because afterwards the answers let the remaining 36 requests
    // through.
    seen = responder.Requests();
    responder.Release();
  });
  const SettingsReplay::Outcome o = Replay(requests, 4, 20000);
  // The join must come before seen is read, as it is a plain int written by the probe.
  probe.join();
  // Exactly 4: fewer would mean that the replay does not fill its window, more that it overruns
  // it.
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(o.sent, 40u);
  EXPECT_EQ(o.acknowledged, 40u);
  // As many requests arrived as were to be sent, so none was repeated while its answer was held
  // back.
  EXPECT_EQ(responder.Requests(), 40);
}

}  // namespace
