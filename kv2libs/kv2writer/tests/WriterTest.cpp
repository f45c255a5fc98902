// The recording writer through its manager: what lands where in the file,
// the time origin, the rebased times, the duration, the reports, the size
// for the status bar, the temporary file, malformed packets, and the
// checkpoint that cuts its indexes off before the next pages.

#include "kv2libs/kv2writer/KV2WriteManagerAxn.h"
#include "kv2libs/kv2writer/RepeatedErrorReporter.h"
#include "support/ChildProcess.h"
#include "support/FuzzStream.h"
#include "support/KV2Files.h"
#include "support/KV2TestReader.h"
#include "support/StateMachineConfig.h"
#include "support/TestEnv.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/KV2StateMachine.h"
#include "vornus/engine/Kv2PlaybackFile.h"
#include "vornus/engine/Kv2PlaybackStreams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

using namespace kv2test;
namespace p = vdp_param;
namespace fs = std::filesystem;

// Far from zero, so that a time the writer forgot to rebase cannot pass for a rebased one.
constexpr std::uint64_t kT0 = 5000000;  // raw tick of the recording's start

// Expected samples go through the same conversion to 16-bit integers as the recorded ones are
// compared in, so the tests can ask for exact equality instead of a tolerance.
std::int16_t counts(float x) { return KV2ConvertSample(x); }

// Relabels a RecordingAction packet: only the type byte changes, while the action in byte 7 and
// the time from byte 8 stay where they were.
Bytes startStop(std::uint64_t ts, std::uint8_t action) {
  Bytes b = RecordingAction(ts, action);
  b[0] = VDPTYPE_STARTSTOP;
  return b;
}

// GoogleTest builds a new fixture for each test, so no test sees another's folder, machine state
// or collected reports. Tests feed the machine first, because a manager takes its configuration
// from it in InitFile.
class KV2WriteManager : public ::testing::Test {
 protected:
  // Writes and reads back in one step. Read errors become non-fatal failures, so the caller still
  // gets the recording and can go on to its own checks. A fatal assertion inside WriteRecording
  // leaves only that function, and the read here still runs.
  ReadResult WriteAndRead(const std::vector<Bytes>& packets) {
    WriteRecording(path, dir.path(), machine, packets, &window);
    ReadResult r = ReadRecording(path, Mode::Finalized);
    for (const std::string& e : r.errors) ADD_FAILURE() << e;
    return r;
  }

  testsupport::TempFolder dir;
  // Must stay declared after dir: members are initialised in order of declaration, and this one
  // calls dir.path().
  std::string path = dir.path() + "/rec.kv2";
  VDPStateMachine machine;
  ReportsWindow window;
};

// Every record of the file through the record-order check.
KV2StateMachine::State orderCheckOf(const Bytes& file) {
  // The result is the state after the last record, so it tells which area the file ends in. The
  // walk relies on the lengths in the records themselves and stops when fewer than 16 bytes, a
  // whole header, are left.
  KV2StateMachine check;
  for (std::size_t at = 0; at + 16 <= file.size();) {
    check.Write(reinterpret_cast<const VDPHeader*>(file.data() + at));
    // The length at byte 2 counts 16-bit words, and records are padded to 16 bytes. A spike of 32
    // floats has 64 words: (64 + 7) >> 3 is 8, plus 1 for the header, so the next record is 144
    // bytes on.
    at += 16 * (((U16(file, at + 2) + 7u) >> 3) + 1);
  }
  return check.GetState();
}

// What the server's playback plays of the file, by VDP type.
std::map<int, int> playedBack(const std::string& path) {
  Kv2PlaybackFile file;
  EXPECT_TRUE(file.Open(path).ok());
  EXPECT_TRUE(file.IsHeaderComplete());
  Kv2PlaybackStreams streams(file);
  std::map<int, int> played;
  const auto outcome = streams.Play(Kv2PlaybackStreams::kMaxTime, 0, [&](Kv2PlaybackStreams::Target, const std::uint8_t* v) {
    // The first byte of a packet is its type. Types that were not played get no entry, so a
    // caller's at() throws for them instead of returning 0.
    ++played[v[0]];
    return true;
  });
  EXPECT_EQ(outcome, Kv2PlaybackStreams::Outcome::PassEnded);
  return played;
}

