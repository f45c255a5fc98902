/*
 * Exercises a pool in one process by writing VDPs of chosen sizes and comparing the header, the
 * positions and the read results with values worked out by hand. Units of 16 bytes are handed out
 * from a data ring, while an index ring records where each held VDP begins; a write drops the
 * oldest VDPs whenever either ring needs the room. The tests open a creating writer first, then
 * write numbered patterns, then look at the header through the layout offsets or at the VDPs by
 * sequence. The closing tests set the pool against an independent model and check which names get
 * the cross-process lock.
 */
#include "vornlib/pools/DataPool.h"

#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/os/Wait.h"

#include "support/PatternVdp.h"
#include "support/TestNamespace.h"

#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace pl = pool_layout;
using testsupport::patternSequence;
using testsupport::patternVdp;

namespace {

// The pool starts closed so that each test can pick its own capacity; the header helpers below
// need it open first.
class DataPoolTest : public testsupport::NamespacedTest {
 protected:
  DataPool m_pool;

  void openWriter(std::uint32_t capacity, const char* name = "Test") {
    ASSERT_TRUE(m_pool.Open(name, capacity, true, true));
  }
  // The pool numbers VDPs itself, by write order; seq only goes into the pattern. Tests pass the
  // number the pool will give next, so a refused write must be followed by the same seq again.
  bool write(std::uint64_t seq, std::uint32_t units) { return m_pool.WriteVDP(patternVdp(seq, units).data()); }
  std::uint64_t header64(std::size_t off) { return pl::load64(m_pool.GetHeader(), off); }
  std::uint32_t header32(std::size_t off) { return pl::load32(m_pool.GetHeader(), off); }
  // Turns the address of a held VDP back into its unit in the data ring, or -1 once it is dropped.
  // With capacity 10 the data starts at byte 176, so a VDP at byte 224 is at unit (224 - 176) / 16
  // = 3.
  std::int64_t unitOf(std::uint64_t seq) {
    const std::byte* p = m_pool.GetVDPAt(seq);
    if (!p) return -1;
    return (p - (m_pool.GetHeader() + header32(pl::kDataOffset))) / 16;
  }
};

}  // namespace

// Pins the byte layout, which every process that maps the pool has to agree on. Numbers are
// little-endian, and the data offset follows from the index: 136 + 10 entries of 4 bytes = 176.
TEST_F(DataPoolTest, FreshHeaderHoldsTheLiteralBytes) {
  openWriter(10);
  const std::uint8_t expected[pl::kHeaderBytes] = {
      'V', 'o', 'r', 'N', 0x00, 0x00, 0x00, 0x01,               // magic, version
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,         // lock counters
      0x88, 0, 0, 0, 0, 0, 0, 0,                                // index offset 136
      10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // index ring
      0xB0, 0, 0, 0, 0, 0, 0, 0,                                // data offset 176
      10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // data ring
      1, 0, 0, 0, 0, 0, 0, 0,                                   // one writer, no reader
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(m_pool.GetHeader(), expected, sizeof expected), 0);
}

// The index ends at 136 + 4 * 2,000,000 = 8,000,136, which is rounded up to a multiple of 16,
// giving 8,000,144. The data adds 16 * 2,000,000 bytes, for 40,000,144 in total.
TEST_F(DataPoolTest, CapacityOfTwoMillionUnitsMapsTheFormulaSize) {
  openWriter(2'000'000);
  auto m = os::SharedMemory::open("TestM", 0, os::SharedMemory::Mode::OpenExisting);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->size(), 40'000'144u);
  EXPECT_EQ(header32(pl::kDataOffset), 8'000'144u);
}

// The last Open uses the same object and name, so a refused Open must leave both usable.
TEST_F(DataPoolTest, OpenRefusesWhatItMayNotCreateOrName) {
  DataPool p;
  EXPECT_FALSE(p.Open("Test", 10, false, true));   // missing, no create
  EXPECT_FALSE(p.Open("Test", 10, true, false));   // only a writer creates
  EXPECT_FALSE(p.Open("Test", 0, true, true));     // no capacity
  EXPECT_FALSE(p.Open("a/b", 10, true, true));     // not a pool name
  EXPECT_FALSE(p.IsOpen());
  EXPECT_TRUE(p.Open("Test", 10, true, true));
}

// Each case changes one 32-bit word of an otherwise valid, empty pool. Capacity is 10, so
// positions run from 0 to 9 while a held count may reach 10; that is why 10 is bad for a position
// and 11 for a count.
TEST_F(DataPoolTest, OpenRefusesAHeaderThatDoesNotFitItsMapping) {
  struct Damage {
    const char* label;
    std::size_t offset;
    std::uint32_t value;
  };
  const Damage damages[] = {
      {"BadMagic", pl::kMagic, 0x4E726F77},
      {"NewerVersion", pl::kVersion, 0x01000001},
      {"IndexOffset", pl::kIndexOffset, 140},
      {"IndexOffsetHighWord", pl::kIndexOffsetHigh, 1},
      {"DataOffset", pl::kDataOffset, 160},
      {"CapacitiesDiffer", pl::kDataRing + pl::kRingCapacity, 9},
      {"CapacityBeyondMapping", pl::kIndexRing + pl::kRingCapacity, 11},
      {"IndexHeldBeyondCapacity", pl::kIndexRing + pl::kRingHeld, 11},
      {"IndexOldestBeyondCapacity", pl::kIndexRing + pl::kRingOldest, 10},
      {"DataNextBeyondCapacity", pl::kDataRing + pl::kRingNext, 10},
      {"DataHeldDisagreesWithPositions", pl::kDataRing + pl::kRingHeld, 3},
      {"IndexNextIsNotVdpsWrittenModuloCapacity", pl::kVdpsWritten, 5},
  };
  openWriter(10);
  for (const auto& d : damages) {
    SCOPED_TRACE(d.label);
    std::byte saved[pl::kHeaderBytes];
    std::memcpy(saved, m_pool.GetHeader(), sizeof saved);
    pl::store32(m_pool.GetHeader(), d.offset, d.value);
    DataPool reader;
    EXPECT_FALSE(reader.Open("Test", 0, false, false));
    EXPECT_FALSE(reader.IsOpen());
    // Puts the valid header back, so the next case shows its own damage alone.
    std::memcpy(m_pool.GetHeader(), saved, sizeof saved);
  }
  DataPool reader;
  EXPECT_TRUE(reader.Open("Test", 0, false, false));
  EXPECT_EQ(header32(pl::kReadersAttached), 1u);
}

// The two-unit VDP can never fit and is refused without using up a sequence number, so the next
// accepted write is number 1 and replaces number 0.
TEST_F(DataPoolTest, PoolOfOneUnitHoldsOneSixteenByteVdp) {
  openWriter(1);
  EXPECT_TRUE(write(0, 1));
  EXPECT_FALSE(write(1, 2));
  EXPECT_TRUE(write(1, 1));
  EXPECT_EQ(m_pool.GetVDPsWritten(), 2u);
  EXPECT_EQ(m_pool.GetVDPAt(0), nullptr);
  EXPECT_EQ(patternSequence(m_pool.GetVDPAt(1)), 1);
}

// Three VDPs of 3 units fill units 0 to 8. The fourth does not fit in the single unit left, and a
// VDP is never split, so it goes to unit 0 and overwrites number 0. The skip raises the wrap count
// by two.
TEST_F(DataPoolTest, TailSkipWritesAtZeroDropsTheFirstAndCountsTwoWraps) {
  openWriter(10);
  for (std::uint64_t s = 0; s < 3; ++s) ASSERT_TRUE(write(s, 3));
  EXPECT_EQ(header64(pl::kDataWraps), 0u);
  ASSERT_TRUE(write(3, 3));
  EXPECT_EQ(header64(pl::kDataWraps), 2u);
  EXPECT_EQ(unitOf(3), 0);
  EXPECT_EQ(m_pool.GetVDPAt(0), nullptr);
  EXPECT_EQ(m_pool.GetFirst(), 1u);
  for (std::uint64_t s = 1; s < 4; ++s) EXPECT_EQ(patternSequence(m_pool.GetVDPAt(s)), std::int64_t(s));
}

// With 9 units the third VDP ends exactly at the end, so the next position is stored as 0 and the
// wrap counted by that write, not by the one that follows.
TEST_F(DataPoolTest, VdpEndingAtTheEndWrapsOnceWithoutATailSkip) {
  openWriter(9);
  for (std::uint64_t s = 0; s < 3; ++s) ASSERT_TRUE(write(s, 3));
  EXPECT_EQ(header64(pl::kDataWraps), 1u);
  EXPECT_EQ(header32(pl::kDataRing + pl::kRingNext), 0u);
  ASSERT_TRUE(write(3, 3));
  EXPECT_EQ(header64(pl::kDataWraps), 1u);
  EXPECT_EQ(unitOf(3), 0);
}

// Five VDPs of 2 units fill the ring; numbers 5 and 6 then push out 0 and 1. Reading from 2 copies
// 2 to 6 back to back at 32 bytes each, so the fifth, at byte 128, is number 6.
TEST_F(DataPoolTest, OverwrittenVdpsAreGoneAndReadingThemReportsTheOverrun) {
  openWriter(10);
  for (std::uint64_t s = 0; s < 5; ++s) ASSERT_TRUE(write(s, 2));
  for (std::uint64_t s = 0; s < 5; ++s) EXPECT_EQ(patternSequence(m_pool.GetVDPAt(s)), std::int64_t(s));
  EXPECT_EQ(m_pool.GetVDPAt(5), nullptr);
  ASSERT_TRUE(write(5, 2));
  ASSERT_TRUE(write(6, 2));
  EXPECT_EQ(m_pool.GetVDPAt(0), nullptr);
  EXPECT_EQ(m_pool.GetVDPAt(1), nullptr);
  std::uint8_t buffer[512];
  EXPECT_EQ(m_pool.ReadVDPs(0, buffer, 10, sizeof buffer), -1);
  EXPECT_EQ(m_pool.ReadVDPs(2, buffer, 10, sizeof buffer), 5);
  EXPECT_EQ(patternSequence(buffer + 4 * 32), 6);
}

// A 48-byte buffer takes one VDP of 32 bytes, as a second would need 64. A null buffer or a zero
// count gives -2, while asking for the next unwritten number gives 0, which is no error.
TEST_F(DataPoolTest, ReadVdpsCopiesOnlyWholeVdps) {
  openWriter(64);
  for (std::uint64_t s = 0; s < 3; ++s) ASSERT_TRUE(write(s, 2));
  std::uint8_t buffer[48];
  EXPECT_EQ(m_pool.ReadVDPs(0, buffer, 10, sizeof buffer), 1);
  EXPECT_EQ(patternSequence(buffer), 0);
  EXPECT_EQ(m_pool.ReadVDPs(0, nullptr, 10, 48), -2);
  EXPECT_EQ(m_pool.ReadVDPs(0, buffer, 0, 48), -2);
  EXPECT_EQ(m_pool.ReadVDPs(3, buffer, 10, sizeof buffer), 0);
}

TEST_F(DataPoolTest, InvalidVdpsAndWritesByAReaderLeaveThePoolUnchanged) {
  openWriter(64);
  auto bad = patternVdp(0, 2);
  bad[0] = 0;
  EXPECT_FALSE(m_pool.WriteVDP(bad.data()));
  EXPECT_FALSE(m_pool.WriteVDP(nullptr));
  DataPool reader;
  ASSERT_TRUE(reader.Open("Test", 0, false, false));
  EXPECT_FALSE(reader.WriteVDP(patternVdp(0, 2).data()));
  EXPECT_EQ(m_pool.GetVDPsWritten(), 0u);
  EXPECT_EQ(header64(pl::kUnitsWritten), 0u);
}

// A successful wait consumes the signal, so the second wait times out until a write sets the event
// again.
TEST_F(DataPoolTest, ReaderEventIsSignalledOnceWhenCreatedThenByEveryWrite) {
  openWriter(64);
  auto e = m_pool.CreateReaderEvent();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(os::waitForSingle(*e, 0), os::WaitResult::signalled(0));
  EXPECT_EQ(os::waitForSingle(*e, 0), os::WaitResult::timeout());
  EXPECT_EQ(header64(pl::kNextReaderEvent), 1u);
  ASSERT_TRUE(write(0, 1));
  EXPECT_EQ(os::waitForSingle(*e, 0), os::WaitResult::signalled(0));
}

// The signal from creation is consumed first; otherwise the time-out inside the block could not
// show that the wake is held back until the writer object goes out of scope.
TEST_F(DataPoolTest, PoolWriterWakesReadersOnceAtTheEnd) {
  openWriter(64);
  auto e = m_pool.CreateReaderEvent();
  ASSERT_EQ(os::waitForSingle(*e, 0), os::WaitResult::signalled(0));
  {
    DataPoolWriter w(m_pool);
    ASSERT_TRUE(w.IsLocked());
    for (std::uint64_t s = 0; s < 3; ++s)
      EXPECT_TRUE(w.Write(reinterpret_cast<const VDPHeader*>(patternVdp(s, 2).data())));
    EXPECT_EQ(w.GetCount(), 3);
    EXPECT_EQ(patternSequence(w.GetVDP(2)), 2);
    EXPECT_EQ(os::waitForSingle(*e, 0), os::WaitResult::timeout());
  }
  EXPECT_EQ(os::waitForSingle(*e, 0), os::WaitResult::signalled(0));
  DataPoolReader r(m_pool);
  ASSERT_TRUE(r.IsLocked());
  EXPECT_FALSE(r.IsFile());
  EXPECT_EQ(r.GetFirst(), 0u);
  EXPECT_EQ(r.GetCount(), 3);
  EXPECT_EQ(patternSequence(r.GetVDP(1)), 1);
  EXPECT_EQ(r.GetVDP(3), nullptr);
}

// Close needs the lock to sign the reader off in the header. When it times out the pool stays
// attached, so Close can be called again, and no waiting writer is left counted.
TEST_F(DataPoolTest, CloseThatCannotTakeTheLockLeavesThePoolOpen) {
  openWriter(64);
  DataPool other;
  ASSERT_TRUE(other.Open("Test", 0, false, false));
  other.SetLockTimeoutMs(50);
  {
    DataPoolWriter holder(m_pool);
    ASSERT_TRUE(holder.IsLocked());
    EXPECT_FALSE(other.Close());
    EXPECT_TRUE(other.IsOpen());
  }
  EXPECT_TRUE(other.Close());
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(header32(pl::kReadersAttached), 0u);
  EXPECT_EQ(header32(pl::kWaitingWriters), 0u);
}

// Against a plain model of which VDPs a ring of that size can still hold:
// every held entry must point at an intact VDP of its own sequence number.
TEST_F(DataPoolTest, ReserveKeepsEveryHeldVdpIntactAgainstAModelRing) {
  constexpr std::uint32_t kCapacity = 97;
  openWriter(kCapacity);
  struct Held {
    std::uint64_t seq;
    std::uint32_t begin, units;
  };
  std::deque<Held> model;
  std::uint32_t cursor = 0;
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::uint32_t> small(1, 4), large(1, 40);
  for (std::uint64_t seq = 0; seq < 6000; ++seq) {
    const std::uint32_t units = seq % 7 == 0 ? large(rng) : small(rng);
    // The index ring has as many entries as the data ring has units, so at most 97 VDPs are held,
    // however small they are.
    if (model.size() == kCapacity) model.pop_front();
    // Too little room before the end: VDPs beginning in the skipped tail go as well. With the
    // cursor at 90 and 10 units to place, only 7 are left, so those from 90 on are dropped and the
    // new one takes 0 to 9.
    if (kCapacity - cursor < units) {
      while (!model.empty() && model.front().begin >= cursor) model.pop_front();
      cursor = 0;
    }
    // Past the first lap, the oldest VDP is the first one at or after the cursor, so dropping from
    // the front until one begins at or beyond end removes exactly those overlapped.
    const std::uint32_t end = cursor + units;
    while (!model.empty() && model.front().begin >= cursor && model.front().begin < end) model.pop_front();
    model.push_back({seq, cursor, units});
    cursor = end == kCapacity ? 0 : end;

    ASSERT_TRUE(write(seq, units)) << seq;
    ASSERT_EQ(m_pool.GetFirst(), model.front().seq) << seq;
    ASSERT_EQ(m_pool.GetHeld(), model.size()) << seq;
    for (const Held& h : model) {
      ASSERT_EQ(unitOf(h.seq), h.begin) << seq;
      ASSERT_EQ(patternSequence(m_pool.GetVDPAt(h.seq)), std::int64_t(h.seq)) << seq;
    }
  }
}

// The name must match exactly: another case, an added digit or a trailing space gives a lock
// private to the process.
TEST_F(DataPoolTest, OnlyConfigAndMainGetTheCrossProcessLock) {
  struct NameCase {
    const char* name;
    bool cross;
  };
  const NameCase cases[] = {{"Config", true}, {"Main", true},   {"main", false},  {"CONFIG", false},
                            {"Main2", false}, {"Config ", false}, {"Private", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataPool p;
    ASSERT_TRUE(p.Open(c.name, 16, true, true));
    EXPECT_EQ(p.IsCrossProcess(), c.cross);
  }
}
