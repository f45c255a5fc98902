#pragma once
// Carries VDPs into the "Config" pool through the client's connection, one
// VDP a write: what a settings file's replay sends its requests through.

#include "vornlib/packets/DataWriter.h"
#include "vornlib/pools/ClientCxn.h"

class DPHandleWriter : public DataWriter {
 public:
  explicit DPHandleWriter(ClientCxn& config) : m_config(config) {}
  ~DPHandleWriter() override = default;
  bool Write(const VDPHeader* vdp) override { return m_config.Write(vdp, 1) == 1; }

 private:
  ClientCxn& m_config;  // not owned
};
