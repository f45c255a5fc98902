#include "vornlib/files/VDPFileWriter.h"

#include "vornlib/packets/VdpControl.h"

bool VDPFileWriter::WriteVersion(VornOutputFile& output) {
  const VdpBuffer version = vdp::buildVersion();
  try {
    output.Write(version.data(), version.size());
    // The write reports no failure of its own; the stream's state does.
    if (output.IsOpen() && output.Tell() >= 0) return true;
  } catch (...) {
  }
  m_error = "File writing error: cannot write the Korvan version VDP!";
  return false;
}
