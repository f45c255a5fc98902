// The demo settings file: the committed demo/demo.vrs is what the generator
// writes, and the generator's topology for larger channel counts keeps every
// source within the plug-ins' limits and every lane wired through.

#include "support/DemoTopology.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpDefs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using enginetest::DemoTopology;

// Binary mode keeps line ends as they are on disk, which the byte-for-byte comparison needs. A
// file that cannot be opened gives an empty vector rather than an error, so callers check for
// empty first.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A settings file read back the way the server's document reads it: VDP
// after VDP into a state machine. False when the bytes do not split into VDPs.
bool load(const std::vector<std::uint8_t>& bytes, VDPStateMachine& m) {
  // Offset of the next packet. Sixteen bytes must be left before a header is looked at, because
  // its size is read out of the header itself.
  std::size_t at = 0;
  while (at + 16 <= bytes.size()) {
    const auto* vdp = reinterpret_cast<const VDPHeader*>(bytes.data() + at);
    const std::size_t size = vdp::sizeBytes(vdp);
    // A size below 16 could leave the offset where it is and loop forever, and one past the end
    // would have the state machine read beyond the buffer. Packets written before the bad one stay
    // in the state machine, so its contents mean nothing after a false return.
    if (size < 16 || at + size > bytes.size()) return false;
    m.Write(vdp);
    at += size;
  }
  // One to fifteen stray bytes at the end stop the loop short of the end and fail here. An empty
  // buffer counts as a success with nothing written.
  return at == bytes.size();
}

TEST(DemoTopology, CommittedDemoFileIsWhatTheGeneratorWrites) {
  const std::vector<std::uint8_t> committed = readFile(SYNAPTRA_DEMO_VRS);
  // The assertion tells a missing or empty file apart from an outdated one, since both would
  // otherwise fail the comparison with the advice to regenerate.
  ASSERT_FALSE(committed.empty()) << SYNAPTRA_DEMO_VRS;
  EXPECT_TRUE(committed == enginetest::demoVrsBytes())
      << "demo/demo.vrs is out of date: build write_demo_vrs and run it with demo/demo.vrs";
  const std::vector<std::uint8_t> settings = readFile(SYNAPTRA_DEMO_VRC);
  ASSERT_FALSE(settings.empty()) << SYNAPTRA_DEMO_VRC;
  EXPECT_TRUE(settings == enginetest::demoVrcBytes())
      << "demo/demo.vrc is out of date: build write_demo_vrs and run it with demo/demo.vrs";
}

// One shape to generate and check. Empty lane channels leave the split to the generator; otherwise
// there is one count per lane, summing to the channels.
struct Case {
  std::uint16_t channels;
  int sourcesPerStage;  // 0: as many as needed
  std::vector<std::uint16_t> laneChannels = {};
};

class DemoTopologyShape : public ::testing::TestWithParam<Case> {};

