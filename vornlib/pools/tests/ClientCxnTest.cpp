/*
 * Drives a client connection to a data pool, both through ClientCxn itself and through the handle
 * functions. The fixture creates the pool Main with room for 1000 one-unit VDPs and writes
 * numbered patterns into it, so a read is checked by the sequences it returns. Tests that open a
 * handle either make the server look present with serverRuns first or leave it to the call to
 * start a helper program. A log subscriber counts the skip messages, which tells an overrun from a
 * read that failed for another reason.
 */
#include "vornlib/pools/ClientCxn.h"

#include "vornlib/pools/ClientConnection.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/PresenceLock.h"

#include "support/ChildProcess.h"
#include "support/PatternVdp.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using testsupport::patternSequence;
using testsupport::patternVdp;

namespace {

constexpr auto kShortPause = std::chrono::milliseconds(5);

class SkipCounter : public VornLogSubscriber {
 public:
  void OnMessage(int, const char*, int, const os::LocalTime*, const char* message, int, int) override {
    // The text is compared whole, odd spelling included, so a reworded log message would leave the
    // count at 0.
    if (std::strcmp(message, "ClientCxn::GetNexVDPs is skipping data!") == 0) ++skips;
  }
  std::atomic<int> skips{0};
};

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> v;
  for (auto s = from; s < to; ++s) v.push_back(s);
  return v;
}

class ClientCxnTest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_pool.Open("Main", 1000, true, true));
    m_log.AddSubscriber(&m_skips);
  }
  // m_skips is destroyed before m_log, so the log has to let go of it first.
  void TearDown() override { m_log.RemoveSubscriber(&m_skips); }
  void write(std::uint64_t from, std::uint64_t to, std::uint32_t units = 1) {
    for (std::uint64_t s = from; s < to; ++s) ASSERT_TRUE(m_pool.WriteVDP(patternVdp(s, units).data()));
  }
  void serverRuns() {
    bool existed = false;
    auto p = os::PresenceLock::create("VornusIsRunning", existed);
    ASSERT_TRUE(p.ok());
    // Kept in the fixture so that the presence lasts for the whole test and not just for this
    // call.
    m_presence = std::move(p.value());
  }
  // The sequences of the VDPs of one read, -1 for a torn one.
  std::vector<std::int64_t> readCxn(ClientCxn& c, int& result, int maxCount = 100) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    result = c.GetNexVDPs(buffer.data(), maxCount, buffer.size());
    std::vector<std::int64_t> seqs;
    std::size_t at = 0;
    // A negative result skips the loop, so the caller gets no sequences and has to look at result
    // for the reason.
    for (int i = 0; i < result; ++i) {
      seqs.push_back(patternSequence(buffer.data() + at));
      // The VDPs lie back to back in the buffer, and the size of each one leads to the next.
      at += vdp::sizeBytes(buffer.data() + at);
    }
    return seqs;
  }
  // Reads VDPs 0 to 2 of 10, then fails a read (-3) while a helper holds
  // every pin slot, which makes the connection reopen.
  void readThreeThenFailARead(ClientCxn& c, int& n) {
    write(0, 10);
    // Keeps the read that is meant to fail below from waiting long for a pin slot.
    c.SetLockTimeoutMs(50);
    ASSERT_EQ(c.Open("Main", true, false), 0);
    // Pin slots stay with the thread that read: read from one that then ends,
    // so the helper can take every slot there is.
    std::thread([&] { EXPECT_EQ(readCxn(c, n, 3), range(0, 3)); }).join();
    testsupport::ChildProcess holder("pool_helper", {"take-all-pins"});
    ASSERT_EQ(holder.readLine(), "ready");
    EXPECT_TRUE(readCxn(c, n).empty());
    EXPECT_EQ(n, -3);
    // Ends the process that holds the pins, because the callers go on to read through the same
    // connection.
    holder.kill();
  }

  VornLog m_log;
  SkipCounter m_skips;
  DataPool m_pool;
  os::PresenceLock m_presence;
};


}  // namespace

