/*
 * Checks how the server program is found, started and recognised as running. A process shows its
 * state by holding a named presence lock, which becomes free when the process dies, so the tests
 * start real child processes inside a namespace of their own. StartServer pauses between its
 * checks for the server, and tests choose that pause: short where waiting is expected, long where
 * any wait would be a failure.
 */
#include "vornlib/base/ServerLauncher.h"

#include "vornlib/os/PresenceLock.h"
#include "vornlib/os/Process.h"

#include "support/ChildProcess.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Generous: a loaded machine may take long to start a program.
constexpr int kLongWaitMs = 30000;

// Each test starts programs, so it keeps its namespace, settings, data and
// home folders to itself, and lays out a program folder with the stand-in
// server under the server's name.
class ServerLauncherTest : public testsupport::NamespacedTest {
 protected:
  ServerLauncherTest() : m_homeEnv("HOME", m_home.path()) {
    // The body runs after all members are built, so m_programs exists by now although it is
    // declared last.
    fs::create_symlink(testsupport::helperPath("server_standin"), serverPath());
  }
  std::string serverPath() const { return m_programs.path() + "/SynaptraServer"; }

  testsupport::UserFoldersForTest m_folders;
  testsupport::TempFolder m_home;
  testsupport::ScopedEnv m_homeEnv;
  testsupport::TempFolder m_programs;
};

// Pairs a lock name with the function that should report it.
struct PresenceCase {
  const char* label;
  const char* name;
  std::function<bool()> probe;
};
void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.label; }

// The namespace fixture is already a test class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class ServerPresence : public testsupport::NamespacedTest, public ::testing::WithParamInterface<PresenceCase> {};

const PresenceCase kPresences[] = {
    {"Running", "VornusIsRunning", IsServerRunning},
    {"NetClient", "VornusIsClient", IsServerNetClient},
    {"ShowingDeviceSettings", "VornusIsDisplayingDevSettingsDlg", IsServerShowingDeviceSettings},
};

}  // namespace

TEST_P(ServerPresence, IsTrueOnlyWhileAnotherProcessHoldsItsOwnName) {
  EXPECT_FALSE(GetParam().probe());
  testsupport::ChildProcess holder("os_holder", {"presence", GetParam().name});
  ASSERT_EQ(holder.readLine(), "new");
  // Both lines are awaited so that the name is held before the first probe looks.
  ASSERT_EQ(holder.readLine(), "ready");
  // Compares pointers, not text. This works because the parameter is a copy of a row in kPresences
  // and shares its pointer. Exactly one of the three probes may say yes.
  for (const auto& other : kPresences) EXPECT_EQ(other.probe(), other.name == GetParam().name) << other.label;
  // A killed process cannot tidy up, so the name has to fall free by its death alone.
  holder.kill();
  EXPECT_FALSE(GetParam().probe());
}

INSTANTIATE_TEST_SUITE_P(Names, ServerPresence, ::testing::ValuesIn(kPresences),
                         [](const auto& info) { return std::string(info.param.label); });

// A probe that took the lock would make a server starting now believe that
// another one runs.
TEST_F(ServerLauncherTest, ProbingLeavesTheNameFreeForTheServer) {
  EXPECT_FALSE(IsServerRunning());
  // Starts as true, so the check below passes only if create() reports a new name.
  bool existed = true;
  auto presence = os::PresenceLock::create("VornusIsRunning", existed);
  ASSERT_TRUE(presence.ok());
  EXPECT_FALSE(existed);
  EXPECT_TRUE(IsServerRunning());
}

TEST_F(ServerLauncherTest, StartsTheServerAndReportsItRunningUntilItDies) {
  os::Child server;
  ASSERT_TRUE(StartServer(serverPath(), std::chrono::milliseconds(20), &server));
  EXPECT_TRUE(IsServerRunning());
  ASSERT_TRUE(server.kill(SIGKILL).ok());
  // Waits for the death to be complete, because until then the name may still be held.
  auto status = server.wait(kLongWaitMs);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->kind, os::ExitStatus::Kind::Signalled);
  EXPECT_FALSE(IsServerRunning());
}

TEST_F(ServerLauncherTest, GivesUpAfterTwentyOnePausesWhenTheServerNeverComesUp) {
  // Set before the start, so that the helper server inherits it.
  testsupport::ScopedEnv silent("SERVER_STANDIN_SILENT", "1");
  constexpr auto pause = std::chrono::milliseconds(10);
  os::Child server;
  auto begin = Clock::now();
  EXPECT_FALSE(StartServer(serverPath(), pause, &server));
  // There is one pause fewer than there are checks. Only a lower limit is tested, as a busy
  // machine may take longer.
  EXPECT_GE(Clock::now() - begin, (kServerStartChecks - 1) * pause);
  ASSERT_TRUE(server.valid());
  // A wait of 0 only asks. Giving up does not end the child, so the test has to kill it.
  EXPECT_EQ(server.wait(0)->kind, os::ExitStatus::Kind::TimedOut) << "the stand-in is still running";
  EXPECT_TRUE(server.kill(SIGKILL).ok());
}

TEST_F(ServerLauncherTest, FailsWithoutWaitingWhenTheProgramCannotBeStarted) {
  // With this pause a single wait would be noticed by a wide margin.
  constexpr auto pause = std::chrono::seconds(30);
  fs::create_directory(m_programs.path() + "/folder");
  // The last path is a bare name: it must fail and not be searched for, although a server of that
  // name lies in m_programs.
  for (const std::string& path : {std::string(), m_programs.path() + "/missing", m_programs.path() + "/folder",
                                 std::string("SynaptraServer")}) {
    SCOPED_TRACE(path);
    auto begin = Clock::now();
    EXPECT_FALSE(StartServer(path, pause));
    EXPECT_LT(Clock::now() - begin, pause);
  }
}

TEST_F(ServerLauncherTest, DefaultStartFailsAtOnceWhenNoServerIsInstalled) {
  // The test program's own folder holds no server, and the home folder is empty.
  EXPECT_EQ(GetServerProgramPath(), "");
  auto begin = Clock::now();
  EXPECT_FALSE(StartServer());
  // One default pause is the limit, so a single wait would fail the test.
  EXPECT_LT(Clock::now() - begin, kServerStartPause);
}

TEST_F(ServerLauncherTest, ServerProgramIsFoundBesideTheRunningProgram) {
  // A copy, since a link would make the helper's own folder the program folder. The server beside
  // it may be a link, and its path is reported unresolved.
  fs::copy_file(testsupport::helperPath("locator_probe"), m_programs.path() + "/locator_probe");
  testsupport::ChildProcess probe(m_programs.path() + "/locator_probe", {});
  ASSERT_EQ(probe.readLine(), "ready");
  probe.writeLine("server");
  EXPECT_EQ(probe.readLine(), "= " + serverPath());
}
