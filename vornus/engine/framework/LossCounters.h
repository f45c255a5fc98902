#pragma once
// What the acquisition chain lost, summed over the device clients: every
// counter only grows while the clients live, so "no loss" is all zeros.

#include <cstdint>
#include <string>

struct LossCounters {
  std::uint64_t lostVDPs = 0;          // overwritten before a monitor read them
  std::uint64_t droppedBacklogs = 0;   // backlogs a generator dropped
  std::uint64_t droppedSamples = 0;    // their samples, per channel
  std::uint64_t discardedSamples = 0;  // samples a full ring discarded
  std::uint64_t malformedPackets = 0;  // input VDPs refused as malformed
  std::uint64_t refusedWrites = 0;     // VDPs a pool refused to take

  LossCounters& operator+=(const LossCounters& o) {
    lostVDPs += o.lostVDPs;
    droppedBacklogs += o.droppedBacklogs;
    droppedSamples += o.droppedSamples;
    discardedSamples += o.discardedSamples;
    malformedPackets += o.malformedPackets;
    refusedWrites += o.refusedWrites;
    return *this;
  }
  bool operator==(const LossCounters&) const = default;
  // True when some counter of this is above the same of o.
  bool AnyAbove(const LossCounters& o) const {
    return lostVDPs > o.lostVDPs || droppedBacklogs > o.droppedBacklogs || droppedSamples > o.droppedSamples ||
           discardedSamples > o.discardedSamples || malformedPackets > o.malformedPackets ||
           refusedWrites > o.refusedWrites;
  }
  bool None() const { return *this == LossCounters{}; }
  // "lost VDPs 0, dropped backlogs 0, ..." in the order of the fields.
  std::string ToText() const;
};
