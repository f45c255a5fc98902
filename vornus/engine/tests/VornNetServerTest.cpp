// Two real servers joined over VornNet on the loopback, each in a namespace
// of its own: one serves its pools, the other connects to it; and a serving
// server against raw peers of the test: one that stops reading, and peers
// from another address, which its settings let in or not.

#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/PeerFrom.h"
#include "support/ProgramFolder.h"
#include "support/RawPeer.h"
#include "support/TestNamespace.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/tests/support/PatternVdp.h"
#include "vornui/core/SettingsDocument.h"
#include "vornus/engine/VornusOptions.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// The pattern sequences the probe's pool holds.
std::vector<std::int64_t> probeSequences(testsupport::ChildProcess& probe) {
  probe.writeLine("seqs");
  std::istringstream in(probe.readLine());
  std::string word;
  in >> word;
  std::vector<std::int64_t> seqs;
  for (std::int64_t s; in >> s;) seqs.push_back(s);
  return seqs;
}

std::vector<std::int64_t> poolSequences(DataPool& pool) {
  std::vector<std::int64_t> seqs;
  for (const Bytes& v : poolVdps(pool))
    if (v[0] == VDPTYPE_DIGITAL) seqs.push_back(testsupport::patternSequence(v.data()));
  return seqs;
}

class VornNetServers : public testsupport::NamespacedTest {
 protected:
  VornNetServers() : m_port(freeTcpPort()) {
    WriteSettings(m_serving);
    WriteSettings(m_joining);
    for (const std::string& v : m_second.Env()) m_joining.Env().push_back(v);
  }

  // The port is the servers' option, as the operator would set it; the
  // allowed peers too when given.
  void WriteSettings(ProgramFolder& folder, const char* allowedPeers = nullptr) {
    const std::string dir = folder.DataFolder() + "/Korvan/Config_SynaptraServer";
    fs::create_directories(dir);
    VornusOptions options;
    VornusColorOptions colors;
    options.m_uiVornNetPort = m_port;
    options.m_bServerEmulEnabled2 = false;
    if (allowedPeers) options.m_strVornNetAllowedPeers = allowedPeers;
    SettingsDocument settings;
    ASSERT_TRUE(SaveServerSettings(settings, dir + "/Settings_V160.xml", options, colors));
  }

  std::string WriteVrs() {
    VDPStateMachine m;
    define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 256, .name = "Main"}).value());
    defineDevice(m, 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
    const std::string path = m_serving.Path() + "/net.vrs";
    writeVrs(path, m);
    return path;
  }

  testsupport::ChildProcess StartServing(std::vector<std::string>* seen = nullptr) {
    auto server = m_serving.StartServer({"--no-autoload", "--vornnet-serve", WriteVrs()});
    std::vector<std::string> log;
    EXPECT_TRUE(ProgramFolder::WaitForLine(server, "Becoming a VornNet SERVER", &log));
    EXPECT_TRUE(ProgramFolder::WaitForLine(server, "Define completed.", &log));
    if (seen) *seen = log;
    return server;
  }

  testsupport::ChildProcess Probe(const char* pool, std::vector<std::string> env = {}) {
    testsupport::ChildProcess probe("vornnet_probe", {pool}, env);
    EXPECT_EQ(probe.readLine(), "ready") << pool;
    return probe;
  }

  const std::uint16_t m_port;
  ProgramFolder m_serving;
  ProgramFolder m_joining;
  testsupport::SecondNamespace m_second;
};

