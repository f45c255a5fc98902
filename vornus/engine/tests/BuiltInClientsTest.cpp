/*
 * Runs the heartbeat, keyboard event and user data clients inside an engine fixture and checks
 * their replies and the packets they write. A test defines device and sources in State(), lets
 * Make configure and arm the client, sends requests through the probe, and reads Main() or
 * Config() from a packet count noted beforehand. Packets are checked as raw little-endian bytes:
 * type at 0, source at 1, length at 2, channel or parameter at 4, and payload from 16. Byte 6 of a
 * reply holds its result code.
 */
#include "support/EngineFixture.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/base/VornClock.h"
#include "vornus/engine/HeartBeatDevC.h"
#include "vornus/engine/KBEventDevC.h"
#include "vornus/engine/UserDataDevC.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace enginetest;
namespace p = vdp_param;

std::vector<Bytes> ofType(const std::vector<Bytes>& vdps, std::uint8_t type) {
  std::vector<Bytes> out;
  for (const Bytes& v : vdps)
    if (v[0] == type) out.push_back(v);
  return out;
}

std::uint64_t timestampOf(const Bytes& v) { return byteorder::loadLe64(&v[8]); }

class BuiltInClients : public EngineFixture {
 protected:
  // Defines the client, reports its defaults and arms it; the state holds
  // what "Config" announced, as the server's mirror would.
  template <class Client>
  std::unique_ptr<Client> Make(std::uint16_t device, const char* xml = "") {
    auto client = std::make_unique<Client>(m_app.get());
    // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_GE(client->Define(device, xml), 0);
    // Noted after Define, so that the copy below starts with what ReportDefaults writes.
    const std::uint64_t before = Config().GetVDPsWritten();
    EXPECT_TRUE(client->ReportDefaults());
    // The answer is dropped. The round trip comes before the pool is read, to let the defaults
    // sent just before arrive there.
    m_probe->Ask(cmdTextRequest(0, p::CHANNEL_NAME, 0xBEEF, "settle"), 0);
    for (const Bytes& v : poolVdps(Config(), before)) State().Write(reinterpret_cast<const VDPHeader*>(v.data()));
    // State must hold the announced defaults by now, because the client is armed next.
    m_app->SetServerState(6);
    EXPECT_TRUE(client->Arm());
    return client;
  }
  int Reply(const Bytes& request, std::uint8_t sentinel) {
    const auto replies = m_probe->Ask(request, sentinel);
    // No reply, or more than one, gives -1, which a result byte of 0 to 255 cannot be.
    return replies.size() == 1 ? replies[0][6] : -1;
  }
};

TEST_F(BuiltInClients, HeartBeatWritesTimedEventsAtItsPeriod) {
  defineDevice(State(), 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  auto hb = Make<CHeartBeatDevC>(1, "<HeartBeatDevSettings><m_iInjectEveryMsecs>50</m_iInjectEveryMsecs>"
                                    "</HeartBeatDevSettings>");
  // The clock has to run before data starts, since the timestamps compared below must grow.
  m_app->GetClock().Start(GetSeconds());
  const std::uint64_t start = Main().GetVDPsWritten();
  ASSERT_TRUE(hb->StartData());
  ASSERT_TRUE(waitFor([&] { return ofType(poolVdps(Main(), start), VDPTYPE_DIGITALBIT).size() >= 5; }));
  // Stopped before the final read, so that the list holds still. It may have grown beyond the five
  // events waited for.
  hb->StopData();
  const auto beats = ofType(poolVdps(Main(), start), VDPTYPE_DIGITALBIT);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i][1], 1);
    EXPECT_EQ(byteorder::loadLe16(&beats[i][4]), 1) << "channel 1";
    EXPECT_EQ(beats[i][6], 1);
    if (i > 0) {
      // Strictly greater: two beats with the same timestamp would fail.
      EXPECT_GT(timestampOf(beats[i]), timestampOf(beats[i - 1]));
    }
  }
}

TEST_F(BuiltInClients, HeartBeatChecksItsRequests) {
  defineDevice(State(), 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  auto hb = Make<CHeartBeatDevC>(1);
  struct Row {
    const char* label;
    Bytes request;
    int reply;
  };
  // The codes separate the reasons: 252 for a value that is missing or out of range, 250 for a
  // channel where the parameter takes none, 254 for an unknown parameter.
  for (const Row& r : {Row{"Period", cmdIntRequest(1, p::HEARTBEAT_PERIOD, 0, 500), 0},
                       Row{"PeriodZero", cmdIntRequest(1, p::HEARTBEAT_PERIOD, 0, 0), 252},
                       Row{"PeriodNegative", cmdIntRequest(1, p::HEARTBEAT_PERIOD, 0, -5), 252},
                       Row{"PeriodTooLong", cmdIntRequest(1, p::HEARTBEAT_PERIOD, 0, 60001), 252},
                       Row{"PeriodWithoutValue", cmdRequest(1, p::HEARTBEAT_PERIOD, 0, {1, 0}), 252},
                       Row{"PeriodOfAChannel", cmdIntRequest(1, p::HEARTBEAT_PERIOD, 1, 500), 250},
                       Row{"Logging", cmdIntRequest(1, p::LOGGING, 0, 1), 0},
                       Row{"Enable", cmdIntRequest(1, p::ENABLE, 0, 1), 0},
                       Row{"EnableWithoutValue", cmdRequest(1, p::ENABLE, 0), 252},
                       Row{"Unknown", cmdIntRequest(1, 20050, 0, 1), 254}}) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(Reply(r.request, 1), r.reply);
  }
  // The first row set 500, and the refused periods after it must have left that value alone.
  EXPECT_EQ(static_cast<HeartBeatSource*>(hb->FindSource(1))->m_period.load(), 500);
}

