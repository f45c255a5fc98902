#pragma once
// The statistics of "Main" and "Config" as one log line: what a server
// without its window shows of the acquisition-statistics display.

#include "vornus/engine/CStatsMgr.h"

#include <cstdint>
#include <optional>
#include <string>

// "Statistics: Main <rate> VDPs/s <rate> MB/s, <total> VDPs in all, ring at
// <fill>%; Config <rate> VDPs/s".
std::string FormatStatsLine(const StatsSnapshot& s);

// Once a second: the line of the newest measurement while "Main" grows, and
// once more for the measurement that finds it still, so that the last totals
// of a run are logged; nothing while it rests.
class StatsLogger {
 public:
  std::optional<std::string> Next(const StatsSnapshot& s);

 private:
  std::uint64_t m_lastMeasurement = 0;
  std::uint64_t m_lastMainVdps = 0;
  bool m_logged = false;
};