// One recording with every kind of packet, checked three ways: parsed by the test reader, walked
// by the record-order check and played by the server's playback. The packets are listed in arrival
// order, which matters for the non-data area compared near the end.
TEST_F(KV2WriteManager, ARecordingReadsBackWholeWithEveryTimeRebasedToItsStart) {
  DefineRecordingState(machine, {.spikeChannels = 2, .analogChannels = 2, .eventChannels = 1, .nonNative = true});
  std::vector<Bytes> in;
  // Before the start: data is dropped, a Cmd kept with time 0.
  in.push_back(Spike(kSpikes, 1, kT0 - 100, 1, Wave(32, 0)));
  in.push_back(Continuous(kContinuous, 2, 4, kT0 - 100, Wave(8, 0)));
  in.push_back(TimedCmd(kSpikes, 1, p::THRESHOLD, kT0 - 50, -0.2f));
  in.push_back(RecordingAction(kT0, VDPSTARTSTOP_START));
  in.push_back(RecordingAction(kT0 + 1, VDPSTARTSTOP_STOP, 3));  // not source 0
  in.push_back(RecordingAction(kT0 + 2, VDPSTARTSTOP_STOP, 0, VDPSUBTYPE_REQ));  // a request
  in.push_back(Description(kNonNative, 1, Bytes(20, 7)));
  // Each block holds 400 samples per channel and starts 10000 ticks after the one before, which
  // makes 25 ticks a sample, so neighbouring blocks join without a break. Leaving out k = 20 to 24
  // makes the only gap.
  for (int k = 0; k < 30; ++k) {
    if (k >= 20 && k < 25) continue;  // a gap of 50 ms
    in.push_back(Continuous(kContinuous, 2, 400, kT0 + std::uint64_t(k) * 10000, Wave(800, k)));
  }
  // Channel 1 gets 60 spikes with units 0, 1 and 2 in turn. Channel 2 gets one at k = 0, 10, ...
  // 50, six in all and all of unit 255. Its spikes are 3 ticks older than the channel 1 spike sent
  // just before, so times rise within a channel but not across the stream.
  for (int k = 0; k < 60; ++k) {
    in.push_back(Spike(kSpikes, 1, kT0 + std::uint64_t(k) * 5000 + 3, std::uint8_t(k % 3), Wave(32, k)));
    if (k % 10 == 0) in.push_back(Spike(kSpikes, 2, kT0 + std::uint64_t(k) * 5000, 255, Wave(32, -k)));
  }
  for (int k = 0; k < 9; ++k) in.push_back(Event(VDPTYPE_DIGITAL, kEvents, 1, kT0 + std::uint64_t(k) * 33333, std::uint16_t(k)));
  for (int k = 0; k < 5; ++k) in.push_back(NonNative(kNonNative, 1, kT0 + std::uint64_t(k) * 1000, std::uint16_t(40 + k), Bytes(10, std::uint8_t(k))));
  // A second description of the same channel, with other bytes than the first. One description is
  // expected in the file, not two.
  in.push_back(Description(kNonNative, 1, Bytes(20, 8)));
  in.push_back(TimedCmd(kSpikes, 2, p::THRESHOLD, kT0 + 12345, -0.3f));
  const Bytes cfg = testsupport::cfgValue(kSpikes, p::SAMPLING_FREQ, vdp::cfgDouble(30000.0));
  in.push_back(cfg);
  in.push_back(Transaction(kT0 + 777, VDPTRANSACTION_BEGIN));
  // Ten ticks before the origin: rebasing would give -10, and the expected time in the file is 0.
  in.push_back(startStop(kT0 - 10, VDPSTARTSTOP_START));
  in.push_back(RecordingAction(kT0 + 200000, VDPSTARTSTOP_PAUSE));
  in.push_back(RecordingAction(kT0 + 250000, VDPSTARTSTOP_RESUME));
  in.push_back(RecordingAction(kT0 + 400000, VDPSTARTSTOP_STOP));

  const ReadResult r = WriteAndRead(in);
  const Recording& rec = r.recording;
  // The data dropped before the start is no error, so nothing may have been reported.
  EXPECT_TRUE(window.texts.empty());
  EXPECT_EQ(rec.origin, std::int64_t(kT0));
  EXPECT_EQ(rec.duration, 400000);
  // Start, pause, resume and stop. The stop from source 3 and the stop sent as a request are not
  // among them; had either counted, the recording would have ended within 2 ticks of its start.
  ASSERT_EQ(rec.actions.size(), 4u);
  EXPECT_EQ(rec.actions[0].time, 0);
  EXPECT_EQ(rec.actions[0].value, 1);
  EXPECT_EQ(rec.actions[3].time, 400000);
  EXPECT_EQ(rec.actions[3].value, 0);

  const auto* spikes = rec.SpikesOf(kSpikes, 1);
  ASSERT_NE(spikes, nullptr);
  ASSERT_EQ(spikes->size(), 60u);
  EXPECT_EQ((*spikes)[7].time, 7 * 5000 + 3);
  EXPECT_EQ((*spikes)[7].unit, 1);
  const std::vector<float> wave = Wave(32, 7);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ((*spikes)[7].wave[i], counts(wave[i]));
  const ChannelHeader* h2 = rec.SpikeHeader(kSpikes, 2);
  ASSERT_NE(h2, nullptr);
  // The six spikes of k = 0, 10, ... 50.
  EXPECT_EQ(rec.UnitCount(*h2, 255), 6u);
  EXPECT_EQ(U32(h2->payload, 132), 0u);  // unit 255 is never the highest
  EXPECT_EQ(U32(rec.SpikeHeader(kSpikes, 1)->payload, 132), 2u);

  const auto* samples = rec.SamplesOf(kContinuous, 2);
  ASSERT_NE(samples, nullptr);
  // 30 blocks less the 5 left out, with 400 samples of this channel in each.
  ASSERT_EQ(samples->size(), 25u * 400);
  // The 20 blocks before the gap fill indexes 0 to 7999, so index 8000 is the first sample of
  // block k = 25, at 25 * 10000 ticks.
  EXPECT_EQ((*samples)[8000].time, 250000);  // the first after the gap
  // Samples lie channel after channel in a block: 0 to 399 belong to channel 1, so channel 2
  // begins at 400.
  EXPECT_EQ((*samples)[8000].value, counts(Wave(800, 25)[400]));
  EXPECT_EQ((*samples)[1].time, 25);
  std::size_t continuousPages = 0;
  for (const Page& page : rec.pages) continuousPages += page.type == 66 && page.channel == 2;
  // One page for the samples before the gap and one for those after it. The boundaries between the
  // joined blocks start no page of their own.
  EXPECT_EQ(continuousPages, 2u);

  ASSERT_NE(rec.EventsOf(kEvents, 1), nullptr);
  EXPECT_EQ(rec.EventsOf(kEvents, 1)->size(), 9u);
  EXPECT_EQ(rec.EventsOf(kEvents, 1)->back().time, 8 * 33333);
  const auto* entries = rec.EntriesOf(kNonNative, 1);
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ((*entries)[4].time, 4000);
  EXPECT_EQ((*entries)[4].value, 44);
  EXPECT_EQ((*entries)[4].data, Bytes(10, 4));
  ASSERT_EQ(rec.descriptions.size(), 1u);

  // The non-data area in arrival order: times rebased, others unchanged.
  std::vector<std::pair<int, std::uint64_t>> nonData;
  for (const Bytes& b : rec.nonData) {
    // A Cmd carries a 48-bit time, the upper 16 bits at byte 10 and the lower 32 at byte 12. The
    // other timed packets have a 64-bit time at byte 8.
    if (b[0] == VDPTYPE_CMD) nonData.push_back({b[0], std::uint64_t(U16(b, 10)) << 32 | U32(b, 12)});
    if (b[0] == VDPTYPE_TRANSACTION || b[0] == VDPTYPE_STARTSTOP) nonData.push_back({b[0], U64(b, 8)});
    if (b[0] == VDPTYPE_CFG) {
      // Compared whole, since this packet must come through without a changed byte.
      EXPECT_EQ(b, cfg);
    }
  }
  const std::vector<std::pair<int, std::uint64_t>> expected = {
      {VDPTYPE_CMD, 0}, {VDPTYPE_CMD, 12345}, {VDPTYPE_TRANSACTION, 777}, {VDPTYPE_STARTSTOP, 0}};
  EXPECT_EQ(nonData, expected);
  // The four timed packets above and the Cfg.
  EXPECT_EQ(rec.nonData.size(), 5u);

  // The channel indexes are the last area of a finalized file, so a sound walk ends there.
  EXPECT_EQ(orderCheckOf(ReadFileBytes(path)), KV2StateMachine::kInChannelIndexArea);
  const std::map<int, int> played = playedBack(path);
  // 60 spikes of channel 1 and 6 of channel 2. The spike sent before the start is in neither
  // count.
  EXPECT_EQ(played.at(VDPTYPE_SPIKE), 66);
  EXPECT_EQ(played.at(VDPTYPE_RECORDINGSTARTSTOP), 4);
  EXPECT_EQ(played.at(VDPTYPE_DIGITAL), 9);
  EXPECT_EQ(played.at(VDPTYPE_NONSYNAPTRAVALUES), 5);
  EXPECT_EQ(played.at(VDPTYPE_CMD), 2);
}

