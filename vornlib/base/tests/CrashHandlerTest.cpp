/*
 * Runs the crash_helper program as a child process, makes it fail in a chosen way, and checks the
 * line it prints, its exit code and the one report file it leaves. A second group sends it
 * termination signals and expects an orderly end without a report. Both groups look for files
 * under the folder their fixture's UserFoldersForTest names. The last test compares the message
 * text directly, without a child.
 */
#include "vornlib/base/CrashHandler.h"

#include "support/ChildProcess.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kLongWaitMs = 30000;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reports allocation failures and stack overflows itself
// and ends the process before any handler of ours runs.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct CrashCase {
  const char* label;
  const char* mode;
  const char* reason;  // part of the report's reason line
  bool underSanitizer;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.label; }

class CrashHandler : public ::testing::TestWithParam<CrashCase> {
 protected:
  std::vector<fs::path> reports() const {
    std::vector<fs::path> found;
    fs::path folder = fs::path(m_folders.data()) / "Korvan";
    // directory_iterator throws on a missing folder; an empty result lets the caller's count check
    // fail instead.
    if (!fs::exists(folder)) return found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path());
    return found;
  }

  testsupport::UserFoldersForTest m_folders;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "crash_helper-YYYY-MM-DD-hh-mm-ss.dmp"
bool isReportName(const std::string& name) {
  const std::string prefix = "crash_helper-", pattern = "####-##-##-##-##-##.dmp";
  // The length check (13 + 23 = 36 characters) comes first and keeps the indexing below in range.
  if (name.size() != prefix.size() + pattern.size() || name.rfind(prefix, 0) != 0) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = name[prefix.size() + i];
    // '#' accepts any digit, other pattern characters must match exactly. Only the shape is
    // tested, so month 99 would pass.
    if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(c)) : c != pattern[i]) return false;
  }
  return true;
}

std::time_t timeInName(const std::string& name) {
  std::tm tm{};
  // The last 23 characters are a 19-character stamp and ".dmp". A name shorter than 23 makes the
  // subtraction wrap, and substr throws.
  std::istringstream in(name.substr(name.size() - 23, 19));
  in >> std::get_time(&tm, "%Y-%m-%d-%H-%M-%S");
  // Lets mktime work out daylight saving time itself; the 0 from tm{} would put summer stamps an
  // hour off.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

TEST_P(CrashHandler, WritesAReportAndEndsWithExitCodeOne) {
  const CrashCase& c = GetParam();
  if (kSanitized && !c.underSanitizer) GTEST_SKIP() << "the sanitizer handles this fault itself";
  std::time_t before = std::time(nullptr);
  testsupport::ChildProcess child("crash_helper", {c.mode});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.readLine(kLongWaitMs), "crash_helper program encountered an error and needs to close.");
  EXPECT_EQ(child.waitExit(kLongWaitMs), 1);
  std::time_t after = std::time(nullptr);

  auto found = reports();
  // Must stop the test on a mismatch, because found[0] is read next.
  ASSERT_EQ(found.size(), 1u);
  std::string name = found[0].filename().string();
  EXPECT_TRUE(isReportName(name)) << name;
  std::time_t stamped = timeInName(name);
  // The name holds whole seconds, so one second of slack is allowed at each end: before 100 and
  // after 102 accept 99 to 103.
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);

  std::string report = readAll(found[0]);
  // rfind from position 0 is a prefix test: the report has to open with the full message, folder
  // path included.
  EXPECT_EQ(report.rfind(CrashMessage("crash_helper", m_folders.data()), 0), 0u) << report;
  EXPECT_NE(report.find("\nReason: "), std::string::npos) << report;
  EXPECT_NE(report.find(c.reason), std::string::npos) << report;
  EXPECT_NE(report.find("\nAddress: 0x"), std::string::npos) << report;
  // At least one frame line after the heading.
  auto stack = report.find("\nStack:\n");
  ASSERT_NE(stack, std::string::npos) << report;
  EXPECT_NE(report.find("[0x", stack), std::string::npos) << report;
}

// The label becomes the end of the test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Faults, CrashHandler, ::testing::Values(
    CrashCase{"SegmentViolation", "segv", "signal 11 (SIGSEGV)", true},
    CrashCase{"Abort", "abort", "signal 6 (SIGABRT)", true},
    CrashCase{"DivisionByZero", "fpe", "signal 8 (SIGFPE)", true},
    CrashCase{"StackOverflow", "overflow", "signal 11 (SIGSEGV)", false},
    CrashCase{"UncaughtException", "throw", "terminate called: uncaught exception: helper failure", true},
    CrashCase{"FailedAllocation", "new", "allocation failure", false}),
    [](const auto& info) { return std::string(info.param.label); });

class ShutdownSignal : public ::testing::TestWithParam<int> {
 protected:
  testsupport::UserFoldersForTest m_folders;
};

TEST_P(ShutdownSignal, EndsTheProgramInOrderWithExitCodeZero) {
  testsupport::ChildProcess child("crash_helper", {"wait"});
  ASSERT_TRUE(child.started());
  // The signal is sent only after this line; sent earlier, it could arrive before the helper has
  // finished starting.
  ASSERT_EQ(child.readLine(kLongWaitMs), "ready");
  child.kill(GetParam());
  EXPECT_EQ(child.readLine(kLongWaitMs), "shutdown");
  EXPECT_EQ(child.waitExit(kLongWaitMs), 0);
  fs::path folder = fs::path(m_folders.data()) / "Korvan";
  // The folder is prepared at start-up, but no report is written.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

// Every value but SIGTERM is named "Interrupt", so a third signal needs a name of its own, or the
// names collide.
INSTANTIATE_TEST_SUITE_P(Requests, ShutdownSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Interrupt"); });

TEST(CrashMessage, NamesTheProgramTheFolderAndTheSupportAddress) {
  // The first line is also spelled out in the crash test above; a change of wording has to reach
  // both.
  EXPECT_EQ(CrashMessage("VornControl", "/home/u/.local/share"),
            "VornControl program encountered an error and needs to close.\n\nError information is being saved to\n\n"
            "/home/u/.local/share/Korvan.\n\nPlease report the problem to Korvan technical support: "
            "support@korvan.com.");
}
