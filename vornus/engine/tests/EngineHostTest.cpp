// The engine in a process of its own, with the plug-in loaded from its
// DeviceClients folder, seen from this process as a client would see it.

#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/TestNamespace.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// Gives each test a namespace and a temporary folder of its own, so the pools opened here are
// those of the host it started.
class EngineHost : public testsupport::NamespacedTest {
 protected:
  EngineHost() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // literal.
    char pattern[] = "/tmp/synaptra-host-XXXXXX";
    m_folder = ::mkdtemp(pattern);
    fs::create_directory(m_folder + "/DeviceClients");
    fs::copy_file(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/Lowpass.so", m_folder + "/DeviceClients/Lowpass.so");
    m_trace = m_folder + "/trace.txt";
  }
  ~EngineHost() override {
    std::error_code ec;
    // The overload with an error code does not throw, which matters in a destructor.
    fs::remove_all(m_folder, ec);
  }

  // Starts the host and waits until its data runs; false when it did not.
  bool Start(testsupport::ChildProcess& host) {
    // Lines before "ready" are dropped. An empty line ends the wait as a failure, and the 20
    // seconds apply to each line, not to the whole start.
    for (std::string line = host.readLine(20000); !line.empty(); line = host.readLine(20000))
      if (line == "ready") return true;
    return false;
  }
  testsupport::ChildProcess Host() {
    // The trace path goes into the child's environment only; this process loads no plug-in.
    return testsupport::ChildProcess("engine_host", {m_folder + "/DeviceClients", "1000"},
                                     {"TEST_PLUGIN_TRACE=" + m_trace});
  }
  std::vector<std::string> Trace() const {
    std::vector<std::string> lines;
    std::ifstream in(m_trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string m_folder;
  std::string m_trace;
};

TEST_F(EngineHost, ClientsOfTheServerProcessWriteDataAndAnswerRequests) {
  auto host = Host();
  ASSERT_TRUE(Start(host));
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));

  // Heartbeats, once a second, each later than the one before.
  std::vector<Bytes> beats;
  // Every poll refills beats, so after the wait it holds the list that met the condition.
  ASSERT_TRUE(waitFor([&] { return (beats = ofKind(poolVdps(main), VDPTYPE_DIGITALBIT, 1)).size() >= 3; }, 15000));
  for (std::size_t i = 1; i < beats.size(); ++i) {
    // The difference is taken as signed, so a time that runs backwards becomes negative and fails
    // the lower bound. At 40000 ticks a second the limits are half a second and two seconds.
    const auto step = std::int64_t(byteorder::loadLe64(&beats[i][8]) - byteorder::loadLe64(&beats[i - 1][8]));
    EXPECT_GT(step, 20000) << "at least half a second at 40 kHz";
    EXPECT_LT(step, 80000);
  }
  // The plug-in's source got its output pool at Arm.
  const auto marks = ofKind(poolVdps(main), VDPTYPE_DIGITALBIT, 3);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(byteorder::loadLe16(&marks[0][4]), 9);

  ConfigAPI api(nullptr, 5000);
  // Marks the place before the command, so that only VDPs written after it are searched for the
  // comment.
  const std::uint64_t before = main.GetVDPsWritten();
  EXPECT_EQ(api.SendCmdString(vdp_param::USER_COMMENT, 2, 1, "abc", 0), ConfigAPI::kReplyAck);
  const auto comments = ofKind(poolVdps(main, before), VDPTYPE_NONSYNAPTRAVALUES, 2);
  // There is no wait here: the acknowledgement has come, so the comment must already be in the
  // pool.
  ASSERT_EQ(comments.size(), 1u) << "written before the reply";
  EXPECT_EQ(byteorder::loadLe16(&comments[0][2]), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(&comments[0][16]), "abc");

  EXPECT_EQ(api.SendCmd(20100, 3, 0, 9, 0, VDPSUBTYPE_REQ), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.SendCmd(20101, 3, 0, 9, 0, VDPSUBTYPE_REQ), ConfigAPI::kReplyRefused);

  host.writeLine("quit");
  std::string line;
  // Skips whatever the host still prints until it confirms the stop or its output ends.
  do line = host.readLine(); while (!line.empty() && line != "stopped");
  EXPECT_EQ(line, "stopped");
  EXPECT_EQ(host.waitExit(), 0);
  const auto trace = Trace();
  const auto destroyed = std::find(trace.begin(), trace.end(), "client destroyed");
  // With the client's line known to be present, an unload on the last line proves the order.
  ASSERT_NE(destroyed, trace.end());
  EXPECT_EQ(trace.back(), "module unloaded") << "the module goes after its client";
}

TEST_F(EngineHost, AFatalErrorOnAClientsThreadEndsTheServerWithOne) {
  auto host = Host();
  ASSERT_TRUE(Start(host));
  // A short time-out, because the command ends the server and no reply will come.
  ConfigAPI api(nullptr, 200);
  EXPECT_EQ(api.SendCmd(20102, 3, 0, 0, 0, VDPSUBTYPE_REQ), ConfigAPI::kNoReply);
  bool reported = false;
  // Reads to the end of the output, since other lines may surround the error.
  for (std::string line = host.readLine(); !line.empty(); line = host.readLine())
    if (line == "log: FATAL ERROR : requested by the test") reported = true;
  EXPECT_TRUE(reported);
  EXPECT_EQ(host.waitExit(20000), 1);
}

}  // namespace
