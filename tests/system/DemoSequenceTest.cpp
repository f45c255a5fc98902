// The demo system driven through the control sequences a client sends every
// day, and through definition requests that replace, add and remove pools
// while it is defined or running: afterwards every stream still reaches
// "Main", the older on-line clients and the peers of a serving server, and
// the server counts no loss it did not log.

#include "DemoSystem.h"
#include "support/EngineTopology.h"
#include "support/VdpFiles.h"
#include "support/Kv2Pages.h"
#include "support/RawPeer.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"
#include "vornui/core/SettingsDocument.h"
#include "vornus/engine/VornusOptions.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

using namespace systemtest;
using enginetest::DemoTopology;

// Seconds of data read after each sequence; the checks hold from the first
// block on, so a few are enough.
constexpr auto kReadFor = std::chrono::seconds(3);

// Read: the reader of "Main" opens there, between two steps (else once the
// last step is done), as a client opened between two runs would.
enum class Step { Arm, Start, Stop, Read };

struct SequenceCase {
  const char* label;
  std::vector<Step> steps;  // ends with the data running
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.label; }

class DemoSequence : public DemoSystem, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(DemoSequence, LeavesEveryStreamFlowingIntoMainAndToTheOlderClients) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  std::optional<ChildProcess> reader;
  for (Step step : GetParam().steps) {
    const std::uint64_t before = main.GetVDPsWritten();
    switch (step) {
      case Step::Arm: ASSERT_NO_FATAL_FAILURE(Arm()); break;
      case Step::Start: ASSERT_NO_FATAL_FAILURE(StartData()); break;
      case Step::Stop:
        // Stopped once data flows, as an operator would.
        ASSERT_TRUE(enginetest::waitFor([&] { return main.GetVDPsWritten() > before; }, 10000)) << m_log->Tail();
        StopAcquisition();
        break;
      case Step::Read: reader.emplace(StartReader()); break;
    }
  }
  if (!reader) reader.emplace(StartReader());
  TalvinenReader talvinen;
  ASSERT_TRUE(talvinen.Ready());
  const std::int64_t first = talvinen.Index();
  std::this_thread::sleep_for(kReadFor);
  const std::int64_t last = talvinen.Index();
  const std::uint64_t written = StopData();
  const ReaderReport r = StopReader(*reader);

  ExpectWhole(r, written, "the reader of Main");
  ExpectEveryEdgeSorted(r, "the reader of Main");
  ExpectTalvinenWhole(TalvinenFlow::Of(talvinen.Dump(first, last), FieldPotentialTicks()), "the older clients");
  ExpectNoLosses();
  ShutDown();
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DemoSequence,
    ::testing::Values(SequenceCase{"ArmThenStart", {Step::Arm, Step::Start}},
                      SequenceCase{"ArmTwiceThenStart", {Step::Arm, Step::Arm, Step::Start}},
                      SequenceCase{"StartStopStart", {Step::Start, Step::Stop, Step::Start}},
                      // What "Main" held of the first run when the reader
                      // opened is none of the second run's streams.
                      SequenceCase{"StartStopReadStart", {Step::Start, Step::Stop, Step::Read, Step::Start}}),
    [](const auto& info) { return std::string(info.param.label); });

// "Main" replaced by a definition request, between two runs or while the
// data runs. Between runs the request is carried out. While the data runs
// the server may refuse it, out loud: then nothing is replaced and the data
// goes on as before.
//
// What a swap while the data runs may cost: the VDPs the clients had in
// hand when the old pool closed, and nothing silently. Such VDPs must show
// as refused writes in the server's account, logged in a running loss line
// as they happen; every other counter stays 0. The older clients' ring may
// then break once per channel at the swap, but only when the account shows
// those losses; anywhere else it runs without a break.
struct SwapCase {
  const char* label;
  bool whileRunning;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.label; }

class MainReplaced : public DemoSystem, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(MainReplaced, ByRequestAndEveryStreamFlowsOnIntoMainAndToTheOlderClients) {
  const bool running = GetParam().whileRunning;
  ASSERT_NO_FATAL_FAILURE(StartServer());
  TalvinenReader talvinen;
  ASSERT_TRUE(talvinen.Ready());
  const std::int64_t first = talvinen.Index();
  ASSERT_NO_FATAL_FAILURE(StartData());
  // The older clients get data before the swap (about 1 s of it).
  constexpr std::int64_t kBefore = 2500;
  ASSERT_GE(talvinen.Wait(first + kBefore), first + kBefore) << m_log->Tail();
  if (!running) StopData();

