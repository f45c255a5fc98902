#pragma once
// Carries VDPs into the "Config" pool through the client's connection, one
// VDP a write or a batch under one hold of the lock: what a settings file's
// replay sends its requests through.

#include "vornlib/packets/DataWriter.h"
#include "vornlib/pools/ClientCxn.h"

class DPHandleWriter : public DataWriter {
 public:
  explicit DPHandleWriter(ClientCxn& config) : m_config(config) {}
  ~DPHandleWriter() override = default;
  bool Write(const VDPHeader* vdp) override { return m_config.Write(vdp, 1) == 1; }
  // Several in order, the readers woken once; how many were written.
  int WriteBatch(const VDPHeader* const* vdps, int count) { return m_config.WriteBatch(vdps, count); }

 private:
  ClientCxn& m_config;  // not owned
};
