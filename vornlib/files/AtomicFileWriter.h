#pragma once
// Writes each VDP whole, padding included, into a file that replaces its
// target only when committed: a settings file is either saved whole or not
// at all. A failed write fails every later one and the commit.

#include "vornlib/os/AtomicFile.h"
#include "vornlib/packets/DataWriter.h"
#include "vornlib/packets/Vdp.h"

class AtomicFileWriter : public DataWriter {
 public:
  explicit AtomicFileWriter(os::AtomicFile& file) : m_file(file) {}
  bool Write(const VDPHeader* vdp) override {
    const bool written = m_file.write(vdp, vdp::sizeBytes(vdp));
    m_failed |= !written;
    return written;
  }
  // Whether any write through this writer failed.
  bool Failed() const { return m_failed; }

 private:
  os::AtomicFile& m_file;
  bool m_failed = false;
};
