#pragma once
// How a feature space finds the principal components of a channel: the
// sorters and the client's spike sample sets implement it.

#include <cstdint>

class SpikePCA;

class PCASupplier {
 public:
  virtual ~PCASupplier() = default;
  // The record of the trode of channel (1-based), or null when the channel
  // has none. The channel comes from a spike: implementations bound it.
  virtual SpikePCA* GetPCA(std::uint16_t channel) = 0;
};
