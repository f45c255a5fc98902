// The real SynaptraServer feeding an older on-line client program: the feed
// plug-in writes known VDPs, a reader process maps the three mappings by
// name, wakes on the server's event and decodes what it finds.

#include "modules/TalvinenFeedData.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/EngineTopology.h"
#include "support/ProgramFolder.h"
#include "support/TalvinenLines.h"
#include "support/TestNamespace.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/os/Profile.h"
#include "vornlib/os/SharedMemory.h"
#include "vornus/engine/TalvinenLayout.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
using namespace talvinenfeed;

// The 12-bit value the server should produce, cut toward zero as in its own conversion: 0.5 gives
// 1023 and -0.5 gives -1023.
std::int16_t at12Bits(float v) { return static_cast<std::int16_t>(std::trunc(v * 2047.0f)); }

// Starts the server as a separate process from a program folder of its own, with the feed plug-in
// in place of the real device modules, so that what is tested includes loading, shared memory and
// the event between processes.
class TalvinenServer : public testsupport::NamespacedTest {
 protected:
  TalvinenServer() {
    // One built library is installed under three module names, so the same feed code stands behind
    // the continuous, the spike and the event devices.
    const std::string built = std::string(SYNAPTRA_TEST_MODULE_DIR) + "/talvinen/TalvinenFeed.so";
    for (const char* name : {"Emulo.so", "Crestal.so", "DigitalInput.so"}) m_program.InstallPlugin(built, name);
  }

  // Builds the sources in a state machine local to the test and saves them as the file the server
  // is started with. No sampling rate is written here: it has to come from the plug-in, which the
  // test checks later.
  std::string WriteVrs() {
    VDPStateMachine m;
    define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 256, .name = "Main"}).value());
    defineDevice(m, kContinuousDevice, kContinuousSource, VDPTYPE_ANALOG_DEMUX_CONT, kContinuousChannels, "Emulo");
    defineDevice(m, kSpikeDevice, kSpikeSource, VDPTYPE_SPIKE, kSpikeChannels, "Simple Thresholding");
    defineDevice(m, kEventDevice, kEventSource, VDPTYPE_DIGITAL, kEventChannels, "Digital Input Card");
    const std::string path = m_program.Path() + "/feed.vrs";
    writeVrs(path, m);
    return path;
  }

  ProgramFolder m_program;
};

// Reads one record per line up to the end marker. An empty line stops it too, so a dump that
// breaks off gives a shorter list and fails the size check in the test.
std::vector<talvinen::RingRecord> parseDump(testsupport::ChildProcess& reader) {
  std::vector<talvinen::RingRecord> records;
  for (std::string line = reader.readLine(); line != "end" && !line.empty(); line = reader.readLine())
    records.push_back(parseTalvinenRecord(line));
  return records;
}

// Keeps the ring order within one kind. Comparing kind by kind leaves open how the records of
// different kinds are interleaved.
std::vector<talvinen::RingRecord> ofRecordKind(const std::vector<talvinen::RingRecord>& all, std::uint8_t kind) {
  std::vector<talvinen::RingRecord> out;
  for (const auto& r : all)
    if (r.kind == kind) out.push_back(r);
  return out;
}

// Fills in what the kinds have in common; the callers add samples and set sampleCount to match.
talvinen::RingRecord record(std::uint8_t kind, std::uint64_t timestamp, int channel, int unit) {
  talvinen::RingRecord r;
  r.kind = kind;
  r.timestamp = timestamp;
  r.channel = static_cast<std::int16_t>(channel);
  r.unit = static_cast<std::int16_t>(unit);
  return r;
}

// The records in the order the server should write them: block by block, channel by channel, and
// each channel's samples in pieces of at most kMaxRecordSamples.
std::vector<talvinen::RingRecord> expectedContinuous() {
  std::vector<talvinen::RingRecord> out;
  for (int b = 0; b < kContinuousBlocks; ++b)
    for (int c = 0; c < kContinuousChannels; ++c)
      for (int first = 0; first < kSamplesPerBlock; first += talvinen::kMaxRecordSamples) {
        // A later piece starts as many sample periods after the block as there are samples before
        // it.
        auto r = record(talvinen::kContinuousRecord, blockTimestamp(b) + std::uint64_t(first) * kTicksPerSample, c, 0);
        for (int i = first; i < std::min(kSamplesPerBlock, first + talvinen::kMaxRecordSamples); ++i)
          r.samples.push_back(at12Bits(continuousSample(b, c, i)));
        r.sampleCount = std::uint8_t(r.samples.size());
        out.push_back(r);
      }
  return out;
}

std::vector<talvinen::RingRecord> expectedSpikes() {
  std::vector<talvinen::RingRecord> out;
  for (int s = 0; s < kSpikes; ++s) {
    auto r = record(talvinen::kSpikeRecord, spikeTimestamp(s), spikeChannel(s), spikeUnit(s));
    // A spike gives one record however long it is; samples beyond the limit are lost rather than
    // moved to a second record.
    for (int i = 0; i < std::min(spikeSamples(s), talvinen::kMaxRecordSamples); ++i)
      r.samples.push_back(at12Bits(spikeSample(s, i)));
    r.sampleCount = std::uint8_t(r.samples.size());
    out.push_back(r);
  }
  return out;
}

