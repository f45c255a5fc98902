/*
 * Next passes at most one line per measurement, judged by the totals it saw last, and
 * FormatStatsLine words it.
 */
#include "vornus/engine/StatsLogLine.h"

#include <cstdio>

std::string FormatStatsLine(const StatsSnapshot& s) {
  char line[256];
  std::snprintf(line, sizeof line,
                "Statistics: Main %.0f VDPs/s %.2f MB/s, %llu VDPs in all, ring at %.0f%%; Config %.0f VDPs/s",
                s.main.vdpRate, s.main.byteRate / 1e6, static_cast<unsigned long long>(s.main.vdpsWritten),
                s.main.fill, s.config.vdpRate);
  return line;
}

std::optional<std::string> StatsLogger::Next(const StatsSnapshot& s) {
  // No new measurement (the thread rests between Defines): nothing to say.
  if (s.measurement == 0 || s.measurement == m_lastMeasurement) return std::nullopt;
  m_lastMeasurement = s.measurement;
  const bool grew = s.main.vdpsWritten != m_lastMainVdps;
  m_lastMainVdps = s.main.vdpsWritten;
  if (!grew && !m_logged) return std::nullopt;
  // Remembering growth gives one closing line: totals of 500, 900, 900 and 900 log three times,
  // then nothing.
  m_logged = grew;
  return FormatStatsLine(s);
}
