/*
 * Checks that named shared memory is shared between two opens and disappears when its last holder
 * closes it.
 */
#include "vornlib/os/SharedMemory.h"

#include "support/TestNamespace.h"

#include <cstring>

using os::SharedMemory;
using os::ShmError;

class SharedMemoryTest : public testsupport::NamespacedTest {};

TEST_F(SharedMemoryTest, SecondOpenerSeesWhatTheFirstWrote) {
  // The callback fills the new object; its 6 bytes include the terminating NUL that the string
  // comparison below needs.
  auto a = SharedMemory::open("Obj", 4096, SharedMemory::Mode::OpenOrCreate,
                              [](void* p, std::size_t) { std::memcpy(p, "hello", 6); });
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->created());
  auto b = SharedMemory::open("Obj", 0, SharedMemory::Mode::OpenExisting);
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(b->created());
  EXPECT_STREQ(static_cast<const char*>(b->data()), "hello");
  EXPECT_TRUE(a->othersHold());
}

TEST_F(SharedMemoryTest, LastCloseRemovesTheObject) {
  {
    auto a = SharedMemory::open("Gone", 4096, SharedMemory::Mode::OpenOrCreate);
    // The only handle ends with this scope, so the later OpenExisting must find nothing.
    ASSERT_TRUE(a.ok());
  }
  auto b = SharedMemory::open("Gone", 0, SharedMemory::Mode::OpenExisting);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), ShmError::NotFound);
}
