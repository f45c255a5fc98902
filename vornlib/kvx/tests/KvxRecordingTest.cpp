/*
 * Plays a synthetic recording session through the KVX writer and checks the file that comes out,
 * then checks how the writer behaves when the disk refuses data and how its writes are laid out.
 * The first fixture keeps a ledger while it feeds packets (origin, recorded segments, marks and
 * key presses), and its test rebuilds the expected content from that ledger and a second demo
 * stream with the same start tick. The failure tests use a file-size limit in a forked child, or
 * /dev/full, to make real writes fail. The last test watches file positions through a subclass of
 * the output file. Times in the file count from the tick of the accepted start, so expected times
 * have the origin subtracted.
 */
#include "vornlib/kvx/KVXOutputFileWriter.h"

#include "KvxTestFixture.h"
#include "vornlib/kvx/KvxErrorReporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <csignal>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace kvxtest;

namespace {

using kvxdemo::AppendPacket;
using kvxdemo::AppendRecordingState;

// Keeps each reported text, so a test can check both the wording and that a failure is reported
// just once.
struct Reports : KvxErrorReporter {
  void ReportError(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// Turns a sample of the -1 to 1 range into file counts: values outside are clamped first, then
// scaled and rounded with halves away from zero. 0.5 gives 16383.5 and so 16384; -1.0 gives
// -32767, so -32768 never comes out.
std::int16_t counts(float f) { return std::int16_t(std::lround(std::clamp(double(f), -1.0, 1.0) * 32767.0)); }

// The demo chain recorded the way the client's data tick feeds a writer:
// recording-state packets always, data only while recording; the client's
// own requests and a refusal come back through "Config" among them.
class KvxDemoRecording : public KvxFileTest {
 protected:
  struct Segment {
    // Period numbers count from the start of the stream, idle periods included, so they also index
    // the generated samples.
    std::int64_t firstPeriod, endPeriod;  // [first, end)
  };

  // Plays 10 idle periods, 130 recorded, 20 paused and 101 recorded ones, noting what the file
  // should hold as it goes. The ledger is filled from the stream's own clock just before each
  // accepted action is fed, so it doesn't depend on what the writer does with it.
  void Record(const kvxdemo::Shape& shape) {
    m_shape = shape;
    kvxdemo::DefineState(m_machine, shape);
    Open();
    ASSERT_TRUE(m_writer->HasFileHeader());
    kvxdemo::Stream stream(shape, 5000000);
    Bytes packets;
    // The stream generates the period even when it isn't fed, so its clock and sample numbers move
    // on through idle and paused stretches. Without that the second segment would follow the first
    // with no gap to check.
    const auto period = [&](bool recording) {
      packets.clear();
      stream.AppendPeriod(packets);
      if (recording) Feed(packets);
    };
    const auto state = [&](std::uint8_t action, std::int64_t ts, std::uint8_t subtype = VDPSUBTYPE_ACK) {
      packets.clear();
      AppendRecordingState(packets, action, ts, subtype);
      Feed(packets);
    };
    // The press is timed 40 ticks past the current period boundary and fed before that period's
    // data. It goes into the ledger with its absolute tick; the origin comes off when the test
    // compares.
    const auto key = [&](std::uint16_t channel) {
      packets.clear();
      const std::int64_t ts = stream.Now() + 40;
      AppendPacket(packets, VDPTYPE_DIGITALBIT, shape.KeyboardSource(), channel, 1, ts, nullptr, 0);
      Feed(packets);
      m_keys.emplace_back(channel, ts);
    };
    for (int i = 0; i < 10; ++i) period(false);
    state(VDPSTARTSTOP_START, 0, VDPSUBTYPE_REQ);  // the client's request, back through "Config"
    m_origin = stream.Now();
    state(VDPSTARTSTOP_START, m_origin);
    // The end stays 0 until the pause or stop fills it in through back(), so each push needs its
    // closing assignment before the next one.
    m_segments.push_back({stream.Period(), 0});
    for (int i = 0; i < 130; ++i) {
      if (i == 33) key(3);
      period(true);
    }
    state(VDPSTARTSTOP_PAUSE, 0, VDPSUBTYPE_REQ);
    // Only accepted actions enter the ledger: 259 for a pause or stop, 258 for a start or resume.
    // The requests around them carry time 0 and must leave no mark.
    m_marks.push_back({259, stream.Now()});
    state(VDPSTARTSTOP_PAUSE, stream.Now());
    m_segments.back().endPeriod = stream.Period();
    for (int i = 0; i < 20; ++i) period(false);
    state(VDPSTARTSTOP_RESUME, 0, VDPSUBTYPE_REQ);
    m_marks.push_back({258, stream.Now()});
    state(VDPSTARTSTOP_RESUME, stream.Now());
    m_segments.push_back({stream.Period(), 0});
    for (int i = 0; i < 101; ++i) {
      // A refused pause in the middle of a segment: it must neither split the run nor add a mark,
      // which the run count and the mark list would both show.
      if (i == 50) state(VDPSTARTSTOP_PAUSE, stream.Now(), VDPSUBTYPE_NACK_WRONGSTATE);
      if (i == 70) key(8);
      period(true);
    }
    state(VDPSTARTSTOP_STOP, 0, VDPSUBTYPE_REQ);
    m_marks.push_back({259, stream.Now()});
    state(VDPSTARTSTOP_STOP, stream.Now());
    m_segments.back().endPeriod = stream.Period();
    // The start mark goes in last but belongs first, since the marks are compared in order: 258,
    // 259, 258, 259.
    m_marks.insert(m_marks.begin(), {258, m_origin});
    // Finish writes the headers once more before closing, so the counts read back cover the whole
    // recording.
    m_recorded = Finish();
  }

  // The samples of one spike-band or field-potential channel in a segment.
  std::vector<std::int16_t> Expected(kvxdemo::Stage stage, int lane, std::uint16_t channel, const Segment& s) const {
    // The two bands have different sample rates, so the same period range covers a different range
    // of sample numbers in each.
    const int perPeriod = stage == kvxdemo::kSpikeBand ? m_shape.blockSamples : m_shape.FieldSamplesPerBlock();
    std::vector<std::int16_t> v;
    for (std::int64_t n = s.firstPeriod * perPeriod; n < s.endPeriod * perPeriod; ++n)
      v.push_back(counts(kvxdemo::SampleValue(m_shape.Source(stage, lane), channel, std::uint64_t(n))));
    return v;
  }
  // File time of a period's first tick: the stream starts at tick 5000000, and the origin is its
  // clock when recording began. The first segment therefore starts at 0, and the second starts 150
  // periods later, 130 recorded plus 20 paused.
  std::uint64_t At(std::int64_t period) const { return std::uint64_t(period * m_shape.BlockTicks() + 5000000 - m_origin); }

  kvxdemo::Shape m_shape;
  std::int64_t m_origin = 0;
  std::vector<Segment> m_segments;
  std::vector<std::pair<std::int16_t, std::int64_t>> m_marks;
  std::vector<std::pair<std::uint16_t, std::int64_t>> m_keys;
  kf::KvxFile m_recorded;
};

TEST_F(KvxDemoRecording, HoldsEverySampleSpikeAndEventOfTheRecordedSegmentsOnce) {
  kvxdemo::Shape shape;
  shape.channels = 256;
  Record(shape);
  const kf::KvxFile& file = m_recorded;
  const auto problems = kf::Check(file);
  ASSERT_TRUE(problems.empty()) << ::testing::PrintToString(problems);

  // One Start or Stop block per announced action, at its time.
  std::vector<std::pair<std::int16_t, std::uint64_t>> marks, expected;
  for (const kf::Block& b : kf::RecordingMarks(file)) marks.emplace_back(b.channel, b.time);
  for (const auto& [channel, ts] : m_marks) expected.emplace_back(channel, std::uint64_t(ts - m_origin));
  EXPECT_EQ(marks, expected);

  // Continuous: spike band at file channels 0-255, field potentials 256-511,
  // each one run a segment, in whole blocks but the last.
  std::map<std::int16_t, std::vector<const kf::Run*>> runs;
  // The map below holds pointers into this vector, so it has to stay alive and unchanged until the
  // last comparison.
  const auto all = kf::ContinuousRuns(file);
  for (const kf::Run& r : all) runs[r.channel].push_back(&r);
  ASSERT_EQ(runs.size(), 512u);
  for (int lane = 0; lane < shape.Lanes(); ++lane)
    for (kvxdemo::Stage stage : {kvxdemo::kSpikeBand, kvxdemo::kFieldPotential})
      for (std::uint16_t c = 1; c <= shape.LaneChannels(lane); c += 17) {
        // Continuous channels are numbered from 0 while c counts from 1 within its lane. Field
        // potential channel 18 of lane 1 gives 256 + 128 + 18 - 1 = 401.
        const auto fileChannel = std::int16_t((stage == kvxdemo::kFieldPotential ? 256 : 0) + lane * 128 + c - 1);
        SCOPED_TRACE(::testing::Message() << "file channel " << fileChannel);
        // One run a segment means the pause broke the run. This is an ASSERT because the loop
        // below indexes the runs by segment.
        ASSERT_EQ(runs[fileChannel].size(), m_segments.size());
        for (std::size_t s = 0; s < m_segments.size(); ++s) {
          const kf::Run& run = *runs[fileChannel][s];
          EXPECT_EQ(run.time, At(m_segments[s].firstPeriod));
          EXPECT_EQ(run.samples, Expected(stage, lane, c, m_segments[s]));
          // The last block is left out because a segment may end partway through one: at 200
          // samples a period, 130 periods give 26000 samples, or 216 blocks of 120 and 80 left
          // over.
          for (std::size_t b = 0; b + 1 < run.blockSizes.size(); ++b) ASSERT_EQ(run.blockSizes[b], 120u);
        }
      }

  // Spikes: every one due in a segment, at its time, with its unit and waveform.
  kvxdemo::Stream reference(shape, 5000000);
  std::size_t spikes = 0;
  // Keyed by channel and time so that each expected spike can be looked up without relying on the
  // order of blocks in the file. The pointers refer to m_recorded, which stays unchanged during
  // the test.
  std::map<std::pair<std::int16_t, std::uint64_t>, const kf::Block*> written;
  for (const kf::Block& b : file.blocks)
    if (b.type == 1) written[{b.channel, b.time}] = &b;
  for (const Segment& s : m_segments)
    for (std::int64_t period = s.firstPeriod; period < s.endPeriod; ++period)
      for (int lane = 0; lane < shape.Lanes(); ++lane)
        for (std::uint16_t c = 1; c <= shape.LaneChannels(lane); ++c) {
          if (!reference.SpikeDue(c, period)) continue;
          ++spikes;
          const std::uint64_t t =
              std::uint64_t(reference.SpikeTime(c, period * shape.BlockTicks() + 5000000) - m_origin);
          // Spike channels count from 1 in the file, unlike the continuous ones, so there is no -1
          // here.
          const auto it = written.find({std::int16_t(lane * 128 + c), t});
          ASSERT_NE(it, written.end()) << "spike of channel " << c << " at " << t;
          EXPECT_EQ(it->second->unit, kvxdemo::Stream::SpikeUnit(c));
          EXPECT_EQ(it->second->samples.front(),
                    counts(kvxdemo::SampleValue(shape.Source(kvxdemo::kSorted, lane), c, std::uint64_t(period * 64))));
        }
  // The loop above finds missing spikes; comparing the totals finds extra ones, such as a spike
  // from the paused stretch.
  EXPECT_EQ(written.size(), spikes);
  // Guards against an empty pass: with no spikes due, the loop and the totals would agree without
  // checking anything.
  EXPECT_GT(spikes, 1000u);

  // Keyboard events at 101-108.
  std::vector<std::pair<std::int16_t, std::uint64_t>> keys, expectedKeys;
  for (const kf::Block& b : file.blocks)
    if (b.type == 4 && b.channel >= 101 && b.channel <= 108) keys.emplace_back(b.channel, b.time);
  // Key channel n becomes event channel 100 + n, so the two presses, 3 and 8, are expected at 103
  // and 108.
  for (const auto& [channel, ts] : m_keys) expectedKeys.emplace_back(100 + channel, std::uint64_t(ts - m_origin));
  EXPECT_EQ(keys, expectedKeys);

  // The header: what was built, what was counted.
  const kf::FileHeader& h = file.header;
  EXPECT_EQ(h.spikeHeaders, 256);
  EXPECT_EQ(h.continuousHeaders, 512);
  EXPECT_EQ(h.eventHeaders, 11);
  EXPECT_EQ(h.pointsPerWaveform, 32);
  EXPECT_EQ(h.preThresholdPoints, 8);
  EXPECT_EQ(h.waveformRate, 40000);
  EXPECT_EQ(h.timestampFreq, 1000000);
  EXPECT_EQ(h.spikeRangeMv, 5000);
  EXPECT_EQ(h.continuousRangeMv, 5000);
  EXPECT_EQ(h.comment, "demo recording");
  EXPECT_EQ(h.year, 2024);
  // Header positions count from 0 and names from 1, so position 4 is sig005. In the continuous
  // list the field potentials begin at 256, which makes position 300 number 300 - 256 + 1 = 45.
  EXPECT_EQ(file.spikeHeaders[4].name, "sig005");
  EXPECT_EQ(file.spikeHeaders[4].sortMethod, 2);
  EXPECT_EQ(file.continuousHeaders[300].name, "FP045");
  EXPECT_EQ(file.continuousHeaders[3].spikeChannel, 4);
  // Continuous channel n has its sample count at 300 + n. Channel 211 lies in the spike band, and
  // its 130 + 101 periods give 46200 samples.
  EXPECT_EQ(h.eventCounts[300 + 211], 231 * 200) << "231 recorded periods of 200 samples";
}

// Runs f in a child process and hands back what it printed.
std::string inChild(const std::function<std::string()>& f) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    const std::string text = f();
    const ssize_t written = write(out[1], text.data(), text.size());
    // _exit skips the exit handlers and static destructors copied from the parent, so the child
    // doesn't flush or tear down the test program's state a second time.
    _exit(written == ssize_t(text.size()) ? 0 : 1);
  }
  // The parent has to close its own copy of the write end, or read would never see end of file.
  close(out[1]);
  std::string text;
  char buffer[512];
  // Reading comes before waitpid: a child with more text than the pipe holds would block in write
  // while the parent waited for it to exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " [child failed]";
  return text;
}

using KvxFileFailure = KvxFileTest;

// A file-size limit stands in for a full disk: the write past it fails with
// EFBIG, the way one past the last free block fails with ENOSPC.
TEST_F(KvxFileFailure, AFileThatStopsGrowingIsReportedOnceAndNothingMoreIsWritten) {
  kvxdemo::Shape shape;
  kvxdemo::DefineState(m_machine, shape);
  constexpr rlim_t kLimit = 256 * 1024;
  const std::string result = inChild([&] {
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // EFBIG and the writer gets to handle it.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    Reports reports;
    VornOutputFile file;
    if (!file.Open(Path())) return std::string("no file");
    KVXOutputFileWriter writer(m_machine, file, 1, false, false, false);
    writer.SetErrorReporter(&reports);
    if (!writer.WriteHeader()) return std::string("no header");
    Bytes packets;
    AppendRecordingState(packets, VDPSTARTSTOP_START, 0);
    kvxdemo::Stream stream(shape);
    for (int i = 0; i < 400; ++i) stream.AppendPeriod(packets);
    int refused = 0;
    for (std::size_t at = 0; at < packets.size(); at += vdp::sizeBytes(packets.data() + at))
      refused += !writer.Write(reinterpret_cast<const VDPHeader*>(packets.data() + at));
    // The first WriteHeader succeeded under the same limit, so a refusal here shows that the
    // earlier failure sticks.
    const bool header = writer.WriteHeader();
    file.Close();
    // The fields are the number of reports, the first text, whether any packet was refused,
    // whether the writer has failed, and whether the second header write succeeded.
    return std::to_string(reports.texts.size()) + "|" + (reports.texts.empty() ? "" : reports.texts[0]) + "|" +
           std::to_string(refused > 0) + "|" + std::to_string(writer.HasFailed()) + "|" + std::to_string(header);
  });
  EXPECT_EQ(result, "1|Unable to write to KVX file '" + Path() + "': File too large|1|1|0");
  EXPECT_EQ(std::filesystem::file_size(Path()), kLimit) << "the file ends where the limit stopped it";
}

TEST_F(KvxFileFailure, AHeaderThatCannotBeWrittenIsReported) {
  Define(smallState());
  Reports reports;
  VornOutputFile file;
  // /dev/full opens normally and fails each write with ENOSPC, so the header is the first thing to
  // hit the error.
  ASSERT_TRUE(file.Open("/dev/full"));
  KVXOutputFileWriter writer(m_machine, file, 1, false, false, false);
  writer.SetErrorReporter(&reports);
  ASSERT_TRUE(writer.HasFileHeader());
  EXPECT_FALSE(writer.WriteHeader());
  EXPECT_EQ(reports.texts, (std::vector<std::string>{
                               "Unable to write the header of KVX file '/dev/full': No space left on device"}));
  EXPECT_EQ(m_lines.Count("Unable to write the header of KVX file"), 1);
  Bytes start;
  AppendRecordingState(start, VDPSTARTSTOP_START, 0);
  EXPECT_FALSE(writer.Write(reinterpret_cast<const VDPHeader*>(start.data())));
  EXPECT_EQ(reports.texts.size(), 1u) << "reported once";
  file.Close();
}

TEST_F(KvxFileFailure, WithoutAReporterTheFailureIsLogged) {
  Define(smallState());
  VornOutputFile file;
  ASSERT_TRUE(file.Open("/dev/full"));
  KVXOutputFileWriter writer(m_machine, file, 1, false, false, false);
  EXPECT_FALSE(writer.WriteHeader());
  EXPECT_TRUE(writer.HasFailed());
  EXPECT_EQ(m_lines.Count("No space left on device"), 1);
  file.Close();
}

// If rewriting the headers left the file position behind them, the second batch would overwrite
// the first.
TEST_F(KvxFileFailure, TheHeadersRewrittenMidwayLeaveTheDataWhereItWas) {
  Define(smallState());
  Open();
  Bytes packets;
  AppendRecordingState(packets, VDPSTARTSTOP_START, 0);
  std::vector<float> f(4 * 120, 0.5f);
  AppendPacket(packets, VDPTYPE_ANALOG_DEMUX_CONT, 2, 4, 120, 0, f.data(), f.size());
  Feed(packets);
  ASSERT_TRUE(m_writer->WriteHeader());
  packets.clear();
  // 120 samples at 1 kHz last 120000 ticks of a microsecond, so this batch continues straight on
  // from the first.
  AppendPacket(packets, VDPTYPE_ANALOG_DEMUX_CONT, 2, 4, 120, 120000, f.data(), f.size());
  Feed(packets);
  const kf::KvxFile file = Finish();
  EXPECT_TRUE(kf::Check(file).empty());
  // Two batches of one block for each of 4 channels, plus the start mark.
  EXPECT_EQ(file.blocks.size(), 9u);
}

using KvxFileWrites = KvxFileTest;

// Where each write to the file ends.
class WriteEnds : public VornOutputFile {
 public:
  std::size_t Write(const void* bytes, std::size_t count) override {
    const std::size_t written = VornOutputFile::Write(bytes, count);
    // The position is taken after the base class has written, so it is where the data really
    // ended, even after a short write.
    ends.push_back(Tell());
    return written;
  }
  std::vector<std::int64_t> ends;
};

TEST_F(KvxFileWrites, BlocksReachTheFileInWritesThatEndOnIts128KiBBoundaries) {
  kvxdemo::Shape shape;
  kvxdemo::DefineState(m_machine, shape);
  WriteEnds file;
  ASSERT_TRUE(file.Open(Path()));
  KVXOutputFileWriter writer(m_machine, file, 1, false, false, false);
  ASSERT_TRUE(writer.WriteHeader());
  // Header writes needn't end on a boundary, so the ones made so far are skipped when the ends are
  // checked.
  const std::size_t headerWrites = file.ends.size();
  Bytes packets;
  AppendRecordingState(packets, VDPSTARTSTOP_START, 0);
  kvxdemo::Stream stream(shape);
  for (int i = 0; i < 120; ++i) stream.AppendPeriod(packets);
  for (std::size_t at = 0; at < packets.size(); at += vdp::sizeBytes(packets.data() + at))
    ASSERT_TRUE(writer.Write(reinterpret_cast<const VDPHeader*>(packets.data() + at)));
  // Copied before the second WriteHeader, so the writes made from there on, including any
  // unaligned tail, stay out of the check.
  const std::vector<std::int64_t> ends(file.ends.begin() + std::ptrdiff_t(headerWrites), file.ends.end());
  ASSERT_GT(ends.size(), 10u) << "more than a megabyte of blocks";
  std::int64_t last = 0;
  for (std::int64_t end : ends) {
    EXPECT_EQ(end % (128 * 1024), 0);
    EXPECT_GT(end, last);
    last = end;
  }
  ASSERT_TRUE(writer.WriteHeader());
  ASSERT_TRUE(file.Close());
  std::string why;
  const auto read = kf::ReadFile(Path(), &why);
  ASSERT_TRUE(read) << why;
  EXPECT_TRUE(kf::Check(*read).empty()) << ::testing::PrintToString(kf::Check(*read));
  std::int64_t samples = 0;
  for (const kf::Block& b : read->blocks)
    if (b.type == 5) samples += std::int64_t(b.samples.size());
  // 120 periods fill whole blocks of both bands: nothing is left pending.
  EXPECT_EQ(samples, 120 * std::int64_t(shape.channels) * (shape.blockSamples + shape.FieldSamplesPerBlock()));
}

}  // namespace