TEST_F(ClientCxnTest, NullNameWhileTheServerRunsGivesOneAndRegistersNothing) {
  serverRuns();
  ClientCxnHandle h = OpenClientConnection(nullptr, true, false);
  EXPECT_EQ(h, reinterpret_cast<ClientCxnHandle>(1));
  // The value 1 is not a registered connection, which the refused close shows.
  EXPECT_EQ(CloseClientConnection(h), -1);
}

TEST_F(ClientCxnTest, HandlesNotHandedOutAreRefused) {
  int x = 0;
  std::uint8_t buffer[64];
  for (ClientCxnHandle h : {static_cast<void*>(nullptr), static_cast<void*>(&x)}) {
    EXPECT_EQ(CloseClientConnection(h), -1);
    EXPECT_EQ(ClientGetNextVDPs(h, buffer, 1, sizeof buffer), 0);
    EXPECT_EQ(ClientRewind(h, 1), 0);
    EXPECT_EQ(ClientWriteVDPs(h, reinterpret_cast<const VDPHeader*>(buffer), 1), 0);
  }
}

TEST_F(ClientCxnTest, StartAtNewestOnAPoolOfAHundredReadsTheHundredthAgain) {
  serverRuns();
  write(0, 100);
  ClientCxnHandle h = OpenClientConnection("Main", true, true);
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> buffer(4096);
  ASSERT_EQ(ClientGetNextVDPs(h, buffer.data(), 10, buffer.size()), 1);
  // Sequences start at 0, so the newest of a hundred is 99, and it comes alone although ten were
  // allowed.
  EXPECT_EQ(patternSequence(buffer.data()), 99);
  EXPECT_EQ(CloseClientConnection(h), 0);
  EXPECT_EQ(CloseClientConnection(h), -1);
}

TEST_F(ClientCxnTest, WithoutStartAtNewestReadsFromTheOldestHeld) {
  write(0, 1200);
  ClientCxn c;
  ASSERT_EQ(c.Open(nullptr, true, false), 0);
  int n = 0;
  // 1200 VDPs written into room for 1000 leave 200 as the oldest held.
  EXPECT_EQ(readCxn(c, n, 3), range(200, 203));
}

TEST_F(ClientCxnTest, BufferSmallerThanTheNextVdpGivesZeroAndDoesNotAdvance) {
  write(0, 1, 3);
  ClientCxn c;
  ASSERT_EQ(c.Open("Main", true, false), 0);
  std::vector<std::uint8_t> buffer(48);
  // Three units of 16 bytes make 48, so this buffer is one byte short.
  EXPECT_EQ(c.GetNexVDPs(buffer.data(), 1, 47), 0);
  EXPECT_EQ(c.GetNexVDPs(buffer.data(), 0, 48), 0);
  EXPECT_EQ(c.GetNexVDPs(buffer.data(), 1, 0), 0);
  EXPECT_EQ(c.GetCursor(), 0u);
  EXPECT_EQ(c.GetNexVDPs(buffer.data(), 1, 48), 1);
  EXPECT_EQ(patternSequence(buffer.data()), 0);
}

TEST_F(ClientCxnTest, RewindBeyondTheCursorChangesNothing) {
  write(0, 5);
  ClientCxn c;
  ASSERT_EQ(c.Open("Main", true, false), 0);
  int n = 0;
  EXPECT_EQ(readCxn(c, n, 3), range(0, 3));
  // Five back from cursor 3 would pass the start, so nothing moves and 0 is returned; two back is
  // possible and gives cursor 1.
  EXPECT_EQ(c.Rewind(5), 0);
  EXPECT_EQ(c.GetCursor(), 3u);
  EXPECT_EQ(c.Rewind(2), 2);
  EXPECT_EQ(readCxn(c, n), range(1, 5));
}

