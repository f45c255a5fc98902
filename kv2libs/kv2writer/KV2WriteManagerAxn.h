#pragma once
// One KV2 recording as the client core drives it: open, initialise from
// the mirrored state, packets, checkpoints, the file size for the status
// bar, finalise. Every operation catches whatever its writer throws and
// reports it once within 10 s to the window, which stops the recording.

#include "kv2libs/kv2writer/FileWriterNonMfc.h"
#include "kv2libs/kv2writer/KV2WriterAxn.h"
#include "kv2libs/kv2writer/RepeatedErrorReporter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class KV2WriteManagerAxn {
 public:
  // window: the application's main window, or null.
  explicit KV2WriteManagerAxn(int errorMessageId, IReportWindow* window = nullptr,
                              RepeatedErrorReporter::TickSource ticks = {});
  KV2WriteManagerAxn(const KV2WriteManagerAxn&) = delete;
  KV2WriteManagerAxn& operator=(const KV2WriteManagerAxn&) = delete;
  ~KV2WriteManagerAxn();

  bool OpenFile(const char* path);
  bool InitFile(VDPStateMachine& machine, const std::string& folder);
  bool WriteVDP(const VDPHeader* vdp);
  bool SetTimeOriginEvent(std::uint8_t source, std::uint16_t channel, bool useValue, std::int32_t value);
  // The data tick's checkpoint, its failures reported as a write's are.
  bool Checkpoint();
  // Cached for the whole process: recomputed at most every 200 ms.
  std::uint64_t GetFileSize();
  void Finalize();
  // Null after Finalize.
  KV2WriterAxn* GetWriter() const { return m_writer.get(); }

  // The milliseconds by which the size cache ages; the system's tick count
  // unless set.
  static void SetSizeCacheClock(std::function<std::uint64_t()> ticks);

  static constexpr std::uint32_t kReportIntervalMs = 10000;
  static constexpr std::uint64_t kSizeCacheMs = 200;

 private:
  template <class Operation>
  bool Guarded(const char* what, Operation&& operation);
  void ReportCaught(const char* what);

  FileWriterNonMfc m_output;
  std::unique_ptr<KV2WriterAxn> m_writer;
  RepeatedErrorReporter m_reporter;
};