  const std::size_t swapLine = m_log->Size();
  const int answer = m_api->RequestDataPoolDef(1, m_demo.MainBlocks(), "Main", VDPSUBTYPE_ADDREQ);
  const bool replaced = answer == ConfigAPI::kReplyAck;
  if (replaced) {
    ASSERT_TRUE(m_log->WaitFor("Replacing existing Data Pool id 1", swapLine)) << m_log->Tail();
  } else {
    ASSERT_TRUE(running) << "the replacement between runs was not carried out (answer " << answer << ")\n"
                         << m_log->Tail();
    ASSERT_EQ(answer, ConfigAPI::kReplyRefused) << "no answer to the replacement\n" << m_log->Tail();
  }
  if (!running) {
    ASSERT_NO_FATAL_FAILURE(StartData());
  }
  const std::int64_t atSwap = talvinen.Index();
  auto reader = StartReader();
  std::this_thread::sleep_for(kReadFor);
  const std::int64_t last = talvinen.Index();
  const std::uint64_t written = StopData();
  const ReaderReport r = StopReader(reader);

  ExpectWhole(r, written, "a reader of Main after the swap");
  ExpectEveryEdgeSorted(r, "a reader of Main after the swap");
  const auto records = talvinen.Dump(first, last);
  ASSERT_EQ(records.size(), std::size_t(last - first));
  const std::vector<talvinen::RingRecord> after(records.begin() + (atSwap - first), records.end());
  ExpectTalvinenWhole(TalvinenFlow::Of(after, FieldPotentialTicks()), "the older clients after the swap");

  if (!running || !replaced) {
    ExpectNoLosses();
    if (running) ExpectTalvinenWhole(TalvinenFlow::Of(records, FieldPotentialTicks()), "the older clients throughout");
    ShutDown();
    return;
  }
  const auto stops = LossAccounts(0, false);
  ASSERT_EQ(stops.size(), 1u) << m_log->Tail();
  const auto counters = lossCounters(stops[0]);
  ASSERT_EQ(counters.size(), 6u) << stops[0];
  for (const auto& [name, value] : counters) {
    if (name != "refused writes") {
      EXPECT_EQ(value, 0u) << name << " in: " << stops[0];
    }
  }
  const std::uint64_t refused = counters.at("refused writes");
  if (refused > 0) {
    bool logged = false;
    for (const std::string& line : LossAccounts(swapLine, true)) logged |= lossCounters(line)["refused writes"] > 0;
    EXPECT_TRUE(logged) << refused << " refused writes at the swap, never logged as they happened\n" << LossLines();
  }
  const TalvinenFlow across = TalvinenFlow::Of(records, FieldPotentialTicks());
  for (const auto& [channel, c] : across.continuous) {
    EXPECT_LE(c.gaps, refused > 0 ? 1u : 0u) << "channel " << channel << " across the swap\n"
                                             << across.gapText << "the server's word on it:\n"
                                             << LossLines();
  }
  ShutDown();
}