TEST_P(DemoTopologyShape, EveryLaneRunsFromTheGeneratorToMainWithinTheLimits) {
  DemoTopology t;
  t.channels = GetParam().channels;
  // Zero cannot be passed on as it stands, because the generator refuses zero sources per stage.
  // It is turned into the smallest number of lanes that holds the channels.
  t.sourcesPerStage = GetParam().sourcesPerStage ? GetParam().sourcesPerStage : DemoTopology::SourcesNeeded(t.channels);
  t.laneChannels = GetParam().laneChannels;
  // Stops at a refused shape, as the lookups and lane indexes below rely on a valid one.
  ASSERT_EQ(t.Check(), "");
  // The .vrs holds the topology alone; the .vrc the same topology and the settings.
  VDPStateMachine topologyOnly;
  ASSERT_TRUE(load(enginetest::demoVrsBytes(t), topologyOnly));
  VDPStateMachine m;
  ASSERT_TRUE(load(enginetest::demoVrcBytes(t), m));
  // Stays in scope to the end of the test, since the topology reference and the pointers found
  // through it are read until then. The second hold is needed only for the comparison block.
  const auto hold = m.Acquire();
  {
    const auto hold2 = topologyOnly.Acquire();
    EXPECT_TRUE(CompareTopologies(topologyOnly.GetTopology(), m.GetTopology()));
    EXPECT_EQ(topologyOnly.GetCollector().GetCfg(t.Source(DemoTopology::kEmulo, 0), vdp_param::SAMPLING_FREQ), nullptr)
        << "the .vrs holds no parameter settings";
  }
  const VornTopology& top = m.GetTopology();
  // Exactly one source for every pairing of stage and lane, so a stray extra source fails even
  // though the loops below would not look it up.
  ASSERT_EQ(top.Sources().size(), std::size_t(DemoTopology::kStages * t.sourcesPerStage));
  const TopologyDataPool* main = top.FindDataPool(1);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->name, "Main");
  EXPECT_LE(main->size, vdp::kMaxDataPoolDefSize);

  // The links expected inside each lane. The first stage feeds two branches: field potentials end
  // there, while the spike band goes on through the thresholder to the sorter.
  const std::pair<DemoTopology::Stage, DemoTopology::Stage> feeds[] = {
      {DemoTopology::kEmulo, DemoTopology::kSpikeBand},
      {DemoTopology::kEmulo, DemoTopology::kFieldPotential},
      {DemoTopology::kSpikeBand, DemoTopology::kThreshold},
      {DemoTopology::kThreshold, DemoTopology::kSorted}};
  for (int s = 0; s < DemoTopology::kStages; ++s) {
    // Physical channels count from 1 and start over for each stage, so every stage must cover the
    // same range. With lanes of 64 and 256, lane 0 starts at 1, lane 1 at 65, and the sum is 320.
    int channels = 0, next = 1;
    for (int lane = 0; lane < t.sourcesPerStage; ++lane) {
      const TopologySource* src = top.FindSource(t.Source(DemoTopology::Stage(s), lane));
      ASSERT_NE(src, nullptr) << "stage " << s << " lane " << lane;
      EXPECT_LE(src->numChannels, DemoTopology::kMaxChannelsPerSource);
      EXPECT_GE(src->numChannels, 1);
      EXPECT_EQ(src->physicalStartingChan, next) << "channels dealt out in order";
      if (!t.laneChannels.empty()) {
        // The index stays in range because the shape check has already refused a list whose length
        // differs from the number of lanes.
        EXPECT_EQ(src->numChannels, t.laneChannels[std::size_t(lane)]);
      }
      next += src->numChannels;
      channels += src->numChannels;
    }
    // Together with the starting channel check, this proves that the lanes cover 1 to the channel
    // count without gap or overlap.
    EXPECT_EQ(channels, t.channels) << "stage " << s;
  }
  for (int lane = 0; lane < t.sourcesPerStage; ++lane) {
    for (auto [from, to] : feeds)
      EXPECT_NE(top.FindSourceConnection(t.Source(from, lane), t.Source(to, lane)), nullptr)
          << "lane " << lane << ": " << from << " -> " << to;
    // These three outputs each have their own link to pool 1, the pool checked above to be Main.
    for (auto stage : {DemoTopology::kSpikeBand, DemoTopology::kFieldPotential, DemoTopology::kSorted})
      EXPECT_NE(top.FindDataPoolConnection(t.Source(stage, lane), 1), nullptr) << "lane " << lane;
    EXPECT_EQ(top.FindDataPoolConnection(t.Source(DemoTopology::kThreshold, lane), 1), nullptr)
        << "the thresholder's spikes reach Main only sorted";
    // The stored units of every sorted channel.
    const std::uint8_t sorted = t.Source(DemoTopology::kSorted, lane);
    // Channels are numbered from 1 within the source, not by physical channel: a second lane of
    // 256 is asked for 1 to 256 even when its physical range starts at 65.
    for (std::uint16_t c = 1; c <= t.LaneChannels(lane); ++c)
      EXPECT_NE(m.GetCollector().GetCmd(sorted, c, vdp_param::UNIT_TEMPLATE, 1), nullptr)
          << "source " << int(sorted) << " channel " << c;
  }
}

// 100 channels over 3 lanes cannot split evenly, so the lanes must differ in size and still join
// up. The last two cases set uneven lanes by hand, one of them holding 512 channels.
INSTANTIATE_TEST_SUITE_P(Sizes, DemoTopologyShape,
                         ::testing::Values(Case{32, 1}, Case{100, 3}, Case{2048, 0}, Case{4096, 0}, Case{1024, 16},
                                           Case{320, 2, {64, 256}}, Case{600, 2, {512, 88}}));

TEST(DemoTopology, RefusesShapesNoServerCouldRun) {
  // In turn: no channels, too many channels for one source, no lanes, and more lanes than
  // channels. In the last, 60 lanes would hold only about 68 channels each, so the number of lanes
  // is the trouble, not their size.
  const struct {
    std::uint16_t channels;
    int sources;
  } bad[] = {{0, 1}, {1024, 1}, {32, 0}, {32, 33}, {4096, 60}};
  for (auto [channels, sources] : bad) {
    DemoTopology t;
    t.channels = channels;
    t.sourcesPerStage = sources;
    EXPECT_NE(t.Check(), "") << channels << " channels, " << sources << " sources per stage";
  }
  // The boundary: 512 channels still fit one source, and one more needs a second.
  EXPECT_EQ(DemoTopology::SourcesNeeded(512), 1);
  EXPECT_EQ(DemoTopology::SourcesNeeded(513), 2);
}

}  // namespace

