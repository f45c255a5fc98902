// Twenty seconds of the demo system, read from "Main" by a process of its
// own as the client reads it: every VDP the server counts arrives, the spike
// band and the field potentials come without a break in their timestamps,
// and every falling edge of the square wave comes out as a spike sorted into
// the stored unit.

#include "DemoSystem.h"

#include <cstdlib>

namespace {

using namespace systemtest;
using enginetest::DemoTopology;

constexpr double kRate = 40000.0;
constexpr int kFpDecimation = 40;      // 40 kHz to 1 kHz
constexpr int kEmuloBlock = 480;       // samples per block at 40 kHz, 32 channels
constexpr double kFallsPerSecond = 5;  // 10 Hz square wave: a level change every 100 ms

TEST_F(DemoSystem, TwentySecondsReachMainWholeSortedAndCounted) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto reader = StartReader();
  ASSERT_NO_FATAL_FAILURE(StartData());
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const std::uint64_t written = StopData();
  ASSERT_GT(written, 0u);
  const ReaderReport r = StopReader(reader);
  ASSERT_NO_FATAL_FAILURE(ExpectWhole(r, written, "the reader"));

  // The two bands come from the same blocks of the generator.
  const std::uint8_t spikeBand = m_demo.Source(DemoTopology::kSpikeBand, 0);
  const std::uint8_t fp = m_demo.Source(DemoTopology::kFieldPotential, 0);
  const std::uint64_t samples = r.Find("continuous", spikeBand)->U("samples");
  const std::uint64_t fpSamples = r.Find("continuous", fp)->U("samples");
  EXPECT_GE(double(samples), 10 * kRate) << "at least half of the 20 s\n" << r.text;
  EXPECT_LE(std::llabs(std::int64_t(samples) - std::int64_t(fpSamples) * kFpDecimation),
            2 * kEmuloBlock + kFpDecimation)
      << r.text;

  // One spike a falling edge on each channel, sorted into unit 1; a few
  // edges at the ends may be cut off.
  const ReaderReport::Record* spikes = r.Find("spikes", m_demo.Source(DemoTopology::kSorted, 0));
  ASSERT_NE(spikes, nullptr) << r.text;
  const double falls = double(samples) / kRate * kFallsPerSecond;
  EXPECT_NEAR(double(spikes->U("count")), falls * m_demo.channels, 2.0 * m_demo.channels) << r.text;
  EXPECT_GE(double(spikes->U("unit1")), 0.95 * double(spikes->U("count"))) << r.text;
  EXPECT_EQ(spikes->U("sorted"), spikes->U("unit1")) << "one unit per channel is defined\n" << r.text;

  // The statistics lines of the run count what the reader read.
  std::uint64_t lines = 0, lastTotal = 0;
  bool rising = true;
  for (const std::string& line : m_log->Lines()) {
    unsigned long long total = 0;
    if (std::sscanf(line.c_str(), "Statistics: Main %*f VDPs/s %*f MB/s, %llu VDPs in all", &total) != 1) continue;
    ++lines;
    rising = rising && total >= lastTotal;
    lastTotal = total;
  }
  EXPECT_GE(lines, 10u) << "a statistics line a second while data flows\n" << m_log->Tail();
  EXPECT_TRUE(rising);
  EXPECT_EQ(lastTotal, written);

  ShutDown();
}

}  // namespace