// With an origin event set, the start packet no longer fixes time zero: the first event with the
// right channel and value does, here at kT0 + 500. Everything after it is measured from there.
TEST_F(KV2WriteManager, AnOriginEventSetsTimeZeroAndTheStartBeforeItIsWrittenAtZero) {
  DefineRecordingState(machine, {.spikeChannels = 1, .analogChannels = 0, .eventChannels = 2});
  KV2WriteManagerAxn manager(1065, &window);
  ASSERT_TRUE(manager.OpenFile(path.c_str()));
  ASSERT_TRUE(manager.InitFile(machine, dir.path()));
  ASSERT_TRUE(manager.SetTimeOriginEvent(kEvents, 2, true, 1));
  // The two decoys differ from the wanted event in one point each, so the test fails if either the
  // value or the channel is ignored. H points into the looped packet, which lives until the loop
  // ends.
  for (const Bytes& b : {RecordingAction(kT0, VDPSTARTSTOP_START), Spike(kSpikes, 1, kT0 + 100, 1, Wave(32, 1)),
                         Event(VDPTYPE_DIGITALBIT, kEvents, 2, kT0 + 200, 0),  // not the value
                         Event(VDPTYPE_DIGITALBIT, kEvents, 1, kT0 + 300, 1),  // not the channel
                         Event(VDPTYPE_DIGITALBIT, kEvents, 2, kT0 + 500, 1),
                         RecordingAction(kT0 + 600, VDPSTARTSTOP_START),
                         Spike(kSpikes, 1, kT0 + 700, 1, Wave(32, 2)),
                         RecordingAction(kT0 + 900, VDPSTARTSTOP_STOP)})
    ASSERT_TRUE(manager.WriteVDP(H(b)));
  // Read before Finalize, because the manager has no writer afterwards.
  EXPECT_EQ(manager.GetWriter()->GetTimeOrigin(), std::int64_t(kT0 + 500));
  manager.Finalize();
  EXPECT_EQ(manager.GetWriter(), nullptr);
  const ReadResult r = ReadRecording(path, Mode::Finalized);
  for (const std::string& e : r.errors) ADD_FAILURE() << e;
  const Recording& rec = r.recording;
  // Three actions were sent but two are kept: the start at time 0 and the stop at 900 - 500 = 400.
  // The repeated start at kT0 + 600 would have shown up at 100.
  ASSERT_EQ(rec.actions.size(), 2u);
  EXPECT_EQ(rec.actions[0].time, 0);
  EXPECT_EQ(rec.actions[0].value, 1);
  EXPECT_EQ(rec.actions[1].time, 400);
  ASSERT_NE(rec.SpikesOf(kSpikes, 1), nullptr);
  // The spike at kT0 + 100 came before the origin and is gone; the one at kT0 + 700 is kept at
  // 200.
  ASSERT_EQ(rec.SpikesOf(kSpikes, 1)->size(), 1u);
  EXPECT_EQ(rec.SpikesOf(kSpikes, 1)->front().time, 200);
  ASSERT_NE(rec.EventsOf(kEvents, 2), nullptr);
  ASSERT_EQ(rec.EventsOf(kEvents, 2)->size(), 1u);
  EXPECT_EQ(rec.EventsOf(kEvents, 2)->front().time, 0);
  // The only event on channel 1 came before the origin, so the channel has no events at all.
  EXPECT_EQ(rec.EventsOf(kEvents, 1), nullptr);
}

