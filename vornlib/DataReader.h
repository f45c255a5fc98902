#pragma once
// A source of VDPs by index: a data pool's reader or a file of VDPs.

#include "vornlib/Vdp.h"

#include <cstdint>

class DataReader {
 public:
  virtual ~DataReader() = default;
  virtual bool IsFile() = 0;
  virtual std::uint64_t GetFirst() = 0;
  virtual int GetCount() = 0;
  virtual const VDPHeader* GetVDP(std::uint64_t index) = 0;
};
