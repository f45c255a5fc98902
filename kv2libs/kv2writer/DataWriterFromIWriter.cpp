/*
 * A failed write leaves as the output's exception, so the result is always true.
 */
#include "kv2libs/kv2writer/DataWriterFromIWriter.h"

bool DataWriterFromIWriter::Write(const VDPHeader* vdp) {
  m_output.Write(vdp, std::uint32_t(vdp::sizeBytes(vdp)));
  return true;
}
