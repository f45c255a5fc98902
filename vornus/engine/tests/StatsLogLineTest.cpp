// The statistics line of a server without its window: once for every
// measurement while "Main" grows, once more when it comes to rest, then
// nothing until it grows again.

#include "vornus/engine/StatsLogLine.h"

#include <gtest/gtest.h>

namespace {

StatsSnapshot snapshot(std::uint64_t measurement, std::uint64_t mainVdps, double rate = 0) {
  StatsSnapshot s;
  s.measurement = measurement;
  s.main.vdpsWritten = mainVdps;
  s.main.vdpRate = rate;
  s.main.byteRate = rate * 14000;
  s.main.fill = 12.4;
  s.config.vdpRate = 3;
  return s;
}

TEST(StatsLogLine, NamesTheRatesTheTotalAndTheFill) {
  EXPECT_EQ(FormatStatsLine(snapshot(1, 596, 396)),
            "Statistics: Main 396 VDPs/s 5.54 MB/s, 596 VDPs in all, ring at 12%; Config 3 VDPs/s");
}

TEST(StatsLogLine, LogsWhileMainGrowsAndOnceWhenItRests) {
  const struct {
    std::uint64_t measurement, vdps;
    bool logged;
  } steps[] = {
      {0, 0, false},    // nothing measured yet
      {1, 0, false},    // defined, no data
      {2, 0, false},
      {3, 400, true},   // data flows
      {3, 400, false},  // the same measurement again
      {5, 800, true},
      {6, 800, true},   // at rest: the last totals
      {7, 800, false},
      {9, 800, false},
      {10, 1200, true},  // flows again
      {1, 50, true},     // a new Define: the counts start again
  };
  StatsLogger logger;
  for (const auto& step : steps)
    EXPECT_EQ(logger.Next(snapshot(step.measurement, step.vdps)).has_value(), step.logged)
        << "measurement " << step.measurement << ", " << step.vdps << " VDPs";
}

}  // namespace
