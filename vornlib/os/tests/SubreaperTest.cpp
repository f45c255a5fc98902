// The tests' own support: a program that a test started and that started
// another before it ended leaves that one to the test, which stops it.

#include "support/ChildProcess.h"
#include "support/Subreaper.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

using testsupport::Subreaper;

TEST(Subreaper, AdoptsWhatAnEndedChildLeftAndStopsItWhenItGoes) {
  pid_t orphan = -1;
  {
    // Must exist before the shell ends, or the orphan would go to another process instead of this
    // one.
    Subreaper reaper;
    // The shell prints the pid of its background sleep and ends. Sleep's own streams go to
    // /dev/null, so it doesn't hold the shell's output open.
    testsupport::ChildProcess shell("/bin/sh", {"-c", "sleep 60 </dev/null >/dev/null 2>&1 & echo $!"});
    const std::string line = shell.readLine();
    ASSERT_FALSE(line.empty());
    orphan = pid_t(std::stoi(line));
    EXPECT_EQ(shell.waitExit(), 0);
    const std::vector<pid_t> children = Subreaper::Children();
    EXPECT_NE(std::find(children.begin(), children.end(), orphan), children.end())
        << "the shell's child came to this process";
    EXPECT_EQ(kill(orphan, 0), 0) << "still running";
  }
  // Signal 0 only asks whether the pid exists. An ended but unreaped child would still be found,
  // so ESRCH proves the reaping too.
  EXPECT_EQ(kill(orphan, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "ended and reaped with the subreaper";
}

TEST(Subreaper, StopGivesTheExitCodeOrTheSignal) {
  Subreaper reaper;
  // "up" is printed after the trap is set, so reading it first keeps TERM from arriving too early.
  // The short sleeps matter because a shell runs its trap only between commands.
  testsupport::ChildProcess sleeper("/bin/sh", {"-c", "trap 'exit 3' TERM; echo up; while :; do sleep 0.05; done"});
  ASSERT_EQ(sleeper.readLine(), "up");
  EXPECT_EQ(Subreaper::Stop(sleeper.pid(), SIGTERM, 10000), 3);
  testsupport::ChildProcess stubborn("/bin/sh", {"-c", "trap '' TERM; echo up; while :; do sleep 0.05; done"});
  ASSERT_EQ(stubborn.readLine(), "up");
  EXPECT_EQ(Subreaper::Stop(stubborn.pid(), SIGTERM, 200), -1) << "it ignores the request";
  EXPECT_EQ(Subreaper::Stop(stubborn.pid(), SIGKILL, 10000), 128 + SIGKILL);
}

}  // namespace
