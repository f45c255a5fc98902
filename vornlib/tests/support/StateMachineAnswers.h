/*
 * Renders what a VDPStateMachine answers as lines of text. allAnswers walks the given sources and
 * channels in the caller's order and hands each pair to answersFor, which appends the answers to
 * one stream, with hexOf turning byte ranges into text. The machine is taken by const reference,
 * so only its const queries run. Two results compare line by line only when both calls had the
 * same lists.
 */
#pragma once
// Every typed query of a state machine over a grid of sources, channels and
// units, as text, so two machines can be compared answer by answer and a
// fuzzed one can be made to run every query.

#include "vornlib/state/VDPStateMachine.h"

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Hex without padding, a comma after each byte: {0x0a, 0xff} gives "a,ff,". The commas keep
// unpadded bytes apart, and the local stream keeps std::hex from changing how the caller's numbers
// print.
inline std::string hexOf(std::span<const std::uint8_t> bytes) {
  std::ostringstream os;
  for (std::uint8_t b : bytes) os << std::hex << unsigned(b) << ',';
  return os.str();
}

// Appends to os without a line break; the separators keep neighbouring answers from running
// together.
inline void answersFor(const VDPStateMachine& m, std::uint8_t s, std::uint16_t c, std::ostringstream& os) {
  // Zeroed, so the buffers start with the same contents on each call.
  std::array<std::uint8_t, kChanMappingBytes> mapping{};
  std::array<std::uint8_t, kFilterParamsBytes> filter{};
  std::array<std::uint8_t, kReferenceDefBytes> reference{};
  const InputVoltageRange range = m.GetInputVoltageRange(s, c);
  os << m.GetTimestampFreq(s, c) << '|' << m.GetChanMapFileName(s, c) << '|' << hexOf(m.GetChanMapping(s, c, mapping))
     << '|' << range.lower << ':' << range.upper << '|' << m.GetChannelNameEx(s, c) << '|' << m.GetChannelName(s, c)
     << '|' << m.GetSamplingFreq(s, c) << '|' << m.GetSamplesPerSpike(s, c) << '|' << m.GetPrethresholdSamples(s, c)
     << '|' << m.IsChannelEnabled(s, c) << m.IsChannelEnabledSimple(s, c) << m.GetRecordEnable(s, c) << '|'
     << m.GetGain(s, c) << '|' << int(m.GetFilter(s, c)) << '|' << hexOf(m.GetFilterParams(s, c, filter)) << '|'
     << m.GetThreshold(s, c) << '|' << m.GetTrodality(s, c) << '|' << m.GetSortMethod(s, c) << '|'
     << m.GetUnitCount(s, c) << ':' << m.GetUnitCountSimple(s, c) << '|' << m.GetSortRangeStartOrZero(s, c) << ':'
     << m.GetSortRangeStart(s, c) << ':' << m.GetSortRangeEndOrZero(s, c) << ':' << m.GetSortRangeEnd(s, c) << '|'
     << m.GetReference(s, c) << '|' << hexOf(m.GetReferenceDef(s, c, reference)) << '|'
     << m.GetDigitalReference(s, c) << '|' << m.GetSortQualityJ3(s, c) << ':' << m.GetSortQualityLRatio(s, c) << ':'
     << m.GetSortQualityIsoDist(s, c) << ':' << m.GetSortQualityPseudoF(s, c) << ':' << m.GetPercentSorted(s, c)
     << '|' << m.GetAdaptiveUpdateWeight(s, c) << ':' << m.GetAdaptiveUpdateThreshold(s, c) << ':'
     << m.GetAdaptiveEnable(s, c) << '|' << GetUpstreamGain(m, s, c);
  for (std::uint8_t unit : {0, 1, 3}) os << '|' << m.GetUnitSortTolerance(s, c, unit);
}

// One line per (source, channel); the source-level queries first.
inline std::vector<std::string> allAnswers(const VDPStateMachine& m, std::initializer_list<std::uint8_t> sources,
                                           std::initializer_list<std::uint16_t> channels) {
  // The result has 1 + sources * (1 + channels) lines: two sources and three channels give 9.
  std::vector<std::string> lines{std::to_string(m.GetServerState())};
  for (std::uint8_t s : sources) {
    lines.push_back(std::to_string(m.GetSourceSamplingFreq(s)));
    for (std::uint16_t c : channels) {
      std::ostringstream os;
      // The cast makes the source print as a number; a uint8_t would go out as a character. Source
      // 1, channel 37 starts "1/37: ".
      os << int(s) << '/' << c << ": ";
      answersFor(m, s, c, os);
      lines.push_back(os.str());
    }
  }
  return lines;
}

}  // namespace testsupport
