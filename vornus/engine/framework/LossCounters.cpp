/*
 * Formats the six counters as one line, casting each to unsigned long long so that its type
 * matches %llu on every platform.
 */
#include "vornus/engine/framework/LossCounters.h"

#include "vornlib/base/FormatText.h"

std::string LossCounters::ToText() const {
  using ull = unsigned long long;
  return FormatText(
      "lost VDPs %llu, dropped backlogs %llu, dropped samples %llu, discarded samples %llu, malformed packets %llu, "
      "refused writes %llu",
      ull(lostVDPs), ull(droppedBacklogs), ull(droppedSamples), ull(discardedSamples), ull(malformedPackets),
      ull(refusedWrites));
}
