/*
 * Exercises ProgramLocator both inside the test process and through a separate probe program,
 * because the program folder depends on which executable is running. Tests that need a chosen
 * program folder copy the probe into bin/, start it there and exchange one-line commands and
 * answers with it; the others build a locator directly. Profiles, the home folder and program
 * folders are temporary, and a test lays them out before it builds the locator or probe that
 * should see them. The programs being found are links to a helper that prints its arguments, so a
 * test can tell which path was started and how its arguments were split.
 */
#include "vornlib/base/ProgramLocator.h"

#include "vornlib/os/Process.h"
#include "vornlib/os/Profile.h"

#include "support/ChildProcess.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using testsupport::ChildProcess;

namespace {

// The companion rows' profiles and default folders under the home folder, by row.
struct CompanionLayout {
  const char* profile;
  const char* defaultFolder;
};
// Tests address rows by number and the search test depends on their order, so rows must not be
// moved. A table longer than kCompanionCount does not compile, while a shorter one would leave
// null pointers in the last rows. Row 2 shows why both columns are spelled out: its profile is
// "Korvan Utility" but its folder is "Korvan/Utility".
const CompanionLayout kRows[ProgramLocator::kCompanionCount] = {
    {"Offline Analysis", "Korvan/Offline Analysis"}, {"Offline Sorter", "Korvan/Offline Sorter"},
    {"Korvan Utility", "Korvan/Utility"},            {"Video Markup", "Korvan/Video Markup"},
    {"Sort Client", "Korvan/Sort Client"},           {"Wave Tracker", "Korvan/Wave Tracker"},
};

// A locator test owns its settings, data and home folders, and a root under
// which it lays out program folders; the probe runs from a copy in bin/.
class ProgramLocatorTest : public ::testing::Test {
 protected:
  ProgramLocatorTest() : m_homeEnv("HOME", m_home.path()) {}

  std::string home(const std::string& rest) const { return m_home.path() + "/" + rest; }
  std::string root(const std::string& rest) const { return m_root.path() + "/" + rest; }

  // A program that prints the arguments it was started with.
  std::string makeProgram(const std::string& folder, const std::string& name) {
    // Accepts a folder that already exists, so several programs can share one. The link itself
    // throws if the name is taken. The link's own path is returned, not its target's, and this is
    // what tests expect to see as the first argument.
    fs::create_directories(folder);
    std::string path = folder + "/" + name;
    fs::create_symlink(testsupport::helperPath("arg_echo"), path);
    return path;
  }

  // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, and
  // the calling test runs on.
  void setValue(const std::string& program, const std::string& section, const std::string& key,
                const std::string& value) {
    auto p = os::Profile::loadFile(m_folders.config() + "/Korvan Inc/" + program + ".ini");
    ASSERT_TRUE(p.ok());
    // The value reaches a locator or probe only through the file, so it has to be saved before one
    // is built.
    p->setString(section, key, value);
    ASSERT_TRUE(p->save().ok());
  }

  // Copied, not linked: the program folder is that of the resolved executable.
  std::unique_ptr<ChildProcess> startProbe(const std::vector<std::string>& args = {}) {
    fs::create_directories(root("bin"));
    // A running copy cannot be overwritten; an earlier copy is the same program.
    if (!fs::exists(root("bin/locator_probe")))
      fs::copy_file(testsupport::helperPath("locator_probe"), root("bin/locator_probe"));
    // Started by its full path, so that the folder of the running executable is bin/.
    auto probe = std::make_unique<ChildProcess>(root("bin/locator_probe"), args);
    EXPECT_TRUE(probe->started());
    // The greeting must be consumed here, or the first ask() would take it for its answer. EXPECT
    // is used because this function returns a value.
    EXPECT_EQ(probe->readLine(), "ready");
    return probe;
  }

  // Sends one command and reads exactly one line. "= ok" gives "ok", and a bare "= " gives the
  // empty text that stands for "not found". A line without the mark is returned behind "no answer:
  // ", so it cannot pass for an expected value and shows up in the failure message.
  static std::string ask(ChildProcess& probe, const std::string& command) {
    probe.writeLine(command);
    std::string line = probe.readLine();
    return line.starts_with("= ") ? line.substr(2) : "no answer: " + line;
  }

  // The answer to a command that starts a program, and what that program
  // printed; the two lines may come in either order.
  static std::pair<std::string, std::string> askAndEcho(ChildProcess& probe, const std::string& command) {
    probe.writeLine(command);
    // A braced list is evaluated from left to right, so lines[0] is the line that came first. Both
    // must be read even if a test needs only one, or the leftover would answer the next command.
    std::string lines[2] = {probe.readLine(), probe.readLine()};
    if (lines[0].starts_with("argv")) std::swap(lines[0], lines[1]);
    return {lines[0].starts_with("= ") ? lines[0].substr(2) : "no answer: " + lines[0], lines[1]};
  }

