#pragma once
// What the client core's tests share: a frame that records the hints and
// commands the application sends, a responder on the test's own "Config"
// pool that acknowledges every request (or refuses one parameter) and keeps
// what was written, and a demo-like topology fed into the application's
// mirror as the server's state dump would.

#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/state/DeviceTypeTable.h"

#include "support/LogLines.h"
#include "support/StateMachineConfig.h"
#include "support/StateVdps.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace clienttest {

using testsupport::Bytes;

struct Hint {
  int code;
  std::uint32_t argument;
  bool posted;
  bool operator==(const Hint&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Hint& h) {
  return os << "{" << h.code << ", " << (h.argument >> 16) << ":" << (h.argument & 0xFFFF)
            << (h.posted ? ", posted}" : "}");
}

class RecordingFrame : public ClientFrame {
 public:
  VornControlOptions& Options() override { return m_options; }
  VornControlVrcOptions& VrcOptions() override { return m_vrcOptions; }
  VornControlColorOptions& ColorOptions() override { return m_colorOptions; }
  void NotifyPanesExcept(int code, const void*, std::uint32_t argument) override {
    std::lock_guard g(hintsLock);
    hints.push_back({code, argument, false});
  }
  // Analysis threads post too.
  void PostNotify(int code, std::uint8_t source, std::uint16_t channel) override {
    std::lock_guard g(hintsLock);
    hints.push_back({code, PackHintArgument(source, channel), true});
  }
  void PostCommand(int commandId) override { commands.push_back(commandId); }
  void StartDataTimer(unsigned periodMs, std::function<void()> onTick) override {
    timerPeriod = periodMs;
    tick = std::move(onTick);
  }
  void PumpMessages() override {
    if (tick) tick();
  }
  vornui::PromptAnswer Ask(const vornui::PromptRequest& request) override {
    prompts.push_back(request.text);
    if (answers.empty()) return request.defaultAnswer;
    const vornui::PromptAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool AskDataFileOptions(DataFileChoice& choice) override { return dataFileSheet && dataFileSheet(choice); }
  void SetStatusText(int, const std::string&) override {}
  VdpLogOptions GetVdpLogOptions() const override { return logOptions; }
  void RemoveInvalidPanes() override {}
  bool HasSavedLayout() const override { return true; }
  void CreateViewLayout() override {}
  void ShowMainWindow() override {}
  bool OpenSettingsFile(const std::string&) override { return false; }
  void PostToFrame(int message) override {
    std::lock_guard g(hintsLock);
    posted.push_back(message);
  }

  std::vector<int> Codes() const {
    std::lock_guard g(hintsLock);
    std::vector<int> codes;
    for (const Hint& h : hints) codes.push_back(h.code);
    return codes;
  }
  int Count(int code) const {
    std::lock_guard g(hintsLock);
    return int(std::count_if(hints.begin(), hints.end(), [code](const Hint& h) { return h.code == code; }));
  }

  VornControlOptions m_options;
  VornControlVrcOptions m_vrcOptions;
  VornControlColorOptions m_colorOptions;
  // Read directly only once no other thread can post.
  std::vector<Hint> hints;
  mutable std::mutex hintsLock;
  std::vector<int> commands;
  // Messages to the frame's queue (1068, 32962), in order.
  std::vector<int> posted;
  std::vector<std::string> prompts;
  // The answers to the next questions, in order; then each one's default.
  std::deque<vornui::PromptAnswer> answers;
  // Answers the "Start Recording Data" sheet; none cancels it.
  std::function<bool(DataFileChoice&)> dataFileSheet;
  unsigned timerPeriod = 0;
  VdpLogOptions logOptions;
  std::function<void()> tick;
};

// Stands in for the server's replies on "Config" only: each request is
// answered with its copy, subtype 0, or the refusal 255 for the parameter
// told; as the server does, a state request with the state it is told and a
// dump request with the dump's begin marker (the test writes the rest).
// Keeps every request and transaction packet in order.
class Responder : public DataPoolMonitor {
 public:
  explicit Responder(DataPool& pool) : DataPoolMonitor(&pool, "responder", true) { Start(); }
  ~Responder() override { StopAndWait(); }

