#pragma once
// The ring arithmetic of a pool, over its mapped header: reserving room for
// new VDPs, finding a VDP by sequence number, and taking back a write whose
// writer died before it published. Shared by the pool and by its lock, which
// repairs the rings when it reclaims a dead writer. The caller holds the
// write lock (or, for the repair, the lock's guard with no holder active).

#include <cstddef>
#include <cstdint>

namespace pool_ring {

// Where a reservation goes: n VDPs of m units from unit `unit`, their index
// entries from index position `entry` on.
struct Placement {
  std::uint32_t n = 0;
  std::uint32_t m = 0;
  std::uint32_t unit = 0;
  std::uint32_t entry = 0;
};

// Room for n VDPs of m units each, dropping the oldest as needed, in the
// counters only: the new index entries are not stored yet, since their
// positions still hold the entries of VDPs that a pinned reader may read.
// False when n x m exceeds the data capacity (nothing changed).
bool ReserveCounters(std::byte* header, std::uint32_t n, std::uint32_t m, Placement& out);
// Stores the index entries of a reservation; returns its first unit.
std::byte* StoreEntries(std::byte* header, const Placement& p);
// Both at once, for a caller that knows no reader is pinned.
std::byte* Reserve(std::byte* header, std::uint32_t n, std::uint32_t m);
// The first sequence held once the reservation's VDPs are published.
std::uint64_t FirstAfter(std::byte* header, std::uint32_t n);
// Brings the counters back to a saved state (the header bytes 32-135) after
// a reservation that wrote nothing.
void Restore(std::byte* header, const std::byte* savedRing);
// The VDP of that sequence number, or null when it is not held.
std::byte* VdpAt(std::byte* header, std::uint64_t sequence);
std::uint64_t FirstHeld(std::byte* header);
std::uint32_t Held(std::byte* header);
std::uint64_t Written(std::byte* header);
// Undoes an unpublished write of `units` that started from `savedRing` (the
// header bytes 32-135): the rings come back to where that Reserve left them,
// so what it dropped stays dropped, and its index entry is taken back.
void RollBack(std::byte* header, const std::byte* savedRing, std::uint32_t units);
// Whether a header's geometry fits a mapping of that many bytes.
bool HeaderFits(std::byte* header, std::size_t mappingBytes);
// Whether the counters agree with each other as they do between writes; in
// particular the index entry of sequence s sits at position s mod capacity.
bool RingsAtRest(std::byte* header);
// A fresh header for a ring of that capacity.
void InitHeader(std::byte* header, std::uint32_t capacity);

}  // namespace pool_ring
