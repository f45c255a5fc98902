/*
 * Tests what a device client does with the traffic it monitors: which requests it answers, which
 * it passes to its subclass and how it accounts for losses. A recording subclass adds a text line
 * in each routing hook, while the tests read those lines from their own thread, so a mutex guards
 * the list and the tests wait until enough entries have arrived. The fixture defines the topology
 * first, then makes the client and starts it through Define. A separate table test at the end
 * covers the module names of the timing families.
 */
#include "support/LogLines.h"
#include "vornus/engine/framework/DeviceClient.h"

#include "support/EngineFixture.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornException.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace p = vdp_param;

// Serves device 584 (source 3); records what the routing hands it and
// accepts every command.
class RecordingClient : public DeviceClient {
 public:
  explicit RecordingClient(VornusDeviceClientIF* vornusIF) : DeviceClient(vornusIF, "Recording") {}
  // Pausing here, and not only in the base destructor, matters because the monitor calls the
  // overrides below: by the time a base destructor runs, m_lock and m_calls are already gone.
  ~RecordingClient() override { Pause(); }

  // The device is listed before Start, so the monitor knows whom it serves from its first request
  // on. Nothing is routed to a client that was only constructed.
  std::int32_t Define(std::uint16_t deviceId, const char*) override {
    m_servedDevices.push_back(deviceId);
    Start();
    return 1;
  }
  // Marks the request itself as acknowledged; the reply is made from it. AfterCommandReply runs
  // later and records the subtype it then finds, which the table expects to be 10.
  bool HandleCommand(VDPHeader* request) override {
    Record("command " + std::to_string(request->m_wChannel));
    request->m_cSubType = VDPSUBTYPE_ACK;
    return true;
  }
  bool AfterCommandReply(VDPHeader* request) override {
    Record("after " + std::to_string(request->m_cSubType));
    return true;
  }
  // Only adds a record and leaves the decision to the base, so the 0, 253 and 254 replies in the
  // table are the base class's own answers.
  bool HandleConfig(VDPHeader* request) override {
    Record("config " + std::to_string(request->m_wChannel));
    return DeviceClient::HandleConfig(request);
  }
  bool BeginTransaction(std::uint8_t source, std::uint16_t code) override {
    Record("begin " + std::to_string(source) + " " + std::to_string(code));
    return true;
  }
  // The text keeps a cancelled transaction apart from a finished one: "end 3 7 11 22" against "end
  // 3 7 cancel 0 0".
  bool EndTransaction(std::uint8_t source, std::uint16_t code, bool cancel, std::uint32_t a, std::uint32_t b) override {
    Record("end " + std::to_string(source) + " " + std::to_string(code) + (cancel ? " cancel " : " ") +
           std::to_string(a) + " " + std::to_string(b));
    return true;
  }
  // With the flag on, the base acknowledges selection commands itself and HandleCommand never sees
  // them; with it off they reach HandleCommand.
  void SetAutoAck(bool on) { m_bAutoAck = on; }
  // Returns a copy made under the lock, since the monitor may append while a test is still
  // comparing.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_calls;
  }

 private:
  void Record(std::string s) {
    std::lock_guard<std::mutex> g(m_lock);
    m_calls.push_back(std::move(s));
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

class DeviceClientRouting : public EngineFixture {
 protected:
  DeviceClientRouting() {
    defineEngineTopology(State(), true);
    m_client = std::make_unique<RecordingClient>(m_app.get());
    m_client->Define(584, "");
  }
  // The client was made with a pointer to the app, so it goes first, while the fixture still holds
  // that app.
  ~DeviceClientRouting() override { m_client.reset(); }
  std::unique_ptr<RecordingClient> m_client;
};

// One request and its full effect. The calls leave out the entry caused by the sentinel that
// follows every request, because the test strips it before comparing.
struct RouteCase {
  const char* label;
  Bytes request;
  // Set before the request is sent. It decides the config rows: the same request for source 3
  // gives 254 in state 6 and 253 in state 7.
  int serverState;
  std::vector<int> replies;  // reply subtypes, in order
  std::vector<std::string> calls;
};

// Requests name the source first and the code second. For source 3, command code 99 is ignored
// while 200 reaches the handler, and config code 50 is ignored while 200 reaches HandleConfig.
// Source 0 is served like the client's own source; 4 and 9 are not. Config replies run no "after"
// hook, so those rows list at most the config call.
std::vector<RouteCase> routeCases() {
  return {
      {"ServerCodeIsIgnored", cmdIntRequest(3, 99, 0, 1), 6, {}, {}},
      {"ClientCodeGoesToTheHandler", cmdIntRequest(3, 200, 0, 1), 6, {0}, {"command 200", "after 10"}},
      {"ChannelNameIsAcknowledgedByTheBase", cmdTextRequest(3, p::CHANNEL_NAME, 1, "x"), 6, {0}, {"after 10"}},
      {"RecordEnableIsAcknowledgedByTheBase", cmdIntRequest(3, p::RECORD_ENABLE, 1, 1), 6, {0}, {"after 10"}},
      {"SelectionIsAcknowledgedByTheBase", cmdIntRequest(3, p::SELECT_SRCCHAN, 1, 1), 6, {0}, {"after 10"}},
      {"AcknowledgementIsNeverAnswered", cmdRequest(3, 200, 0, {1, 0, 0, 0}, VDPSUBTYPE_ACK), 6, {}, {}},
      {"RemackIsNeverAnswered", cmdRequest(3, 200, 0, {1, 0, 0, 0}, VDPSUBTYPE_REMACK), 6, {}, {}},
      {"RefusalIsNeverAnswered", cmdRequest(3, 200, 0, {1, 0, 0, 0}, VDPSUBTYPE_NACK), 6, {}, {}},
      {"OtherDevicesSourceIsIgnored", cmdIntRequest(4, 200, 0, 1), 6, {}, {}},
      {"UnknownSourceIsIgnored", cmdIntRequest(9, 200, 0, 1), 6, {}, {}},
      {"SourceZeroIsEveryones", cmdIntRequest(0, 200, 0, 1), 6, {0}, {"command 200", "after 10"}},
      {"LayoutConfigIsAcknowledgedByTheBase", cfgRequest(0, p::VRC_OPTIONS), 7, {0}, {}},
      {"ConfigOfASourceIsNotApplicable", cfgRequest(3, 200), 6, {254}, {"config 200"}},
      {"ConfigOfSourceZeroIsAccepted", cfgRequest(0, 200), 4, {0}, {"config 200"}},
      {"ConfigWhileRunningIsRefused", cfgRequest(3, 200), 7, {253}, {"config 200"}},
      {"ConfigOfServerCodeIsIgnored", cfgRequest(3, 50), 6, {}, {}},
  };
}

TEST_F(DeviceClientRouting, RoutesEveryKindOfRequestAsTheTableSays) {
  for (const RouteCase& c : routeCases()) {
    SCOPED_TRACE(c.label);
    m_app->SetServerState(c.serverState);
    // All rows share one client whose list keeps growing, so each row remembers where its own
    // entries begin.
    const auto before = m_client->Calls().size();
    const auto replies = m_probe->Ask(c.request, 3);
    std::vector<int> subtypes;
    for (const Bytes& r : replies) subtypes.push_back(r[6]);
    EXPECT_EQ(subtypes, c.replies);
    // The sentinel's own acknowledgement ends every row; the hook after a
    // reply runs once the reply is in the pool, so it is waited for.
    EXPECT_TRUE(waitFor([&] { return m_client->Calls().size() >= before + c.calls.size() + 1; }));
    auto calls = m_client->Calls();
    // For the code 200 row this leaves "command 200", "after 10", "after 10"; dropping the last,
    // the sentinel's, gives the expected two. An ignored request leaves the sentinel's entry
    // alone, and so an empty list.
    calls.erase(calls.begin(), calls.begin() + std::ptrdiff_t(before));
    ASSERT_FALSE(calls.empty());
    calls.pop_back();
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(DeviceClientRouting, ReplyCarriesTheRequestAndTheCurrentTime) {
  // Starting the clock ten seconds in the past gives the reply a known lower bound: 10 s at 40000
  // ticks a second is 400000.
  m_app->GetClock().Start(GetSeconds() - 10.0);
  const Bytes request = cmdIntRequest(3, p::CHANNEL_NAME, 2, 77);
  const auto replies = m_probe->Ask(request, 3);
  ASSERT_EQ(replies.size(), 1u);
  const Bytes& r = replies[0];
  EXPECT_EQ(r.size(), request.size());
  EXPECT_TRUE(std::equal(r.begin() + 16, r.end(), request.begin() + 16)) << "payload kept";
  // The time is split in the header: the upper 16 bits lie at byte 10 and the lower 32 at byte 12.
  // For 400000 the upper part is 0.
  const std::uint64_t time = std::uint64_t(byteorder::loadLe16(&r[10])) << 32 | byteorder::loadLe32(&r[12]);
  EXPECT_GE(time, 400000u) << "ten seconds at 40 kHz";
}

TEST_F(DeviceClientRouting, SelectionGoesToTheHandlerWithoutAutoAcknowledgement) {
  m_client->SetAutoAck(false);
  for (std::uint16_t id : {p::SELECT_SRCCHAN, p::SELECT_UNIT}) {
    SCOPED_TRACE(id);
    const auto before = m_client->Calls().size();
    EXPECT_EQ(m_probe->Ask(cmdIntRequest(3, id, 1, 1), 3).size(), 1u);
    // The command, then the hook after the sentinel's reply (which runs once
    // the reply is in the pool).
    ASSERT_TRUE(waitFor([&] { return m_client->Calls().size() >= before + 2; }));
    EXPECT_EQ(m_client->Calls().at(before), "command " + std::to_string(id));
  }
}

TEST_F(DeviceClientRouting, TransactionsReachBeginAndEnd) {
  // A cancellation built by hand, for source 3 and code 7. It must arrive as EndTransaction with
  // the cancel flag set and both values 0.
  std::vector<std::uint8_t> cancel(16);
  cancel[0] = VDPTYPE_TRANSACTION;
  cancel[1] = 3;
  cancel[4] = 7;
  cancel[7] = 2;
  const auto begin = vdp::buildTransactionBegin(3, 7);
  // The 64-bit value is handed on in halves, the lower one first: 22 << 32 | 11 arrives as 11,
  // then 22.
  const auto end = vdp::buildTransactionEnd(3, 7, std::uint64_t(22) << 32 | 11);
  const auto foreign = vdp::buildTransactionBegin(4, 7);
  // The cast gives all four pointers one type, without which the braced list could not be deduced.
  // The foreign one, for source 4, must leave no entry.
  for (const std::uint8_t* vdp : {begin.data(), end.data(), const_cast<const std::uint8_t*>(cancel.data()), foreign.data()})
    Config().WriteVDP(vdp);
  m_probe->Ask(cmdIntRequest(3, p::CHANNEL_NAME, 1, 0), 3);
  // Three transaction calls, then the hooks after the two replies.
  ASSERT_TRUE(waitFor([&] { return m_client->Calls().size() >= 5; }));
  const auto calls = m_client->Calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.end() - 2),
            (std::vector<std::string>{"begin 3 7", "end 3 7 11 22", "end 3 7 cancel 0 0"}));
}

TEST_F(DeviceClientRouting, ANullServiceInterfaceIsAnAssertion) {
  try {
    // The constructor has to throw; if it returns, FAIL reports the test as failed.
    RecordingClient client(nullptr);
    FAIL() << "constructed";
  } catch (const VornAssertion& e) {
    EXPECT_STREQ(e.what(), "Assertion \"m_pVornusIF\" failed");
  }
}

// A source gets output pools only where the topology provides them: 3 gets Main, 7 gets an empty
// list and Arm still succeeds. Number 8 was never added, so the lookup gives null.
TEST_F(DeviceClientRouting, ArmHandsEverySourceItsOutputPools) {
  m_client->AddSource(new DeviceClient::Source(584, 3));
  m_client->AddSource(new DeviceClient::Source(584, 7));
  ASSERT_TRUE(m_client->Arm());
  EXPECT_EQ(m_client->FindSource(3)->m_outputPools, std::vector<DataPool*>{&Main()});
  EXPECT_TRUE(m_client->FindSource(7)->m_outputPools.empty());
  EXPECT_EQ(m_client->FindSource(8), nullptr);
}

}  // namespace

