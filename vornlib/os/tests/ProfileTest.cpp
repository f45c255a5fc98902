/*
 * Checks how a profile is located, loaded, edited, saved and read back as INI text in the form
 * QSettings writes. Tests that touch the disk go through the fixture's own user folders, so a save
 * and a later load of the same program name meet in one file there; the tests of the text form
 * stay in memory with fromText and toText. The value rows feed one parameterized test that checks
 * the exact text and then the way back. The last test lets two threads save one profile while the
 * main thread keeps loading it, which passes only if readers find a whole file at every moment.
 */
#include "vornlib/os/Profile.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using os::Profile;
using os::ProfileError;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  // A function that returns a value can't use ASSERT, so a failed load is recorded with EXPECT and
  // an empty Profile lets the caller run on to its own checks.
  Profile loaded(const char* program = "VornControl") {
    auto p = Profile::load(program);
    EXPECT_TRUE(p.ok());
    return p.ok() ? std::move(p.value()) : Profile{};
  }
  std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // GoogleTest builds a new fixture for each test, so every test starts with its own instance;
  // config() is the folder below which the profile files are expected.
  testsupport::UserFoldersForTest m_folders;
};

// The test puts "k=" in front of written, so a row gives only the part after the equals sign,
// including any quotes and escapes.
struct ValueCase {
  const char* label;
  std::string value;
  std::string written;  // the line as QSettings writes it
};

// Names the row in ctest's test list instead of dumping its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

class ProfileValue : public ::testing::TestWithParam<ValueCase> {};

}  // namespace

TEST_F(ProfileTest, PathFollowsXdgConfigHome) {
  auto path = Profile::pathFor("SynaptraServer");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value(), m_folders.config() + "/Korvan Inc/SynaptraServer.ini");
}

TEST_F(ProfileTest, PathFallsBackToHomeConfigWhenXdgIsUnsetOrRelative) {
  testsupport::TempFolder home;
  testsupport::ScopedEnv homeEnv("HOME", home.path());
  // A relative XDG_CONFIG_HOME must be treated like an unset one, otherwise the file would depend
  // on the current directory. Both rounds therefore expect the same path below HOME.
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/cfg")}) {
    SCOPED_TRACE(xdg.value_or("unset"));
    testsupport::ScopedEnv env("XDG_CONFIG_HOME", xdg);
    auto path = Profile::pathFor("VornControl");
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), home.path() + "/.config/Korvan Inc/VornControl.ini");
  }
}

TEST_F(ProfileTest, RefusesProgramNamesThatAreNotOneFileName) {
  // An empty name, the two dot folders and names with a slash would all lead to something other
  // than one file inside the profile folder.
  for (const char* name : {"", ".", "..", "a/b", "/abs"}) {
    SCOPED_TRACE(name);
    auto p = Profile::load(name);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), ProfileError::InvalidName);
  }
}

TEST_F(ProfileTest, MissingFileGivesTheDefaults) {
  Profile p = loaded();
  EXPECT_TRUE(p.sections().empty());
  EXPECT_EQ(p.string("Settings", "Korvan Path", "/opt/korvan"), "/opt/korvan");
  EXPECT_EQ(p.integer("Settings", "Port", 5000), 5000);
  // Loading must not create the file as a side effect; the defaults above come from the calls, not
  // from anything on disk.
  EXPECT_FALSE(fs::exists(p.path()));
}

