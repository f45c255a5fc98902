/*
 * Checks that a presence exists exactly as long as somebody keeps a handle on it, whether the
 * handle is dropped or its process is killed. Creating reports through a flag whether another
 * holder was already there, and asking about a presence must not disturb that answer.
 */
#include "vornlib/os/PresenceLock.h"

#include "support/ChildProcess.h"
#include "support/TestNamespace.h"

using os::PresenceLock;
using testsupport::ChildProcess;

class PresenceLockTest : public testsupport::NamespacedTest {};

TEST_F(PresenceLockTest, SecondCreatorLearnsThatItExisted) {
  // Starts as the opposite of what is expected, so a call that leaves the flag untouched fails the
  // test.
  bool existed = true;
  auto first = PresenceLock::create("VornusServer", existed);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(existed);
  auto second = PresenceLock::create("VornusServer", existed);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(existed);
}

TEST_F(PresenceLockTest, ExistsOnlyWhileAHandleIsKept) {
  EXPECT_FALSE(PresenceLock::exists("VornusIsRunning"));
  {
    bool existed = false;
    auto p = PresenceLock::create("VornusIsRunning", existed);
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(PresenceLock::exists("VornusIsRunning"));
  }
  EXPECT_FALSE(PresenceLock::exists("VornusIsRunning"));
}

TEST_F(PresenceLockTest, DisappearsWhenItsHolderIsKilled) {
  ChildProcess holder("os_holder", {"presence", "VornusIsRunning"});
  ASSERT_EQ(holder.readLine(), "new");
  ASSERT_EQ(holder.readLine(), "ready");
  EXPECT_TRUE(PresenceLock::exists("VornusIsRunning"));
  // A killed process runs no clean-up of its own, so the presence must vanish without its help.
  holder.kill();
  EXPECT_FALSE(PresenceLock::exists("VornusIsRunning"));
  bool existed = true;
  auto p = PresenceLock::create("VornusIsRunning", existed);
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(existed);
}

TEST_F(PresenceLockTest, ProbeNeverTakesTheLockItAsksAbout) {
  ChildProcess prober("os_holder", {"probe", "VornusServer", "20000"});
  ASSERT_EQ(prober.readLine(), "ready");
  // While another process probes as fast as it can, a starting program must
  // never be told that someone else already holds the presence.
  int falseAlarms = 0;
  // Each round drops its handle before the next begins, so this process cannot be its own rival. A
  // reported holder could only be the prober, caught while it was asking.
  for (int i = 0; i < 2000; ++i) {
    bool existed = false;
    auto p = PresenceLock::create("VornusServer", existed);
    ASSERT_TRUE(p.ok());
    falseAlarms += existed ? 1 : 0;
  }
  EXPECT_EQ(falseAlarms, 0);
  // Searching backwards from position 0 makes this a test for the start of the line; whatever
  // follows "done" is ignored.
  EXPECT_EQ(prober.readLine(30000).rfind("done", 0), 0u);
}
