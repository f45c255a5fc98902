/*
 * Tests the start and end of child processes and the splitting of command lines. Most tests spawn
 * one helper program with a mode as its first argument; the helper checks arguments, descriptors
 * or variables from the inside and answers with its exit code, where 0 means that all was as
 * expected. Children are started by absolute path and without a shell. Further tests follow a
 * child past its end: repeated waits, a kill that comes too late, and a handle dropped before the
 * child was waited for.
 */
#include "vornlib/os/Process.h"

#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>

using os::Child;
using os::ExitStatus;
using os::ProcessError;

namespace {

// Generous: a loaded machine may take long to start a program.
constexpr int kLongWaitMs = 30000;

class ProcessTest : public testsupport::NamespacedTest {
 protected:
  testsupport::UserFoldersForTest m_folders;
  const std::string m_helper = testsupport::helperPath("child_helper");
};

// Waits with the generous limit and returns the status. If the wait itself fails, that is recorded
// and an empty status is returned, so the caller's own checks still run.
ExitStatus waitLong(Child& c) {
  auto s = c.wait(kLongWaitMs);
  EXPECT_TRUE(s.ok());
  return s.ok() ? s.value() : ExitStatus{};
}

struct SplitCase {
  const char* label;
  std::string text;
  std::vector<std::string> args;
};

// Names the row in ctest's test list instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

}  // namespace

TEST(Process, ProgramPathIsTheRunningExecutable) {
  auto path = os::programPath();
  ASSERT_TRUE(path.ok());
  // Compares which file the two paths lead to and not their text, so a link on the way does not
  // matter.
  EXPECT_TRUE(std::filesystem::equivalent(path.value(), "/proc/self/exe"));
  auto folder = os::programFolder();
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.value(), std::filesystem::path(path.value()).parent_path().string());
}

TEST_P(SplitCommandLine, SplitsAtBlanksOutsideQuotesOnly) {
  auto args = os::splitCommandLine(GetParam().text);
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args.value(), GetParam().args);
}

// Double quotes only switch the meaning of blanks and then vanish, so a"b c"d becomes the single
// argument "ab cd", and an empty pair still yields an empty argument. Single quotes, backslashes,
// variables and patterns stay as plain characters.
INSTANTIATE_TEST_SUITE_P(
    Rows, SplitCommandLine,
    ::testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"OnlyBlanks", " \t ", {}},
        SplitCase{"Words", "prog a b", {"prog", "a", "b"}},
        SplitCase{"RunsOfBlanksAndTabs", "  prog \t a   b  ", {"prog", "a", "b"}},
        SplitCase{"QuotedPathWithSpaces", "\"/opt/Korvan Tools/run\" /report", {"/opt/Korvan Tools/run", "/report"}},
        SplitCase{"EmptyQuotedArgument", "prog \"\" b", {"prog", "", "b"}},
        SplitCase{"QuotesJoinWithNeighbours", "a\"b c\"d", {"ab cd"}},
        SplitCase{"NothingIsExpanded", "prog $HOME ~ *.so 'x y' a\\b", {"prog", "$HOME", "~", "*.so", "'x", "y'", "a\\b"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Process, SplitRefusesAnUnterminatedQuote) {
  auto args = os::splitCommandLine("prog \"/opt/Korvan Tools/run");
  ASSERT_FALSE(args.ok());
  EXPECT_EQ(args.error(), ProcessError::UnterminatedQuote);
}

TEST_F(ProcessTest, ChildExitCodeIsReported) {
  // 255 is the largest code that fits, as an exit code is limited to eight bits.
  for (int code : {0, 7, 255}) {
    SCOPED_TRACE(code);
    auto c = Child::spawn(m_helper, {"exit", std::to_string(code)});
    ASSERT_TRUE(c.ok());
    EXPECT_GT(c->pid(), 0);
    ExitStatus s = waitLong(c.value());
    EXPECT_EQ(s.kind, ExitStatus::Kind::Exited);
    EXPECT_EQ(s.code, code);
    // The system hands out an exit status only once. A second wait must therefore answer from what
    // the handle has kept, and at once, as its time-out is 0.
    auto again = c->wait(0);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->code, code);
  }
}

TEST_F(ProcessTest, ArgumentsArriveUnchangedWithoutAShell) {
  // The blank and the empty argument are the cases that a detour through a shell would split or
  // lose.
  auto c = Child::spawn(m_helper, {"args", "one", "two words", ""});
  ASSERT_TRUE(c.ok());
  ExitStatus s = waitLong(c.value());
  EXPECT_EQ(s.kind, ExitStatus::Kind::Exited);
  EXPECT_EQ(s.code, 0);
}

