// Building a tool's arguments, finding its program and starting it.

#include "vornui/tools/ToolRunner.h"

#include "vornlib/base/ProgramLocator.h"
#include "vornui/tools/ToolsList.h"
#include "vornui/tools/tests/RecordingPrompts.h"
#include "vornui/tools/tests/StandinRecord.h"

#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using toolstest::Args;

namespace {

// A path a shell would break apart or run: blanks, ";" and a quote.
const std::string kAwkwardFile = "/tmp/my data;rm -rf x/\"run 1\".vrc";

struct SubstitutionCase {
  // Also becomes the test's name through the lambda below, so it must be unique and hold only
  // characters allowed in a test name.
  const char* label;
  std::string arguments;
  std::string activePath;
  std::string text;                 // as the failure message shows it
  std::optional<Args> vector;       // none: refused
};
// Lets a failing case print its label instead of the raw bytes of the struct. It must stay in the
// struct's namespace, where the test library looks it up.
void PrintTo(const SubstitutionCase& c, std::ostream* os) { *os << c.label; }
class ToolArguments : public ::testing::TestWithParam<SubstitutionCase> {};

}  // namespace

// Builds the text and the vector from the same values, since the two follow different rules: the
// text keeps quotes and inner blanks, the vector splits at them and drops emptied placeholders.
TEST_P(ToolArguments, SubstituteTheActiveFileInsideEachArgument) {
  const auto& c = GetParam();
  auto values = ToolPlaceholders::ForActivePath(c.activePath);
  EXPECT_EQ(BuildToolArgumentsText(c.arguments, values), c.text);
  EXPECT_EQ(BuildToolArgumentVector(c.arguments, values), c.vector);
}

