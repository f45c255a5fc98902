/*
 * Keeps a pool's two rings through its mapped header: one of index entries, one per VDP, and one
 * of data units, where an entry holds the unit its VDP begins at. A write goes through
 * ReserveCounters, which drops the oldest entries in its way and moves the counters, and then
 * StoreEntries, which fills in the new entries; Reserve does both at once. Between the two steps
 * Restore can still put saved counters back, as no entry has changed yet. VdpAt goes the other
 * way, from sequence to entry to address.
 */
#include "vornlib/pools/DataPoolRing.h"

#include "vornlib/pools/CircularBuffer.h"
#include "vornlib/pools/DataPoolLayout.h"

#include <cstring>

namespace pl = pool_layout;

namespace pool_ring {

namespace {

struct Rings {
  explicit Rings(std::byte* h)
      : header(h), index(h + pl::kIndexRing), data(h + pl::kDataRing),
        entries(h + pl::load32(h, pl::kIndexOffset)), units(h + pl::load32(h, pl::kDataOffset)) {}

  std::uint32_t entry(std::uint32_t pos) const { return pl::load32(entries, std::size_t(pos) * 4); }
  void setEntry(std::uint32_t pos, std::uint32_t v) { pl::store32(entries, std::size_t(pos) * 4, v); }
  void addWrap(std::size_t counter) { pl::store64(header, counter, pl::load64(header, counter) + 1); }

  // Drops index entries from the oldest end while they begin in [a, b).
  void dropEntriesIn(std::uint32_t a, std::uint32_t b) {
    while (index.Available() > 0) {
      const std::uint32_t p = entry(index.Oldest());
      if (p < a || p >= b) return;
      index.Pop(1);
    }
  }

  void makeIndexRoom(std::uint32_t n) {
    if (index.Free() >= n) return;
    const std::uint32_t o = entry(index.Oldest());
    // Pops just the shortage: with 7 of 8 held and n 3, that is 7 + 3 - 8 = 2. The units freed run
    // from the former oldest entry to the new one, around the end if need be: from 90 to 5 in a
    // ring of 100 is 15.
    index.Pop(index.Available() + n - index.Size());
    if (index.Available() == 0) return data.Reset();
    const std::uint32_t p = entry(index.Oldest());
    data.Pop(o < p ? p - o : data.Size() - o + p);
  }

  void skipTail(std::uint32_t units) {
    const std::uint32_t t = data.Next();
    // A block must lie in one piece, so a short tail is given up: at 95 of 100, a block of 10
    // skips 5 units and begins at 0.
    if (data.Size() - t >= units) return;
    data.CommitWrite(data.Size() - t);  // always wraps
    addWrap(pl::kDataWraps);
    dropEntriesIn(t, data.Size());
    addWrap(pl::kDataWraps);
  }