  testsupport::UserFoldersForTest m_folders;
  // Must stay above m_homeEnv, whose constructor uses its path: members are built in the order of
  // declaration.
  testsupport::TempFolder m_home;
  testsupport::ScopedEnv m_homeEnv;
  testsupport::TempFolder m_root;
};

}  // namespace

TEST_F(ProgramLocatorTest, InstallFolderIsTheRunningProgramsFolder) {
  auto folder = os::programFolder();
  ASSERT_TRUE(folder.ok());
  // The two differ by the closing slash, which GetInstallDir adds and programFolder leaves out.
  EXPECT_EQ(ProgramLocator().GetInstallDir(), folder.value() + "/");
}

TEST_F(ProgramLocatorTest, FindsAProgramBesideTheRunningOneBeforeCompanionFolders) {
  std::string beside = makeProgram(root("bin"), "Tool");
  // The same name in bin/ and in row 0's folder forces a choice, which bin/ has to win.
  // OnlyCompanion exists only in row 1's folder, so finding it shows that the search goes on past
  // bin/ and row 0.
  makeProgram(home(kRows[0].defaultFolder), "Tool");
  makeProgram(home(kRows[1].defaultFolder), "OnlyCompanion");
  auto probe = startProbe();
  EXPECT_EQ(ask(*probe, "find Tool"), beside);
  EXPECT_EQ(ask(*probe, "find OnlyCompanion"), home(kRows[1].defaultFolder) + "/OnlyCompanion");
  EXPECT_EQ(ask(*probe, "find Nothing"), "");
}

// Guards against the search through the current folder and PATH: a planted
// file there must never be started in place of one of ours.
TEST_F(ProgramLocatorTest, NeverFindsOrStartsAProgramFromTheCurrentFolderOrPath) {
  std::string planted = root("cwd");
  makeProgram(planted, "Planted");
  // PATH may be unset, and building a string from a null pointer is undefined.
  const char* path = std::getenv("PATH");
  // Set before the probe starts, since a child takes its environment at that moment. The planted
  // folder comes first, so a PATH search would find it at once.
  testsupport::ScopedEnv pathEnv("PATH", planted + ":" + (path ? path : ""));
  auto probe = startProbe();
  // An ASSERT, because the checks below prove nothing about the current folder unless the probe
  // really moved there.
  ASSERT_EQ(ask(*probe, "cd " + planted), "ok");
  EXPECT_EQ(ask(*probe, "find Planted"), "");
  // Seen from bin/, this relative path does lead to the planted file, so the empty answer shows
  // that a name cannot climb out of a searched folder.
  EXPECT_EQ(ask(*probe, "find ../cwd/Planted"), "");
  EXPECT_EQ(ask(*probe, "run Planted"), "failed");
  EXPECT_EQ(ask(*probe, "launch Planted"), "failed");
  EXPECT_EQ(ask(*probe, "launch ./Planted"), "failed");
}

TEST_F(ProgramLocatorTest, EachCompanionRowHasItsOwnProfileAndDefaultFolder) {
  for (int row = 0; row < ProgramLocator::kCompanionCount; ++row) {
    fs::create_directories(root(std::to_string(row)));
    // Each row gets a folder named after its number, so a mixed-up profile shows as the wrong
    // number.
    setValue(kRows[row].profile, "General", "ApplicationDir", root(std::to_string(row)));
  }
  ProgramLocator registered;
  for (int row = 0; row < ProgramLocator::kCompanionCount; ++row)
    EXPECT_EQ(registered.GetCompanionDir(row), root(std::to_string(row)) + "/") << "row " << row;

  // Takes all registrations away at once. Otherwise the numbered folders, which still exist, would
  // go on winning over the defaults.
  fs::remove_all(m_folders.config() + "/Korvan Inc");
  for (const auto& r : kRows) fs::create_directories(home(r.defaultFolder));
  ProgramLocator defaults;
  for (int row = 0; row < ProgramLocator::kCompanionCount; ++row)
    EXPECT_EQ(defaults.GetCompanionDir(row), home(kRows[row].defaultFolder) + "/") << "row " << row;
  // Valid rows run from 0 to kCompanionCount - 1; the first number on either side gives an empty
  // text.
  EXPECT_EQ(defaults.GetCompanionDir(-1), "");
  EXPECT_EQ(defaults.GetCompanionDir(ProgramLocator::kCompanionCount), "");
}

