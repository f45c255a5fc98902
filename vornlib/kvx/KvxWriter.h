#pragma once
// The core of a KVX recording: builds the file header and the channel
// headers from the mirrored state, turns recording actions, spikes,
// continuous blocks and events into data blocks, and keeps the header's
// count tables and last timestamp. KVXOutputFileWriter puts it in front of
// an output file. Not locked: the client's GUI thread makes every call.

#include "vornlib/packets/Vdp.h"
#include "vornlib/state/KvxChannelMap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class VDPStateMachine;
class VornOutputFile;
class RecordingQueries;

class KvxWriter {
 public:
  static constexpr std::int64_t kOriginUnknown = 0x0000FFFFFFFFFFFF;
  static constexpr std::size_t kWriteBytes = 128 * 1024;

  KvxWriter();
  ~KvxWriter();
  KvxWriter(const KvxWriter&) = delete;
  KvxWriter& operator=(const KvxWriter&) = delete;

  // Reset, take a copy of the map, build the headers. The machine must
  // outlive the writer.
  void Init(const VDPStateMachine& machine, const KvxChannelMap& map, int trodality, bool trodalOnly,
            bool resumeEvents, bool pauseEvents);
  void Reset();
  // Leaves the magic unwritten when the sources disagree on what a file
  // holds once (waveform points, pre-threshold points, waveform rate, input
  // ranges) or every continuous source lacks an input range.
  void BuildHeader(int trodality, bool trodalOnly, bool resumeEvents, bool pauseEvents);

  // The packet's blocks, handed to output in writes that end on the file's
  // 128 KiB boundaries: the file system takes them at the speed of one
  // sequential write, where a write a packet costs it twice that. The
  // headers are expected at the start of the file. False when the output's
  // stream has failed.
  bool WriteVDP(const VDPHeader* vdp, VornOutputFile& output, bool counting);
  // Hands output the blocks not written yet; before the headers are
  // rewritten and when the recording ends.
  bool FlushBlocks(VornOutputFile& output);
  // Counts a block in the header's tables and last timestamp.
  void CountBlock(const std::uint8_t* block);

  void SetTimeOriginEvent(std::uint8_t source, std::uint16_t channel, bool valueFlag, std::int32_t value);

  // True when the header was built completely.
  bool HasMagic() const;
  std::span<const std::uint8_t> FileHeader() const { return m_fileHeader; }
  // Each list's headers, back to back in file order.
  std::span<const std::uint8_t> SpikeHeaders() const { return m_spikeHeaders; }
  std::span<const std::uint8_t> EventHeaders() const { return m_eventHeaders; }
  std::span<const std::uint8_t> ContinuousHeaders() const { return m_continuousHeaders; }
  const KvxChannelMap& ChannelMap() const { return m_map; }
  std::int64_t GetOrigin() const { return m_origin; }
  // Continuous blocks whose channels and samples do not fit their payload.
  std::uint64_t GetDroppedPackets() const { return m_droppedPackets; }

 private:
  // A mapped (source, channel): its file channel and whether it is recorded
  // (-1 not asked yet, 0 no, 1 yes).
  struct Channel {
    std::int32_t fileChannel = -1;
    std::int8_t recorded = -1;
  };
  // Samples of a continuous file channel waiting for a full block.
  struct Pending {
    std::uint32_t count = 0;
    std::int64_t time = 0;  // of the first pending sample, after the origin
    std::unique_ptr<std::uint8_t[]> counts;  // converted already, as in a block
  };
  // Blocks not written yet, without zero-filling what is overwritten anyway.
  // What a write leaves stays in place until the end of the room is reached.
  class Blocks {
   public:
    std::uint8_t* Grow(std::size_t bytes);
    void Clear() { m_begin = m_size = 0; }
    // The first n bytes are written.
    void Drop(std::size_t n);
    const std::uint8_t* Data() const { return m_data.get() + m_begin; }
    std::size_t Size() const { return m_size; }

   private:
    static constexpr std::size_t kLeastCapacity = 8 * kWriteBytes;
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_begin = 0, m_size = 0, m_capacity = 0;
  };

  // Where the blocks start in the file: after the headers.
  std::uint64_t DataOffset() const;
  bool BuildFileHeader(const RecordingQueries& queries, int trodality);
  bool BuildSpikeHeaders(const RecordingQueries& queries, int trodality, bool trodalOnly);
  void BuildContinuousHeaders(int trodality, bool trodalOnly);
  void BuildEventHeaders();
  void BuildChannelTables();
  bool IsRecorded(std::uint8_t source, std::uint16_t channel) const;
  Channel* Find(std::array<std::vector<Channel>, 256>& tables, std::uint8_t source, std::uint16_t channel);

  void OnRecordingAction(const VDPHeader* vdp);
  void OnSpike(const VDPHeader* vdp);
  void OnSingleChannelBlock(const VDPHeader* vdp);
  void OnContinuousBlock(const VDPHeader* vdp);
  void OnEvent(const VDPHeader* vdp);
  void FlushPending();
  bool AppendToPending(Pending& pending, std::int32_t fileChannel, const std::uint8_t* samples, std::uint32_t n,
                       double ticksPerSample);
  // A block of samples converted from floats; without floats, the block's
  // samples are left for the caller to fill: where they go.
  std::uint8_t* AppendBlock(std::int16_t type, std::int64_t time, std::int32_t fileChannel, std::int16_t unit,
                            std::uint32_t samples, const std::uint8_t* floats);
  bool IsAfterOrigin(const VDPHeader* vdp) const;

  const VDPStateMachine* m_machine = nullptr;
  KvxChannelMap m_map;
  std::array<std::uint8_t, 7504> m_fileHeader{};
  std::vector<std::uint8_t> m_spikeHeaders;
  std::vector<std::uint8_t> m_eventHeaders;
  std::vector<std::uint8_t> m_continuousHeaders;

  std::int64_t m_origin = kOriginUnknown;
  std::uint8_t m_originSource = 0;
  std::uint16_t m_originChannel = 0;
  bool m_originValueFlag = false;
  std::int32_t m_originValue = 1;
  bool m_resumeEvents = false;
  bool m_pauseEvents = false;
  bool m_stopSeen = false;

  double m_timestampFreq = 0;
  double m_microsecondsPerTick = 0;
  std::int32_t m_pointsPerWaveform = 0;
  double m_lastTimestamp = 0;
  std::array<double, 256> m_ticksPerSample{};
  // Per source id, indexed by channel; sized from the channel map, which
  // the topology made, so no packet's channel indexes past them.
  std::array<std::vector<Channel>, 256> m_spikeChannels;
  std::array<std::vector<Channel>, 256> m_continuousChannels;
  std::uint64_t m_flushed = 0;  // bytes of blocks handed to the file
  std::vector<Pending> m_pending;  // per continuous file channel

  Blocks m_blocks;
  bool m_counting = true;
  std::uint64_t m_droppedPackets = 0;
};