TEST_F(ClientCxnTest, WritesOneVdpAtATimeAndOnlyAsAWriter) {
  serverRuns();
  const auto v = patternVdp(7, 2);
  const auto* vdp = reinterpret_cast<const VDPHeader*>(v.data());
  ClientCxnHandle reader = OpenClientConnection("Main", true, false);
  ClientCxnHandle writer = OpenClientConnection("Main", false, false);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(ClientWriteVDPs(reader, vdp, 1), 0);
  EXPECT_EQ(ClientWriteVDPs(writer, vdp, 1), 1);
  EXPECT_EQ(m_pool.GetVDPsWritten(), 1u);
  try {
    ClientWriteVDPs(writer, vdp, 2);
    ADD_FAILURE() << "no assertion";
  } catch (const VornAssertion& e) {
    EXPECT_STREQ(e.what(), "Assertion \"nNumVDPs == 1\" failed");
  }
  // Still 1, so the assertion came before anything was written.
  EXPECT_EQ(m_pool.GetVDPsWritten(), 1u);
  EXPECT_EQ(CloseClientConnection(reader), 0);
  EXPECT_EQ(CloseClientConnection(writer), 0);
}

TEST_F(ClientCxnTest, FallingBehindLogsOnceAndResumesAtTheNewest) {
  write(0, 2);
  ClientCxn c;
  ASSERT_EQ(c.Open("Main", true, false), 0);
  int n = 0;
  EXPECT_EQ(readCxn(c, n, 1), range(0, 1));
  // The pool now holds 500 to 1499, so cursor 1 is lost: the next read returns -1 and leaves the
  // cursor on 1499.
  write(2, 1500);
  EXPECT_TRUE(readCxn(c, n).empty());
  EXPECT_EQ(n, -1);
  EXPECT_EQ(m_skips.skips, 1);
  write(1500, 1502);
  EXPECT_EQ(readCxn(c, n), range(1499, 1502));
  EXPECT_EQ(m_skips.skips, 1);
}

// Starting again at the oldest VDP held would hand the whole pool over twice.
TEST_F(ClientCxnTest, FailedReadReopensTheConnectionWithItsCursorKept) {
  ClientCxn c;
  int n = 0;
  ASSERT_NO_FATAL_FAILURE(readThreeThenFailARead(c, n));
  EXPECT_EQ(c.GetCursor(), 3u);
  EXPECT_EQ(readCxn(c, n), range(3, 10));
  EXPECT_EQ(m_skips.skips, 0);
}

TEST_F(ClientCxnTest, CursorThatFellBehindDuringTheReopenTakesTheOverrunPath) {
  ClientCxn c;
  int n = 0;
  ASSERT_NO_FATAL_FAILURE(readThreeThenFailARead(c, n));
  // The kept cursor is 3, but 500 becomes the oldest held, so the read after the reopen has to
  // report the gap.
  write(10, 1500);
  EXPECT_TRUE(readCxn(c, n).empty());
  EXPECT_EQ(n, -1);
  EXPECT_EQ(m_skips.skips, 1);
  EXPECT_EQ(readCxn(c, n), range(1499, 1500));
}

TEST_F(ClientCxnTest, OpenFailsForAPoolThatDoesNotExist) {
  serverRuns();
  ClientCxn c;
  EXPECT_EQ(c.Open("Other", true, false), 1);
  int n = 7;
  EXPECT_TRUE(readCxn(c, n).empty());
  // A connection whose Open failed reads 0, not a negative code.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(OpenClientConnection("Other", true, false), nullptr);
}

TEST_F(ClientCxnTest, ServerThatCannotBeFoundOrNeverComesUpGivesNull) {
  // Set before the launch, since a child process takes its environment when it starts.
  testsupport::ScopedEnv silent("SERVER_STANDIN_SILENT", "1");
  for (const std::string& path : {std::string(), testsupport::helperPath("server_standin")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(OpenClientConnection("Main", true, false, path, kShortPause), nullptr);
  }
}

TEST_F(ClientCxnTest, ServerThatComesUpIsWaitedForBeforeThePoolIsOpened) {
  // serverRuns is not called here, so the helper at that path has to be started and come up before
  // a handle can be returned.
  ClientCxnHandle h = OpenClientConnection("Main", true, false, testsupport::helperPath("server_standin"),
                                           std::chrono::milliseconds(50));
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(CloseClientConnection(h), 0);
}
