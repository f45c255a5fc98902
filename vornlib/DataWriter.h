#pragma once
// A sink of whole VDPs: a data pool, a file, the "Config" pool of a client.

#include "vornlib/Vdp.h"

class DataWriter {
 public:
  virtual ~DataWriter() = default;
  virtual bool Write(const VDPHeader* vdp) = 0;
  virtual void Flush() {}
};