namespace {

using testsupport::LogLines;

enum class Loss { LappedMonitor, RefusedWrite };
struct LossCase {
  const char* label;
  Loss loss;
  // Only the fixed part of the text for the lapped monitor, because the number after it depends on
  // the size of the ring.
  const char* logged;  // the line of each occurrence
};
// GoogleTest finds this by argument lookup and prints the label in place of the raw bytes of the
// struct.
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.label; }

class DeviceClientLosses : public DeviceClientRouting, public ::testing::WithParamInterface<LossCase> {
 protected:
  // Subscribes after the base fixture has made its client, so lines logged during that setup are
  // not counted. The log keeps a pointer to m_log, hence the removal in the destructor.
  DeviceClientLosses() { m_app->GetLog()->AddSubscriber(&m_log); }
  ~DeviceClientLosses() override { m_app->GetLog()->RemoveSubscriber(&m_log); }
  LogLines m_log;
};

// Each loss a client suffers shows once in its counters and once in the log.
TEST_P(DeviceClientLosses, EachOccurrenceIsCountedAndLoggedOnce) {
  const LossCase& c = GetParam();
  std::vector<std::uint8_t> vdp(32, 0);
  vdp[0] = VDPTYPE_DIGITAL;
  byteorder::storeLe16(&vdp[2], 8);
  LossCounters expected;
  if (c.loss == Loss::LappedMonitor) {
    // The client's "Config" monitor rests while more than the ring holds is
    // written; when it runs again it finds its place overwritten.
    m_client->Pause();
    const std::uint32_t capacity =
        pool_layout::load32(Config().GetHeader(), pool_layout::kDataRing + pool_layout::kRingCapacity);
    const std::uint64_t from = Config().GetVDPsWritten();
    for (std::uint32_t i = 0; i < capacity / 2 + 8; ++i) ASSERT_TRUE(Config().WriteVDP(vdp.data()));
    // Everything from the pause up to the oldest VDP still held was missed. If 100 were written at
    // the pause and the oldest is now 140, then 40 are lost.
    const std::uint64_t expectedLost = Config().GetFirst() - from;
    ASSERT_GT(expectedLost, 0u);
    m_client->Start();
    ASSERT_TRUE(waitFor([&] { return m_client->GetLostVDPs() > 0; }, 10000));
    expected.lostVDPs = expectedLost;
  } else {
    // A reader pins the oldest VDP of a full pool: the write that would drop
    // it waits out the (shortened) lock time-out and is refused.
    Main().SetLockTimeoutMs(50);
    DataPoolReader pin(Main(), Main().GetFirst());
    // Without the lock the pool would simply drop its oldest VDP and no write would ever be
    // refused; the limit of a million writes ends the loop in that case.
    ASSERT_TRUE(pin.IsLocked());
    int written = 0;
    while (m_client->WriteCounted(&Main(), vdp.data())) ASSERT_LT(++written, 1'000'000);
    expected.refusedWrites = 1;
  }
  LossCounters losses;
  ASSERT_TRUE(m_client->AddLosses(losses));
  // Compares all counters at once, so a loss booked under the wrong one fails too.
  EXPECT_EQ(losses, expected) << losses.ToText();
  EXPECT_EQ(m_log.Count(c.logged), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Induced, DeviceClientLosses,
    ::testing::Values(LossCase{"LappedMonitor", Loss::LappedMonitor, "Monitor 'Recording' lost "},
                      LossCase{"RefusedWrite", Loss::RefusedWrite, "Recording: pool 'Main' refused 1 VDPs"}),
    [](const auto& info) { return std::string(info.param.label); });

// The server, Divaro and Sortiva all bind what this table names; a family
// without a module of its own binds nothing.
TEST(TimingModuleOfFamily, NamesTheModuleOfEachTimingFamilyOnly) {
  struct Row {
    int family;
    const char* module;
  };
  // Families combined with a bitwise or, and numbers that are no family at all, give null just
  // like families without a module.
  const Row rows[] = {
      {kHardwareNone, nullptr},
      {kHardwareEmulo, nullptr},
      {kHardwareQuellon, "QuellonSDevC.so"},
      {kHardwareVoltara, "Voltara.so"},
      {kHardwareKestraVoltara, "KestraVoltara.so"},
      {kHardwareQuellon | kHardwareVoltara, nullptr},
      {99, nullptr},
      {-1, nullptr},
  };
  // A null expectation matches only null.
  for (const Row& r : rows) EXPECT_STREQ(TimingModuleOfFamily(r.family), r.module) << "family " << r.family;
}

}  // namespace
