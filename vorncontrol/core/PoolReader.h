#pragma once
// The client's batch reader of one pool: large private copies, so that one
// pool lock serves thousands of VDPs, handed out one at a time. A spike
// group that a batch cuts off at its end is given back to the pool whole and
// read at the next tick, so the channels of one trode are handled together.

#include "vornlib/packets/Vdp.h"

#include <cstdint>
#include <vector>

class ClientCxn;

class PoolReader {
 public:
  static constexpr std::uint32_t kMainUnits = 2000000;  // 32,000,000 bytes
  static constexpr std::uint32_t kConfigUnits = 128000;  // 2,048,000 bytes

  PoolReader(ClientCxn& connection, std::uint32_t capacityUnits);

  // A tick never continues the previous tick's batch.
  void StartTick();
  // The next VDP of this tick, reading a new batch when this one is done;
  // null once the pool is drained, fell behind (LastResult() negative) or a
  // cut trode group was given back.
  const VDPHeader* Next();

  int LastResult() const { return m_lastResult; }
  std::uint32_t InBatch() const { return m_inBatch; }
  std::uint32_t Remaining() const { return m_remaining; }
  // This tick's last batch, as the displays re-read it: BatchVdps() VDPs
  // from Buffer() on (none when the tick read nothing).
  const std::uint8_t* Buffer() const { return m_buffer.data(); }
  std::size_t BufferBytes() const { return m_buffer.size(); }
  std::uint32_t BatchVdps() const { return m_batchVdps; }
  ClientCxn& Connection() { return m_connection; }

 private:
  bool ReadBatch();
  bool DefersTrodeGroup() const;

  ClientCxn& m_connection;
  std::vector<std::uint8_t> m_buffer;
  std::uint32_t m_capacity;
  std::uint32_t m_position = 0;  // in 16-byte units
  std::uint32_t m_remaining = 0;
  std::uint32_t m_inBatch = 0;
  int m_lastResult = 0;
  std::uint32_t m_batchVdps = 0;
};