INSTANTIATE_TEST_SUITE_P(Moments, MainReplaced,
                         ::testing::Values(SwapCase{"BetweenRuns", false}, SwapCase{"WhileDataRuns", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Definitions that move the pools under a defined demo before the start:
// a second pool for the thresholded spikes, then "Main" removed (the
// remaining pool then takes id 1 in the topology). Every request is
// answered, carried out or refused; the server starts and acquires into
// the pools its topology names, each source into the pools it is connected to.
TEST_F(DemoSystem, PoolsAddedConnectedAndRemovedBeforeTheStartLeaveItAcquiringIntoThePoolsItNames) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::uint8_t thresholded = m_demo.Source(DemoTopology::kThreshold, 0);
  constexpr std::uint32_t kSecondBlocks = 1024;  // 16 MiB
  EXPECT_NE(m_api->RequestDataPoolDef(2, kSecondBlocks, "Second", VDPSUBTYPE_ADDREQ), ConfigAPI::kNoReply)
      << m_log->Tail();
  EXPECT_NE(m_api->RequestDataPoolCxnDef(thresholded, 2, VDPSUBTYPE_ADDREQ), ConfigAPI::kNoReply) << m_log->Tail();
  EXPECT_NE(m_api->RemoveDataPool(1), ConfigAPI::kNoReply) << m_log->Tail();

  const std::uint64_t from = m_config.GetVDPsWritten();
  ASSERT_EQ(m_api->StartData(), ConfigAPI::kReplyAck) << m_log->Tail();
  ASSERT_TRUE(enginetest::waitForServerState(m_config, from, 7)) << m_log->Tail();

  // A reader of every pool the topology names, for the sources connected to it.
  struct PoolReader {
    std::string name;
    std::vector<const TopologySource*> sources;
    std::optional<ChildProcess> process;
  };
  VDPStateMachine state;
  ASSERT_NO_FATAL_FAILURE(ServerTopology(state));
  std::vector<PoolReader> readers;
  {
    const auto hold = state.Acquire();
    for (const auto& [id, pool] : state.GetTopology().DataPools()) {
      PoolReader p{pool->name, {}, std::nullopt};
      for (const TopologyPoolConnection* c : pool->connections) p.sources.push_back(c->source);
      readers.push_back(std::move(p));
    }
  }
  ASSERT_FALSE(readers.empty()) << "the topology names no pool";
  for (PoolReader& p : readers) p.process.emplace(StartReader(p.name));
  std::this_thread::sleep_for(kReadFor);
  const int ended = m_server->waitExit(0);
  ASSERT_EQ(ended, -1) << "the server ended while acquiring (exit code " << ended << ", 128 + signal)\n"
                       << m_log->Tail();
  StopAcquisition();
  EXPECT_EQ(m_api->RequestServerState(), ConfigAPI::kReplyAck) << "the server answers after the run\n" << m_log->Tail();

  const auto hold = state.Acquire();
  for (PoolReader& p : readers) {
    SCOPED_TRACE("pool " + p.name);
    const ReaderReport r = StopReader(*p.process);
    const ReaderReport::Record* seen = r.Find("seen");
    if (!r.complete || !seen) {
      ADD_FAILURE() << "no report\n" << r.text;
      continue;
    }
    EXPECT_EQ(seen->U("lost"), 0u) << r.text;
    for (const TopologySource* s : p.sources) {
      const bool spiking = s->dataType == VDPTYPE_SPIKE;
      const ReaderReport::Record* got = r.Find(spiking ? "spikes" : "continuous", s->id);
      if (!got) {
        ADD_FAILURE() << "nothing of source " << int(s->id) << " " << s->name << "\n" << r.text << m_log->Tail();
      } else if (spiking) {
        EXPECT_GT(got->U("count"), 0u) << r.text;
      } else {
        EXPECT_GT(got->U("blocks"), 0u) << r.text;
        EXPECT_EQ(got->U("gaps"), 0u) << r.text;
        EXPECT_EQ(got->U("short"), 0u) << r.text;
      }
    }
  }
  ExpectNoLosses();
  ShutDown();
}

// A server that serves its pools over VornNet and plays back a recording
// (a serving server runs no device clients: it serves what playback writes),
// and a second server in a namespace of its own that joins its pools.
class ServedRecording : public testsupport::NamespacedTest {
 protected:
  static constexpr std::uint8_t kSpikeSource = 3;
  static constexpr double kRate = 40000.0;

  ServedRecording() : m_port(enginetest::freeTcpPort()) {
    WriteSettings(m_serving);
    WriteSettings(m_joining);
    for (const std::string& v : m_second.Env()) m_joining.Env().push_back(v);
  }

  // The port is the servers' option, as the operator would set it.
  void WriteSettings(enginetest::ProgramFolder& folder) {
    const std::string dir = folder.DataFolder() + "/Korvan/Config_SynaptraServer";
    std::filesystem::create_directories(dir);
    VornusOptions options;
    VornusColorOptions colors;
    options.m_uiVornNetPort = m_port;
    options.m_bServerEmulEnabled2 = false;
    SettingsDocument settings;
    ASSERT_TRUE(SaveServerSettings(settings, dir + "/Settings_V160.xml", options, colors));
  }

  // One second of spikes on one channel, 100 a second; playback loops it.
  std::string WriteRecording() {
    const std::vector<std::uint8_t> bytes = kv2pages::spikeSecondRecording(kRate, kSpikeSource, 256);
    const std::string path = m_serving.Path() + "/served.kv2";
    testsupport::writeBytes(path, bytes);
    return path;
  }

  // What a reader of "Main" (in the namespace env names) saw in a second.
  static ReaderReport ReadASecond(const std::vector<std::string>& env) {
    ChildProcess reader("main_reader", {"--every", "0", "--seconds", "1"}, env);
    EXPECT_EQ(reader.readLine(20000), "reading");
    return TakeReport(reader);
  }
  // Spikes of a second's reading: the recording plays 100 a second; a
  // reader on a busy machine may start late or see them late.
  static constexpr std::uint64_t kSpikesASecond = 25;
  static void ExpectSpikes(const ReaderReport& r, const std::string& who) {
    const ReaderReport::Record* spikes = r.Find("spikes", kSpikeSource);
    ASSERT_NE(spikes, nullptr) << who << ": no spikes\n" << r.text;
    EXPECT_GE(spikes->U("count"), kSpikesASecond) << who << "\n" << r.text;
  }

  const std::uint16_t m_port;
  enginetest::ProgramFolder m_serving;
  enginetest::ProgramFolder m_joining;
  testsupport::SecondNamespace m_second;
};

TEST_F(ServedRecording, APeerJoinedToMainKeepsReceivingAfterMainIsReplacedByRequest) {
  ChildProcess serving = m_serving.StartServer({"--no-autoload", "--vornnet-serve", WriteRecording()});
  ServerLog servingLog(serving);
  ASSERT_TRUE(servingLog.WaitFor("Becoming a VornNet SERVER")) << servingLog.Tail();
  ASSERT_TRUE(servingLog.WaitFor("Define completed.")) << servingLog.Tail();
  ASSERT_TRUE(enginetest::ProgramFolder::WaitForServer());
  ChildProcess joining = m_joining.StartServer({"--no-autoload", "--vornnet-connect", "127.0.0.1"});
  ServerLog joiningLog(joining);
  ASSERT_TRUE(joiningLog.WaitFor("Define completed.")) << joiningLog.Tail();
  // "Config" and "Main" joined.
  const auto connected = joiningLog.WaitFor("VornNet peer connected");
  ASSERT_TRUE(connected) << joiningLog.Tail();
  std::size_t second = 0;
  for (const std::string& line : joiningLog.Lines()) {
    ++second;
    if (line == *connected) break;
  }
  ASSERT_TRUE(joiningLog.WaitFor("VornNet peer connected", second)) << joiningLog.Tail();

  DataPool config;
  ASSERT_TRUE(config.Open("Config", 0, false, false));
  ConfigAPI api(nullptr, 10000);
  const std::uint64_t from = config.GetVDPsWritten();
  ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(enginetest::waitForServerState(config, from, 7)) << servingLog.Tail();
  ASSERT_NO_FATAL_FAILURE(ExpectSpikes(ReadASecond(m_second.Env()), "the peer before the swap"))
      << joiningLog.Tail();

  // Replaced between two runs: while data runs the server may refuse it.
  const std::uint64_t stop = config.GetVDPsWritten();
  ASSERT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(enginetest::waitForServerState(config, stop, 6)) << servingLog.Tail();
  const std::size_t swapLine = servingLog.Size();
  ASSERT_EQ(api.RequestDataPoolDef(1, 256, "Main", VDPSUBTYPE_ADDREQ), ConfigAPI::kReplyAck) << servingLog.Tail();
  ASSERT_TRUE(servingLog.WaitFor("Replacing existing Data Pool id 1", swapLine)) << servingLog.Tail();
  const std::uint64_t restart = config.GetVDPsWritten();
  ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(enginetest::waitForServerState(config, restart, 7)) << servingLog.Tail();
  // Playback goes on into the new "Main" of the serving server...
  ASSERT_NO_FATAL_FAILURE(ExpectSpikes(ReadASecond({}), "the served Main after the swap")) << servingLog.Tail();
  // ... and the peer receives it.
  ExpectSpikes(ReadASecond(m_second.Env()), "the peer after the swap");
  if (HasFailure()) ADD_FAILURE() << "serving:\n" << servingLog.Tail() << "joining:\n" << joiningLog.Tail();

  EXPECT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  joining.kill(SIGTERM);
  EXPECT_EQ(joining.waitExit(30000), 0) << joiningLog.Tail();
  serving.kill(SIGTERM);
  EXPECT_EQ(serving.waitExit(30000), 0) << servingLog.Tail();
}

}  // namespace