  void Refuse(std::uint16_t parameterId) { m_refused = parameterId; }
  // Refuses, besides, every request the predicate picks. (A predicate, not
  // a subclass: the monitor runs from the constructor on.)
  void RefuseWhen(std::function<bool(const VDPHeader&)> pick) {
    std::lock_guard g(m_lock);
    m_refuseWhen = std::move(pick);
  }
  void SetServerState(std::uint32_t state) { m_state = state; }
  void OnVDP(const VDPHeader* vdp, DataReader& reader) override {
    m_handled = GetHandedSequence() + 1;
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    const bool transaction = vdp->m_cType == VDPTYPE_TRANSACTION;
    if (!transaction && vdp::isReplySubtype(vdp->m_cSubType)) return;
    bool picked = false;
    {
      std::lock_guard g(m_lock);
      m_seen.emplace_back(b, b + vdp::sizeBytes(b));
      picked = !transaction && m_refuseWhen && m_refuseWhen(*vdp);
    }
    if (transaction) return;
    Bytes reply(b, b + vdp::sizeBytes(b));
    reply[vdp_layout::kSubType] = vdp->m_wChannel == m_refused || picked ? VDPSUBTYPE_NACK : VDPSUBTYPE_ACK;
    if (vdp->m_cType == VDPTYPE_CFG && vdp->m_wChannel == vdp::kVornusStateParam)
      reply = testsupport::bytesOf(vdp::buildServerState(m_state));
    if (vdp->m_cType == VDPTYPE_CFG && vdp->m_wChannel == vdp::kStateDumpMarkerParam && vdp->m_wChannel != m_refused)
      reply = testsupport::bytesOf(vdp::buildStateDumpMarker({.begin = true}));
    WriteUnpinned(reply.data(), reader);
  }
  // What was written into the pool until now, once the responder has
  // looked at all of it (transactions are written without a reply).
  std::vector<Bytes> Seen(const DataPool& pool) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_handled.load() < pool.GetVDPsWritten() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard g(m_lock);
    return m_seen;
  }
  void Clear() {
    std::lock_guard g(m_lock);
    m_seen.clear();
  }

