/*
 * Checks helpers that edit paths as text, tell folders from files, create the user's configuration
 * folder, and read or write profile values named by registry-style key paths. The table-driven
 * tests pair a case struct with a fixture, one test body and a list of rows, whose labels become
 * the test names. Text helpers are compared by strings alone, while the others work on real files
 * in temporary folders. A fixture is built anew for each row, so no row depends on what an earlier
 * one left behind.
 */
#include "vornlib/base/ProgramPaths.h"

#include "vornlib/os/Profile.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The label becomes part of the test's name, so it must be unique within its list and hold only
// letters, digits and underscores.
struct AppendCase {
  const char* label;
  std::string text;
  std::string expected;
};
// Must stay in the namespace of AppendCase, where the test library finds it by argument type.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.label; }
class AppendSeparator : public ::testing::TestWithParam<AppendCase> {};

struct ExistsCase {
  const char* label;
  std::string relative;  // under the laid-out folder, unless absolute is false
  // False passes the text of relative to the functions unchanged; true puts the temporary folder
  // before it.
  bool absolute;
  // Expected answers of DirectoryExists and FileExists. Both are false for a path that leads
  // nowhere, and no row has both true.
  bool folder;
  bool file;
};
void PrintTo(const ExistsCase& c, std::ostream* os) { *os << c.label; }

class PathExistence : public ::testing::TestWithParam<ExistsCase> {
 protected:
  void SetUp() override {
    fs::create_directory(m_base.path() + "/dir");
    std::ofstream(m_base.path() + "/file") << "x";
    // The links show that the target decides the answer, not the link itself.
    fs::create_directory_symlink(m_base.path() + "/dir", m_base.path() + "/dirlink");
    fs::create_symlink(m_base.path() + "/file", m_base.path() + "/filelink");
    // "gone" is never created, so this link exists but leads nowhere.
    fs::create_symlink(m_base.path() + "/gone", m_base.path() + "/dangling");
  }
  testsupport::TempFolder m_base;
};

struct RegistryCase {
  const char* label;
  std::string root;
  // May carry the whole key path with root empty, or only the levels that follow root.
  std::string subkey;
  std::string value;
  std::string expected;
};
void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.label; }

class RegistryString : public ::testing::TestWithParam<RegistryCase> {
 protected:
  void SetUp() override {
    auto p = os::Profile::loadFile(m_folders.config() + "/Korvan Inc/Tool.ini");
    // A fatal failure here keeps the test body from running on a missing profile.
    ASSERT_TRUE(p.ok());
    p->setString("Settings", "Korvan Path", "/opt/korvan");
    // Levels below the section become part of the key, joined with a slash. The key path
    // Settings\Sub with the value name Deep therefore reads this entry.
    p->setString("Settings", "Sub/Deep", "deep");
    p->setString("General", "ApplicationDir", "/opt/tool");
    // The same key as in Settings but with another value, so reading the wrong section gives a
    // wrong answer instead of an accidental match.
    p->setString("Other", "Korvan Path", "/other");
    ASSERT_TRUE(p->save().ok());
  }
  testsupport::UserFoldersForTest m_folders;
};

struct DriveCase {
  const char* label;
  std::string path;
  std::string underHome;  // expected after the home folder; empty: unchanged
};
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.label; }
class DriveLetterPath : public ::testing::TestWithParam<DriveCase> {};

}  // namespace

TEST_P(AppendSeparator, AddsOneSlashUnlessEmptyOrEndingInOne) {
  // A copy, because the function changes its argument in place.
  std::string text = GetParam().text;
  // Appends a forward slash, whatever its name suggests.
  AppendBackslash(text);
  EXPECT_EQ(text, GetParam().expected);
}

