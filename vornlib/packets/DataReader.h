#pragma once
// Anything that offers VDPs by sequence number: a pool, a recorded file.

#include "vornlib/packets/Vdp.h"

#include <cstdint>

class DataReader {
 public:
  virtual ~DataReader() = default;
  virtual bool IsFile() = 0;
  // Sequence number of the oldest VDP available.
  virtual std::uint64_t GetFirst() = 0;
  virtual int GetCount() = 0;
  virtual const VDPHeader* GetVDP(std::uint64_t sequence) = 0;
};
