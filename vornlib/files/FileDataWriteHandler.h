#pragma once
// Writes VDPs into an output file with their whole padded size: the settings
// documents save their state through it.

#include "vornlib/packets/DataWriter.h"
#include "vornlib/files/VornOutputFile.h"

class FileDataWriteHandler : public DataWriter {
 public:
  explicit FileDataWriteHandler(VornOutputFile* file) : m_file(file) {}
  ~FileDataWriteHandler() override = default;
  bool Write(const VDPHeader* vdp) override;

 private:
  VornOutputFile* m_file;  // not owned
};