TEST_F(TalvinenServer, AnOlderClientReadsWhatThePlugInWrote) {
  auto server = m_program.StartServer({"--no-autoload", WriteVrs()});
  std::vector<std::string> log;
  // The mappings are checked only after the Define has finished. The lines read while waiting are
  // kept, since the message about the opened datapool is searched for among them.
  ASSERT_TRUE(ProgramFolder::WaitForLine(server, "Define completed.", &log));
  ASSERT_TRUE(ProgramFolder::WaitForServer());
  bool opened = false;
  for (const std::string& line : log) opened |= line.find("Client Manager: Opened datapool: Korvan.MMF") != std::string::npos;
  EXPECT_TRUE(opened);

  // The profile of the test's own settings folder names the server process.
  auto profile = os::Profile::loadFile(m_program.ConfigFolder() + "/Korvan/Server.ini");
  ASSERT_TRUE(profile);
  // Here the handle must be the id of the server's process, not of the test.
  EXPECT_EQ(profile->string("General", "Handle"), std::to_string(server.pid()));

  // The rate the plug-in announced reached the parameters: its source is
  // published, not dropped as faster than the clients' limit.
  {
    auto params = os::SharedMemory::open("KorvanPars.MMF", talvinen::kParamBytes, os::SharedMemory::Mode::OpenExisting);
    ASSERT_TRUE(params);
    const auto* b = static_cast<const std::uint8_t*>(params->data());
    EXPECT_EQ(byteorder::loadLe32(b + talvinen::params::ContRecord(0) + talvinen::params::kContRate), 1000u);
    EXPECT_EQ(byteorder::loadLe32(b + talvinen::params::ContRecord(15) + talvinen::params::kContRate), 1000u);
    EXPECT_EQ(byteorder::loadLe32(b + 0), kSpikeChannels);
  }

  testsupport::ChildProcess reader("talvinen_reader", {});
  // The reader reports the ring size and the write index. It is started before the data so that
  // the index is still 0 and its dump can begin at the first record.
  ASSERT_EQ(reader.readLine(), "ready 500000 0");

  ConfigAPI api(nullptr, 5000);
  ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);
  // The factor 2 is the number of records one channel's block is split into. It must follow
  // kSamplesPerBlock if that changes.
  const int dataRecords = kContinuousBlocks * kContinuousChannels * 2 + kSpikes + kStrobes;
  // The server pulsed its event for the data: the reader's first wait on
  // it returns, whether it began before the data or after.
  reader.writeLine("wait " + std::to_string(dataRecords) + " event");
  const std::string woken = reader.readLine();
  EXPECT_EQ(woken.rfind("index " + std::to_string(dataRecords) + " wakes ", 0), 0u) << woken;
  // The line ends with the number of wakes. The space matters: a count of 10 also ends in 0 but
  // not in a space and a 0.
  EXPECT_NE(woken.substr(woken.size() - 2), " 0") << "the event woke the reader";

  // Sent only after the reader has seen all the data, so the four recording events come after the
  // strobes in the ring.
  EXPECT_EQ(api.StartRecording(), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.PauseRecording(), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.ResumeRecording(), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.StopRecording(), ConfigAPI::kReplyAck);
  reader.writeLine("wait " + std::to_string(dataRecords + 4));
  // Only the start of the line is compared, because the number of wakes depends on timing.
  EXPECT_EQ(reader.readLine().rfind("index " + std::to_string(dataRecords + 4), 0), 0u);
  reader.writeLine("dump 0 " + std::to_string(dataRecords + 4));
  const auto records = parseDump(reader);
  ASSERT_EQ(records.size(), std::size_t(dataRecords + 4));

  EXPECT_EQ(ofRecordKind(records, talvinen::kContinuousRecord), expectedContinuous());
  EXPECT_EQ(ofRecordKind(records, talvinen::kSpikeRecord), expectedSpikes());
  const auto events = ofRecordKind(records, talvinen::kEventRecord);
  // Fatal, because the loops below index the list by position.
  ASSERT_EQ(events.size(), std::size_t(kStrobes + 4));
  for (int e = 0; e < kStrobes; ++e) {
    const auto strobe = record(talvinen::kEventRecord, strobeTimestamp(e), talvinen::kStrobedChannel, strobeValue(e));
    EXPECT_EQ(events[std::size_t(e)], strobe) << "strobe " << e;
  }
  // Start, pause, resume and stop, in the order the commands were sent.
  const std::int16_t recording[] = {258, 260, 261, 259};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[std::size_t(kStrobes + i)].channel, recording[i]);
    EXPECT_EQ(events[std::size_t(kStrobes + i)].sampleCount, 0);
  }

  EXPECT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  // The termination signal must lead to an orderly end: the manager is destroyed and the process
  // exits with 0 instead of being killed by the signal.
  server.kill(SIGTERM);
  EXPECT_TRUE(ProgramFolder::WaitForLine(server, "Destroying Talvinen Server manager"));
  EXPECT_EQ(server.waitExit(), 0);
}

}  // namespace
