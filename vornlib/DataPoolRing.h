#pragma once
// The ring arithmetic of a pool, over its mapped header: reserving room for
// new VDPs, finding a VDP by sequence number, and taking back a write whose
// writer died before it published. Shared by the pool and by its lock, which
// repairs the rings when it reclaims a dead writer. The caller holds the
// write lock (or, for the repair, the lock's guard with no holder active).

#include <cstddef>
#include <cstdint>

namespace pool_ring {

// Room for n VDPs of m units each, dropping the oldest as needed; null when
// n x m exceeds the data capacity.
std::byte* Reserve(std::byte* header, std::uint32_t n, std::uint32_t m);
// The VDP of that sequence number, or null when it is not held.
std::byte* VdpAt(std::byte* header, std::uint64_t sequence);
std::uint64_t FirstHeld(std::byte* header);
std::uint32_t Held(std::byte* header);
std::uint64_t Written(std::byte* header);
// Undoes an unpublished write of `units` that started from `savedRing` (the
// header bytes 32-135): the rings come back to where that Reserve left them,
// so what it dropped stays dropped, and its index entry is taken back.
void RollBack(std::byte* header, const std::byte* savedRing, std::uint32_t units);
// Whether a header fits a mapping of that many bytes.
bool HeaderFits(std::byte* header, std::size_t mappingBytes);
// A fresh header for a ring of that capacity.
void InitHeader(std::byte* header, std::uint32_t capacity);

}  // namespace pool_ring
