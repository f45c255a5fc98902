#pragma once
// Anything that consumes a stream of VDPs: a pool, the state collector, the
// file writers, the parsers.

#include "vornlib/packets/Vdp.h"

class DataWriter {
 public:
  virtual ~DataWriter() = default;
  // Consumes one VDP; false when it was not taken.
  virtual bool Write(const VDPHeader* vdp) = 0;
  virtual void Flush() {}
};
