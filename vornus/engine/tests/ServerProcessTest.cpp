// The real SynaptraServer in a program folder of the test's own (the server
// beside its DeviceClients folder with the test plug-in), driven from this
// process as a client drives it.

#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "support/TestNamespace.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/os/PresenceLock.h"
#include "vornus/engine/HeartBeatDevC.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

class ServerProcess : public testsupport::NamespacedTest {
 protected:
  ServerProcess() : m_folder(m_program.Path()) {
    // The plug-in of the tests stands for two device types: a filter (584)
    // and a thresholder (600) fed by it.
    for (const char* name : {"Lowpass.so", "Crestal.so"})
      m_program.InstallPlugin(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/Lowpass.so", name);
    m_program.Env().push_back("TEST_PLUGIN_TRACE=" + m_folder + "/trace.txt");
  }

  // Heartbeat (period 1000 ms), user data, the filter feeding the thresholder.
  std::string WriteVrs(const std::string& name, int heartbeatPeriod = 1000) {
    VDPStateMachine m;
    defineEngineTopology(m);
    defineDevice(m, 600, 5, VDPTYPE_SPIKE, 4, "Simple Thresholding");
    define(m, vdp::buildSrcCxnDef({.startSourceId = 3, .endSourceId = 5, .startNumChannels = 4, .mappingFactor = 1,
                                   .endNumChannels = 4, .channelMap = {}})
                  .value());
    HeartBeatDevSettings hb;
    hb.m_iInjectEveryMsecs = heartbeatPeriod;
    define(m, devSettingsVdp(1, hb.ToXml()));
    const std::string path = m_folder + "/" + name;
    writeVrs(path, m);
    return path;
  }
  testsupport::ChildProcess Start(std::vector<std::string> args) { return m_program.StartServer(args); }
  static bool WaitForLine(testsupport::ChildProcess& server, const std::string& text, std::vector<std::string>* seen = nullptr) {
    return ProgramFolder::WaitForLine(server, text, seen);
  }
  static bool WaitForServer() { return ProgramFolder::WaitForServer(); }

  ProgramFolder m_program;
  const std::string m_folder;
};

// Server state reports and recording replies, in "Config" order.
std::vector<std::string> cycleEvents(DataPool& config, std::uint64_t after) {
  std::vector<std::string> events;
  for (const Bytes& v : poolVdps(config, after)) {
    if (v[0] == VDPTYPE_CFG && byteorder::loadLe16(&v[4]) == vdp::kVornusStateParam && v[6] == VDPSUBTYPE_ACK)
      events.push_back("state " + std::to_string(byteorder::loadLe32(&v[8])));
    if (v[0] == VDPTYPE_RECORDINGSTARTSTOP && v[6] == VDPSUBTYPE_ACK)
      events.push_back("recording " + std::to_string(v[7]));
  }
  return events;
}

TEST_F(ServerProcess, RunsTheControlCycleOnRequest) {
  const std::string vrs = WriteVrs("cycle.vrs");
  auto server = Start({"--no-autoload", vrs});
  std::vector<std::string> log;
  ASSERT_TRUE(WaitForLine(server, "Define completed.", &log));
  ASSERT_TRUE(WaitForServer());

  // A second server in the same namespace leaves at once, without a word.
  auto second = Start({"--no-autoload", vrs});
  EXPECT_EQ(second.readLine(5000), "");
  EXPECT_EQ(second.waitExit(10000), 0);

  DataPool config;
  ASSERT_TRUE(config.Open("Config", 0, false, false));
  ConfigAPI api(nullptr, 5000);
  const std::uint64_t start = config.GetVDPsWritten();
  EXPECT_EQ(api.SetCfg(98, 0, 0, 0), ConfigAPI::kReplyAck) << "arm";
  ASSERT_TRUE(WaitForLine(server, "Synaptra Server Armed!", &log));
  EXPECT_EQ(api.StartData(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(waitFor([&] { return cycleEvents(config, start).size() >= 3; }));
  EXPECT_EQ(api.StartRecording(), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.PauseRecording(), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.ResumeRecording(), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.StopRecording(), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(waitFor([&] { return cycleEvents(config, start).size() >= 8; }));
  EXPECT_EQ(cycleEvents(config, start),
            (std::vector<std::string>{"state 6", "state 6", "state 7", "recording 1", "recording 2", "recording 3",
                                      "recording 0", "state 6"}))
      << "StartData arms again before it starts";

  // The private pool of the connection from the filter to the thresholder.
  bool privatePool = false;
  for (const std::string& line : log)
    if (line.find("Opened Data Pool 'Private DataPool, src 3 to 5' - size 2097152 packets") != std::string::npos)
      privatePool = true;
  EXPECT_TRUE(privatePool);

  server.kill(SIGTERM);
  EXPECT_TRUE(WaitForLine(server, "Destroying data pools"));
  EXPECT_EQ(server.waitExit(), 0);
  EXPECT_FALSE(os::PresenceLock::exists("VornusIsRunning"));
}

TEST_F(ServerProcess, ClientsWriteDataAndDefinitionsAreExecutedByRequest) {
  auto server = Start({"--no-autoload", WriteVrs("data.vrs")});
  ASSERT_TRUE(WaitForLine(server, "Define completed."));
  ASSERT_TRUE(WaitForServer());
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  ConfigAPI api(nullptr, 5000);

  // Definitions while defined: executed, answered with the definition, live.
  EXPECT_EQ(api.RequestDataPoolDef(2, 16, "Spikes", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.RequestDataPoolDef(3, 0, "Empty", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyRefused) << "size 0";
  EXPECT_EQ(api.RequestDataPoolDef(200, 16, "Private", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyRefused);
  EXPECT_EQ(api.RequestSrcCxnDef(1, 5, 1, 4, 1, 0, 0, nullptr, VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyRefused)
      << "source 5 is fed by source 3 already";
  EXPECT_EQ(api.RemoveDataPool(2), ConfigAPI::kReplyAck);

  const std::uint64_t before = main.GetVDPsWritten();
  ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);
  // The first beat goes out as the clients start, before time zero is set
  // again after them: it may even be stamped just below zero. The next two
  // are a period apart after it.
  std::vector<Bytes> beats;
  ASSERT_TRUE(waitFor([&] { return (beats = ofKind(poolVdps(main, before), VDPTYPE_DIGITALBIT, 1)).size() >= 3; },
                      15000));
  EXPECT_GT(byteorder::loadLe64(&beats[2][8]), byteorder::loadLe64(&beats[1][8]));
  const std::uint64_t commentFrom = main.GetVDPsWritten();
  EXPECT_EQ(api.SendCmdString(vdp_param::USER_COMMENT, 2, 1, "abc", 0), ConfigAPI::kReplyAck);
  const auto comments = ofKind(poolVdps(main, commentFrom), VDPTYPE_NONSYNAPTRAVALUES, 2);
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&comments[0][16]), "abc");
  // While data runs no definition may free what the clients write into.
  EXPECT_EQ(api.RequestDataPoolDef(2, 16, "Spikes", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyRefused);
  EXPECT_EQ(api.StopData(), ConfigAPI::kReplyAck);

  server.kill(SIGINT);
  EXPECT_EQ(server.waitExit(), 0);
}

TEST_F(ServerProcess, ReopensTheLastFileAndSurvivesADamagedOne) {
  const std::string vrs = WriteVrs("last.vrs");
  {
    auto server = Start({vrs});
    ASSERT_TRUE(WaitForLine(server, "Define completed."));
    server.kill(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);
  }
  {
    auto server = Start({});
    EXPECT_TRUE(WaitForLine(server, "Automatically loading file '" + vrs + "'"));
    EXPECT_TRUE(WaitForLine(server, "Opened Data Pool 'Main'"));
    server.kill(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);
  }
  // The same file damaged: the automatic load reports it and starts empty.
  std::ofstream(vrs, std::ios::binary | std::ios::app) << "half a record";
  {
    auto server = Start({});
    EXPECT_TRUE(WaitForLine(server, "The last settings file could not be loaded: " + vrs));
    EXPECT_TRUE(WaitForServer());
    server.kill(SIGTERM);
    EXPECT_EQ(server.waitExit(), 0);
  }
  // Named on the command line, a damaged file ends the start.
  auto server = Start({"--no-autoload", vrs});
  EXPECT_EQ(server.waitExit(20000), 1);
}

}  // namespace

// The request program of the tests and the demo script drives the server as
// the client would, and says which request failed.
TEST_F(ServerProcess, RequestProgramDrivesTheCycleAndSaysWhatFailed) {
  const std::string request = testsupport::helperPath("synaptra_request");
  {
    testsupport::ChildProcess none(request, {"--wait", "0.2", "start-data"});
    EXPECT_EQ(none.readLine(5000), "");
    EXPECT_EQ(none.waitExit(), 2) << "no server";
  }
  auto server = Start({"--no-autoload", WriteVrs("request.vrs")});
  ASSERT_TRUE(WaitForLine(server, "Define completed."));
  testsupport::ChildProcess cycle(request, {"--wait", "20", "arm", "start-data", "stop-data"});
  EXPECT_EQ(cycle.readLine(), "arm: done");
  EXPECT_EQ(cycle.readLine(), "start-data: done");
  EXPECT_EQ(cycle.readLine(), "stop-data: done");
  EXPECT_EQ(cycle.waitExit(20000), 0);

  testsupport::ChildProcess unknown(request, {"start-data", "launch"});
  EXPECT_EQ(unknown.readLine(5000), "") << "nothing is sent when a command is unknown";
  EXPECT_EQ(unknown.waitExit(), 2);

  server.kill(SIGINT);
  EXPECT_EQ(server.waitExit(), 0);
  testsupport::ChildProcess gone(request, {"start-data"});
  EXPECT_EQ(gone.waitExit(), 1) << "the server's pools went with it";
}

namespace {

int openDescriptors(int pid) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

}  // namespace

// Each request process takes a reader event of "Config" and ends; the server's
// writers of that pool must let go of it, or the server runs out of descriptors.
TEST_F(ServerProcess, RequestProcessesOneAfterAnotherLeaveTheServersDescriptorsAsTheyWere) {
  constexpr int kRequests = 300;
  const std::string request = testsupport::helperPath("synaptra_request");
  auto server = Start({"--no-autoload", WriteVrs("requests.vrs")});
  ASSERT_TRUE(WaitForLine(server, "Define completed."));
  auto ask = [&] {
    testsupport::ChildProcess one(request, {"state"});
    EXPECT_EQ(one.readLine(), "state: done");
    return one.waitExit() == 0;
  };
  // The server still holds the event of the last request until its next write.
  ASSERT_TRUE(ask());
  const int before = openDescriptors(server.pid());
  ASSERT_GT(before, 0);
  int failed = 0;
  for (int i = 0; i < kRequests; ++i) failed += !ask();
  EXPECT_EQ(failed, 0);
  // A departed reader is dropped at the server's next write to "Config".
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (openDescriptors(server.pid()) > before + 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(ask());
  }
  // A writer that writes seldom holds the event of the last reader it saw
  // until its next write: a descriptor or two either way, never one a request.
  EXPECT_LE(openDescriptors(server.pid()), before + 2) << "after " << kRequests << " requests";
  server.kill(SIGINT);
  EXPECT_EQ(server.waitExit(), 0);
}