TEST_F(VornNetServers, TwoServersJoinConfigAndMainBothWaysWithoutEchoes) {
  auto serving = StartServing();
  auto joining = m_joining.StartServer({"--no-autoload", "--vornnet-connect", "127.0.0.1"});
  std::vector<std::string> log;
  ASSERT_TRUE(ProgramFolder::WaitForLine(joining, "Define completed.", &log));
  bool connecting = false;
  for (const std::string& line : log)
    if (line.find("Connecting as a VornNet Client to address '127.0.0.1' port = " + std::to_string(m_port)) !=
        std::string::npos)
      connecting = true;
  EXPECT_TRUE(connecting);
  // Config and Main joined: the window hears of both once Define is done.
  ASSERT_TRUE(ProgramFolder::WaitForLine(joining, "VornNet peer connected"));
  ASSERT_TRUE(ProgramFolder::WaitForLine(joining, "VornNet peer connected"));
  // The joining server made its Main from the serving server's definitions.
  auto remoteMain = Probe("Main", m_second.Env());
  auto remoteConfig = Probe("Config", m_second.Env());
  DataPool main, config;
  ASSERT_TRUE(main.Open("Main", 0, false, true));
  ASSERT_TRUE(config.Open("Config", 0, false, true));

  for (auto [local, remote] : {std::pair{&main, &remoteMain}, std::pair{&config, &remoteConfig}}) {
    SCOPED_TRACE(local->GetName());
    const auto a = testsupport::patternVdp(1, 4);
    ASSERT_TRUE(local->WriteVDP(a.data()));
    ASSERT_TRUE(waitFor([&] { return probeSequences(*remote) == std::vector<std::int64_t>{1}; }, 10000));
    remote->writeLine("write 2 9");
    ASSERT_EQ(remote->readLine(), "written");
    ASSERT_TRUE(waitFor([&] { return poolSequences(*local) == std::vector<std::int64_t>{1, 2}; }, 10000));
    const auto c = testsupport::patternVdp(3, 1);
    ASSERT_TRUE(local->WriteVDP(c.data()));
    ASSERT_TRUE(waitFor([&] { return probeSequences(*remote).size() == 3; }, 10000));
    // An echo would stand between the VDPs that followed it.
    EXPECT_EQ(probeSequences(*remote), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(poolSequences(*local), (std::vector<std::int64_t>{1, 2, 3}));
  }

  joining.kill(SIGTERM);
  EXPECT_TRUE(ProgramFolder::WaitForLine(joining, "Destroying VornNet manager"));
  EXPECT_EQ(joining.waitExit(), 0);
  // The serving side sees its peers leave.
  EXPECT_TRUE(ProgramFolder::WaitForLine(serving, "WARNING : VornNet closed the connection."));
  serving.kill(SIGTERM);
  EXPECT_EQ(serving.waitExit(), 0);
}

TEST_F(VornNetServers, AServerListensOnTheLoopbackAndLetsInThePeersItsSettingsAllow) {
  struct Case {
    const char* allowed;  // null: the settings' default
    bool joins;
  };
  for (const Case c : {Case{nullptr, false}, Case{"127.0.0.2", true}}) {
    SCOPED_TRACE(c.allowed ? c.allowed : "default");
    WriteSettings(m_serving, c.allowed);
    std::vector<std::string> log;
    auto serving = StartServing(&log);
    const std::string listening = "VornNet listens on 127.0.0.1 port " + std::to_string(m_port);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(listening) != l.npos; }));
    EXPECT_FALSE(connectFrom("127.0.0.1", "127.0.0.2", m_port).valid()) << "listens on another address";
    os::TcpSocket peer = connectFrom("127.0.0.2", "127.0.0.1", m_port);
    ASSERT_TRUE(peer.valid());
    sendText(peer, "VER 1.0.0.0\r\nSUB *\r\nDPL Config\r\n");
    if (c.joins) {
      EXPECT_EQ(receive(peer, 12), "OK\r\nOK\r\nOK\r\n");
      EXPECT_TRUE(ProgramFolder::WaitForLine(serving, "VornNet peer connected", &log));
    } else {
      bool closed = false;
      EXPECT_EQ(receive(peer, 12, 5000, &closed), "");
      EXPECT_TRUE(closed);
      EXPECT_TRUE(ProgramFolder::WaitForLine(
          serving, "VornNet refuses the peer 127.0.0.2: its address is not allowed to join", &log));
    }
    serving.kill(SIGTERM);
    EXPECT_EQ(serving.waitExit(), 0);
  }
}

TEST_F(VornNetServers, APeerThatStopsReadingIsDroppedWhileTheWriterGoesOnAtFullRate) {
  auto serving = StartServing();
  {
    os::TcpSocket refused = connectTo(m_port);
    sendText(refused, "VER 1.0.0.0\r\nSUB *\r\nDPL Spikes\r\n");
    EXPECT_EQ(receive(refused, 48), "OK\r\nOK\r\nFAIL can't find requested data pool\r\n");
    EXPECT_TRUE(seesClose(refused));
    EXPECT_TRUE(ProgramFolder::WaitForLine(serving, "WARNING : VornNet negotiation has failed."));
  }
  // A small window, so the kernel holds little for it.
  os::TcpSocket stalled = connectTo(m_port, 4096);
  sendText(stalled, "VER 1.0.0.0\r\nSUB *\r\nDPL Main\r\n");
  ASSERT_EQ(receive(stalled, 12), "OK\r\nOK\r\nOK\r\n");
  ASSERT_TRUE(ProgramFolder::WaitForLine(serving, "VornNet peer connected"));

  // Bursts of 48 MB in 4 KB VDPs, three times the peer's queue and many
  // times the pool, until the server gives the peer up; a write held up by
  // the peer would fail at the pool's lock time-out.
  auto writer = Probe("Main");
  std::vector<std::string> log;
  bool dropped = false;
  for (int burst = 0; burst < 6 && !dropped; ++burst) {
    writer.writeLine("burst " + std::to_string(burst * 12000) + " 12000 256");
    EXPECT_EQ(writer.readLine(30000), "written");
    dropped = ProgramFolder::WaitForLine(serving, "VornNet recipient of pool 'Main' stopped reading", &log, 3000);
  }
  EXPECT_TRUE(dropped) << "the loss is logged";
  // The pool may also have lapped the peer's monitor before the queue
  // overflowed: either way the host warns of lost VDPs.
  bool warned = false;
  for (const std::string& line : log)
    if (line.find("WARNING : VornNet recipient lost some VDPs!") != std::string::npos) warned = true;
  if (!warned) warned = ProgramFolder::WaitForLine(serving, "WARNING : VornNet recipient lost some VDPs!", &log);
  EXPECT_TRUE(warned);
  EXPECT_TRUE(seesClose(stalled, 20000));
  if (HasFailure())
    for (const std::string& line : log) ADD_FAILURE() << "server: " << line;

  serving.kill(SIGTERM);
  EXPECT_EQ(serving.waitExit(), 0);
}

}  // namespace
