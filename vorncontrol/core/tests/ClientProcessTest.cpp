// The client core in a process of its own (client_console) recording KV2
// from the real server's demo. Killed with SIGKILL a few seconds after its
// second checkpoint of recording protection, it leaves a file that reads up
// to that checkpoint, with only whole pages after it, and that the server
// plays; ended in order while it records, a finalised file.

#include "RealServerFixture.h"
#include "support/KV2TestReader.h"
#include "support/ProgramLines.h"
#include "support/TestEnv.h"

#include "vornlib/packets/Kv2Layout.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <span>
#include <thread>

using namespace clienttest;
using enginetest::DemoTopology;
using enginetest::ProgramLines;

namespace {

// The shortest interval that makes checkpoints.
constexpr int kCheckpointSecs = 30;
constexpr auto kAfterCheckpoint = std::chrono::seconds(4);
constexpr int kCheckpointWaitMs = (kCheckpointSecs + 30) * 1000;
// Of the recording, what playback is compared on.
constexpr double kPlayedSecs = 2.0;

using Key = std::pair<std::uint8_t, std::uint16_t>;

// What a reader of "Main" saw while the server played the file, as the
// file holds it: times relative to the origin, values in its 16-bit units.
// A continuous block carries the time of its first sample only.
struct Played {
  struct Block {
    std::int64_t start;
    std::vector<std::int16_t> values;
  };
  std::map<Key, std::vector<kv2test::SpikeItem>> spikes;
  std::map<Key, std::vector<Block>> blocks;
  std::int64_t latest = 0;

  void Add(std::span<const std::uint8_t> v) {
    const VDPHeader h = vdp::loadHeader(v.data());
    const auto time = std::int64_t(h.m_ts);
    const Key key{h.m_cSourceId, GetVDPChannel(v.data())};
    std::vector<std::int16_t> values(std::size_t(h.m_wLength) / 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
      float f;
      std::memcpy(&f, v.data() + vdp_layout::kPayload + 4 * i, 4);
      values[i] = std::int16_t(std::lround(f * kv2_page::kFullScale));
    }
    if (h.m_cType == VDPTYPE_SPIKE)
      spikes[key].push_back({time, v[vdp_layout::kUnit], std::move(values)});
    else if (h.m_cType == VDPTYPE_ANALOG_DEMUX)
      blocks[key].push_back({time, std::move(values)});
    else
      return;
    latest = std::max(latest, time);
  }
};

class ClientProcess : public RealServerFixture {
 protected:
  void SetUp() override {
    // The client core's tetrode lane, with the events and comments devices.
    DemoTopology demo;
    demo.trodality = 4;
    demo.templateUnits = false;
    demo.keyboardEvents = true;
    demo.userData = true;
    ASSERT_NO_FATAL_FAILURE(StartServer(demo, SERVER_CONSOLE));
    m_serverLines.emplace(*m_server);
    m_client.emplace(CLIENT_CONSOLE, std::vector<std::string>{}, m_program.Env());
    m_clientLines.emplace(*m_client);
    ASSERT_TRUE(m_clientLines->WaitForLine("connected")) << m_clientLines->Tail();
  }

