#pragma once
// A process identity that survives pid reuse: the pid plus the process's start
// time in clock ticks since boot. Used in records that shared structures keep
// of their holders, so a dead holder can be recognised and reclaimed.

#include <cstdint>

namespace os {

struct ProcessStamp {
  std::int32_t pid = 0;
  std::uint64_t startTime = 0;

  static ProcessStamp self();
  // Reads the start time of a live pid; {0,0} when no such process exists.
  static ProcessStamp of(std::int32_t pid);
  bool isAlive() const;
  bool operator==(const ProcessStamp&) const = default;
};

}  // namespace os
