#pragma once
// One KVX recording file: the core writer in front of an output file that
// the recording command opened. The command makes it from the mirrored
// state, checks HasFileHeader, sets the time-origin event on the core and
// writes the headers; the data tick passes it every packet of the recording
// and writes the headers again, with the final counts, when it ends.
//
// A file that stops taking bytes (a full disk, a size limit) is reported
// once through the reporter and in the log; from then on nothing more is
// written and every call answers false, so a recording never ends in a
// silently cut file.

#include "vornlib/kvx/KvxWriter.h"
#include "vornlib/packets/DataWriter.h"

#include <cstdint>
#include <string>

class KvxErrorReporter;
class VDPStateMachine;
class VornOutputFile;

class KVXOutputFileWriter : public DataWriter {
 public:
  // trodality and trodalOnly: with trodalOnly the file's channel headers are
  // those of the sources of that trodality. resumeEvents and pauseEvents:
  // whether Start and Stop events from an event source are written. The
  // machine and the output must outlive the writer.
  KVXOutputFileWriter(const VDPStateMachine& machine, VornOutputFile& output, int trodality, bool trodalOnly,
                      bool resumeEvents, bool pauseEvents);
  // Hands the file what is not written yet.
  ~KVXOutputFileWriter() override;

  // False when the header could not be built: the writer must not be used.
  bool HasFileHeader() const { return m_writer.HasMagic(); }
  // The file header and every channel header at the start of the file; the
  // write position is left after the data already written.
  bool WriteHeader();
  // The packet's blocks, handed to the file in large writes; false when the
  // file has failed.
  bool Write(const VDPHeader* vdp) override;

  KvxWriter& GetWriter() { return m_writer; }
  const KvxWriter& GetWriter() const { return m_writer; }
  // Null: failures are only logged.
  void SetErrorReporter(KvxErrorReporter* reporter) { m_reporter = reporter; }
  bool HasFailed() const { return m_failed; }
  // A stored channel mapping of the server leaves the file without channels.
  bool IsChannelMapEmptiedByStoredMapping() const { return m_mapEmptied; }

 private:
  void Fail(const char* what);

  KvxWriter m_writer;
  VornOutputFile& m_output;
  KvxErrorReporter* m_reporter = nullptr;
  bool m_failed = false;
  bool m_mapEmptied = false;
};