TEST_F(KV2WriteManager, TheDurationIsTheLaterOfTheLastStopAndTheLastData) {
  DefineRecordingState(machine, {.spikeChannels = 1, .analogChannels = 0});
  struct Case {
    std::uint64_t stop;
    std::int64_t duration;
  };
  // The spike is at 4999000 in both cases. A stop at 5000000 is later and sets the duration; a
  // stop at 4000000 is earlier, though it arrives after the spike, and the spike's time wins.
  for (const Case c : {Case{5000000, 5000000}, Case{4000000, 4999000}}) {
    SCOPED_TRACE(c.stop);
    const ReadResult r = WriteAndRead({RecordingAction(kT0, 1), Spike(kSpikes, 1, kT0 + 4999000, 0, Wave(32, 0)),
                                       RecordingAction(kT0 + c.stop, 0)});
    EXPECT_EQ(r.recording.duration, c.duration);
  }
}

TEST_F(KV2WriteManager, AChannelWhoseRecordingIsOffIsNotWritten) {
  DefineRecordingState(machine, {.spikeChannels = 2, .analogChannels = 2});
  // Recording is switched off in the machine before the manager is initialised from it.
  Feed(machine, {testsupport::cmdOf(kSpikes, 2, p::RECORD_ENABLE, std::uint8_t(0)),
                 testsupport::cmdOf(kContinuous, 1, p::RECORD_ENABLE, std::uint8_t(0))});
  const ReadResult r = WriteAndRead({RecordingAction(kT0, 1), Spike(kSpikes, 1, kT0 + 10, 0, Wave(32, 0)),
                                     Spike(kSpikes, 2, kT0 + 10, 0, Wave(32, 0)),
                                     Continuous(kContinuous, 2, 10, kT0, Wave(20, 0))});
  EXPECT_NE(r.recording.SpikesOf(kSpikes, 1), nullptr);
  EXPECT_EQ(r.recording.SpikesOf(kSpikes, 2), nullptr);
  EXPECT_EQ(r.recording.SamplesOf(kContinuous, 1), nullptr);
  ASSERT_NE(r.recording.SamplesOf(kContinuous, 2), nullptr);
  // Both channels arrive in one packet of 2 × 10 samples. Channel 1 is off, so channel 2 must
  // still be read from index 10 and not from the start of the payload.
  EXPECT_EQ(r.recording.SamplesOf(kContinuous, 2)->front().value, counts(Wave(20, 0)[10]));
}