  void Set(const std::string& key, const std::string& value) {
    m_client->writeLine("set " + key + " " + value);
    ASSERT_TRUE(m_clientLines->WaitForLine("set " + key)) << m_clientLines->Tail();
  }
  // Sends the command and waits for the client's line that follows it.
  bool Await(const std::string& command, const std::string& line, int timeoutMs = 20000) {
    const std::size_t from = m_clientLines->Size();
    m_client->writeLine(command);
    return m_clientLines->WaitForLine(line, from, timeoutMs);
  }
  // KV2 only, numbered names in the test's folder; armed by another
  // process, the data and the recording started by the client's commands.
  void StartRecording(const std::vector<std::pair<std::string, std::string>>& options) {
    ASSERT_NO_FATAL_FAILURE(Set("DataDir", m_data.path()));
    ASSERT_NO_FATAL_FAILURE(Set("m_iImmedRec", "1"));
    ASSERT_NO_FATAL_FAILURE(Set("m_FileTypesToSave2", std::to_string(VornControlVrcOptions::kFilesKv2Only)));
    for (const auto& [key, value] : options) ASSERT_NO_FATAL_FAILURE(Set(key, value));
    constexpr std::uint16_t kArmParameter = 98;
    const std::size_t beforeArm = m_clientLines->Size();
    ASSERT_EQ(Other().SetCfg(kArmParameter, 0, 0, 0), ConfigAPI::kReplyAck);
    ASSERT_TRUE(m_clientLines->WaitForLine("state 6", beforeArm)) << m_clientLines->Tail();
    ASSERT_TRUE(Await("start-data", "state 7")) << m_clientLines->Tail();
    ASSERT_TRUE(Await("start-recording", "recording 1")) << m_clientLines->Tail();
  }
  std::string Kv2Path() const { return m_data.path() + "/dat001.kv2"; }
  bool AwaitServerState(DataPool& config, std::uint64_t after, std::uint32_t state) {
    return enginetest::waitForServerState(config, after, state, 20000);
  }
  // Plays the file from its start until the reader of "Main" has seen
  // everything up to `until` (recorded ticks).
  Played Play(const std::string& path, std::int64_t until) {
    Played played;
    DataPool config;
    EXPECT_TRUE(config.Open("Config", 0, false, false));
    const std::uint64_t from = config.GetVDPsWritten();
    m_server->writeLine("open " + path);
    if (!m_serverLines->WaitForLine("opened " + path)) {
      ADD_FAILURE() << "the server did not open the file\n" << m_serverLines->Tail();
      return played;
    }
    ClientCxn main;
    EXPECT_EQ(main.Open("Main", true, true), 0);
    EXPECT_EQ(Other().StartData(), ConfigAPI::kReplyAck);
    EXPECT_TRUE(AwaitServerState(config, from, 7)) << m_serverLines->Tail();
    std::vector<std::uint8_t> buffer(1 << 22);
    EXPECT_TRUE(enginetest::waitFor(
        [&] {
          const int n = main.GetNexVDPs(buffer.data(), 1 << 18, buffer.size());
          EXPECT_GE(n, 0) << "the reader of Main fell behind";
          vdp::Walker walk({buffer.data(), buffer.size()});
          for (int i = 0; i < n; ++i) played.Add(*walk.next());
          return played.latest > until;
        },
        30000));
    EXPECT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
    return played;
  }

  std::optional<ProgramLines> m_serverLines;
  std::optional<testsupport::ChildProcess> m_client;
  std::optional<ProgramLines> m_clientLines;
  testsupport::TempFolder m_data;
};

template <class Item>
std::vector<Item> Before(const std::vector<Item>& items, std::int64_t until) {
  std::vector<Item> early;
  for (const Item& item : items)
    if (item.time < until) early.push_back(item);
  return early;
}

}  // namespace

