/*
 * Checks a mutex shared by name, with a helper process or a second thread as the rival. A holder
 * that is killed must pass the lock on with a notice, while a live one keeps everybody else out.
 */
#include "vornlib/os/NamedMutex.h"

#include "support/ChildProcess.h"
#include "support/TestNamespace.h"

#include <thread>

using os::LockResult;
using os::NamedMutex;
using testsupport::ChildProcess;

class NamedMutexTest : public testsupport::NamespacedTest {};

TEST_F(NamedMutexTest, KilledHolderHandsLockOverAsAbandoned) {
  ChildProcess holder("os_holder", {"mutex", "MainL"});
  ASSERT_EQ(holder.readLine(), "ready");
  auto m = NamedMutex::open("MainL");
  ASSERT_TRUE(m.ok());
  // Shows that the helper really holds the lock before it is killed; otherwise the next result
  // would prove nothing.
  EXPECT_EQ(m->lock(50), LockResult::Timeout);
  holder.kill();
  EXPECT_EQ(m->lock(10000), LockResult::Abandoned);
  EXPECT_TRUE(m->unlock());
  // Made consistent: the next locker gets an ordinary lock.
  EXPECT_EQ(m->lock(10000), LockResult::Locked);
  EXPECT_TRUE(m->unlock());
}

TEST_F(NamedMutexTest, IsRecursiveWithinAThreadAndExclusiveAcrossThreads) {
  auto m = NamedMutex::open("Rec");
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->lock(), LockResult::Locked);
  ASSERT_EQ(m->lock(), LockResult::Locked);
  // Starts with a value that neither check below accepts, so an attempt that never ran cannot
  // pass.
  LockResult other = LockResult::Failed;
  std::thread([&] {
    auto m2 = NamedMutex::open("Rec");
    other = m2->tryLock();
  }).join();
  EXPECT_EQ(other, LockResult::Timeout);
  // Two locks need two unlocks. Only after the second may the next thread get the mutex.
  EXPECT_TRUE(m->unlock());
  EXPECT_TRUE(m->unlock());
  std::thread([&] {
    auto m2 = NamedMutex::open("Rec");
    other = m2->tryLock();
    // A lock belongs to the thread that took it, so it is given back before that thread ends.
    if (other == LockResult::Locked) m2->unlock();
  }).join();
  EXPECT_EQ(other, LockResult::Locked);
}

TEST_F(NamedMutexTest, LockHeldInAnotherProcessExcludesThisOne) {
  ChildProcess holder("os_holder", {"mutex", "ConfigL"});
  ASSERT_EQ(holder.readLine(), "ready");
  auto m = NamedMutex::open("ConfigL", os::SharedMemory::Mode::OpenExisting);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->tryLock(), LockResult::Timeout);
  holder.writeLine("");
}
