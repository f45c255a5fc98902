/*
 * Checks how ConfigAPI turns calls into request VDPs in the pool Config and how it picks the reply
 * out of what follows. Tests built on ConfigAPITest run a responder in a child process: it is
 * armed by a command line, deals with the next request and reports its steps as lines of text. The
 * results are 0 for an accepted request, -1 for a refused one and -2 when no reply was found or
 * nothing could be sent. Reply matching is checked per packet type by changing one field at a
 * time, and the requests themselves are compared byte by byte with tables.
 */
#include "vornlib/pools/ConfigAPI.h"

#include "vornlib/packets/ChannelConnectionMap.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornException.h"

#include "support/ChildProcess.h"
#include "support/HexText.h"
#include "support/TestNamespace.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Replies from the responder come within milliseconds; this only bounds a
// broken run. Time-outs that a test waits out are short.
constexpr int kReplyPolls = 10000;
constexpr int kShortPolls = 100;

std::string hex(const Bytes& b) { return testsupport::hexText(b); }

Bytes bytesOf(const VdpBuffer& v) { return Bytes(v.data(), v.data() + v.size()); }

// Packet types keep their subtype at different places, so code that turns a request into a reply
// has to ask here first. The default of 6 serves the Cmd, Cfg and start/stop packets.
std::size_t subtypeOffset(std::uint8_t type) {
  switch (type) {
    case VDPTYPE_DEVDEF: return 10;
    case VDPTYPE_SRCDEF: return 9;
    case VDPTYPE_DATAPOOLDEF:
    case VDPTYPE_SRCCXNDEF:
    case VDPTYPE_DATAPOOLCXNDEF: return 4;
    default: return 6;
  }
}

// Gives the result ConfigAPI should return for a reply of that subtype: Ack and RemAck succeed,
// and the higher values, such as 252, give -1.
int outcomeOf(std::uint8_t subtype) { return subtype <= VDPSUBTYPE_REMACK ? 0 : -1; }

class ConfigAPITest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override {
    // The pool has to exist before the responder starts, because the responder opens it; the line
    // "ready" then shows that it may be given commands.
    ASSERT_TRUE(m_config.Open("Config", 1 << 16, true, true));
    m_child.emplace("config_responder", std::vector<std::string>{});
    ASSERT_EQ(m_child->readLine(), "ready");
  }
  // Arms the responder for the next request, runs send, and waits until the
  // responder has dealt with it.
  int ask(const std::string& command, const std::function<int()>& send) {
    m_child->writeLine(command);
    EXPECT_EQ(m_child->readLine(), "armed");
    const int result = send();
    // Read even after a time-out, as the responder reports this for the command "none" too. A line
    // left unread would be taken for the answer to the next command.
    EXPECT_EQ(m_child->readLine(), "answered");
    return result;
  }
  // Sends prepared bytes in place of a built request. BeginRequest opens the request with the type
  // from byte 0, then its record is replaced by one of the right size and filled, so the matching
  // works on exactly these bytes.
  int sendRecord(ConfigAPI& api, const Bytes& request) {
    api.BeginRequest(request[0]);
    api.GetRequestRecord() = VdpBuffer(request.size());
    std::copy(request.begin(), request.end(), api.GetRequestRecord().data());
    return api.SendAndWait();
  }
  Bytes lastWritten() {
    // The write lock keeps other writers from dropping the VDP while it is copied; the returned
    // vector is complete before the lock is released. At least one VDP must have been written, or
    // the sequence below would wrap around.
    DataPoolWriter lock(m_config);
    const auto* v = reinterpret_cast<const std::uint8_t*>(m_config.GetVDPAt(m_config.GetVDPsWritten() - 1));
    return Bytes(v, v + vdp::sizeBytes(v));
  }

  DataPool m_config;
  // Started once the pool it opens exists.
  std::optional<testsupport::ChildProcess> m_child;
};

}  // namespace

