// Recordings of a client that died: a helper records and kills itself at a
// checkpoint's edges; the file must read up to its last checkpoint, with
// the tests' reader and with the server's playback, as must a file cut in
// the middle of a page.

#include "support/ChildProcess.h"
#include "support/KV2Recording.h"
#include "support/KV2TestReader.h"
#include "support/TestEnv.h"
#include "vornlib/state/KV2StateMachine.h"
#include "vornus/engine/Kv2PlaybackFile.h"
#include "vornus/engine/Kv2PlaybackStreams.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

namespace {

using namespace kv2test;
namespace fs = std::filesystem;

// Runs the helper to its death. The last line before its output runs dry must be "written", so a
// helper that stopped earlier with another message fails here. Both checks are EXPECTs: the caller
// still goes on to read the file.
void killedWriter(const std::string& path, const std::string& folder, const std::string& scenario) {
  testsupport::ChildProcess child("kv2_crash_writer", {path, folder, scenario});
  std::string line;
  for (std::string l; !(l = child.readLine(30000)).empty();) line = l;
  EXPECT_EQ(line, "written");
  // Death by a signal shows as 128 plus its number, 137 for SIGKILL on Linux; a helper that exited
  // by itself would give another value.
  EXPECT_EQ(child.waitExit(30000), 128 + SIGKILL);
}

// Each error the reader collected becomes a failure of the running test, and the result is
// returned all the same, so later checks still run.
ReadResult readCrashed(const std::string& path) {
  ReadResult r = ReadRecording(path, Mode::Crashed);
  for (const std::string& e : r.errors) ADD_FAILURE() << e;
  return r;
}

// The server's playback maps exactly the file's whole pages and plays them.
void playsBack(const std::string& path, const Recording& rec) {
  Kv2PlaybackFile file;
  ASSERT_TRUE(file.Open(path).ok());
  EXPECT_TRUE(file.IsHeaderComplete());
  EXPECT_EQ(file.GetTimeOrigin(), rec.origin);
  // Compared as sets, the pages may come in any order, but one missing from the channels' lists
  // and one too many both fail.
  std::set<std::uint64_t> mapped, expected;
  for (const auto& c : file.GetChannels()) mapped.insert(c.pages.begin(), c.pages.end());
  for (const Page& p : rec.pages) expected.insert(p.position);
  for (const Page& p : rec.laterPages) expected.insert(p.position);
  EXPECT_EQ(mapped, expected);
  Kv2PlaybackStreams streams(file);
  std::uint64_t spikes = 0;
  EXPECT_EQ(streams.Play(Kv2PlaybackStreams::kMaxTime, 0,
                         [&](Kv2PlaybackStreams::Target, const std::uint8_t* v) {
                           spikes += v[0] == VDPTYPE_SPIKE;
                           return true;
                         }),
            Kv2PlaybackStreams::Outcome::PassEnded);
  // Type 49 is the spike page, and its items are its spikes. Pages before and after the last
  // checkpoint are added up, so playback must deliver the spikes of both kinds.
  std::uint64_t inPages = 0;
  for (const Page& p : rec.pages) inPages += p.type == 49 ? p.items : 0;
  for (const Page& p : rec.laterPages) inPages += p.type == 49 ? p.items : 0;
  EXPECT_EQ(spikes, inPages);
}

class KV2Crash : public ::testing::Test {
 protected:
  testsupport::TempFolder dir;
  std::string path = dir.path() + "/rec.kv2";
};

TEST_F(KV2Crash, KilledBeforeACheckpointTheFileReadsToTheLastOneAndThenWholePages) {
  killedWriter(path, dir.path(), "before-checkpoint");
  const ReadResult r = readCrashed(path);
  const Recording& rec = r.recording;
  // No checkpoint was completed, so there is no index to lead to the pages: they are found as
  // later pages, by going through the records.
  EXPECT_EQ(rec.nonDataArea, 0u);
  EXPECT_TRUE(rec.indexes.empty());
  EXPECT_FALSE(rec.laterPages.empty());
  // The kill fell between two records, not inside one.
  EXPECT_FALSE(r.recording.droppedPartialRecord);
  ASSERT_NE(rec.SpikeHeader(kSpikes, 1), nullptr);
  EXPECT_EQ(rec.UnitCount(*rec.SpikeHeader(kSpikes, 1), 0) + rec.UnitCount(*rec.SpikeHeader(kSpikes, 1), 1) +
                rec.UnitCount(*rec.SpikeHeader(kSpikes, 1), 2),
            4000u);
  EXPECT_EQ(rec.origin, 1000000);
  EXPECT_EQ(rec.duration, 4000000);  // the event just before the checkpoint
  playsBack(path, rec);
}

TEST_F(KV2Crash, KilledRightAfterACheckpointItsIndexesStand) {
  killedWriter(path, dir.path(), "after-checkpoint");
  const ReadResult r = readCrashed(path);
  EXPECT_FALSE(r.recording.indexes.empty());
  EXPECT_TRUE(r.recording.laterPages.empty());
  ASSERT_NE(r.recording.EventsOf(kEvents, 1), nullptr);
  EXPECT_EQ(r.recording.EventsOf(kEvents, 1)->size(), 1u);
  playsBack(path, r.recording);
  // The record order holds to the end.
  const Bytes file = ReadFileBytes(path);
  KV2StateMachine check;
  // The word at offset 2 counts the payload in 16-bit words. Rounded up to units of 16 bytes, plus
  // one unit for the header, it gives the step to the next record: 3 words make (3 + 7) >> 3 = 1
  // unit, so 32 bytes in all.
  for (std::size_t at = 0; at < file.size(); at += 16 * (((U16(file, at + 2) + 7u) >> 3) + 1))
    check.Write(reinterpret_cast<const VDPHeader*>(file.data() + at));
  EXPECT_EQ(check.GetState(), KV2StateMachine::kInChannelIndexArea);
}

TEST_F(KV2Crash, PagesWrittenOverALongIndexLeaveNoneOfItBehind) {
  killedWriter(path, dir.path(), "over-long-index");
  const ReadResult r = readCrashed(path);
  const Recording& rec = r.recording;
  ASSERT_EQ(rec.laterPages.size(), 1u);
  // The new page starts where the index area stood, so the old index is overwritten from its first
  // byte.
  EXPECT_EQ(rec.laterPages[0].position, rec.indexArea);
  // The file ends with that page: the index's 180 KB are gone.
  EXPECT_EQ(rec.fileSize, rec.indexArea + rec.laterPages[0].bytes);
  ASSERT_NE(rec.SamplesOf(kContinuous, 1), nullptr);
  EXPECT_EQ(rec.SamplesOf(kContinuous, 1)->size(), 10000u);
  playsBack(path, rec);
}

TEST_F(KV2Crash, AFileCutInThePageAfterTheCheckpointDropsThatPageOnly) {
  killedWriter(path, dir.path(), "before-checkpoint");
  // This read only locates the last page; its errors are left to the second read.
  const Page last = ReadRecording(path, Mode::Crashed).recording.laterPages.back();
  // Half of the page is kept, so its header is still there but announces more bytes than the file
  // holds.
  fs::resize_file(path, last.position + last.bytes / 2);
  const ReadResult r = readCrashed(path);
  EXPECT_TRUE(r.recording.droppedPartialRecord);
  // At least one whole page must remain after the checkpoint, or the next line would have nothing
  // to compare.
  ASSERT_FALSE(r.recording.laterPages.empty());
  EXPECT_NE(r.recording.laterPages.back().position, last.position);
  playsBack(path, r.recording);
}

}  // namespace
