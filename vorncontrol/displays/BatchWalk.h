#pragma once
// A display's read-only walk over the data tick's batch of "Main" packets,
// with a cursor of its own. Displays never read or rewind the pool: the
// tick's reader is the only road to the writers and the sample sets, and it
// has already given back a trode's spike group that its batch cut.

#include "vornlib/packets/Vdp.h"

#include <cstddef>
#include <cstdint>
#include <span>

class PoolReader;

class BatchWalk {
 public:
  BatchWalk() = default;
  // vdps packets from the start of bytes; the walk never reads past bytes.
  BatchWalk(std::span<const std::uint8_t> bytes, std::uint32_t vdps) { Reset(bytes, vdps); }
  void Reset(std::span<const std::uint8_t> bytes, std::uint32_t vdps);
  // The reader's last batch of this tick.
  void Reset(const PoolReader& reader);
  // Back to the first packet of the same batch.
  void Rewind();

  // The next whole packet (header and payload inside the batch), or null at
  // the end. A packet that runs past the batch ends the walk, logged once.
  const std::uint8_t* Next();
  std::uint32_t Remaining() const { return m_remaining; }
  std::uint32_t Count() const { return m_count; }
  bool Truncated() const { return m_truncated; }

 private:
  std::span<const std::uint8_t> m_bytes;
  std::uint32_t m_count = 0;
  std::uint32_t m_remaining = 0;
  std::size_t m_offset = 0;
  bool m_truncated = false;
  bool m_loggedTruncation = false;
};

// The fields of one continuous block (type 63) that passed the checks:
// n at least 1 and n blocks of m floats inside the payload.
struct ContBlock {
  std::uint8_t source = 0;
  std::uint16_t channels = 0;           // n
  std::uint16_t samplesPerChannel = 0;  // m
  std::uint64_t timestamp = 0;
  const std::uint8_t* payload = nullptr;  // channel k's block at payload + (k - 1) x m x 4
};

// vdp points at a whole packet (as BatchWalk::Next gives it). False for
// other types and for blocks whose counts do not fit their payload.
bool ReadContBlock(const std::uint8_t* vdp, ContBlock& block);