TEST_F(ConfigAPITest, ReplyFromAnotherProcessGivesAckRefusalOrTimeOut) {
  struct Case {
    const char* label;
    const char* command;
    int polls;
    int expected;
  };
  // Only the case without a reply waits out its polls, so it alone gets the short limit. The
  // numbers are the subtypes the responder puts in its reply.
  const Case cases[] = {
      {"Ack", "reply 0", kReplyPolls, 0},          {"RemAck", "reply 1", kReplyPolls, 0},
      {"Scope", "reply 250", kReplyPolls, -1},     {"OutOfRange", "reply 252", kReplyPolls, -1},
      {"Refusal", "reply 255", kReplyPolls, -1},   {"Nothing", "none", kShortPolls, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConfigAPI api(nullptr, c.polls);
    EXPECT_EQ(ask(c.command, [&] { return api.StartData(); }), c.expected);
  }
}

namespace {

// A candidate VDP is written after the request; then a true reply whose
// outcome differs from the candidate's, so the result tells which was taken.
struct MatchCase {
  const char* label;
  std::function<void(Bytes&)> change;
  // Stored in the candidate after the change was made. The 0 in the tables below counts as a
  // success in outcomeOf, so those rows expect 0 when taken and -1 when passed over.
  std::uint8_t subtype;
  bool taken;
};
// GoogleTest finds this by its name and prints the label in failure messages instead of the raw
// bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.label; }

// An exclusive or with a value other than zero changes the byte whatever it held, so the candidate
// is sure to differ at that offset.
std::function<void(Bytes&)> flip(std::size_t offset) {
  return [offset](Bytes& b) { b[offset] ^= 0x5A; };
}
const std::function<void(Bytes&)> kSame = [](Bytes&) {};
// A reply that says it is shorter or longer than its request.
const std::function<void(Bytes&)> kOtherLength = [](Bytes& b) {
  // A request of 8 words gets 16, any other gets 8, so the length differs in either case. The
  // buffer is resized to match: 16 words are 32 bytes of payload after the 16-byte header, 48
  // bytes in all.
  const std::uint16_t words = vdp::lengthWords(b.data()) == 8 ? 16 : 8;
  b.resize(VDPUnits(words) * 16, 0);
  byteorder::storeLe16(b.data() + vdp_layout::kLengthWords, words);
};

class ConfigAPIMatching : public ConfigAPITest {
 protected:
  // Both VDPs start as copies of the request, and only the candidate gets the row's change. The
  // true reply carries the opposite outcome: for an Ack candidate it is a Nack, so 0 means the
  // candidate was taken and -1 that it was passed over. For a refusal as candidate the two are
  // swapped.
  void expectMatching(const Bytes& request, const MatchCase& c) {
    Bytes candidate = request;
    c.change(candidate);
    candidate[subtypeOffset(request[0])] = c.subtype;
    Bytes reply = request;
    const std::uint8_t replySubtype = outcomeOf(c.subtype) == 0 ? VDPSUBTYPE_NACK : VDPSUBTYPE_ACK;
    reply[subtypeOffset(request[0])] = replySubtype;
    // Long polls suit both outcomes, since a candidate that is passed over is followed by a reply
    // that ends the wait.
    ConfigAPI api(nullptr, kReplyPolls);
    // The responder writes the VDPs in the order given, so the candidate is seen before the true
    // reply.
    const int result = ask("raw " + hex(candidate) + " " + hex(reply), [&] { return sendRecord(api, request); });
    EXPECT_EQ(result, c.taken ? outcomeOf(c.subtype) : outcomeOf(replySubtype));
  }
};

// Rows every packet type shares: the subtype alone decides.
std::vector<MatchCase> withSubtypeRows(std::vector<MatchCase> rows) {
  rows.push_back({"AckIsTheReply", kSame, VDPSUBTYPE_ACK, true});
  rows.push_back({"RemAckIsTheReply", kSame, VDPSUBTYPE_REMACK, true});
  rows.push_back({"RefusalIsTheReply", kSame, VDPSUBTYPE_NACK_OUTOFRANGE, true});
  // Request subtypes must be passed over, as other clients' requests go through the same pool and
  // can equal this one in every matched field.
  rows.push_back({"AnotherRequestIsNotTheReply", kSame, VDPSUBTYPE_REQ, false});
  rows.push_back({"AnAddRequestIsNotTheReply", kSame, VDPSUBTYPE_ADDREQ, false});
  // Byte 0 is the packet type. The subtype still goes where the request's own type keeps it, so
  // the type is all that differs from a proper Ack.
  rows.push_back({"OtherTypeIsNotTheReply", flip(0), VDPSUBTYPE_ACK, false});
  return rows;
}

// Generic so that it serves each of the case structs with a label. GoogleTest builds test names
// from the result, so labels have to be unique within a table and made of letters and digits.
auto names = [](const auto& info) { return std::string(info.param.label); };

Bytes cmdRequest() {
  const std::uint8_t value[4] = {1, 2, 3, 4};
  return bytesOf(vdp::buildCmd({.sourceId = 3, .parameterId = 200, .subtype = VDPSUBTYPE_REQ, .unit = 2, .channel = 7},
                               value)
                     .value());
}

}  // namespace

class CmdMatching : public ConfigAPIMatching, public ::testing::WithParamInterface<MatchCase> {};
TEST_P(CmdMatching, TakesOnlyTheReplyOfTheSameSourceParameterLengthChannelAndUnit) {
  expectMatching(cmdRequest(), GetParam());
}
// Bytes 1, 4, 7 and 8 hold source, parameter, unit and channel, and a reply must repeat them. Time
// and value may differ, because a responder can stamp its reply and report the value it really
// set.
INSTANTIATE_TEST_SUITE_P(Cmd, CmdMatching,
                         ::testing::ValuesIn(withSubtypeRows({
                             {"OtherSource", flip(1), 0, false},
                             {"OtherParameter", flip(4), 0, false},
                             {"OtherLength", kOtherLength, 0, false},
                             {"OtherUnit", flip(7), 0, false},
                             {"OtherChannel", flip(8), 0, false},
                             {"OtherTime", flip(12), 0, true},
                             {"OtherValue", flip(16), 0, true},
                         })),
                         names);

class CfgMatching : public ConfigAPIMatching, public ::testing::WithParamInterface<MatchCase> {};
TEST_P(CfgMatching, TakesOnlyTheReplyOfTheSameSourceParameterAndLength) {
  expectMatching(bytesOf(vdp::buildCfg({.sourceId = 3, .parameterId = 150, .subtype = VDPSUBTYPE_REQ,
                                        .value = vdp::cfgWords(5)})),
                 GetParam());
}
// Byte 5 is the high byte of the parameter number, so this row also shows that more than the low
// byte is compared. The value from byte 8 on does not count.
INSTANTIATE_TEST_SUITE_P(Cfg, CfgMatching,
                         ::testing::ValuesIn(withSubtypeRows({
                             {"OtherSource", flip(1), 0, false},
                             {"OtherParameter", flip(5), 0, false},
                             {"OtherLength", kOtherLength, 0, false},
                             {"OtherExtra", flip(7), 0, true},
                             {"OtherValue", flip(8), 0, true},
                         })),
                         names);

class StartStopMatching : public ConfigAPIMatching, public ::testing::WithParamInterface<MatchCase> {};
TEST_P(StartStopMatching, TakesOnlyTheReplyOfTheSameSourceActionAndLength) {
  // The two packet types share their layout and their matching rule, so every row runs once for
  // each; the trace names the one that failed.
  for (auto build : {vdp::buildStartStop, vdp::buildRecordingStartStop}) {
    SCOPED_TRACE(build == vdp::buildStartStop ? "StartStop" : "RecordingStartStop");
    expectMatching(bytesOf(build({.subtype = VDPSUBTYPE_REQ, .action = VDPSTARTSTOP_PAUSE})), GetParam());
  }
}
// The action in byte 7 must come back unchanged: an answer to a start does not settle a pending
// pause. The timestamp is free to differ.
INSTANTIATE_TEST_SUITE_P(StartStop, StartStopMatching,
                         ::testing::ValuesIn(withSubtypeRows({
                             {"OtherSource", flip(1), 0, false},
                             {"OtherAction", flip(7), 0, false},
                             {"OtherLength", kOtherLength, 0, false},
                             {"OtherTimestamp", flip(9), 0, true},
                         })),
                         names);

class DevDefMatching : public ConfigAPIMatching, public ::testing::WithParamInterface<MatchCase> {};
TEST_P(DevDefMatching, TakesOnlyTheReplyOfTheSameDevice) {
  expectMatching(bytesOf(vdp::buildDevDef({.numChannels = 32, .deviceId = 4, .subtype = VDPSUBTYPE_ADDREQ,
                                           .name = "Dev"})
                             .value()),
                 GetParam());
}
// The device number takes two bytes, low byte first, and a difference in either one rules the
// reply out. Channel count and name are not compared.
INSTANTIATE_TEST_SUITE_P(DevDef, DevDefMatching,
                         ::testing::ValuesIn(withSubtypeRows({
                             {"OtherDevice", flip(8), 0, false},
                             {"OtherDeviceHighByte", flip(9), 0, false},
                             {"OtherChannelCount", flip(4), 0, true},
                             {"OtherName", flip(16), 0, true},
                         })),
                         names);

class SrcDefMatching : public ConfigAPIMatching, public ::testing::WithParamInterface<MatchCase> {};
TEST_P(SrcDefMatching, TakesOnlyTheReplyOfTheSameSourceDeviceTypeAndChannels) {
  expectMatching(bytesOf(vdp::buildSrcDef({.sourceId = 2, .deviceId = 4, .dataType = 40, .subtype = VDPSUBTYPE_ADDREQ,
                                           .physicalStartingChan = 1, .numChannels = 16, .name = "Src"})
                             .value()),
                 GetParam());
}
// Source, device, data type, first channel and channel count must all agree. Unlike for Cmd and
// Cfg, the length plays no part, so a reply of another size is still accepted.
INSTANTIATE_TEST_SUITE_P(SrcDef, SrcDefMatching,
                         ::testing::ValuesIn(withSubtypeRows({
                             {"OtherSource", flip(1), 0, false},
                             {"OtherDevice", flip(4), 0, false},
                             {"OtherDataType", flip(8), 0, false},
                             {"OtherFirstChannel", flip(12), 0, false},
                             {"OtherChannelCount", flip(14), 0, false},
                             {"OtherLength", kOtherLength, 0, true},
                             {"OtherName", flip(16), 0, true},
                         })),
                         names);

class DataPoolDefMatching : public ConfigAPIMatching, public ::testing::WithParamInterface<MatchCase> {};
TEST_P(DataPoolDefMatching, TakesOnlyTheReplyOfTheSamePool) {
  expectMatching(bytesOf(vdp::buildDataPoolDef({.subtype = VDPSUBTYPE_ADDREQ, .dataPoolId = 2, .size = 64,
                                                .name = "Aux"})
                             .value()),
                 GetParam());
}
// The pool number in byte 6 is the only field that ties a reply to its request; size and length
// may come back changed.
INSTANTIATE_TEST_SUITE_P(DataPoolDef, DataPoolDefMatching,
                         ::testing::ValuesIn(withSubtypeRows({
                             {"OtherPool", flip(6), 0, false},
                             {"OtherSize", flip(8), 0, true},
                             {"OtherLength", kOtherLength, 0, true},
                         })),
                         names);

class SrcCxnDefMatching : public ConfigAPIMatching, public ::testing::WithParamInterface<MatchCase> {};
TEST_P(SrcCxnDefMatching, TakesOnlyTheReplyOfTheSameEndsAndChannelCounts) {
  expectMatching(bytesOf(vdp::buildSrcCxnDef({.subtype = VDPSUBTYPE_ADDREQ, .dataType = 40, .startSourceId = 1,
                                              .endSourceId = 2, .startNumChannels = 4, .endNumChannels = 4, .channelMap = {}})
                             .value()),
                 GetParam());
}
// A connection is known by its two ends and their channel counts. The data type in byte 5 is left
// out of the comparison.
INSTANTIATE_TEST_SUITE_P(SrcCxnDef, SrcCxnDefMatching,
                         ::testing::ValuesIn(withSubtypeRows({
                             {"OtherStartSource", flip(6), 0, false},
                             {"OtherEndSource", flip(7), 0, false},
                             {"OtherStartChannelCount", flip(10), 0, false},
                             {"OtherEndChannelCount", flip(14), 0, false},
                             {"OtherDataType", flip(5), 0, true},
                         })),
                         names);

class DataPoolCxnDefMatching : public ConfigAPIMatching, public ::testing::WithParamInterface<MatchCase> {};
TEST_P(DataPoolCxnDefMatching, TakesOnlyTheReplyOfTheSameSourcePoolAndChannelCount) {
  // A removal is used here, so the request subtype differs from that of the other definition
  // packets while the matching stays the same.
  expectMatching(bytesOf(vdp::buildDataPoolCxnDef(
                     {.subtype = VDPSUBTYPE_REMREQ, .startSourceId = 1, .endDataPoolId = 1, .numChannels = 16})),
                 GetParam());
}
// The source that counts is the one in byte 6. Byte 1, which identifies the source in other packet
// types, is ignored here.
INSTANTIATE_TEST_SUITE_P(DataPoolCxnDef, DataPoolCxnDefMatching,
                         ::testing::ValuesIn(withSubtypeRows({
                             {"OtherSource", flip(6), 0, false},
                             {"OtherPool", flip(7), 0, false},
                             {"OtherChannelCount", flip(8), 0, false},
                             {"OtherSourceId", flip(1), 0, true},
                         })),
                         names);

TEST_F(ConfigAPITest, OtherTypesAreNeverMatched) {
  ConfigAPI api(nullptr, kShortPolls);
  // Byte 6 marks it as a request for the responder; a DevSettings has no subtype.
  Bytes request = bytesOf(vdp::buildDevSettings({.deviceId = 1, .settings = "<Settings/>"}).value());
  request[6] = VDPSUBTYPE_REQ;
  // Apart from the Ack in byte 6 this equals the request, and it still ends in a time-out, because
  // the type has no matching rule.
  Bytes reply = request;
  reply[6] = VDPSUBTYPE_ACK;
  EXPECT_EQ(ask("raw " + hex(reply), [&] { return sendRecord(api, request); }), -2);
}

// The matching VDP lands after the caller looked at the pool's end but before
// its request went in, so only the sequence numbers tell it apart.
TEST_F(ConfigAPITest, MatchingVdpWrittenBeforeTheRequestIsNotTheReply) {
  ConfigAPI api(nullptr, kReplyPolls);
  DataPool other;
  ASSERT_TRUE(other.Open("Config", 0, false, true));
  // The true reply is a refusal while the early VDP is an Ack, so a result of 0 would mean that
  // the early one was taken.
  m_child->writeLine("reply 255");
  ASSERT_EQ(m_child->readLine(), "armed");
  std::future<int> result;
  {
    // Holding the write lock stops the request of the other thread just before it goes into the
    // pool. The inner scope releases the lock before the result is asked for.
    DataPoolWriter hold(other);
    ASSERT_TRUE(hold.IsLocked());
    result = std::async(std::launch::async, [&] { return api.StartData(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // One waiting writer means that StartData has reached the lock. Writing the early VDP sooner
    // could put it ahead of the caller's look at the pool's end, and the case would not be
    // exercised. The deadline only ends a broken run.
    while (other.GetLock()->GetCounts().waitingWriters == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_EQ(other.GetLock()->GetCounts().waitingWriters, 1u);
    const Bytes early = bytesOf(vdp::buildStartStop({.subtype = VDPSUBTYPE_ACK, .action = VDPSTARTSTOP_START}));
    ASSERT_TRUE(hold.Write(reinterpret_cast<const VDPHeader*>(early.data())));
  }
  EXPECT_EQ(result.get(), -1);
  EXPECT_EQ(m_child->readLine(), "answered");
}

TEST_F(ConfigAPITest, AddRequestAnsweredWithRemAckSucceeds) {
  ConfigAPI api(nullptr, kReplyPolls);
  const Bytes request = bytesOf(
      vdp::buildDataPoolDef({.subtype = VDPSUBTYPE_ADDREQ, .dataPoolId = 2, .size = 64, .name = "Aux"}).value());
  // RemAck is the answer to a removal, yet it counts as success for an add request too: the kind
  // of acknowledgement is not checked.
  EXPECT_EQ(ask("reply 1", [&] { return sendRecord(api, request); }), 0);
}

TEST_F(ConfigAPITest, TwoRequestsInARowEachGetTheirOwnReply) {
  ConfigAPI api(nullptr, kReplyPolls);
  EXPECT_EQ(ask("reply 0", [&] { return api.StartData(); }), 0);
  // The Ack of the first call is still in the pool and fits this request in every field, so -1
  // shows that the search begins after the new request.
  EXPECT_EQ(ask("reply 253", [&] { return api.StartData(); }), -1);
  EXPECT_EQ(ask("reply 0", [&] { return api.StartData(); }), 0);
}

TEST_F(ConfigAPITest, LateReplyAfterATimeOutIsIgnored) {
  // Long enough for the second request's reply on a loaded machine.
  ConfigAPI api(nullptr, 1000);
  m_child->writeLine("late 0");
  ASSERT_EQ(m_child->readLine(), "armed");
  // The responder has the request but holds its answer back until "go", so the call runs out of
  // polls.
  EXPECT_EQ(api.StartData(), -2);
  ASSERT_EQ(m_child->readLine(), "seen");
  m_child->writeLine("go");
  ASSERT_EQ(m_child->readLine(), "answered");
  // The late Ack lies in the pool by now, ahead of this request. Taking it would give 0 instead of
  // the -1 of the true reply.
  EXPECT_EQ(ask("reply 255", [&] { return api.StartData(); }), -1);
}

TEST_F(ConfigAPITest, TransactionsReturnAtOnceAndLeaveThePendingRequestAlone) {
  ConfigAPI api(nullptr, kReplyPolls);
  m_child->writeLine("late 0");
  ASSERT_EQ(m_child->readLine(), "armed");
  // Runs on another thread because the call blocks until "go" is sent further down, which leaves
  // time to use the same object meanwhile.
  auto result = std::async(std::launch::async, [&] { return api.StartData(); });
  ASSERT_EQ(m_child->readLine(), "seen");
  EXPECT_TRUE(api.BeginTransaction(3, 7));
  // The responder is still holding its reply back, so the newest VDP in the pool is the one just
  // written.
  EXPECT_EQ(lastWritten(), bytesOf(vdp::buildTransactionBegin(3, 7)));
  EXPECT_TRUE(api.EndTransaction(3, 7, 0x1122334455667788ull));
  EXPECT_EQ(lastWritten(), bytesOf(vdp::buildTransactionEnd(3, 7, 0x1122334455667788ull)));
  EXPECT_THROW(
      {
        try {
          api.BeginRequest(VDPTYPE_CFG);
        } catch (const VornAssertion& e) {
          EXPECT_STREQ(e.what(), "Assertion \"!m_bWaitingForReply\" failed");
          // Thrown again so that the outer check sees the exception as well: the inner part
          // compares the text, the outer one proves that something was thrown.
          throw;
        }
      },
      VornAssertion);
  m_child->writeLine("go");
  // The request begun before the transactions still gets its own reply, so neither they nor the
  // refused BeginRequest disturbed it.
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(m_child->readLine(), "answered");
}

TEST_F(ConfigAPITest, SendRequestWritesTheCallersVdpAndMatchesItsCmdFields) {
  ConfigAPI api(nullptr, kReplyPolls);
  const Bytes request = bytesOf(vdp::buildCmdText({.sourceId = 3, .parameterId = 140, .subtype = VDPSUBTYPE_REQ,
                                                   .unit = 1, .channel = 5},
                                                  "channel five")
                                    .value());
  EXPECT_EQ(ask("reply 0", [&] { return api.SendRequest(reinterpret_cast<const VDPHeader*>(request.data())); }), 0);
  Bytes written;
  {
    DataPoolWriter lock(m_config);
    for (std::uint64_t s = m_config.GetFirst(); s < m_config.GetVDPsWritten(); ++s) {
      const auto* v = reinterpret_cast<const std::uint8_t*>(m_config.GetVDPAt(s));
      // The pool holds the responder's reply as well, so the request is picked out by its subtype.
      // The bytes are copied while the lock is held.
      if (v[vdp_layout::kSubType] == VDPSUBTYPE_REQ) written.assign(v, v + vdp::sizeBytes(v));
    }
  }
  EXPECT_EQ(written, request);
  Bytes refused = request;
  // The finished VDP must be a request; with any other subtype the call asserts, as shown with an
  // Ack.
  refused[vdp_layout::kSubType] = VDPSUBTYPE_ACK;
  try {
    api.SendRequest(reinterpret_cast<const VDPHeader*>(refused.data()));
    ADD_FAILURE() << "no assertion";
  } catch (const VornAssertion& e) {
    EXPECT_STREQ(e.what(), "Assertion \"pVDP->m_cSubType == VDPSUBTYPE_REQ\" failed");
  }
}

TEST_F(ConfigAPITest, RequestThatCannotBeWrittenFailsWithoutWaitingOutTheTimeOut) {
  constexpr int kLongPolls = 60000;
  DataPool readOnly;
  ASSERT_TRUE(readOnly.Open("Config", 0, false, false));
  ConfigAPI api(&readOnly, kLongPolls);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(api.StartData(), -2);
  // A failed write and a time-out both give -2, so only the elapsed time tells them apart. Less
  // than 30 seconds for 60000 polls means that the wait was skipped.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kLongPolls / 2));
}

// Derives from the plain namespace fixture, since the SetUp of ConfigAPITest would create the very
// pool that has to be absent here.
class ConfigAPIWithoutPool : public testsupport::NamespacedTest {};

TEST_F(ConfigAPIWithoutPool, RequestsFailAtOnceAndTransactionsAreRefused) {
  ConfigAPI api(nullptr, 60000);
  EXPECT_FALSE(api.OpenConfigPool());
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(api.StartData(), -2);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  // Transactions wait for no reply, so their bool only says whether the VDP could be written.
  EXPECT_FALSE(api.BeginTransaction(1, 1));
  EXPECT_FALSE(api.EndTransaction(1, 1, 0));
}

namespace {

struct BuilderCase {
  const char* label;
  std::function<int(ConfigAPI&)> send;
  Bytes expected;
};
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.label; }

// Fills up with zeros to the size, by default the 16 bytes of a bare header, so the tables list
// just the leading bytes.
Bytes header(std::initializer_list<std::uint8_t> first, std::size_t size = 16) {
  Bytes b(first);
  b.resize(size, 0);
  return b;
}

// Numbers are stored low byte first: parameter 0x0196 appears as 0x96, 0x01 and the value
// 0x11223344 as 0x44, 0x33, 0x22, 0x11. The double 1.0 ends in 0xF0, 0x3F and the float 1.0 in
// 0x80, 0x3F. Bytes 2 and 3 give the payload length in 16-bit words: 2 for a four-byte value, 1
// for a single byte and 8 for the short string. The payload starts at byte 16 and is padded to a
// whole unit.
const BuilderCase kBuilders[] = {
    {"StartData", [](ConfigAPI& a) { return a.StartData(); }, header({25, 0, 0, 0, 0, 0, 10, 1})},
    {"StopData", [](ConfigAPI& a) { return a.StopData(); }, header({25, 0, 0, 0, 0, 0, 10, 0})},
    {"StartRecording", [](ConfigAPI& a) { return a.StartRecording(); }, header({26, 0, 0, 0, 0, 0, 10, 1})},
    {"StopRecording", [](ConfigAPI& a) { return a.StopRecording(); }, header({26, 0, 0, 0, 0, 0, 10, 0})},
    {"PauseRecording", [](ConfigAPI& a) { return a.PauseRecording(); }, header({26, 0, 0, 0, 0, 0, 10, 2})},
    {"ResumeRecording", [](ConfigAPI& a) { return a.ResumeRecording(); }, header({26, 0, 0, 0, 0, 0, 10, 3})},
    {"RequestServerState", [](ConfigAPI& a) { return a.RequestServerState(); }, header({20, 0, 0, 0, 2, 0, 10, 0})},
    {"RequestStateDump", [](ConfigAPI& a) { return a.RequestStateDump(); },
     header({20, 0, 0, 0, 1, 0, 10, 0, 1, 0, 0, 0})},
    {"SetCfg", [](ConfigAPI& a) { return a.SetCfg(0x0196, 4, 0x11223344, 0x55667788); },
     header({20, 4, 0, 0, 0x96, 0x01, 10, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55})},
    {"SetCfgDouble", [](ConfigAPI& a) { return a.SetCfgDouble(150, 2, 1.0); },
     header({20, 2, 0, 0, 150, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
    {"SendCmd", [](ConfigAPI& a) { return a.SendCmd(200, 3, 0x0107, 0xA1B2C3D4, 2, 11); },
     header({22, 3, 2, 0, 200, 0, 11, 2, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}, 32)},
    {"SendCmdFloat", [](ConfigAPI& a) { return a.SendCmdFloat(200, 3, 7, 1.0f, 2); },
     header({22, 3, 2, 0, 200, 0, 10, 2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}, 32)},
    {"SendCmdByte", [](ConfigAPI& a) { return a.SendCmdByte(170, 3, 7, 1, 0); },
     header({22, 3, 1, 0, 170, 0, 10, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1}, 32)},
    {"SendCmdString", [](ConfigAPI& a) { return a.SendCmdString(140, 3, 7, "abc", 0); },
     header({22, 3, 8, 0, 140, 0, 10, 0, 7, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}, 32)},
};

class ConfigAPIBuilders : public testsupport::NamespacedTest, public ::testing::WithParamInterface<BuilderCase> {};

}  // namespace

TEST_P(ConfigAPIBuilders, WriteTheRequestBytes) {
  DataPool config;
  ASSERT_TRUE(config.Open("Config", 1024, true, true));
  // Nobody answers in this fixture, so one poll is enough: each call returns -2, but its request
  // is in the pool by then.
  ConfigAPI api(&config, 1);
  EXPECT_EQ(GetParam().send(api), -2);
  ASSERT_EQ(config.GetVDPsWritten(), 1u);
  DataPoolWriter lock(config);
  const auto* v = reinterpret_cast<const std::uint8_t*>(config.GetVDPAt(0));
  EXPECT_EQ(Bytes(v, v + vdp::sizeBytes(v)), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Requests, ConfigAPIBuilders, ::testing::ValuesIn(kBuilders), names);

namespace {

// A definition request as the responder, in its own process, received it.
struct DefinitionCase {
  const char* label;
  std::function<int(ConfigAPI&)> send;
  Bytes expected;
  // What the responder is told to answer with; the field after it is what the call should then
  // return.
  int replySubtype;
  int result;
};
void PrintTo(const DefinitionCase& c, std::ostream* os) { *os << c.label; }

// The header passed in must already be 16 bytes long, or the payload would start too early. The
// three letters of a pool name reach byte 19 and are padded to 32.
Bytes withPayload(Bytes header, std::initializer_list<std::uint8_t> payload, std::size_t size) {
  header.insert(header.end(), payload);
  header.resize(size, 0);
  return header;
}

ChannelConnectionMap reversedMap(std::uint16_t n) {
  ChannelConnectionMap map(n, n);
  std::vector<std::uint16_t> starts;
  // Counting down to 1 ends the loop when the unsigned counter reaches 0, so it never wraps
  // around.
  for (std::uint16_t i = n; i >= 1; --i) starts.push_back(i);
  map.SetMapping(starts);
  return map;
}

// Builds the expected request by hand, apart from the map class. Each of the n entries is a pair
// of 16-bit words, so the length is 2n. With n = 32 the pairs run (1, 32), (2, 31) up to (32, 1).
// The channel counts get only their low byte, which limits n to 255.
Bytes srcCxnWithReversedMap(std::uint16_t n) {
  Bytes b = header({14, 0, std::uint8_t(2 * n), std::uint8_t((2 * n) >> 8), 10, 63, 1, 2, 0x34, 0x12,
                    std::uint8_t(n), 0, 0, 0, std::uint8_t(n), 0});
  for (std::uint16_t i = 1; i <= n; ++i)
    for (std::uint16_t w : {i, std::uint16_t(n + 1 - i)}) {
      b.push_back(std::uint8_t(w));
      b.push_back(std::uint8_t(w >> 8));
    }
  // Pads the map to whole units. For 32 entries the 16 + 128 bytes already make nine units, so
  // nothing is added.
  b.resize(VDPUnits(2 * n) * 16, 0);
  return b;
}

// Subtype 11 marks an addition and 12 a removal, and its offset changes with the packet type.
// Removals are a bare header of length 0, with just the identifying fields set. Device 550 is
// 0x0226, hence the bytes 0x26, 0x02.
const DefinitionCase kDefinitions[] = {
    {"RemoveDataPoolIsAHeaderAlone", [](ConfigAPI& a) { return a.RemoveDataPool(5); },
     header({12, 0, 0, 0, 12, 0, 5}), VDPSUBTYPE_REMACK, 0},
    {"AddDataPoolCarriesItsName", [](ConfigAPI& a) { return a.RequestDataPoolDef(2, 64, "Aux", 11); },
     withPayload(header({12, 0, 8, 0, 11, 0, 2, 0, 64}), {'A', 'u', 'x'}, 32), VDPSUBTYPE_ACK, 0},
    {"AddDevice", [](ConfigAPI& a) { return a.RequestDevDef(550, 2, 32, "amp", 11); },
     withPayload(header({10, 0, 8, 0, 32, 0, 2, 0, 0x26, 0x02, 11}), {'a', 'm', 'p'}, 32), VDPSUBTYPE_ACK, 0},
    {"RemoveDevice", [](ConfigAPI& a) { return a.RemoveDevice(550); },
     header({10, 0, 0, 0, 0, 0, 0, 0, 0x26, 0x02, 12}), VDPSUBTYPE_REMACK, 0},
    {"AddSource", [](ConfigAPI& a) { return a.RequestSrcDef(3, 550, 63, 16, 17, "wide", 11); },
     withPayload(header({11, 3, 8, 0, 0x26, 0x02, 0, 0, 63, 11, 0, 0, 17, 0, 16, 0}), {'w', 'i', 'd', 'e'}, 32),
     VDPSUBTYPE_ACK, 0},
    {"RemoveSourceRefused", [](ConfigAPI& a) { return a.RemoveSource(3); }, header({11, 3, 0, 0, 0, 0, 0, 0, 0, 12}),
     VDPSUBTYPE_NACK_WRONGSTATE, -1},
    {"SourceConnectionWithAMapOf32Entries",
     [](ConfigAPI& a) {
       // Passed by address below; it lives until the call has returned with its result.
       const ChannelConnectionMap map = reversedMap(32);
       return a.RequestSrcCxnDef(1, 2, 32, 32, 0, 63, 0x1234, &map, 10);
     },
     srcCxnWithReversedMap(32), VDPSUBTYPE_ACK, 0},
    {"RemoveSourceConnection", [](ConfigAPI& a) { return a.RemoveSourceCxn(1, 2); },
     header({14, 0, 0, 0, 12, 0, 1, 2}), VDPSUBTYPE_REMACK, 0},
    {"AddDataPoolConnection", [](ConfigAPI& a) { return a.RequestDataPoolCxnDef(2, 1, 11); },
     header({15, 0, 0, 0, 11, 0, 2, 1}), VDPSUBTYPE_ACK, 0},
    {"RemoveDataPoolConnection", [](ConfigAPI& a) { return a.RemoveDataPoolCxn(2, 1); },
     header({15, 0, 0, 0, 12, 0, 2, 1}), VDPSUBTYPE_REMACK, 0},
};

class ConfigAPIDefinitions : public ConfigAPITest, public ::testing::WithParamInterface<DefinitionCase> {};

}  // namespace

TEST_P(ConfigAPIDefinitions, ReachTheResponderAsTheirBytesAndGetItsVerdict) {
  ConfigAPI api(nullptr, kReplyPolls);
  // With "echo" the responder first reports the request bytes it read from the pool and then
  // answers, so three lines have to be read in this order.
  m_child->writeLine("echo " + std::to_string(GetParam().replySubtype));
  EXPECT_EQ(m_child->readLine(), "armed");
  std::future<int> result = std::async(std::launch::async, [&] { return GetParam().send(api); });
  EXPECT_EQ(m_child->readLine(), "request " + hex(GetParam().expected));
  EXPECT_EQ(m_child->readLine(), "answered");
  EXPECT_EQ(result.get(), GetParam().result);
}
INSTANTIATE_TEST_SUITE_P(Requests, ConfigAPIDefinitions, ::testing::ValuesIn(kDefinitions), names);

// Confirms the size the table relies on: 32 entries of 4 bytes after a 16-byte header make 144
// bytes, and 128 bytes of payload are 64 words.
TEST_F(ConfigAPITest, SourceConnectionMapOf32EntriesMakesA144ByteRequestOfLength64) {
  const Bytes request = srcCxnWithReversedMap(32);
  EXPECT_EQ(request.size(), 144u);
  EXPECT_EQ(vdp::lengthWords(request.data()), 64);
}

TEST_F(ConfigAPITest, PoolNameThatBreaksTheNamingRuleIsNeverSent) {
  ConfigAPI api(&m_config, kShortPolls);
  const std::uint64_t before = m_config.GetVDPsWritten();
  for (const std::string& name : {std::string("a/b"), std::string(65, 'a'), std::string()}) {
    SCOPED_TRACE(name);
    // A time-out would return the same code, so the unchanged number of written VDPs below is what
    // proves that nothing was sent.
    EXPECT_EQ(api.RequestDataPoolDef(2, 64, name.c_str(), VDPSUBTYPE_ADDREQ), ConfigAPI::kNoReply);
  }
  EXPECT_EQ(m_config.GetVDPsWritten(), before);
}