TEST(RepeatedErrorReporter, PostsTheFirstReportAndDropsOthersWithinTheInterval) {
  ReportsWindow window;
  std::uint32_t now = 3;  // just after the clock's zero: the first report still goes out
  // The clock is the test's own variable, so the interval can be stepped to the exact tick. "one"
  // goes out at 3, and 10003 is still too early for the next report, while 10004 is not.
  RepeatedErrorReporter reporter(1065, &window, 10000, [&] { return now; });
  reporter.Report("one");
  now += 9000;
  reporter.Report("two");
  now += 1000;
  reporter.Report("three");  // exactly 10 s: not more than the interval
  now += 1;
  reporter.Report("four");
  // "four" is measured from "one", the last report posted. Had the dropped "two" or "three"
  // restarted the interval, it would have been dropped as well.
  EXPECT_EQ(window.texts, (std::vector<std::string>{"one", "four"}));
  EXPECT_EQ(window.ids, (std::vector<int>{1065, 1065}));
  // Without a window, reporting has to be harmless.
  RepeatedErrorReporter windowless(1065, nullptr, 10000);
  windowless.Report("nobody");
}

TEST_F(KV2WriteManager, AWaveformOfTheWrongLengthIsReportedOnceWithin10Seconds) {
  DefineRecordingState(machine, {.spikeChannels = 1, .analogChannels = 0});
  // WriteRecording goes on after a packet that fails, so both bad waveforms, of 31 and 0 samples,
  // reach the writer. They follow each other at once, so the second report falls within the
  // interval.
  WriteRecording(path, dir.path(), machine,
                 {RecordingAction(kT0, 1), Spike(kSpikes, 1, kT0 + 1, 0, Wave(32, 0)),
                  Spike(kSpikes, 1, kT0 + 2, 0, Wave(31, 0)), Spike(kSpikes, 1, kT0 + 3, 0, Wave(0, 0))},
                 &window);
  EXPECT_EQ(window.texts, (std::vector<std::string>{"Unable to write to file: unknown error"}));
  const ReadResult r = ReadRecording(path, Mode::Finalized);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.recording.SpikesOf(kSpikes, 1)->size(), 1u);
}

