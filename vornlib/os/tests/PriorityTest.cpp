/*
 * Checks how priority classes map onto nice values and that setting a priority reaches exactly the
 * threads it should. Changes to the whole process run in a helper program whose exit code is the
 * verdict, so the test program's own priority stays as it was.
 */
#include "vornlib/os/Priority.h"

#include "vornlib/os/Process.h"

#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Lowered priorities cannot be raised again without privilege, so the
// process-wide cases run in a helper program and thread cases in a thread of
// their own.
class PriorityTest : public testsupport::NamespacedTest {
 protected:
  // Returns the helper's exit code, or -1 if it could not be started, which no caller takes for
  // success. The wait is limited to 30 seconds, so a stuck helper fails the test and does not
  // block it.
  int runHelper(const char* mode) {
    auto c = os::Child::spawn(testsupport::helperPath("priority_helper"), {mode});
    EXPECT_TRUE(c.ok());
    if (!c) return -1;
    auto s = c->wait(30000);
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(s->kind, os::ExitStatus::Kind::Exited);
    return s->code;
  }
  testsupport::UserFoldersForTest m_folders;
};

}  // namespace

TEST(Priority, MapsOntoNiceValuesOnly) {
  EXPECT_EQ(os::niceValueOf(os::PriorityClass::Idle), 19);
  EXPECT_EQ(os::niceValueOf(os::PriorityClass::Normal), 0);
  EXPECT_EQ(os::niceValueOf(os::PriorityClass::AboveNormal), -5);
  EXPECT_EQ(os::niceValueOf(os::PriorityClass::High), -10);
  EXPECT_EQ(os::niceValueOf(os::ThreadPriority::TimeCritical), -15);
  EXPECT_EQ(os::niceValueOf(os::ThreadPriority::Idle), 19);
}

TEST(Priority, ThreadGoesToIdleAndOnlyThatThread) {
  const int mine = os::niceOfCallingThread();
  os::PriorityOutcome outcome{};
  int inThread = 0;
  std::thread t([&] {
    outcome = os::setThreadPriority(os::ThreadPriority::Idle);
    inThread = os::niceOfCallingThread();
  });
  // The join makes both results written by the thread visible here; they must not be read earlier.
  t.join();
  EXPECT_EQ(outcome, os::PriorityOutcome::Applied);
  EXPECT_EQ(inThread, 19);
  // Compared with the value read at the start and not with 0, as the test itself may run at
  // another priority.
  EXPECT_EQ(os::niceOfCallingThread(), mine);
}

TEST_F(PriorityTest, ProcessClassIdleReachesEveryThread) { EXPECT_EQ(runHelper("idle"), 0); }

TEST_F(PriorityTest, RefusedRaiseReportsRefusedAndWarnsOnce) {
  int code = runHelper("refused");
  // Code 2 means that the refusal could not be brought about on this machine, so there is nothing
  // to judge.
  if (code == 2) GTEST_SKIP() << "this machine lets unprivileged users raise priorities";
  EXPECT_EQ(code, 0);
}
