#pragma once
// A record as the talvinen_reader helper prints it:
// "rec KIND TIMESTAMP CHANNEL UNIT COUNT SAMPLES...".

#include "vornus/engine/TalvinenLayout.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace enginetest {

inline talvinen::RingRecord parseTalvinenRecord(const std::string& line) {
  std::istringstream in(line);
  std::string tag;
  int kind = 0, count = 0;
  talvinen::RingRecord r;
  in >> tag >> kind >> r.timestamp >> r.channel >> r.unit >> count;
  r.kind = std::uint8_t(kind);
  r.sampleCount = std::uint8_t(count);
  for (int s; in >> s;) r.samples.push_back(std::int16_t(s));
  return r;
}

}  // namespace enginetest