TEST_F(KV2WriteManager, TheFileSizeIsRecomputedOnlyAfter200Milliseconds) {
  DefineRecordingState(machine, {.spikeChannels = 1, .analogChannels = 1});
  std::uint64_t now = 1000;
  // Set on the class, not on one manager, so it must be in place before the first size is asked
  // for.
  KV2WriteManagerAxn::SetSizeCacheClock([&] { return now; });
  KV2WriteManagerAxn manager(1065, &window);
  ASSERT_TRUE(manager.OpenFile(path.c_str()));
  ASSERT_TRUE(manager.InitFile(machine, dir.path()));
  // The first call computes the size and starts the 200 ms during which it is reused.
  const std::uint64_t headers = manager.GetFileSize();
  EXPECT_EQ(headers, fs::file_size(path));
  manager.WriteVDP(H(RecordingAction(kT0, 1)));
  manager.WriteVDP(H(Continuous(kContinuous, 1, 100, kT0, Wave(100, 0))));
  now += 199;
  EXPECT_EQ(manager.GetFileSize(), headers);
  now += 1;
  // The pending samples and the action count before they reach the file.
  EXPECT_EQ(manager.GetFileSize(), headers + 200 + 10);
  manager.Checkpoint();
  // Lets the cached size expire again; otherwise the next call could return the value from before
  // the checkpoint.
  now += 200;
  EXPECT_EQ(manager.GetFileSize(), manager.GetWriter()->GetSize());
  // The clock lambda refers to this test's own variable, so it is cleared here before that
  // variable goes out of scope.
  KV2WriteManagerAxn::SetSizeCacheClock({});
}

TEST_F(KV2WriteManager, TheTemporaryFileIsPrivateToTheFolderAndGoneAfterFinalize) {
  DefineRecordingState(machine);
  KV2WriteManagerAxn manager(1065, &window);
  ASSERT_TRUE(manager.OpenFile(path.c_str()));
  ASSERT_TRUE(manager.InitFile(machine, dir.path()));
  // Asked for while the writer exists: Finalize takes both the writer and the file away.
  const std::string temp = manager.GetWriter()->GetTemporaryPath();
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.path()));
  EXPECT_EQ(fs::path(temp).filename().string().substr(0, 3), "kv2");
  struct stat st {};
  ASSERT_EQ(::stat(temp.c_str(), &st), 0);
  // The mask leaves out the file-type bits. What remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  manager.Finalize();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(window.texts.empty());
}

TEST_F(KV2WriteManager, FilesThatCannotBeMadeAreReportedWithTheSystemsReason) {
  DefineRecordingState(machine);
  {
    KV2WriteManagerAxn manager(1065, &window);
    EXPECT_FALSE(manager.OpenFile((dir.path() + "/missing/rec.kv2").c_str()));
  }
  std::uint32_t now = 0;
  // Each look at the clock moves it 20 s, more than the 10 s interval, so the second failure's
  // report is not swallowed by the first.
  KV2WriteManagerAxn manager(1065, &window, [&] { return now += 20000; });
  ASSERT_TRUE(manager.OpenFile(path.c_str()));
  EXPECT_FALSE(manager.InitFile(machine, dir.path() + "/missing"));
  EXPECT_FALSE(manager.InitFile(machine, ""));
  ASSERT_EQ(window.texts.size(), 3u);
  // rfind with position 0 finds the text only at the very beginning, which makes it a prefix test.
  EXPECT_EQ(window.texts[0].rfind("Unable to open file: ", 0), 0u) << window.texts[0];
  EXPECT_NE(window.texts[0].find("No such file or directory"), std::string::npos) << window.texts[0];
  EXPECT_EQ(window.texts[1].rfind("Unable to initialize file: ", 0), 0u) << window.texts[1];
  EXPECT_EQ(window.texts[2], "Unable to initialize file: Unable to get temporary file path");
}