TEST_F(ClientProcess, KilledAfterItsSecondCheckpointItsFileReadsToItThenWholePagesAndPlaysBack) {
  // One tetrode of the spike band too, which the plug-in leaves unrecorded:
  // at 40 kHz its pages fill within the seconds before the kill.
  const std::uint8_t spikeBand = m_demo.Source(DemoTopology::kSpikeBand, 0);
  ASSERT_TRUE(Await("record-enable " + std::to_string(spikeBand) + " 1 4 1", "record-enable done"))
      << m_clientLines->Tail();
  const std::size_t beforeStart = m_clientLines->Size();
  ASSERT_NO_FATAL_FAILURE(StartRecording({{"m_bEnableRecordingProtection", "1"},
                                          {"m_recProtectMinutes", "0"},
                                          {"m_recProtectSecs", std::to_string(kCheckpointSecs)}}));
  for (const char* line : {"checkpoint 1", "checkpoint 2"})
    ASSERT_TRUE(m_clientLines->WaitForLine(line, beforeStart, kCheckpointWaitMs)) << m_clientLines->Tail();
  std::this_thread::sleep_for(kAfterCheckpoint);
  m_client->kill(SIGKILL);
  EXPECT_EQ(m_client->waitExit(), 128 + SIGKILL);

  const std::string path = Kv2Path();
  ASSERT_TRUE(std::filesystem::exists(path)) << m_clientLines->Tail();
  const kv2test::ReadResult read = kv2test::ReadRecording(path, kv2test::Mode::Crashed);
  for (const std::string& e : read.errors) ADD_FAILURE() << e;
  const kv2test::Recording& rec = read.recording;
  // The header part: the channels of the tetrode lane's sources, the state dump.
  const std::uint8_t sorted = m_demo.Source(DemoTopology::kSorted, 0);
  EXPECT_NE(rec.SpikeHeader(sorted, 1), nullptr);
  EXPECT_FALSE(rec.analogHeaders.empty());
  EXPECT_FALSE(rec.dump.empty());
  // No non-data area: only finalising writes one.
  EXPECT_EQ(rec.nonDataArea, 0u);
  // Up to the index position, the pages hold what the spike headers count.
  std::uint64_t counted = 0, spikes = 0;
  for (const kv2test::ChannelHeader& h : rec.spikeHeaders)
    for (int unit = 0; unit < 256; ++unit) counted += rec.UnitCount(h, unit);
  for (const auto& [key, items] : rec.spikes) spikes += items.size();
  EXPECT_GT(spikes, 0u);
  EXPECT_EQ(counted, spikes);
  // The duration is the second checkpoint's: about twice the interval.
  ASSERT_GT(rec.timestampFreq, 0);
  EXPECT_GT(double(rec.duration) / rec.timestampFreq, 2 * kCheckpointSecs - 10);
  EXPECT_LT(double(rec.duration) / rec.timestampFreq, 3 * kCheckpointSecs);
  // The seconds after it wrote whole pages over that checkpoint's indexes.
  EXPECT_GT(rec.indexArea, rec.dataArea);
  EXPECT_TRUE(rec.indexes.empty());
  ASSERT_FALSE(rec.laterPages.empty());
  EXPECT_TRUE(std::any_of(rec.laterPages.begin(), rec.laterPages.end(),
                          [&](const kv2test::Page& p) { return p.source == spikeBand; }));
  // Behind the last whole page at most one record that does not fit.
  const kv2test::Page& last = rec.laterPages.back();
  const std::uint64_t rest = rec.fileSize - (last.position + last.bytes);
  EXPECT_EQ(rest != 0, rec.droppedPartialRecord);
  EXPECT_LT(rest, vdp_layout::kHeaderBytes + kv2_layout::kPageBufferPayloadBytes);

  // The dead client's recording still runs on the server; stopped, the file plays.
  ASSERT_EQ(Other().StopRecording(), ConfigAPI::kReplyAck);
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
  const auto until = std::int64_t(kPlayedSecs * rec.timestampFreq);
  const Played played = Play(path, until);
  std::size_t comparedSpikes = 0, comparedSamples = 0;
  for (const auto& [key, items] : rec.spikes) {
    const std::vector<kv2test::SpikeItem> recorded = Before(items, until);
    const auto it = played.spikes.find({key.source, key.channel});
    const std::vector<kv2test::SpikeItem> seen =
        it == played.spikes.end() ? std::vector<kv2test::SpikeItem>{} : Before(it->second, until);
    ASSERT_EQ(seen.size(), recorded.size()) << "spikes of " << int(key.source) << "/" << key.channel;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].time, recorded[i].time);
      EXPECT_EQ(seen[i].unit, recorded[i].unit);
      EXPECT_EQ(seen[i].wave, recorded[i].wave);
    }
    comparedSpikes += seen.size();
  }
  for (const auto& [key, items] : rec.samples) {
    const std::vector<kv2test::Sample> recorded = Before(items, until);
    const auto it = played.blocks.find({key.source, key.channel});
    ASSERT_NE(it, played.blocks.end()) << "samples of " << int(key.source) << "/" << key.channel;
    std::size_t at = 0;
    for (const Played::Block& block : it->second) {
      if (at >= recorded.size()) break;
      EXPECT_EQ(block.start, recorded[at].time) << "block of " << int(key.source) << "/" << key.channel;
      for (const std::int16_t value : block.values) {
        if (at == items.size()) break;
        EXPECT_EQ(value, items[at].value) << "sample " << at << " of " << int(key.source) << "/" << key.channel;
        ++at;
      }
    }
    EXPECT_GE(at, recorded.size()) << "samples of " << int(key.source) << "/" << key.channel;
    comparedSamples += at;
  }
  EXPECT_GT(comparedSpikes, 0u);
  EXPECT_GT(comparedSamples, 0u);
  for (std::uint16_t channel = 1; channel <= 4; ++channel) EXPECT_NE(rec.SamplesOf(spikeBand, channel), nullptr);
}

TEST_F(ClientProcess, QuitWhileRecordingFinalisesTheFile) {
  ASSERT_NO_FATAL_FAILURE(StartRecording({}));
  // Spikes come ten a second a channel: within seconds some are recorded.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  m_client->writeLine("quit");
  EXPECT_EQ(m_client->waitExit(20000), 0) << m_clientLines->Tail();
  const kv2test::ReadResult read = kv2test::ReadRecording(Kv2Path(), kv2test::Mode::Finalized);
  for (const std::string& e : read.errors) ADD_FAILURE() << e;
  EXPECT_NE(read.recording.nonDataArea, 0u);
  EXPECT_FALSE(read.recording.indexes.empty());
  EXPECT_FALSE(read.recording.spikes.empty());
  ASSERT_EQ(Other().StopRecording(), ConfigAPI::kReplyAck);
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}
