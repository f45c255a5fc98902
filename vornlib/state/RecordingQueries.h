#pragma once
// The parameter queries that only the recording files ask: who created the
// recording and when, the signal number and name of a channel and whether
// it is sorted. They
// follow the chained rule of every query (the channel's Cmd, the channel-0
// Cmd, the source's Cfg, then each upstream source with the channel mapped).
// Made for one header build: the set of sources that may hold a parameter
// is taken once, when the object is made, so a build of a thousand channels
// asks the collector only where a record can be.

#include "vornlib/state/ParamPresence.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class VDPStateMachine;

// Broken-down local time: nine i32 (second, minute, hour, day of month,
// month 0-11, years since 1900, weekday, day of year, daylight-saving flag)
// and four further bytes.
inline constexpr std::size_t kCreatorDateTimeBytes = 40;
using CreatorDateTime = std::array<std::uint8_t, kCreatorDateTimeBytes>;

class RecordingQueries {
 public:
  explicit RecordingQueries(const VDPStateMachine& machine);

  // Texts; empty when absent.
  std::string GetCreatorSoftwareName(std::uint8_t source, std::uint16_t channel) const;
  std::string GetCreatorSoftwareVersion(std::uint8_t source, std::uint16_t channel) const;
  std::string GetCreatorComment(std::uint8_t source, std::uint16_t channel) const;
  // All zero but the daylight-saving flag (-1) when absent.
  CreatorDateTime GetCreatorDateTime(std::uint8_t source, std::uint16_t channel) const;
  // SIG; 0 when absent.
  std::int32_t GetSig(std::uint8_t source, std::uint16_t channel) const;
  // SIGNAME; empty when absent.
  std::string GetSigName(std::uint8_t source, std::uint16_t channel) const;
  // SORT_ENABLE's first byte; 0 when absent.
  std::uint8_t GetSortEnable(std::uint8_t source, std::uint16_t channel) const;

 private:
  std::string Text(std::uint16_t parameterId, std::uint8_t source, std::uint16_t channel) const;

  const VDPStateMachine& m_machine;
  ParamPresence m_presence;
};