namespace {

// Variants that make no topology are refused with the reason.
TEST(DemoTopology, VariantsThatMakeNoTopologyAreRefused) {
  struct Variant {
    const char* what;
    DemoTopology t;
    const char* reason;  // nullptr: accepted
  };
  // Starts from the default topology with template units off, because they would get the trode
  // variants refused for a different reason. The change runs last, so a variant can switch them on
  // again.
  auto with = [](auto change) {
    DemoTopology t;
    t.templateUnits = false;
    change(t);
    return t;
  };
  const Variant variants[] = {
      {"tetrodes", with([](DemoTopology& t) { t.trodality = 4; }), nullptr},
      {"stereotrodes", with([](DemoTopology& t) { t.trodality = 2; }), nullptr},
      {"triodes", with([](DemoTopology& t) { t.trodality = 3; }), "trodality must be 1, 2 or 4"},
      {"a trode split between lanes",
       with([](DemoTopology& t) {
         t.trodality = 4;
         t.sourcesPerStage = 3;
       }),
       "every source must hold whole trodes"},
      {"templates on tetrodes",
       with([](DemoTopology& t) {
         t.trodality = 4;
         t.templateUnits = true;
       }),
       "stored template units need single electrodes"},
      {"templates on a single lane beside a tetrode lane",
       with([](DemoTopology& t) {
         // Lanes count from 0, so lane 0 keeps single electrodes and lane 1 holds tetrodes.
         // Templates are accepted because a lane of single electrodes is there to carry them.
         t.channels = 8;
         t.sourcesPerStage = 2;
         t.trodality = 4;
         t.firstTrodeLane = 1;
         t.templateUnits = true;
       }),
       nullptr},
      {"a trode lane past the lanes",
       with([](DemoTopology& t) {
         // With two lanes the valid indexes are 0 and 1, so 2 is the first one out of range.
         t.sourcesPerStage = 2;
         t.trodality = 4;
         t.firstTrodeLane = 2;
       }),
       "the first trode lane must be one of the lanes"},
      {"stereotrodes beside tetrodes",
       with([](DemoTopology& t) {
         // One of the two trode lanes holds stereotrodes and the other tetrodes. The next variant
         // sets the same count with a trodality of 2, where no tetrode lane exists to go beside.
         t.channels = 16;
         t.sourcesPerStage = 2;
         t.trodality = 4;
         t.stereotrodeLanes = 1;
         t.templateUnits = false;
       }),
       nullptr},
      {"stereotrode lanes without tetrodes",
       with([](DemoTopology& t) {
         t.sourcesPerStage = 2;
         t.trodality = 2;
         t.stereotrodeLanes = 1;
       }),
       "stereotrode lanes go beside tetrode lanes, among the trode lanes"},
      {"the stand-in at another rate",
       with([](DemoTopology& t) {
         t.head = DemoTopology::kHardwareHead;
         t.samplingRate = 30000;
       }),
       "the acquisition stand-in runs at 40 kHz only"},
      {"a negative rate limit", with([](DemoTopology& t) { t.rateLimit = -1; }), "a rate limit cannot be negative"},
      {"lanes of their own sizes short of the channels",
       with([](DemoTopology& t) {
         t.sourcesPerStage = 2;
         t.laneChannels = {8, 16};
       }),
       "lane channels must give every lane its count, summing to the channel count"},
      {"a size for one of two lanes",
       with([](DemoTopology& t) {
         t.sourcesPerStage = 2;
         t.laneChannels = {32};
       }),
       "lane channels must give every lane its count, summing to the channel count"},
      {"an empty lane",
       with([](DemoTopology& t) {
         t.sourcesPerStage = 2;
         t.laneChannels = {32, 0};
       }),
       "every lane needs a channel"},
      {"a later lane past the per-source limit",
       with([](DemoTopology& t) {
         // The counts add up to 608 and average 304 a lane, so neither the sum nor the average
         // shows the fault; each lane has to be checked by itself.
         t.channels = 608;
         t.sourcesPerStage = 2;
         t.laneChannels = {8, 600};
       }),
       "600 channels in one source; at least 2 sources per stage are needed"},
  };
  for (const Variant& v : variants) {
    const std::string reason = v.t.Check();
    // The null test must come first, since a string cannot be compared with a null pointer.
    // Reasons are matched word for word, so rewording one in the generator means changing it here
    // too.
    if (v.reason)
      EXPECT_EQ(reason, v.reason) << v.what;
    else
      EXPECT_EQ(reason, "") << v.what;
  }
}

}  // namespace