  std::byte* header;
  CircularBuffer index;
  CircularBuffer data;
  std::byte* entries;
  std::byte* units;
};

}  // namespace

bool ReserveCounters(std::byte* header, std::uint32_t n, std::uint32_t m, Placement& out) {
  Rings r(header);
  // 64 bits keep the product from wrapping past the size check.
  const std::uint64_t total = std::uint64_t(n) * m;
  if (total > r.data.Size() || n == 0) return false;
  const auto units = static_cast<std::uint32_t>(total);
  r.makeIndexRoom(n);
  r.skipTail(units);
  const std::uint32_t t = r.data.Next();
  const bool wrapped = r.data.CommitWrite(units);
  if (wrapped) r.addWrap(pl::kDataWraps);
  // After a wrap Next is 0, so the range must end at the ring's size instead.
  r.dropEntriesIn(t, wrapped ? r.data.Size() : r.data.Next());
  out = {n, m, t, r.index.Next()};
  // Committed one by one, so that a wrap inside the block is counted.
  for (std::uint32_t i = 0; i < n; ++i) {
    if (r.index.Free() == 0) r.index.Pop(1);
    if (r.index.CommitWrite(1)) r.addWrap(pl::kIndexWraps);
  }
  return true;
}

std::byte* StoreEntries(std::byte* header, const Placement& p) {
  Rings r(header);
  const std::uint32_t c = r.index.Size();
  std::uint32_t e = p.entry;
  for (std::uint32_t i = 0; i < p.n; ++i) {
    r.setEntry(e, p.unit + i * p.m);
    if (++e == c) e = 0;
  }
  return r.units + pl::kUnitBytes * p.unit;
}

std::byte* Reserve(std::byte* header, std::uint32_t n, std::uint32_t m) {
  Placement p;
  if (!ReserveCounters(header, n, m, p)) return nullptr;
  return StoreEntries(header, p);
}

// Holds between ReserveCounters and the update of the written count, while the n new VDPs count as
// held but not yet as written: 100 written, n 2 and 10 held give 92.
std::uint64_t FirstAfter(std::byte* header, std::uint32_t n) { return Written(header) + n - Held(header); }

void Restore(std::byte* header, const std::byte* savedRing) {
  std::memcpy(header + pl::kIndexRing, savedRing, pl::kWritersAttached - pl::kIndexRing);
  std::memcpy(header + pl::kUnitsWritten, savedRing + (pl::kUnitsWritten - pl::kRingFields),
              pl::kHeaderBytes - pl::kUnitsWritten);
}

std::uint64_t Written(std::byte* header) { return pl::u64<pl::kVdpsWritten>(header).load(std::memory_order_relaxed); }
std::uint32_t Held(std::byte* header) { return CircularBuffer(header + pl::kIndexRing).Available(); }
std::uint64_t FirstHeld(std::byte* header) { return Written(header) - Held(header); }

std::byte* VdpAt(std::byte* header, std::uint64_t sequence) {
  Rings r(header);
  const std::uint64_t written = Written(header);
  const std::uint32_t held = r.index.Available();
  if (sequence >= written || sequence < written - held) return nullptr;
  // Counted from the oldest entry: with size 8, 20 written, 5 held and the oldest at 7, sequence
  // 17 has offset 2 and position 1.
  const std::uint64_t offset = held - (written - sequence);
  const auto pos = static_cast<std::uint32_t>((r.index.Oldest() + offset) % r.index.Size());
  return r.units + pl::kUnitBytes * r.entry(pos);
}

// The attach counts and the reader-event number (88-103) move outside the
// write lock; they are not a write's to restore.
void RollBack(std::byte* header, const std::byte* savedRing, std::uint32_t units) {
  Restore(header, savedRing);
  // Counters only: the dead writer may not have stored its entry, and that
  // position may still serve a pinned reader.
  Placement p;
  // Reserving again drops the VDPs whose units the dead write may have overwritten. The steps
  // below take back only the new index entry; its data units stay used up as a gap.
  if (!ReserveCounters(header, 1, units, p)) return;
  CircularBuffer index(header + pl::kIndexRing);
  const std::uint32_t next = index.Next();
  const bool wrapped = next == 0;
  pl::store32(header, pl::kIndexRing + pl::kRingHeld, index.Available() - 1);
  pl::store32(header, pl::kIndexRing + pl::kRingNext, wrapped ? index.Size() - 1 : next - 1);
  pl::store64(header, pl::kIndexRing + pl::kRingTotal, index.Total() - 1);
  if (wrapped) pl::store64(header, pl::kIndexWraps, pl::load64(header, pl::kIndexWraps) - 1);
}

bool HeaderFits(std::byte* h, std::size_t mappingBytes) {
  if (mappingBytes < pl::kHeaderBytes) return false;
  if (std::memcmp(h + pl::kMagic, pl::kMagicBytes, 4) != 0) return false;
  if (pl::load32(h, pl::kVersion) > pl::kVersionValue) return false;
  const std::uint32_t c = pl::load32(h, pl::kIndexRing + pl::kRingCapacity);
  if (c == 0 || pl::load32(h, pl::kDataRing + pl::kRingCapacity) != c) return false;
  // Rings reads only the low words of the offsets, so the high ones must be 0.
  if (pl::load32(h, pl::kIndexOffset) != pl::kHeaderBytes || pl::load32(h, pl::kIndexOffsetHigh) != 0) return false;
  if (pl::load32(h, pl::kDataOffset) != pl::dataOffset(c) || pl::load32(h, pl::kDataOffsetHigh) != 0) return false;
  if (pl::mappingSize(c) > mappingBytes) return false;
  return true;
}

bool RingsAtRest(std::byte* h) {
  // Needs a capacity other than 0, which HeaderFits checks, since the tests below divide by it.
  const std::uint32_t c = pl::load32(h, pl::kIndexRing + pl::kRingCapacity);
  for (std::size_t ring : {pl::kIndexRing, pl::kDataRing}) {
    CircularBuffer b(h + ring);
    if (b.Available() > c || b.Oldest() >= c || b.Next() >= c) return false;
    if ((std::uint64_t(b.Oldest()) + b.Available()) % c != b.Next()) return false;
  }
  // Readers find a VDP's entry from its sequence alone.
  if (CircularBuffer(h + pl::kIndexRing).Next() != Written(h) % c) return false;
  return Held(h) <= Written(h);
}

void InitHeader(std::byte* h, std::uint32_t capacity) {
  // Also clears the high offset words, which HeaderFits wants at 0. The entries themselves stay
  // untouched.
  std::memset(h, 0, pl::kHeaderBytes);
  std::memcpy(h + pl::kMagic, pl::kMagicBytes, 4);
  pl::store32(h, pl::kVersion, pl::kVersionValue);
  pl::store32(h, pl::kIndexOffset, pl::kHeaderBytes);
  CircularBuffer(h + pl::kIndexRing).Init(capacity);
  pl::store32(h, pl::kDataOffset, static_cast<std::uint32_t>(pl::dataOffset(capacity)));
  CircularBuffer(h + pl::kDataRing).Init(capacity);
}

}  // namespace pool_ring
