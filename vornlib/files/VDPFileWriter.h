#pragma once
// Writes the Version VDP that opens every settings file; the rest of the file
// goes through the document's own DataWriter.

#include "vornlib/files/VornOutputFile.h"

#include <string>

class VDPFileWriter {
 public:
  VDPFileWriter() = default;
  // False, with the error text kept, when the write throws or leaves the
  // stream failed (a file that did not open, a full disk).
  bool WriteVersion(VornOutputFile& output);
  const std::string& GetError() const { return m_error; }

 private:
  std::string m_error;
};
