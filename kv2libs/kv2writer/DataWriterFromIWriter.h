#pragma once
// Passes a VDP stream (the state dump) into the KV2 writer's output: each
// VDP as its whole record, header, payload and padding.

#include "kv2libs/kv2writer/IWriter.h"
#include "vornlib/packets/DataWriter.h"

class DataWriterFromIWriter : public DataWriter {
 public:
  explicit DataWriterFromIWriter(IWriter& output) : m_output(output) {}
  bool Write(const VDPHeader* vdp) override;

 private:
  IWriter& m_output;
};
