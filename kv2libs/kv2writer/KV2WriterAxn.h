#pragma once
// The recording writer that the client feeds packet by packet: routes each
// packet to its channel's page builder, keeps the time origin and rebases
// every time to it, collects the recording's other records in a private
// temporary file that is copied behind the data at the end, and writes the
// checkpoints that keep an interrupted recording readable.

#include "kv2libs/kv2writer/KV2RecordingInfo.h"
#include "kv2libs/kv2writer/KV2Writer.h"
#include "vornlib/os/Fd.h"
#include "vornlib/state/VDPStateMachine.h"

#include <cstdint>
#include <memory>
#include <string>

class KV2WriterAxn : public KV2Writer {
 public:
  explicit KV2WriterAxn(IWriter* output);
  ~KV2WriterAxn() override;

  // Writes the header part from the state; the temporary file goes into
  // folder. False, or a thrown exception, when the file cannot be begun.
  bool InitFile(VDPStateMachine& machine, const std::string& folder);
  // True unless it throws. Malformed packets are dropped and counted.
  bool WriteVDP(const VDPHeader* vdp);
  // An event that sets the time origin instead of the recording's start:
  // source 0 configures none.
  void SetTimeOriginEvent(std::uint8_t source, std::uint16_t channel, bool useValue, std::int32_t value);
  // Everything written so far made readable: pages, indexes and totals. The
  // next write after it cuts the indexes off before it writes over them.
  void Checkpoint();
  void Finalize() override;
  // Bytes written to the output, rewrites included, and those waiting in
  // the page builders.
  std::uint64_t GetSize();

  static constexpr std::int64_t kNoOrigin = kv2_page::kNoTimeOrigin;
  std::int64_t GetTimeOrigin() const { return m_origin; }
  std::uint64_t GetDroppedPackets() const { return m_dropped; }
  const std::string& GetTemporaryPath() const { return m_tempPath; }

 private:
  bool IsAfterOrigin(const VDPHeader* vdp) const;
  void RecordingAction(const VDPHeader* vdp);
  void OriginEventTest(const VDPHeader* vdp);
  void Spike(const VDPHeader* vdp);
  void Continuous(const VDPHeader* vdp);
  void Event(const VDPHeader* vdp);
  void NonNative(const VDPHeader* vdp);
  void NonData(const VDPHeader* vdp);
  void Drop(const VDPHeader* vdp, const char* why);
  void AppendToTemporary(const std::uint8_t* record, std::size_t bytes);
  // Copies the temporary file behind the data; on a failure to read it back
  // the non-data area is left empty and the error thrown after the rest.
  void CopyNonData();
  void RemoveTemporary();
  void SetEndTotals();

  KV2RecordingInfo m_info;
  std::int64_t m_origin = kNoOrigin;
  std::int64_t m_lastStop = 0;
  std::uint8_t m_originSource = 0;
  std::uint16_t m_originChannel = 0;
  bool m_originUseValue = false;
  std::int32_t m_originValue = 1;
  os::Fd m_temp;
  std::string m_tempPath;
  std::uint64_t m_tempBytes = 0;  // whole records in the temporary file
  std::unique_ptr<std::uint8_t[]> m_rebased;
  std::uint64_t m_dropped = 0;
};
