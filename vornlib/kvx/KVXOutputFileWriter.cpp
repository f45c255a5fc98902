/*
 * Joins the KVX core writer to an output file and turns any failed write into one lasting failed
 * state. Construction picks the channel map and builds the headers in memory; WriteHeader puts
 * them at the start of the file, and Write passes packets to the core, which hands blocks to the
 * same file. The first failure goes through Fail, after which the entry points return early and
 * the destructor no longer flushes.
 */
#include "vornlib/kvx/KVXOutputFileWriter.h"

#include "vornlib/base/FormatText.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/files/VornOutputFile.h"
#include "vornlib/kvx/KvxErrorReporter.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"

#include <cerrno>
#include <cstring>

namespace {

// A stored mapping of at least one range; how it would fill the map is not
// known, so the map stays empty, as the server's on-line-client code has it.
bool holdsStoredMapping(const VDPStateMachine& machine) {
  // The hold must last until the length is read, because the packet pointer belongs to the
  // machine's state.
  const auto hold = machine.Acquire();
  const VDPHeader* mapping = machine.GetCollector().GetCfg(0, vdp_param::CHAN_MAPPING);
  return mapping != nullptr && mapping->m_wLength >= 8;
}

}  // namespace

KVXOutputFileWriter::KVXOutputFileWriter(const VDPStateMachine& machine, VornOutputFile& output, int trodality,
                                         bool trodalOnly, bool resumeEvents, bool pauseEvents)
    : m_output(output) {
  KvxChannelMap map;
  m_mapEmptied = holdsStoredMapping(machine);
  if (m_mapEmptied)
    VORN_LOG(0, "WARNING : the server holds a channel mapping; the KVX file %s gets no spike, continuous or event "
                "channels",
             output.GetName().c_str());
  else
    map.BuildFromTopology(machine);
  m_writer.Init(machine, map, trodality, trodalOnly, resumeEvents, pauseEvents);
}

KVXOutputFileWriter::~KVXOutputFileWriter() {
  if (m_failed) return;
  // Fail reads errno, so it is cleared first; otherwise an old, unrelated error would be named as
  // the cause.
  errno = 0;
  if (!m_writer.FlushBlocks(m_output)) Fail("Unable to write to KVX file");
}

bool KVXOutputFileWriter::WriteHeader() {
  if (m_failed) return false;
  errno = 0;
  // Blocks still in memory must reach the file before the position is taken, or the end would be
  // too low.
  if (!m_writer.FlushBlocks(m_output)) {
    Fail("Unable to write to KVX file");
    return false;
  }
  const std::int64_t end = m_output.Tell();
  m_output.Seek(0);
  const KvxWriter& w = m_writer;
  for (std::span<const std::uint8_t> part : {w.FileHeader(), w.SpikeHeaders(), w.EventHeaders(), w.ContinuousHeaders()})
    m_output.Write(part.data(), part.size());
  // On an empty file the end is 0, so the position stays behind the headers and data starts there.
  // Later the end lies beyond them and is restored.
  if (end > m_output.Tell()) m_output.Seek(std::uint64_t(end));
  // Flushed here, so a failure shows now and not in a close nobody checks.
  m_output.Flush();
  if (m_output.IsGood()) return true;
  Fail("Unable to write the header of KVX file");
  return false;
}

bool KVXOutputFileWriter::Write(const VDPHeader* vdp) {
  if (m_failed) return false;
  errno = 0;
  if (m_writer.WriteVDP(vdp, m_output, true)) return true;
  Fail("Unable to write to KVX file");
  return false;
}

void KVXOutputFileWriter::Fail(const char* what) {
  // Copied first, since the formatting and logging below may change errno.
  const int error = errno;
  m_failed = true;
  const std::string text = FormatText("%s '%s': %s", what, m_output.GetName().c_str(),
                                      error != 0 ? std::strerror(error) : "the file stopped taking data");
  VORN_LOG(0, "%s", text.c_str());
  if (m_reporter) m_reporter->ReportError(text);
}