TEST_F(ProgramLocatorTest, CompanionFolderIsTheRegisteredOneOnlyWhenItIsAnAbsoluteFolder) {
  struct Row {
    const char* label;
    std::string value;
    std::string expected;
  };
  // All three folders exist, so each row's answer shows which source was used and not merely which
  // folder was there.
  fs::create_directories(root("sorter"));
  fs::create_directories(home("Tools/Sorter"));
  fs::create_directories(home(kRows[1].defaultFolder));
  const std::string fallback = home(kRows[1].defaultFolder) + "/";
  // The drive-letter row becomes Tools/Sorter under the home folder and gains a closing slash.
  // "sorter" names a folder that exists under the root, but as a relative path it is passed over
  // for the default.
  const Row rows[] = {
      {"AbsoluteFolder", root("sorter"), root("sorter") + "/"},
      {"WithSlash", root("sorter") + "/", root("sorter") + "/"},
      {"DriveLetter", "C:\\Tools\\Sorter", home("Tools/Sorter") + "/"},
      {"MissingFolder", root("gone"), fallback},
      {"Relative", "sorter", fallback},
      {"Number", "5", fallback},
      {"Empty", "", fallback},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    // Each row overwrites the same key, and a new locator is built to read it.
    setValue(kRows[1].profile, "General", "ApplicationDir", r.value);
    EXPECT_EQ(ProgramLocator().GetCompanionDir(1), r.expected);
  }
  // The last row left the registered value empty, so without the default folder nothing remains to
  // answer with.
  fs::remove_all(home(kRows[1].defaultFolder));
  EXPECT_EQ(ProgramLocator().GetCompanionDir(1), "");
}

TEST_F(ProgramLocatorTest, FindProgramSearchesCompanionFoldersInRowOrder) {
  makeProgram(home(kRows[4].defaultFolder), "Tool");
  makeProgram(root("registered2"), "Tool");
  // Row 2 has a registered folder and row 4 a default one. Row 2 wins by its number, and the rows
  // without a folder are skipped.
  setValue(kRows[2].profile, "General", "ApplicationDir", root("registered2"));
  EXPECT_EQ(ProgramLocator().FindProgram("Tool"), root("registered2/Tool"));
  fs::create_directories(root("folder5/Tool"));
  EXPECT_EQ(ProgramLocator().FindProgram("folder5"), "") << "a folder is not a program";
}

// The folders are tested when the locator is built, and again at each call.
TEST_F(ProgramLocatorTest, InstallFolderFallsBackAsFoldersDisappear) {
  fs::create_directories(root("configured"));
  fs::create_directories(home("Korvan/bin"));
  setValue("locator_probe", "Settings", "Korvan Path", root("configured"));
  // The argument is the profile key under which the configured folder is looked up.
  auto probe = startProbe({"Software\\Korvan Inc\\locator_probe"});
  // One probe answers throughout while its choices are removed in order: the program folder, the
  // configured folder, Korvan/bin under the home folder, then nothing.
  EXPECT_EQ(ask(*probe, "install"), root("bin") + "/");
  // Linux lets the file of a running program be deleted, so the probe goes on answering.
  fs::remove_all(root("bin"));
  EXPECT_EQ(ask(*probe, "install"), root("configured") + "/");
  fs::remove_all(root("configured"));
  EXPECT_EQ(ask(*probe, "install"), home("Korvan/bin") + "/");
  fs::remove_all(home("Korvan/bin"));
  EXPECT_EQ(ask(*probe, "install"), "");
  EXPECT_EQ(ask(*probe, "find locator_probe"), "");
}

TEST_F(ProgramLocatorTest, ConfiguredFolderNeedsAProfileKey) {
  fs::create_directories(root("configured"));
  setValue("locator_probe", "Settings", "Korvan Path", root("configured"));
  // Started without the profile key. Korvan/bin is not made under the home folder either, so
  // removing bin/ leaves no choice although the configured folder exists.
  auto probe = startProbe();
  fs::remove_all(root("bin"));
  EXPECT_EQ(ask(*probe, "install"), "");
}