TEST_F(ProfileTest, SavedValuesComeBackInTheirSections) {
  Profile p = loaded();
  p.setString("Settings", "Korvan Path", "/home/u/Korvan bin");
  p.setInteger("Settings", "Port", -42);
  p.setString("Window", "Placement", "10 20 300 400");
  // Port stands in both sections with different numbers, so a lookup that ignored the section
  // would give one of them back wrongly.
  p.setInteger("Window", "Port", 7);
  ASSERT_TRUE(p.save().ok());

  Profile back = loaded();
  EXPECT_EQ(back.sections(), (std::vector<std::string>{"Settings", "Window"}));
  EXPECT_EQ(back.string("Settings", "Korvan Path", ""), "/home/u/Korvan bin");
  EXPECT_EQ(back.integer("Settings", "Port", 0), -42);
  EXPECT_EQ(back.string("Window", "Placement", ""), "10 20 300 400");
  EXPECT_EQ(back.integer("Window", "Port", 0), 7);
  EXPECT_FALSE(back.string("settings", "Port").has_value()) << "sections keep their case";
  // The file must come out as 0600 and, below, its folder as 0700. The mask keeps just the
  // permission bits for the comparison.
  EXPECT_EQ(fs::status(back.path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(m_folders.config() + "/Korvan Inc").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ProfileTest, RemovedKeyIsGoneAfterSaving) {
  Profile p = loaded();
  p.setString("A", "keep", "1");
  p.setString("A", "drop", "2");
  // The result tells whether the key was there, so the second call for the same key gives false.
  EXPECT_TRUE(p.remove("A", "drop"));
  EXPECT_FALSE(p.remove("A", "drop"));
  ASSERT_TRUE(p.save().ok());
  EXPECT_EQ(loaded().keys("A"), std::vector<std::string>{"keep"});
}

TEST_F(ProfileTest, IntegerFallsBackOnTextThatIsNotANumber) {
  // The default -1 appears nowhere in the text, so getting it proves the fallback. "12x" must not
  // be read as 12, "d" has twenty digits and exceeds 64 bits, and only "c" is a number once its
  // blanks are dropped.
  Profile p = Profile::fromText("[S]\na=12x\nb=\nc= 34 \nd=99999999999999999999\n");
  EXPECT_EQ(p.integer("S", "a", -1), -1);
  EXPECT_EQ(p.integer("S", "b", -1), -1);
  EXPECT_EQ(p.integer("S", "c", -1), 34);
  EXPECT_EQ(p.integer("S", "d", -1), -1);
}

TEST_F(ProfileTest, ReadsTheFormThatQSettingsWrites) {
  // Each line covers one reading rule: a key before any section belongs to kGeneral, %20 is a
  // space in keys and section names, a backslash in a key becomes a slash, and "@@" stands for one
  // "@". A semicolon inside quotes is kept, while one after the closing quote starts a comment.
  // The lines end in CRLF, and no carriage return may stay in a value.
  Profile p = Profile::fromText(
      "; a comment\r\n"
      "top=level\r\n"
      "[Settings]\r\n"
      "Korvan%20Path=/opt/Korvan bin\r\n"
      "Sub\\key = \"quoted ; value\" ; trailing comment\r\n"
      "list=a, b\r\n"
      "at=@@home\r\n"
      "escaped=line\\none\\ttab \\\"q\\\" back\\\\slash\r\n"
      "no equals sign\r\n"
      "[My%20Section]\r\n"
      "x=1\r\n");
  EXPECT_EQ(p.string(Profile::kGeneral, "top", ""), "level");
  EXPECT_EQ(p.string("Settings", "Korvan Path", ""), "/opt/Korvan bin");
  EXPECT_EQ(p.string("Settings", "Sub/key", ""), "quoted ; value");
  EXPECT_EQ(p.string("Settings", "list", ""), "a, b");
  EXPECT_EQ(p.string("Settings", "at", ""), "@home");
  EXPECT_EQ(p.string("Settings", "escaped", ""), "line\none\ttab \"q\" back\\slash");
  EXPECT_EQ(p.integer("My Section", "x", 0), 1);
  // The five are Korvan Path, Sub/key, list, at and escaped; the line without an equals sign must
  // add no key.
  EXPECT_EQ(p.keys("Settings").size(), 5u);
}

TEST_P(ProfileValue, IsWrittenAsQSettingsWritesItAndReadBack) {
  Profile p;
  p.setString("S", "k", GetParam().value);
  EXPECT_EQ(p.toText(), "[S]\nk=" + GetParam().written + "\n");
  // The default differs from the value of every row, so the Empty row can't pass when the key
  // itself got lost.
  EXPECT_EQ(Profile::fromText(p.toText()).string("S", "k", "<missing>"), GetParam().value);
}

// Separators and outer blanks bring quotes, while inner spaces and escapes alone don't. After the
// control byte, "a" and "b" are escaped as well, because a reader would otherwise take them as
// more digits of \x01. C++ has the same rule, which is why the literals here are split before "ab"
// and "e".
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileValue,
    ::testing::Values(ValueCase{"Plain", "/opt/korvan", "/opt/korvan"},
                      ValueCase{"Empty", "", ""},
                      ValueCase{"InnerSpaces", "a b  c", "a b  c"},
                      ValueCase{"EqualsAndSpaces", "x = y = z", "\"x = y = z\""},
                      ValueCase{"LeadingAndTrailingSpace", " padded ", "\" padded \""},
                      ValueCase{"Semicolon", "a;b", "\"a;b\""},
                      ValueCase{"Comma", "a,b", "\"a,b\""},
                      ValueCase{"QuoteAndBackslash", "say \"hi\" C:\\dir", "say \\\"hi\\\" C:\\\\dir"},
                      ValueCase{"NewlineAndTab", "one\ntwo\tthree", "one\\ntwo\\tthree"},
                      ValueCase{"ControlThenHexDigit", std::string("\x01") + "ab", "\\x01\\x61\\x62"},
                      ValueCase{"LeadingAt", "@home", "@@home"},
                      ValueCase{"Utf8", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProfileTest, KeysAndSectionsWithOddCharactersSurviveTheFile) {
  Profile p;
  p.setString("My Section", "Korvan Path", "v1");
  p.setString("S", "a=b;c", "v2");
  p.setString("S", "Sub/key", "v3");
  // The keys are expected in byte order and not in the order they were set: Sub/key was set last
  // but stands first, since "S" sorts before "a". The equals sign and semicolon in the other key
  // become %3D and %3B, so they can't end the key early or start a comment.
  EXPECT_EQ(p.toText(), "[My%20Section]\nKorvan%20Path=v1\n\n[S]\nSub\\key=v3\na%3Db%3Bc=v2\n");
  Profile back = Profile::fromText(p.toText());
  EXPECT_EQ(back.string("My Section", "Korvan Path", ""), "v1");
  EXPECT_EQ(back.string("S", "a=b;c", ""), "v2");
  EXPECT_EQ(back.string("S", "Sub/key", ""), "v3");
}

TEST_F(ProfileTest, RefusesAFileFarLargerThanAnyProfile) {
  auto path = Profile::pathFor("Big");
  ASSERT_TRUE(path.ok());
  // No save has made the folder yet, and the stream below would not create it.
  fs::create_directories(fs::path(path.value()).parent_path());
  // This writes 1048577 bytes, one more than 1 MiB. The temporary stream is closed at the end of
  // the statement, so the file is complete before the load.
  std::ofstream(path.value()) << std::string((1 << 20) + 1, 'x');
  auto p = Profile::load("Big");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), ProfileError::TooLarge);
}

TEST_F(ProfileTest, ReadersNeverSeeATornFileWhileOthersWrite) {
  // Each writer saves a whole profile whose values all carry one letter; a torn
  // or half-written file would mix letters or lose the closing section.
  constexpr int kSaves = 150;
  // Loading by name gives the profile the path that save writes to. The 64 KiB body makes the file
  // long enough for a reader to catch a write that is done in place.
  auto profileOf = [](char letter) {
    Profile p = Profile::load("Race").value();
    p.setString("Data", "Letter", std::string(1, letter));
    p.setString("Data", "Body", std::string(64 * 1024, letter));
    p.setString("Tail", "End", std::string(1, letter));
    return p;
  };
  // Without this first save an early load could find no file, and the defaults it gets would count
  // as torn.
  ASSERT_TRUE(profileOf('a').save().ok());
  std::atomic<int> writersLeft{2};
  std::atomic<int> failedSaves{0};
  auto writer = [&](char letter) {
    Profile p = profileOf(letter);
    // Each writer has its own Profile object, so the file is the only thing the two compete for.
    for (int i = 0; i < kSaves; ++i)
      if (!p.save()) ++failedSaves;
    // Counted down after the last save, which keeps the reader going for as long as anyone may
    // still write.
    --writersLeft;
  };
  std::thread w1(writer, 'b');
  std::thread w2(writer, 'c');
  int reads = 0;
  int torn = 0;
  // The second condition forces one read even if both writers finish before the loop starts.
  while (writersLeft > 0 || reads == 0) {
    auto p = Profile::load("Race");
    ++reads;
    if (!p) {
      ++torn;
      continue;
    }
    std::string letter = p->string("Data", "Letter", "?");
    if (p->string("Data", "Body", "") != std::string(64 * 1024, letter[0]) || p->string("Tail", "End", "") != letter)
      ++torn;
  }
  w1.join();
  w2.join();
  EXPECT_EQ(failedSaves, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  std::vector<std::string> leftovers;
  // Only Race.ini may remain after 301 saves; a second entry would be a helper file that a save
  // did not clear away.
  for (const auto& e : fs::directory_iterator(m_folders.config() + "/Korvan Inc")) leftovers.push_back(e.path());
  EXPECT_EQ(leftovers.size(), 1u) << "temporary files left behind";
}