TEST_F(KV2WriteManager, BlocksClaimingMoreThanTheirPayloadAreDroppedAndCounted) {
  DefineRecordingState(machine, {.spikeChannels = 1, .analogChannels = 2, .nonNative = true});
  Bytes lying = Continuous(kContinuous, 2, 10, kT0, Wave(20, 0));
  lying[6] = 11;  // 2 × 11 samples in a payload of 20
  Bytes wide = Continuous(kContinuous, 3000, 1, kT0, Wave(20, 0));  // more channels than samples
  // 131070 bytes are 65535 words, the largest length the 16-bit field can state.
  Bytes huge = NonNative(kNonNative, 1, kT0, 0, Bytes(2 * 65535, 1));
  KV2WriteManagerAxn manager(1065, &window);
  ASSERT_TRUE(manager.OpenFile(path.c_str()));
  ASSERT_TRUE(manager.InitFile(machine, dir.path()));
  // A dropped packet is not a failed write: WriteVDP still returns true and no report is posted.
  // Only the counter shows the three losses.
  for (const Bytes& b : {RecordingAction(kT0, 1), lying, wide, huge}) EXPECT_TRUE(manager.WriteVDP(H(b)));
  EXPECT_EQ(manager.GetWriter()->GetDroppedPackets(), 3u);
  manager.Finalize();
  const ReadResult r = ReadRecording(path, Mode::Finalized);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.recording.samples.size(), 0u);
  EXPECT_TRUE(window.texts.empty());
}

TEST_F(KV2WriteManager, MutatedPacketStreamsNeverReadPastAPacketAndLeaveASoundFile) {
  DefineRecordingState(machine, {.spikeChannels = 2, .analogChannels = 2, .eventChannels = 1, .nonNative = true});
  Bytes stream;
  auto add = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  add(RecordingAction(kT0, 1));
  for (int k = 0; k < 40; ++k) {
    add(Spike(kSpikes, 1 + k % 2, kT0 + std::uint64_t(k) * 100, std::uint8_t(k), Wave(32, k)));
    add(Continuous(kContinuous, 2, 50, kT0 + std::uint64_t(k) * 1250, Wave(100, k)));
    add(Event(VDPTYPE_DIGITAL, kEvents, 1, kT0 + std::uint64_t(k) * 7, 1));
    add(NonNative(kNonNative, 1, kT0 + std::uint64_t(k), 2, Bytes(6, 3)));
    add(Description(kNonNative, 1, Bytes(6, 4)));
    add(TimedCmd(kSpikes, 1, p::THRESHOLD, kT0 + std::uint64_t(k), -0.1f));
  }
  // A fixed seed, so a failing round comes back on the next run. The generator carries on from
  // round to round and gives each round other damage.
  testsupport::FuzzRandom random(2026);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Each round damages a fresh copy; otherwise the damage would pile up and later rounds would
    // hold few valid packets.
    Bytes mutated = stream;
    random.Mutate(mutated);
    const std::string file = dir.path() + "/fuzz.kv2";
    KV2WriteManagerAxn manager(1065, &window);
    ASSERT_TRUE(manager.OpenFile(file.c_str()));
    ASSERT_TRUE(manager.InitFile(machine, dir.path()));
    // Results of WriteVDP are ignored, since damaged packets may be refused. What counts is that
    // the file finalized afterwards reads without errors.
    testsupport::ForEachExactVdp(mutated, [&](const VDPHeader* v) { manager.WriteVDP(v); });
    manager.Finalize();
    const ReadResult r = ReadRecording(file, Mode::Finalized);
    for (const std::string& e : r.errors) ADD_FAILURE() << e;
  }
}

