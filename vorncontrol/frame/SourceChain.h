#pragma once
// The sources up and down a display's chain that it needs besides its own:
// where the spikes come from, where the gain, the thresholds and the sorting
// are set. Filled from the client's source list; an id stays 0 while no
// source along the chain has the capability, and the next resolve looks
// again.

#include <cstdint>

class CVornControlApp;

// Named apart from vornlib's SourceChain (a list of a chain's source ids).
struct PaneSourceChain {
  std::uint8_t spike = 0, listedThresholder = 0, gain = 0, thresholder = 0, sorter = 0;
};

// With idSrc 0 a following display takes the client's current source of its
// kind (stored into idSrc); then fills the ids of chain that are still 0,
// and a channel of 0 becomes the client's current channel of the source.
void ResolveSourceChain(CVornControlApp& app, PaneSourceChain& chain, std::uint8_t& idSrc, bool followsCurrent,
                        int sourceKind, std::uint16_t& channel);

// Every id back to 0: a display whose source changed resolves afresh, so that
// ids found on one chain are never used on another.
void ClearSourceChain(PaneSourceChain& chain);