TEST_F(BuiltInClients, HeartBeatOfSourceZeroSetsEverySource) {
  // Both sources are defined before Make, so the client has two of them when it is armed.
  defineDevice(State(), 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  define(State(), vdp::buildSrcDef({.sourceId = 2, .deviceId = 1, .dataType = VDPTYPE_DIGITALBIT, .numChannels = 1,
                                    .name = "HB2"})
                      .value());
  auto hb = Make<CHeartBeatDevC>(1);
  // Source 0 addresses all sources of the client at once. One reply comes back, and the loop below
  // checks that both sources took the value.
  EXPECT_EQ(Reply(cmdIntRequest(0, p::HEARTBEAT_PERIOD, 0, 250), 1), 0);
  EXPECT_EQ(Reply(cmdIntRequest(0, p::ENABLE, 0, 0), 1), 0);
  for (std::uint8_t s : {1, 2}) {
    auto* source = static_cast<HeartBeatSource*>(hb->FindSource(s));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->m_period.load(), 250);
    EXPECT_FALSE(source->m_enabled.load());
  }
}

TEST_F(BuiltInClients, DisabledHeartBeatWritesNothing) {
  defineDevice(State(), 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  auto hb = Make<CHeartBeatDevC>(1, "<HeartBeatDevSettings><m_iInjectEveryMsecs>20</m_iInjectEveryMsecs>"
                                    "</HeartBeatDevSettings>");
  // Disabled before data starts, so the client begins running with its source switched off.
  ASSERT_EQ(Reply(cmdIntRequest(1, p::ENABLE, 0, 0), 1), 0);
  const std::uint64_t start = Main().GetVDPsWritten();
  ASSERT_TRUE(hb->StartData());
  ASSERT_EQ(Reply(cmdIntRequest(1, p::ENABLE, 0, 1), 1), 0);
  ASSERT_TRUE(waitFor([&] { return !poolVdps(Main(), start).empty(); }));
  ASSERT_EQ(Reply(cmdIntRequest(1, p::ENABLE, 0, 0), 1), 0);
  // The count is taken after the reply to the disabling request, so anything beyond it was written
  // by a disabled source.
  const std::uint64_t disabled = Main().GetVDPsWritten() + 1;  // one may be on its way
  // A shorter period makes the test sharper: at 5 ms, a source that ignored the switch would soon
  // write more than the one packet allowed for.
  ASSERT_EQ(Reply(cmdIntRequest(1, p::HEARTBEAT_PERIOD, 0, 5), 1), 0);
  ASSERT_EQ(Reply(cmdIntRequest(1, p::LOGGING, 0, 0), 1), 0);  // time for a few periods
  EXPECT_LE(Main().GetVDPsWritten(), disabled);
  hb->StopData();
}

TEST_F(BuiltInClients, HeartBeatDefinesOnlyItsOwnDeviceAndKeepsItsSettingsInRange) {
  CHeartBeatDevC hb(m_app.get());
  // Device 3 is not the heartbeat's device, so Define refuses it and there are no settings to give
  // out.
  EXPECT_EQ(hb.Define(3, ""), -1);
  EXPECT_EQ(hb.GetSettingsXml(), nullptr);
  // Both values are out of range on purpose. The period of 0 comes back as 1000 and the flag of 2
  // as 1, so the settings text shows corrected values, not the input.
  EXPECT_EQ(hb.Define(1, "<HeartBeatDevSettings><m_iInjectEveryMsecs>0</m_iInjectEveryMsecs><m_bLog>2</m_bLog>"
                         "</HeartBeatDevSettings>"),
            1);
  EXPECT_STREQ(hb.GetSettingsXml(),
               "<HeartBeatDevSettings>\n\t<m_bLog>1</m_bLog>\n\t<m_iInjectEveryMsecs>1000</m_iInjectEveryMsecs>\n"
               "</HeartBeatDevSettings>\n");
}

TEST_F(BuiltInClients, KeyboardEventsFollowTheirRequests) {
  defineDevice(State(), 3, 1, VDPTYPE_DIGITALBIT, 8, "KBEvent");
  // Noted before Make, because the channel names are written while the client reports its
  // defaults.
  const std::uint64_t before = Config().GetVDPsWritten();
  auto kb = Make<CKBEventDevC>(3);
  std::vector<std::string> names;
  for (const Bytes& v : poolVdps(Config(), before))
    if (v[0] == VDPTYPE_CMD && byteorder::loadLe16(&v[4]) == p::CHANNEL_NAME && v[6] == 0 && v[1] == 1)
      names.push_back(std::to_string(byteorder::loadLe16(&v[8])) + " " + reinterpret_cast<const char*>(&v[16]));
  EXPECT_EQ(names, (std::vector<std::string>{"1 KBD1", "2 KBD2", "3 KBD3", "4 KBD4", "5 KBD5", "6 KBD6", "7 KBD7",
                                             "8 KBD8"}));
  const std::uint64_t start = Main().GetVDPsWritten();
  // 74565 is 0x12345, and the event carries the low 16 bits, 0x2345.
  EXPECT_EQ(Reply(cmdIntRequest(1, p::KBEVENT_REQ, 3, 74565), 1), 0);
  EXPECT_EQ(Reply(cmdIntRequest(1, p::KBEVENT_REQ, 0, 1), 1), 250);
  const auto events = poolVdps(Main(), start);
  // The request for channel 0 was refused and must not have written an event, which leaves exactly
  // one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0][0], VDPTYPE_DIGITALBIT);
  EXPECT_EQ(byteorder::loadLe16(&events[0][4]), 3);
  EXPECT_EQ(byteorder::loadLe16(&events[0][6]), 0x2345);
}

TEST_F(BuiltInClients, UserDataTurnsCommentsIntoDataOnChannelOne) {
  defineDevice(State(), 12000, 2, VDPTYPE_NONSYNAPTRAVALUES, 2, "UserData");
  auto ud = Make<UserDataDevC>(12000);
  struct Row {
    const char* text;
    std::uint16_t channel;
    int reply;
    int lengthWords;  // -1: nothing written
  };
  // The length counts 16-bit words of text with its NUL, rounded up: "abc" is 4 bytes and 2 words,
  // "abcd" is 5 bytes and 3 words, and the empty text still takes 1 word for its NUL.
  for (const Row& r : {Row{"abc", 1, 0, 2}, Row{"abcd", 1, 0, 3}, Row{"on five", 5, 0, 4}, Row{"none", 0, 250, -1},
                       Row{"", 1, 0, 1}}) {
    SCOPED_TRACE(r.text);
    const std::uint64_t start = Main().GetVDPsWritten();
    EXPECT_EQ(Reply(cmdTextRequest(2, p::USER_COMMENT, r.channel, r.text), 2), r.reply);
    const auto written = poolVdps(Main(), start);
    if (r.lengthWords < 0) {
      EXPECT_TRUE(written.empty());
      continue;
    }
    ASSERT_EQ(written.size(), 1u);
    const Bytes& v = written[0];
    EXPECT_EQ(v[0], VDPTYPE_NONSYNAPTRAVALUES);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(byteorder::loadLe16(&v[2]), r.lengthWords);
    // The data goes to channel 1 whatever channel the comment named: the row for channel 5 passes
    // here too, though the source has only two channels.
    EXPECT_EQ(byteorder::loadLe16(&v[4]), 1);
    EXPECT_EQ(v[6], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(&v[16]), r.text);
    // Packets are padded to whole 16-byte units, while the length field above counts just the
    // text.
    EXPECT_EQ(v.size() % 16, 0u);
  }
  // A comment without its NUL inside the payload is refused, not read past.
  Bytes unterminated = cmdRequest(2, p::USER_COMMENT, 1, {'a', 'b', 'c', 'd'});
  EXPECT_EQ(Reply(unterminated, 2), 252);
}

TEST_F(BuiltInClients, UserDataNamesTheChannelsOfItsLastSourceOnly) {
  defineDevice(State(), 12000, 2, VDPTYPE_NONSYNAPTRAVALUES, 2, "UserData");
  // A second source on the same device, with a higher id than the first, so that it is the last
  // one.
  define(State(), vdp::buildSrcDef({.sourceId = 5, .deviceId = 12000, .dataType = VDPTYPE_NONSYNAPTRAVALUES,
                                    .numChannels = 2, .name = "UD2"})
                      .value());
  const std::uint64_t before = Config().GetVDPsWritten();
  auto ud = Make<UserDataDevC>(12000);
  std::vector<std::string> names;
  for (const Bytes& v : poolVdps(Config(), before))
    if (v[0] == VDPTYPE_CMD && byteorder::loadLe16(&v[4]) == p::CHANNEL_NAME && v[6] == 0 && v[1] != 0)
      names.push_back(std::to_string(v[1]) + ":" + std::to_string(byteorder::loadLe16(&v[8])) + " " +
                      reinterpret_cast<const char*>(&v[16]));
  // Source 2 must get no names at all. The filter leaves out source 0, which Make uses for its own
  // channel name request.
  EXPECT_EQ(names, (std::vector<std::string>{"5:1 Comments", "5:2 UserData"}));
}

}  // namespace