// The paths need not exist, because a path that is no existing folder is treated as a file: "/d/f"
// gives file "/d/f" and folder "/d". In NoFileEmptyQuotedStays the text loses %1 and its trailing
// blank, while the vector keeps the quoted empty element and drops only the placeholder.
// UnterminatedQuote still has a text, though its vector is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolArguments,
    ::testing::Values(
        SubstitutionCase{"File", "%1", "/data/run1.vrc", "/data/run1.vrc", Args{"/data/run1.vrc"}},
        SubstitutionCase{"FilesFolder", "%2", "/data/run1.vrc", "/data", Args{"/data"}},
        SubstitutionCase{"FileUnderRoot", "%2", "/run1.vrc", "/", Args{"/"}},
        SubstitutionCase{"NoFileKeepsInnerBlanks", "-f %1 -g", "", "-f  -g", Args{"-f", "-g"}},
        SubstitutionCase{"NoFileTrimsEnds", "  %2 -v %1 ", "", "-v", Args{"-v"}},
        SubstitutionCase{"NoFileEmptyQuotedStays", "\"\" %1", "", "\"\"", Args{""}},
        SubstitutionCase{"NoFileOtherPercentStays", "100%% %3", "", "100%% %3", Args{"100%%", "%3"}},
        SubstitutionCase{"DoublePercent", "100%%", "/d/f", "100%", Args{"100%"}},
        SubstitutionCase{"OtherPercentStays", "%3", "/d/f", "%3", Args{"%3"}},
        SubstitutionCase{"PercentAtEndStays", "50%", "/d/f", "50%", Args{"50%"}},
        SubstitutionCase{"InsideAnElement", "--in=%1 --dir=%2", "/d/f", "--in=/d/f --dir=/d",
                         Args{"--in=/d/f", "--dir=/d"}},
        SubstitutionCase{"AwkwardPathStaysOneArgument", "-f %1 -g", kAwkwardFile,
                         "-f " + kAwkwardFile + " -g", Args{"-f", kAwkwardFile, "-g"}},
        SubstitutionCase{"QuotedPlaceholder", "\"%1\"", kAwkwardFile, "\"" + kAwkwardFile + "\"",
                         Args{kAwkwardFile}},
        SubstitutionCase{"QuotedBlanksStayTogether", "\"a b\" %2", "/d/f", "\"a b\" /d", Args{"a b", "/d"}},
        SubstitutionCase{"UnterminatedQuote", "\"%1", "/d/f", "\"/d/f", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// A real folder is needed, since ForActivePath asks the file system. There is a path here, so %1
// is substituted with an empty file rather than removed: the text keeps both blanks after "-a",
// and the vector drops the element.
TEST(ToolArgumentsForAFolder, AFolderIsTheFoldersArgumentAndTheFileArgumentGoes) {
  testsupport::TempFolder folder;
  auto values = ToolPlaceholders::ForActivePath(folder.path());
  EXPECT_EQ(BuildToolArgumentsText("-a %1 -b %2", values), "-a  -b " + folder.path());
  EXPECT_EQ(BuildToolArgumentVector("-a %1 -b %2", values), (Args{"-a", "-b", folder.path()}));
}

namespace {

// Lays out programs in folders of the test's own, with its own home (where
// the companion programs' default folders are), PATH and current folder.
class ToolProgramTest : public testsupport::NamespacedTest {
 protected:
  ToolProgramTest() : m_homeEnv("HOME", m_home.path()), m_oldCwd(fs::current_path()) {}
  // The destructor body runs before the members are destroyed, so the process has left m_root by
  // the time that folder object goes.
  ~ToolProgramTest() override { fs::current_path(m_oldCwd); }

  // Copies a real program, so that what is found can also be started. copy_file throws if the
  // target exists, so a test can make each path only once. With executable false just the owner's
  // read and write bits remain, which makes the PATH search pass over the file.
  std::string Make(const std::string& folder, const std::string& name, bool executable = true) {
    fs::create_directories(folder);
    std::string path = folder + "/" + name;
    fs::copy_file(testsupport::helperPath("tool_standin"), path);
    if (!executable) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }
  std::string Root(const std::string& rest) const { return m_root.path() + "/" + rest; }
  std::string Home(const std::string& rest) const { return m_home.path() + "/" + rest; }

  testsupport::UserFoldersForTest m_folders;
  // Must be declared before m_homeEnv, whose initializer reads this folder's path.
  testsupport::TempFolder m_home;
  testsupport::ScopedEnv m_homeEnv;
  testsupport::TempFolder m_root;
  fs::path m_oldCwd;
};

}  // namespace

TEST_F(ToolProgramTest, CompanionFoldersComeBeforePathAndPathHasOnlyItsAbsoluteFolders) {
  // The same name is placed in a companion folder and on PATH, so the result shows which is
  // searched first.
  std::string companion = Make(Home("Korvan/Utility"), "utility");
  Make(Root("path"), "utility");
  std::string onPath = Make(Root("path"), "sorter");
  Make(Root("cwd"), "planted");
  Make(Root("cwd/rel"), "planted2");
  // Two files share this name: the first on PATH has no execute bit, the second can run, so the
  // search must go on past the first.
  Make(Root("path"), "readonly", false);
  std::string later = Make(Root("later"), "readonly");
  // From this folder the empty and "." entries would reach planted, and "rel" would reach
  // planted2. Both can run, so an empty result can only come from skipping those entries.
  fs::current_path(Root("cwd"));
  testsupport::ScopedEnv path("PATH", "::.:rel:" + Root("path") + ":" + Root("later") + "/");

  ProgramLocator locator;
  EXPECT_EQ(ResolveToolProgram(locator, "utility"), companion);
  EXPECT_EQ(ResolveToolProgram(locator, "sorter"), onPath);
  // No file is called sorter.exe, so the first lookup fails and the one without the last four
  // characters succeeds.
  EXPECT_EQ(ResolveToolProgram(locator, "sorter.exe"), onPath) << "programs here carry no extension";
  EXPECT_EQ(ResolveToolProgram(locator, "readonly"), later) << "a file that cannot run is passed over";
  EXPECT_EQ(ResolveToolProgram(locator, "planted"), "") << "never the current folder";
  EXPECT_EQ(ResolveToolProgram(locator, "planted2"), "") << "never a relative PATH entry";
  // The file exists at this relative path; the slash in a command that is not absolute is what
  // refuses it.
  EXPECT_EQ(ResolveToolProgram(locator, "./planted"), "");
  EXPECT_EQ(ResolveToolProgram(locator, "rel/planted2"), "");
  EXPECT_EQ(ResolveToolProgram(locator, onPath), onPath);
  EXPECT_EQ(ResolveToolProgram(locator, Root("path/missing")), "");
  EXPECT_EQ(ResolveToolProgram(locator, Root("path")), "") << "a folder is not a program";
  EXPECT_EQ(ResolveToolProgram(locator, ""), "");
}

TEST_F(ToolProgramTest, RunToolStartsTheProgramWithTheSubstitutedArgumentVector) {
  // Must exist before RunTool, because the started program learns its record file from the
  // environment.
  toolstest::StandinRecord record;
  toolstest::RecordingPrompts prompts;
  CToolRec tool;
  tool.title = "Sorter";
  tool.command = Make(Root("bin"), "sorter");
  // The double quotes around %2 go when the line is split, and the folder with its blanks stays
  // one argument. A single quote has no such meaning, so 'x arrives with its quote.
  tool.arguments = "-f %1 -g \"%2\" 'x";
  tool.initialDirectory = "/nonexistent";  // not where the program starts
  ASSERT_TRUE(RunTool(tool, kAwkwardFile, prompts));
  // RunTool returns once the program is started, so the record may not be written yet.
  auto runs = record.Wait();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (Args{"-f", kAwkwardFile, "-g", "/tmp/my data;rm -rf x", "'x"}));
  EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(ToolProgramTest, RunToolFoundAlongPathWithoutAnActiveFileDropsTheEmptyPlaceholders) {
  toolstest::StandinRecord record;
  toolstest::RecordingPrompts prompts;
  Make(Root("path"), "browser");
  testsupport::ScopedEnv path("PATH", Root("path"));
  CToolRec tool;
  tool.title = "Browser";
  tool.command = "browser";
  // Splits into four elements; with no active path %1 and %2 come out empty and are dropped,
  // leaving -f and -g.
  tool.arguments = "-f %1 -g %2";
  ASSERT_TRUE(RunTool(tool, "", prompts));
  auto runs = record.Wait();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (Args{"-f", "-g"}));
}

// Covers a program that is not found, a relative path that is refused, and arguments that cannot
// be split. The last row uses a program that exists, so only its open quote can make the run fail.
TEST_F(ToolProgramTest, AToolThatCannotStartNamesWhatWasTried) {
  struct Row {
    const char* label;
    std::string command, arguments, activePath, message;
  };
  std::string standin = Make(Root("bin"), "tool");
  const Row rows[] = {
      {"MissingProgram", "nosuchtool", "-f %1 -g", "",
       "Unable to run tool\nTitle : T\nCommand : nosuchtool\nArguments : -f  -g\nDirectory : /work"},
      {"RelativePath", "bin/tool", "%1", "/d/run.vrc",
       "Unable to run tool\nTitle : T\nCommand : bin/tool\nArguments : /d/run.vrc\nDirectory : /work"},
      {"UnterminatedQuote", standin, "\"%2", "/d/run.vrc",
       "Unable to run tool\nTitle : T\nCommand : " + standin + "\nArguments : \"/d\nDirectory : /work"},
  };
  // From here "bin/tool" names an existing file, so the RelativePath row fails by the rule against
  // relative paths and not because nothing is there.
  fs::current_path(Root("."));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    // Made anew for each row, so one message means that this row asked exactly once.
    toolstest::RecordingPrompts prompts;
    CToolRec tool;
    tool.title = "T";
    tool.command = r.command;
    tool.arguments = r.arguments;
    // Appears only in the message, as RunTool does not start the program there.
    tool.initialDirectory = "/work";
    EXPECT_FALSE(RunTool(tool, r.activePath, prompts));
    // Stops the test before the first message and icon are read from empty lists.
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].toStdString(), r.message);
    EXPECT_EQ(prompts.icons[0], vornui::PromptIcon::Error);
  }
}
