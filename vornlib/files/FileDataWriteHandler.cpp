/*
 * The result is the file's returned byte count tested against zero.
 */
#include "vornlib/files/FileDataWriteHandler.h"

bool FileDataWriteHandler::Write(const VDPHeader* vdp) {
  return m_file->Write(vdp, vdp::sizeBytes(vdp)) != 0;
}