TEST_F(ProgramLocatorTest, RunProgramLooksForTheNameWithoutATrailingExe) {
  struct Row {
    const char* given;
    const char* started;  // nullptr: not found
  };
  // Only one lower-case ".exe" at the very end is dropped. "Tool.exe.exe" becomes "Tool.exe",
  // which is not in bin/, so it fails; "TOOL.EXE" is looked up as it stands.
  const Row rows[] = {{"Tool", "Tool"},
                      {"Tool.exe", "Tool"},
                      {"Tool.exe.bak", "Tool.exe.bak"},
                      {"TOOL.EXE", "TOOL.EXE"},
                      {"Tool.exe.exe", nullptr},
                      {"Missing", nullptr}};
  for (const char* name : {"Tool", "Tool.exe.bak", "TOOL.EXE"}) makeProgram(root("bin"), name);
  auto probe = startProbe();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.given);
    if (!r.started) {
      // A failed start prints one line only, and askAndEcho would wait for a second.
      EXPECT_EQ(ask(*probe, std::string("run ") + r.given), "failed");
      continue;
    }
    auto [answer, echo] = askAndEcho(*probe, std::string("run ") + r.given);
    EXPECT_EQ(answer, "started");
    EXPECT_EQ(echo, "argv [" + root("bin/") + r.started + "]");
  }
}

TEST_F(ProgramLocatorTest, RunProgramPassesTheArgumentsAsOneArgumentUnchanged) {
  const std::string tool = makeProgram(root("bin"), "Tool");
  struct Row {
    const char* label;
    std::string command;
    std::string echo;
  };
  // In the probe's command a tab parts the name from the arguments. Everything behind it arrives
  // as one argument, blanks and quotes included: "a b" stays [a b]. An empty text adds no argument
  // at all.
  const Row rows[] = {
      {"WordsWithBlank", "run Tool\ta b", "argv [" + tool + "] [a b]"},
      {"QuotesAndVariables", "run Tool\t\"x\" $HOME *", "argv [" + tool + "] [\"x\" $HOME *]"},
      {"EmptyArguments", "run Tool\t", "argv [" + tool + "]"},
      {"NoArguments", "run Tool", "argv [" + tool + "]"},
  };
  auto probe = startProbe();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    auto [answer, echo] = askAndEcho(*probe, r.command);
    EXPECT_EQ(answer, "started");
    EXPECT_EQ(echo, r.echo);
  }
}

TEST_F(ProgramLocatorTest, RunSystemInfoStartsOnlyAConfiguredToolAndSplitsItsArguments) {
  auto unconfigured = startProbe();
  EXPECT_EQ(ask(*unconfigured, "sysinfo /report"), "failed");

  const std::string tool = makeProgram(home("Tools"), "sysinfo");
  // The drive-letter path maps to Tools/sysinfo under the home folder, where the tool was just
  // made.
  setValue("locator_probe", "Settings", "System Info Path", "C:\\Tools\\sysinfo");
  // A new probe for the new setting. Unlike the configured install folder, this setting is found
  // without a profile key argument.
  auto probe = startProbe();
  auto [answer, echo] = askAndEcho(*probe, "sysinfo /report \"/tmp/my report.txt\"");
  EXPECT_EQ(answer, "started");
  EXPECT_EQ(echo, "argv [" + tool + "] [/report] [/tmp/my report.txt]");
  // Assigns to the two names bound above instead of declaring new ones.
  std::tie(answer, echo) = askAndEcho(*probe, "sysinfo");
  EXPECT_EQ(echo, "argv [" + tool + "]");
  // An unclosed quote fails the whole command and nothing is started, so a single line comes back.
  EXPECT_EQ(ask(*probe, "sysinfo /report \"/tmp/unterminated"), "failed");
}

TEST_F(ProgramLocatorTest, RunSystemInfoRefusesAConfiguredFolder) {
  // The path is absolute and exists, so being a folder is the only ground for refusal.
  fs::create_directories(root("sysinfo"));
  setValue("locator_probe", "Settings", "System Info Path", root("sysinfo"));
  auto probe = startProbe();
  EXPECT_EQ(ask(*probe, "sysinfo"), "failed");
}

TEST_F(ProgramLocatorTest, LaunchCommandLineSplitsAtBlanksOutsideQuotesWithoutAShell) {
  // The blank in the folder name makes the quotes around the program necessary.
  const std::string tool = makeProgram(root("with space"), "Tool");
  auto probe = startProbe();
  // Quotes group words and are then dropped, so "two words" arrives as one argument. A shell would
  // have expanded $HOME and ended the command at the semicolon; here both stay plain text.
  auto [answer, echo] = askAndEcho(*probe, "launch \"" + tool + "\" one \"two words\" $HOME;x");
  EXPECT_EQ(answer, "started");
  EXPECT_EQ(echo, "argv [" + tool + "] [one] [two words] [$HOME;x]");
  // Three ways to fail: an unclosed quote, an empty command line and a program that does not
  // exist.
  EXPECT_EQ(ask(*probe, "launch \"" + tool), "failed");
  EXPECT_EQ(ask(*probe, "launch "), "failed");
  EXPECT_EQ(ask(*probe, "launch " + root("missing")), "failed");
}