TEST_F(ProcessTest, ChildInheritsNoDescriptorsBeyondTheStandardThree) {
  // fopen without "e" leaves the descriptor inheritable, as a careless
  // library might; an inherited lock file would keep a dead server alive.
  std::FILE* leaky = std::fopen((m_folders.data() + "/leaky").c_str(), "w");
  ASSERT_NE(leaky, nullptr);
  auto c = Child::spawn(m_helper, {"fds"});
  // Closed only after the spawn, so the descriptor was open at the moment when the child could
  // have inherited it.
  std::fclose(leaky);
  ASSERT_TRUE(c.ok());
  ExitStatus s = waitLong(c.value());
  EXPECT_EQ(s.kind, ExitStatus::Kind::Exited);
  EXPECT_EQ(s.code, 0);
}

TEST_F(ProcessTest, EnvironmentOverridesSetAndRemoveVariables) {
  testsupport::ScopedEnv inherited("SYNAPTRA_TEST_INHERITED", std::string("parent"));
  struct Row {
    const char* label;
    std::vector<std::string> args;
    // A value sets or replaces the variable, while nullopt removes it. In the last row the helper
    // gets a name without a value and has to find the variable missing.
    std::vector<os::EnvOverride> env;
  };
  const Row rows[] = {
      {"Inherited", {"env", "SYNAPTRA_TEST_INHERITED", "parent"}, {}},
      {"Replaced", {"env", "SYNAPTRA_TEST_INHERITED", "child"}, {{"SYNAPTRA_TEST_INHERITED", "child"}}},
      {"Added", {"env", "SYNAPTRA_TEST_ADDED", "a=b c"}, {{"SYNAPTRA_TEST_ADDED", "a=b c"}}},
      {"Removed", {"env", "SYNAPTRA_TEST_INHERITED"}, {{"SYNAPTRA_TEST_INHERITED", std::nullopt}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto c = Child::spawn(m_helper, row.args, row.env);
    ASSERT_TRUE(c.ok());
    ExitStatus s = waitLong(c.value());
    EXPECT_EQ(s.kind, ExitStatus::Kind::Exited);
    EXPECT_EQ(s.code, 0);
  }
}

TEST_F(ProcessTest, RefusesARelativePathEvenWhenTheCurrentFolderHasIt) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(m_helper).parent_path());
  auto c = Child::spawn("child_helper", {"exit", "0"});
  // Restored before any assertion can return early, since later tests share the current folder.
  std::filesystem::current_path(before);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), ProcessError::RelativePath);
}

TEST_F(ProcessTest, RefusesWhatCannotBeStarted) {
  struct Row {
    const char* label;
    std::string path;
    std::vector<std::string> args;
    std::vector<os::EnvOverride> env;
    ProcessError error;
  };
  // The explicit length of 3 keeps the zero byte inside the argument, which as a C string would
  // end after "a". A name such as "A=B" with the value "c" would reach the child as a variable A
  // with the value "B=c".
  const Row rows[] = {
      {"Missing", m_folders.data() + "/absent", {}, {}, ProcessError::NotFound},
      {"Folder", m_folders.data(), {}, {}, ProcessError::NotExecutable},
      {"NulInArgument", m_helper, {std::string("a\0b", 3)}, {}, ProcessError::InvalidArgument},
      {"EqualsInVariableName", m_helper, {}, {{"A=B", "c"}}, ProcessError::InvalidArgument},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto c = Child::spawn(row.path, row.args, row.env);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), row.error);
  }
}

TEST_F(ProcessTest, WaitTimesOutOnARunningChildThenKillEndsIt) {
  auto c = Child::spawn(m_helper, {"hang"});
  ASSERT_TRUE(c.ok());
  auto early = c->wait(50);
  ASSERT_TRUE(early.ok());
  // Running out of time is a normal result and not an error, and it leaves the handle fit for the
  // kill and the next wait.
  EXPECT_EQ(early->kind, ExitStatus::Kind::TimedOut);
  ASSERT_TRUE(c->kill(SIGTERM).ok());
  ExitStatus s = waitLong(c.value());
  EXPECT_EQ(s.kind, ExitStatus::Kind::Signalled);
  EXPECT_EQ(s.code, SIGTERM);
  // Once the child has been waited for, its number may belong to another process, so a late kill
  // must be refused and not sent.
  auto late = c->kill(SIGTERM);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), ProcessError::NotRunning);
}

TEST_F(ProcessTest, DroppedHandleLeavesNoZombie) {
  int pid = 0;
  {
    auto c = Child::spawn(m_helper, {"hang"});
    ASSERT_TRUE(c.ok());
    // Noted now because the handle is gone after the block. The child is killed but not waited
    // for, so the dropped handle must see to its reaping.
    pid = c->pid();
    ASSERT_TRUE(c->kill(SIGKILL).ok());
  }
  // Once reaped, the child's /proc entry goes; a zombie would keep it for good.
  const auto procEntry = "/proc/" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
  // Polls because the entry need not be gone at the moment the handle is dropped; the deadline
  // turns a lasting zombie into a failure.
  while (std::filesystem::exists(procEntry) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(std::filesystem::exists(procEntry));
}