// An empty text stays empty, since adding a slash would turn it into the root folder. "/opt/a\"
// does get a slash, because a backslash is an ordinary character in file names here.
INSTANTIATE_TEST_SUITE_P(
    Rows, AppendSeparator,
    ::testing::Values(AppendCase{"Empty", "", ""}, AppendCase{"EndsInLetter", "/opt/korvan", "/opt/korvan/"},
                      AppendCase{"EndsInSlash", "/opt/korvan/", "/opt/korvan/"}, AppendCase{"Root", "/", "/"},
                      AppendCase{"BackslashIsAnOrdinaryCharacter", "/opt/a\\", "/opt/a\\/"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(PathExistence, TellsFoldersFromFilesAndIgnoresRelativePaths) {
  const auto& c = GetParam();
  std::string path = c.absolute ? m_base.path() + c.relative : c.relative;
  EXPECT_EQ(DirectoryExists(path), c.folder);
  // The overloads for std::string and for a character pointer must agree.
  EXPECT_EQ(DirectoryExists(path.c_str()), c.folder);
  EXPECT_EQ(FileExists(path), c.file);
  EXPECT_EQ(FileExists(path.c_str()), c.file);
}

// A closing slash demands a folder, so "/dir/" is one while "/file/" is neither folder nor file.
// "." and ".." always exist as folders, so their false answers show that relative paths are
// refused and not looked up.
INSTANTIATE_TEST_SUITE_P(
    Rows, PathExistence,
    ::testing::Values(ExistsCase{"Folder", "/dir", true, true, false},
                      ExistsCase{"FolderWithSlash", "/dir/", true, true, false},
                      ExistsCase{"File", "/file", true, false, true},
                      ExistsCase{"FileWithSlash", "/file/", true, false, false},
                      ExistsCase{"Missing", "/none", true, false, false},
                      ExistsCase{"LinkToFolder", "/dirlink", true, true, false},
                      ExistsCase{"LinkToFile", "/filelink", true, false, true},
                      ExistsCase{"DanglingLink", "/dangling", true, false, false},
                      ExistsCase{"Empty", "", false, false, false},
                      ExistsCase{"CurrentFolder", ".", false, false, false},
                      ExistsCase{"RelativeFolder", "..", false, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ProgramPaths, NullPathExistsNeitherAsFolderNorAsFile) {
  // The cast picks the pointer overload, where null is a valid question with the answer no.
  EXPECT_FALSE(DirectoryExists(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(FileExists(static_cast<const char*>(nullptr)));
}

TEST(ProgramPaths, UserConfigFolderIsCreatedLevelByLevel) {
  testsupport::TempFolder base;
  // This level does not exist yet, so the function has to create the data folder too and not only
  // the two levels inside it.
  const std::string data = base.path() + "/share";
  testsupport::ScopedEnv dataEnv("XDG_DATA_HOME", data);
  EXPECT_EQ(GetUserConfigFolder("VornControl"), data + "/Korvan/Config_VornControl/");
  for (const auto& level : {data, data + "/Korvan", data + "/Korvan/Config_VornControl"}) {
    SCOPED_TRACE(level);
    EXPECT_TRUE(fs::is_directory(level));
    // The mask keeps the nine access bits. Each new level must give its owner full access and
    // nobody else any, whatever level it is.
    EXPECT_EQ(fs::status(level).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // The second call finds all levels in place and must return the same path.
  EXPECT_EQ(GetUserConfigFolder("VornControl"), data + "/Korvan/Config_VornControl/");
}

TEST(ProgramPaths, UserConfigFolderRefusesANameThatLeavesIt) {
  testsupport::TempFolder base;
  testsupport::ScopedEnv dataEnv("XDG_DATA_HOME", base.path());
  // Joined unchecked, the name would give Korvan/Config_x/../../escaped, which leads out of Korvan
  // to "escaped" beside it.
  EXPECT_EQ(GetUserConfigFolder("x/../../escaped"), "");
  // The refusal comes before any folder is made.
  EXPECT_FALSE(fs::exists(base.path() + "/Korvan"));
}

TEST_P(RegistryString, ReadsTheProfileValueThatTheKeyPathNames) {
  const auto& c = GetParam();
  EXPECT_EQ(ReadRegistryString(c.root, c.subkey, c.value), c.expected);
}

// "Software\Korvan Inc\Tool" leads to Tool.ini in the folder Korvan Inc; the next level is the
// section, or General if there is none. Only the word Software may differ in case among these
// rows, and slashes serve as well as backslashes. A missing value and a refused path both read as
// an empty text, so a caller cannot tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegistryString,
    ::testing::Values(
        RegistryCase{"ValueInSection", "Software\\Korvan Inc\\Tool", "Settings", "Korvan Path", "/opt/korvan"},
        RegistryCase{"WholePathAsSubkey", "", "Software\\Korvan Inc\\Tool\\Settings", "Korvan Path", "/opt/korvan"},
        RegistryCase{"SlashesAndCaseOfSoftware", "software/Korvan Inc/Tool", "Settings", "Korvan Path",
                     "/opt/korvan"},
        RegistryCase{"OtherSection", "Software\\Korvan Inc\\Tool", "Other", "Korvan Path", "/other"},
        RegistryCase{"NoSectionIsGeneral", "Software\\Korvan Inc\\Tool", "", "ApplicationDir", "/opt/tool"},
        RegistryCase{"NamedGeneral", "Software\\Korvan Inc\\Tool", "General", "ApplicationDir", "/opt/tool"},
        RegistryCase{"DeeperLevelsPrefixTheKey", "Software\\Korvan Inc\\Tool", "Settings\\Sub", "Deep", "deep"},
        RegistryCase{"MissingValue", "Software\\Korvan Inc\\Tool", "Settings", "None", ""},
        RegistryCase{"MissingSection", "Software\\Korvan Inc\\Tool", "None", "Korvan Path", ""},
        RegistryCase{"MissingProfile", "Software\\Korvan Inc\\Nobody", "Settings", "Korvan Path", ""},
        RegistryCase{"NoProgramLevel", "Software\\Korvan Inc", "", "Tool", ""},
        RegistryCase{"NotUnderSoftware", "Hardware\\Korvan Inc\\Tool", "Settings", "Korvan Path", ""},
        RegistryCase{"DotDotLevel", "Software\\..\\Korvan Inc\\Tool", "Settings", "Korvan Path", ""},
        RegistryCase{"NoValueName", "Software\\Korvan Inc\\Tool", "Settings", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ProgramPaths, RegistryStringIsReadFromTheProgramsOwnProfile) {
  testsupport::UserFoldersForTest folders;
  // Saved by program name and read back by key path: both ways must arrive at the same file.
  auto p = os::Profile::load("VornControl");
  ASSERT_TRUE(p.ok());
  p->setString("Settings", "Korvan Path", "/srv/korvan");
  ASSERT_TRUE(p->save().ok());
  EXPECT_EQ(ReadRegistryString("Software\\Korvan Inc\\VornControl", "Settings", "Korvan Path"), "/srv/korvan");
}

TEST(ProgramPaths, RegistryStringIsWrittenWhereItIsRead) {
  testsupport::UserFoldersForTest folders;
  // A company and program of their own: the file and its folder are made.
  EXPECT_TRUE(WriteRegistryString("", "Software\\Korvan\\Server\\General", "Handle", "4242"));
  // Handle is the beginning of Handle1, so replacing Handle next must leave 77 untouched. This
  // also shows that a later write keeps the other keys in the file.
  EXPECT_TRUE(WriteRegistryString("", "Software\\Korvan\\Server\\General", "Handle1", "77"));
  EXPECT_TRUE(WriteRegistryString("", "Software\\Korvan\\Server\\General", "Handle", "4243"));
  EXPECT_EQ(ReadRegistryString("", "Software\\Korvan\\Server\\General", "Handle"), "4243");
  EXPECT_EQ(ReadRegistryString("", "Software\\Korvan\\Server\\General", "Handle1"), "77");
  // Opens the file directly, so a mistake shared by the write and read functions cannot go
  // unnoticed.
  auto file = os::Profile::loadFile(folders.config() + "/Korvan/Server.ini");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->string("General", "Handle"), "4243");
  // Paths that name no profile are refused, as when they are read.
  EXPECT_FALSE(WriteRegistryString("", "Software\\..\\Server", "Handle", "1"));
  EXPECT_FALSE(WriteRegistryString("", "Hardware\\Korvan\\Server", "Handle", "1"));
  EXPECT_FALSE(WriteRegistryString("", "Software\\Korvan\\Server", "", "1"));
}

TEST_P(DriveLetterPath, MapsDriveLettersOntoTheHomeFolder) {
  // A fixed home folder makes the expected text known; the result is compared as text only.
  testsupport::ScopedEnv home("HOME", "/home/tester");
  const auto& c = GetParam();
  EXPECT_EQ(MapDriveLetterPath(c.path), c.underHome.empty() ? c.path : "/home/tester" + c.underHome);
}

// The letter and colon are dropped, so C: and d: both land in the home folder, and the backslashes
// of a mapped path become slashes. Without a separator after the colon nothing is mapped, and an
// unmapped path such as "Korvan\bin" keeps its backslash.
INSTANTIATE_TEST_SUITE_P(
    Rows, DriveLetterPath,
    ::testing::Values(DriveCase{"Backslashes", "C:\\KorvanData\\Korvan\\ddt\\cty2.ddt", "/KorvanData/Korvan/ddt/cty2.ddt"},
                      DriveCase{"OtherDriveAndSlashes", "d:/Korvan/bin/", "/Korvan/bin/"},
                      DriveCase{"DriveRoot", "C:\\", "/"},
                      DriveCase{"AbsolutePath", "/opt/korvan", ""},
                      DriveCase{"DriveWithoutSeparator", "C:Korvan", ""},
                      DriveCase{"Relative", "Korvan\\bin", ""},
                      DriveCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

namespace {

// One path with the expected results of three functions, which have to agree on where the last
// component begins.
struct PathEditCase {
  const char* label;
  std::string path;
  std::string fileName;
  std::string withoutExtension;
  std::string withoutFileSpec;
};
void PrintTo(const PathEditCase& c, std::ostream* os) { *os << c.label; }
class PathEdits : public ::testing::TestWithParam<PathEditCase> {};

}  // namespace

TEST_P(PathEdits, SplitTheLastComponentAtSlashesAndItsExtensionAtTheLastDot) {
  const auto& c = GetParam();
  EXPECT_EQ(StripPathToFileName(c.path), c.fileName);
  EXPECT_EQ(RemovePathExtension(c.path), c.withoutExtension);
  EXPECT_EQ(RemovePathFileSpec(c.path), c.withoutFileSpec);
}

// Only the last dot of the last component starts an extension: "/a/b.tar.gz" loses ".gz", and
// "/a.d/run" loses nothing. The leading dot of ".profile" does not count. After a closing slash
// the last component is empty, so "/a/b/" has no file name and its folder is "/a/b". A file
// directly under the root keeps "/" as its folder, while a bare name has none.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathEdits,
    ::testing::Values(PathEditCase{"FileInFolder", "/data/run1.vrc", "run1.vrc", "/data/run1", "/data"},
                      PathEditCase{"DotInFolderOnly", "/a.d/run", "run", "/a.d/run", "/a.d"},
                      PathEditCase{"TwoExtensions", "/a/b.tar.gz", "b.tar.gz", "/a/b.tar", "/a"},
                      PathEditCase{"HiddenFile", "/home/u/.profile", ".profile", "/home/u/.profile", "/home/u"},
                      PathEditCase{"UnderRoot", "/run1.vrc", "run1.vrc", "/run1", "/"},
                      PathEditCase{"Root", "/", "", "/", "/"},
                      PathEditCase{"TrailingSlash", "/a/b/", "", "/a/b/", "/a/b"},
                      PathEditCase{"BareName", "run1.vrc", "run1.vrc", "run1", ""},
                      PathEditCase{"BackslashIsNoSeparator", "/d/C:\\x\\y.txt", "C:\\x\\y.txt", "/d/C:\\x\\y", "/d"},
                      PathEditCase{"Empty", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });
