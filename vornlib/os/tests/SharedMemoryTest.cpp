/*
 * Checks named shared memory objects and the rule that decides whether a new one fits the machine.
 * The first opener creates and fills an object, later ones attach to it by name, and it goes away
 * with its last holder. The fitting rule is tested with made-up figures, and one last test reads
 * the real ones.
 */
#include "vornlib/os/SharedMemory.h"

#include "support/TestNamespace.h"

#include <cstring>

using os::SharedMemory;
using os::ShmError;

class SharedMemoryTest : public testsupport::NamespacedTest {};

TEST_F(SharedMemoryTest, SecondOpenerSeesWhatTheFirstWrote) {
  // The six bytes are "hello" and its terminating zero, which the string comparison below relies
  // on.
  auto a = SharedMemory::open("Obj", 4096, SharedMemory::Mode::OpenOrCreate,
                              [](void* p, std::size_t) { std::memcpy(p, "hello", 6); });
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->created());
  // An existing object is opened with size 0, so the opener needn't know how large it is.
  auto b = SharedMemory::open("Obj", 0, SharedMemory::Mode::OpenExisting);
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(b->created());
  EXPECT_STREQ(static_cast<const char*>(b->data()), "hello");
  EXPECT_TRUE(a->othersHold());
}

TEST_F(SharedMemoryTest, LastCloseRemovesTheObject) {
  {
    // The inner scope closes the only holder before the name is looked up again.
    auto a = SharedMemory::open("Gone", 4096, SharedMemory::Mode::OpenOrCreate);
    ASSERT_TRUE(a.ok());
  }
  auto b = SharedMemory::open("Gone", 0, SharedMemory::Mode::OpenExisting);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), ShmError::NotFound);
}

// Pools are checked against the smaller of the two figures (plus what the
// caller frees first), less a quarter of that and never less than 512 MiB,
// which the rest of the machine keeps.
TEST(BackingMemory, NewObjectsLeaveTheMarginOfTheSmallerFigure) {
  constexpr std::uint64_t MiB = 1ull << 20;
  constexpr std::uint64_t GiB = 1ull << 30;
  constexpr std::uint64_t kMax = ~0ull;
  struct Row {
    const char* label;
    std::uint64_t asked, released, shmFree, available;
    bool fits;
  };
  // With 8 GiB as the smaller figure the margin is 2 GiB, so 6 GiB fits and one byte more doesn't.
  // Freed pools count first: 1 GiB + 1 GiB less 512 MiB leaves 1536 MiB. Adding kMax must not wrap
  // round to a small sum, and a figure of 256 MiB must not wrap when 512 MiB is taken off.
  const Row rows[] = {
      {"WellInside", 1 * GiB, 0, 16 * GiB, 8 * GiB, true},
      {"UpToTheMargin", 6 * GiB, 0, 16 * GiB, 8 * GiB, true},
      {"IntoTheMargin", 6 * GiB + 1, 0, 16 * GiB, 8 * GiB, false},
      {"SharedMemoryIsTheSmaller", 3 * GiB, 0, 2 * GiB, 8 * GiB, false},
      {"AQuarterOfTheSmaller", 1536 * MiB, 0, 2 * GiB, 8 * GiB, true},
      {"LeastMarginOnASmallMachine", 512 * MiB + 1, 0, 1 * GiB, 1 * GiB, false},
      {"LeastMarginExactly", 512 * MiB, 0, 1 * GiB, 1 * GiB, true},
      {"NothingBelowTheLeastMargin", 1, 0, 256 * MiB, 4 * GiB, false},
      {"FreedPoolsCount", 1536 * MiB, 1 * GiB, 1 * GiB, 1 * GiB, true},
      {"FreedPoolsDoNotOverflow", 16 * GiB, kMax, 1 * GiB, 1 * GiB, true},
      {"SixteenGigabytesOnATwentyFourGigabyteMachine", 16'384'000'144ull, 0, 23 * GiB, 20 * GiB, false},
      {"AskedBeyondEverything", kMax, 0, kMax, kMax, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(os::fitsBackingMemory(r.asked, r.released, {.shmFree = r.shmFree, .available = r.available}), r.fits);
  }
}

TEST(BackingMemory, TheMachinesFiguresAreRead) {
  const auto memory = os::backingMemory();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(memory->shmFree, 0u);
  EXPECT_GT(memory->available, 0u);
}