 private:
  mutable std::mutex m_lock;
  std::vector<Bytes> m_seen;
  std::function<bool(const VDPHeader&)> m_refuseWhen;
  std::atomic<std::uint16_t> m_refused{0xFFFF};
  std::atomic<std::uint64_t> m_handled{0};
  std::atomic<std::uint32_t> m_state{0};
};

// What one written packet asked: a Cmd's (parameter, source, channel, unit)
// or a transaction's begin (type 27, extra 0) or end (extra 1).
struct Sent {
  std::uint8_t type;
  std::uint16_t parameter;
  std::uint8_t source;
  std::uint16_t channel;
  std::uint8_t extra;
  bool operator==(const Sent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << int(s.type) << " p" << s.parameter << " " << int(s.source) << ":" << s.channel << " x"
            << int(s.extra) << "}";
}
inline Sent cmd(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, std::uint8_t unit = 0) {
  return {VDPTYPE_CMD, parameter, source, channel, unit};
}
inline Sent begin(std::uint8_t source, std::uint16_t channel) {
  return {VDPTYPE_TRANSACTION, 0, source, channel, VDPTRANSACTION_BEGIN};
}
inline Sent end(std::uint8_t source, std::uint16_t channel) {
  return {VDPTYPE_TRANSACTION, 0, source, channel, VDPTRANSACTION_END};
}
inline Sent sentOf(const Bytes& b) {
  const VDPHeader h = vdp::loadHeader(b.data());
  if (h.m_cType == VDPTYPE_TRANSACTION) return {h.m_cType, 0, h.m_cSourceId, h.m_wChannel, h.m_cExtra};
  return {h.m_cType, h.m_wChannel, h.m_cSourceId, GetVDPChannel(b.data()), h.m_cExtra};
}

// Sources of the topology: a wide-band acquisition source, its spike-band
// and field-potential outputs, a thresholder on the spike band and a sorter
// on that. Chains [5 4 2 1] and [3 1].
enum : std::uint8_t { kWB = 1, kSPKC = 2, kFP = 3, kSPKT = 4, kSPK = 5 };
inline constexpr std::uint8_t kMainPool = 1;
inline constexpr std::uint16_t kChannels = 32;

struct DeviceCodes {
  std::uint16_t acquisition, spikeFilter, fpFilter, thresholder, sorter;
};

inline bool producesOnly(const DeviceTypeInfo& e, std::uint8_t type) {
  return e.producedDataTypes.size() == 1 && e.producedDataTypes[0] == type;
}

inline DeviceCodes deviceCodes(bool acquisitionHead = true) {
  using testsupport::deviceCodeWhere;
  DeviceCodes c{};
  c.acquisition = deviceCodeWhere([&](const DeviceTypeInfo& e) {
    const bool acquisition = e.category == 9 || e.category == 10;
    return acquisition == acquisitionHead && producesOnly(e, VDPTYPE_ANALOG_DEMUX_CONT) &&
           !e.HasCapability(device_capability::Thresholding);
  });
  auto filter = [&](std::uint16_t other) {
    return deviceCodeWhere([&](const DeviceTypeInfo& e) {
      return e.code != other && e.code != c.acquisition && e.category == 13 &&
             producesOnly(e, VDPTYPE_ANALOG_DEMUX_CONT) && !e.HasCapability(device_capability::Digitizing);
    });
  };
  c.spikeFilter = filter(0);
  c.fpFilter = filter(c.spikeFilter);
  c.thresholder = deviceCodeWhere([](const DeviceTypeInfo& e) {
    return e.HasCapability(device_capability::Thresholding) && !e.HasCapability(device_capability::Sorting) &&
           producesOnly(e, VDPTYPE_SPIKE) && e.category == 13;
  });
  c.sorter = deviceCodeWhere([](const DeviceTypeInfo& e) {
    return e.HasCapability(device_capability::Sorting) && producesOnly(e, VDPTYPE_SPIKE) && e.category == 13;
  });
  return c;
}

inline std::vector<Bytes> demoTopology(const DeviceCodes& c, std::uint16_t channels = kChannels,
                                       bool wideBandInMain = false) {
  using namespace testsupport;
  std::vector<Bytes> v = {
      devDef(c.acquisition, channels, "acq"), devDef(c.spikeFilter, channels, "spk"),
      devDef(c.fpFilter, channels, "fp"),     devDef(c.thresholder, channels, "thr"),
      devDef(c.sorter, channels, "sort"),
      srcDef(kWB, c.acquisition, channels, "WB"),
      srcDef(kSPKC, c.spikeFilter, channels, "SPKC"),
      srcDef(kFP, c.fpFilter, channels, "FP"),
      srcDef(kSPKT, c.thresholder, channels, "SPKT", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
      srcDef(kSPK, c.sorter, channels, "SPK", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
      srcCxn(kWB, kSPKC, channels, channels), srcCxn(kWB, kFP, channels, channels),
      srcCxn(kSPKC, kSPKT, channels, channels), srcCxn(kSPKT, kSPK, channels, channels),
      poolDef(kMainPool, "Main"),
      poolCxn(kSPKC, kMainPool), poolCxn(kFP, kMainPool), poolCxn(kSPK, kMainPool)};
  if (wideBandInMain) v.push_back(poolCxn(kWB, kMainPool));
  return v;
}

// The application on the test's own "Config", the responder answering.
class ClientFixture : public testsupport::NamespacedTest {
 protected:
  // Replies come within milliseconds; this only bounds a broken run.
  static constexpr int kReplyPolls = 5000;

  void SetUp() override {
    m_log.AddSubscriber(&m_lines);
    ASSERT_TRUE(m_config.Open("Config", 1 << 16, true, true));
    m_responder = std::make_unique<Responder>(m_config);
    m_app = std::make_unique<CVornControlApp>(m_frame, kReplyPolls);
  }
  void TearDown() override {
    m_app.reset();
    m_responder.reset();
    m_log.RemoveSubscriber(&m_lines);
  }

  void Feed(const std::vector<Bytes>& vdps) {
    for (const Bytes& b : vdps) m_app->GetStateMachine().Write(testsupport::hdr(b));
  }
  void Feed(const Bytes& vdp) { m_app->GetStateMachine().Write(testsupport::hdr(vdp)); }
  // The topology as a finished state dump leaves it.
  void Define(const DeviceCodes& codes = deviceCodes(), std::uint16_t channels = kChannels,
              bool wideBandInMain = false) {
    Feed(demoTopology(codes, channels, wideBandInMain));
    m_app->RebuildSourceLists();
    m_app->SetTopologyValid(true);
  }
  void SetTrodality(std::uint8_t source, std::int32_t trodality) {
    Feed(testsupport::cfg(source, vdp_param::TRODALITY, std::uint32_t(trodality)));
  }
  void SetUnits(std::uint8_t source, std::uint16_t channel, std::int32_t units) {
    Feed(testsupport::cmdOf(source, channel, vdp_param::SORT_MAX_UNITS, units));
  }
  std::vector<Sent> Sends() {
    // The replies come before each send returns, so what was written is there.
    std::vector<Sent> sent;
    for (const Bytes& b : m_responder->Seen(m_config)) sent.push_back(sentOf(b));
    return sent;
  }
  std::vector<Bytes> Requests() { return m_responder->Seen(m_config); }
  void ClearRecords() {
    m_responder->Clear();
    m_frame.hints.clear();
  }

  VornLog m_log;
  testsupport::LogLines m_lines;
  DataPool m_config;
  std::unique_ptr<Responder> m_responder;
  RecordingFrame m_frame;
  std::unique_ptr<CVornControlApp> m_app;
};

}  // namespace clienttest
