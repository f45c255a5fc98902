#pragma once
// The KV2 file's structure behind the recording writer: the header records
// with the positions to rewrite them at, the page builders of every channel,
// the channel indexes and the totals of the FileIndex.

#include "kv2libs/kv2writer/IWriter.h"
#include "kv2libs/kv2writer/KV2AnalogConsolidator.h"
#include "kv2libs/kv2writer/KV2ChannelHeaders.h"
#include "kv2libs/kv2writer/KV2Consolidators.h"
#include "kv2libs/kv2writer/KV2DigitalConsolidator.h"
#include "kv2libs/kv2writer/KV2NonSynaptraConsolidator.h"
#include "kv2libs/kv2writer/KV2SpikeConsolidator.h"
#include "vornlib/packets/Kv2Layout.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class KV2Writer {
 public:
  // Throws std::runtime_error "invalid (null) file writer" without an output.
  explicit KV2Writer(IWriter* output);
  KV2Writer(const KV2Writer&) = delete;
  KV2Writer& operator=(const KV2Writer&) = delete;
  virtual ~KV2Writer() = default;

  // Unfinished pages, the channel indexes, the FileIndex and the spike
  // channel headers.
  virtual void Finalize();

  const std::array<std::uint8_t, kv2_layout::kFileIndexPayloadBytes>& GetTotals() const { return m_totals; }

 protected:
  // Passes everything to the output, and cuts the file at the armed
  // position before the first write there, so that index records a
  // checkpoint left behind never outlast the pages written over them.
  class CheckpointCut : public IWriter {
   public:
    explicit CheckpointCut(IWriter* output) : m_output(output) {}
    void Arm(std::uint64_t position) {
      m_armed = true;
      m_at = position;
    }
    void Write(const void* buffer, std::uint32_t bytes) override;
    std::uint64_t Tell() override { return m_output->Tell(); }
    void Seek(std::uint64_t position) override { m_output->Seek(position); }
    std::uint64_t GetTotal() override { return m_output->GetTotal(); }
    void Flush() override { m_output->Flush(); }
    void SetEndOfFile() override { m_output->SetEndOfFile(); }

   private:
    IWriter* m_output;
    bool m_armed = false;
    std::uint64_t m_at = 0;
  };

  using Version = std::array<std::uint8_t, vdp_layout::kHeaderBytes>;
  using FileHeader = std::array<std::uint8_t, kv2_layout::kFileHeaderPayloadBytes>;

  // Version, FileIndex (zero totals), FileHeader and the channel headers, in
  // file order; notes the timestamp frequency and the continuous rates.
  void WriteHeaders(const Version& version, const FileHeader& fileHeader, const KV2ChannelHeaders& headers);
  void WriteAllPages();
  void WriteAllIndexes();
  void SetTotal(std::size_t offset, std::uint64_t value);
  // The FileIndex at 16, then each spike channel header that has spikes.
  void RewriteHeaders();
  std::int64_t GetLatestTimestamp() const;
  std::uint64_t GetPendingBytes() const;
  // The continuous builder of a channel with a rate, created on first use;
  // null for a channel without one.
  KV2AnalogConsolidator* AnalogBuilder(std::uint8_t source, std::uint16_t channel);
  KV2SpikeConsolidator* SpikeBuilder(std::uint8_t source, std::uint16_t channel, std::uint16_t samples);
  KV2DigitalConsolidator* DigitalBuilder(std::uint8_t source, std::uint16_t channel);
  KV2NonSynaptraConsolidator* NonNativeBuilder(std::uint8_t source, std::uint16_t channel);

  CheckpointCut m_output;
  std::unique_ptr<std::uint8_t[]> m_record;  // one header record
  std::array<std::uint8_t, kv2_layout::kFileIndexPayloadBytes> m_totals{};
  KV2Consolidators<KV2SpikeConsolidator> m_spikes;
  KV2Consolidators<KV2AnalogConsolidator> m_analogs;
  KV2Consolidators<KV2DigitalConsolidator> m_digitals;
  KV2Consolidators<KV2NonSynaptraConsolidator> m_nonNatives;
  KV2StartStopConsolidator m_startStop;
  double m_timestampFrequency = 0;
  std::map<std::pair<std::uint8_t, std::uint16_t>, double> m_rates;
  // The continuous builders by source and channel: every block of a source
  // looks up all its channels.
  std::vector<KV2AnalogConsolidator*> m_analogByChannel[256];

  struct SpikeHeader {
    std::uint8_t source;
    std::uint16_t channel;
    std::uint64_t payloadPosition;
    KV2ChannelHeaders::Payload payload;
  };
  std::vector<SpikeHeader> m_spikeHeaders;

 private:
  void WriteRecord(std::uint8_t type, std::uint8_t source, std::uint16_t channel, std::span<const std::uint8_t> payload);
};