TEST_F(KV2WriteManager, TheFirstWriteAfterACheckpointCutsItsIndexesOff) {
  DefineRecordingState(machine, {.spikeChannels = 0, .analogChannels = 1});
  KV2WriteManagerAxn manager(1065, &window);
  ASSERT_TRUE(manager.OpenFile(path.c_str()));
  ASSERT_TRUE(manager.InitFile(machine, dir.path()));
  manager.WriteVDP(H(RecordingAction(kT0, 1)));
  // A page of one sample after every gap.
  for (std::uint64_t i = 0; i < 300; ++i) manager.WriteVDP(H(Continuous(kContinuous, 1, 1, kT0 + i * 100, {0.5f})));
  ASSERT_TRUE(manager.Checkpoint());
  // The header holds the position of the index at byte 56. It is read now, as the place where the
  // later pages must start.
  const std::uint64_t indexAt = U64(ReadFileBytes(path), 56);
  EXPECT_GT(fs::file_size(path), indexAt + 1000);  // one record of 300 entries
  manager.WriteVDP(H(Continuous(kContinuous, 1, 1, kT0 + 30000, {0.5f})));
  EXPECT_GT(fs::file_size(path), indexAt + 1000);  // nothing written yet: the index stands
  manager.WriteVDP(H(Continuous(kContinuous, 1, 1, kT0 + 30100, {0.5f})));
  // The sample at 30100 closes the page of the one at 30000, and that page goes where the index
  // stood: 16 bytes of header and 16 of padded payload. The sample at 30100 itself is still
  // waiting in memory.
  EXPECT_EQ(fs::file_size(path), indexAt + 32);  // only the page the gap closed
  const ReadResult r = ReadRecording(path, Mode::Crashed);
  for (const std::string& e : r.errors) ADD_FAILURE() << e;
  EXPECT_EQ(r.recording.laterPages.size(), 1u);
  manager.Finalize();
  const ReadResult done = ReadRecording(path, Mode::Finalized);
  for (const std::string& e : done.errors) ADD_FAILURE() << e;
  // The 300 samples before the checkpoint and the two after it, including the one still waiting
  // when the file was read as crashed.
  EXPECT_EQ(done.recording.SamplesOf(kContinuous, 1)->size(), 302u);
}

// A child that records under a file-size limit, and what it reported.
std::vector<std::string> limitedRun(const std::string& file, const std::string& folder, std::uint64_t limit,
                                    const std::string& scenario) {
  // The child sets the limit on its own process, so the test's files are not limited.
  testsupport::ChildProcess child("kv2_limited_writer", {file, folder, std::to_string(limit), scenario});
  std::vector<std::string> lines;
  // Its own lines, not those of the writer's log.
  for (std::string line; !(line = child.readLine(30000)).empty();)
    if (line.rfind("report: ", 0) == 0 || line.find(' ') == std::string::npos || line == "checkpoint failed")
      lines.push_back(line);
  // Exit code 0 shows that the child ran to its end and did not die from the failed writes.
  EXPECT_EQ(child.waitExit(30000), 0);
  return lines;
}

TEST_F(KV2WriteManager, AFailingTemporaryFileIsReportedAndTheDataStaysReadable) {
  // The helper sends 2000 commands of 32 bytes each, 64000 bytes in all, which passes the limit of
  // 60000.
  const std::vector<std::string> lines = limitedRun(path, dir.path(), 60000, "temp");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("report: Unable to write to file: ", 0), 0u) << lines[0];
  EXPECT_NE(std::find(lines.begin(), lines.end(), "alive"), lines.end());
  EXPECT_EQ(lines.back(), "finalized");
  // At most the recording itself is left in the folder; the temporary file must be gone even after
  // a failure.
  EXPECT_TRUE(fs::is_empty(dir.path()) || std::distance(fs::directory_iterator(dir.path()), {}) == 1);
  // The non-data area could not be copied whole: the file stays sound.
  const ReadResult r = ReadRecording(path, Mode::Finalized);
  for (const std::string& e : r.errors) ADD_FAILURE() << e;
}

TEST_F(KV2WriteManager, AFailingCheckpointIsReportedAndTheProgramGoesOn) {
  // 20 blocks of 2 × 4000 samples at 2 bytes each are 320000 bytes, well past the limit of 100000.
  const std::vector<std::string> lines = limitedRun(path, dir.path(), 100000, "checkpoint");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "checkpoint failed"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "alive"), lines.end());
  // A failed expectation does not stop the test, so lines may be empty here, and back() on an
  // empty vector is undefined.
  EXPECT_EQ(lines.empty() ? "" : lines.back(), "finalized");
  bool reported = false;
  for (const std::string& l : lines) reported = reported || l.rfind("report: Unable to write to file: ", 0) == 0;
  EXPECT_TRUE(reported);
}

}  // namespace
