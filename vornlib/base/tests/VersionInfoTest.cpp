/*
 * Checks how VersionInfo finds a version record in a note of an ELF file and turns it into numbers
 * and text. Most of the fixture's tests build a file image in memory, write it to a temporary path
 * and load it from there, with single bytes altered where a file should be refused. The remaining
 * tests read the records of real built programs and compare them with values supplied by the
 * build. An object whose file was refused still exists, so a test looks at IsLoaded first.
 */
#include "vornlib/base/VersionInfo.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VersionNote.h"

#include "support/ChildProcess.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"
#include "support/VdpFiles.h"
#include "support/VersionFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

using Bytes = std::vector<std::uint8_t>;

namespace {

using testsupport::elfNote;
using testsupport::elfWithNotes;
using testsupport::versionDescriptor;
using Record = testsupport::VersionRecord;

Bytes elfOf(const Record& r) { return testsupport::elfWithVersion(r); }

class VersionInfoTest : public ::testing::Test {
 protected:
  // Returns the path, so that a call can stand directly where the file name is needed.
  std::string write(const Bytes& bytes) {
    testsupport::writeBytes(m_path, bytes);
    return m_path;
  }
  testsupport::TempFolder m_folder;
  // Uses m_folder, so it must be declared after it.
  std::string m_path = m_folder.path() + "/SynaptraServer";
};

std::string expectedVersionText() {
  VersionInfo::Version v;
  std::sscanf(SYNAPTRA_TEST_PRODUCT_VERSION, "%u.%u.%u.%u", &v.major, &v.minor, &v.build, &v.revision);
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
  std::string special = SYNAPTRA_TEST_SPECIAL_BUILD;
  // Without a special build there are no empty brackets behind the number.
  return special.empty() ? text : text + " (" + special + ")";
}

struct FormatCase {
  const char* label;
  std::uint32_t flagsMask, flags;
  const char* specialBuild;
  const char* text;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }
class FormatVersion : public VersionInfoTest, public ::testing::WithParamInterface<FormatCase> {};

}  // namespace

TEST_P(FormatVersion, ShowsTheProductTripletAndASpecialBuildOnlyWhenFlaggedAndNamed) {
  Record r;
  r.flagsMask = GetParam().flagsMask;
  r.flags = GetParam().flags;
  // Added even when empty, so a string that is present but blank is tested too.
  r.strings.push_back({"SpecialBuild", GetParam().specialBuild});
  // The temporary path lives only until the constructor returns.
  VersionInfo info(write(elfOf(r)).c_str());
  ASSERT_TRUE(info.IsLoaded());
  EXPECT_EQ(info.FormatVersion(), GetParam().text);
}

// A flag counts only if the mask has the same bit: 0x1F and 0x20 share none, so "beta" is not
// shown. With the mask 0x3F the bit counts, but the text must not be empty either.
INSTANTIATE_TEST_SUITE_P(Flags, FormatVersion, ::testing::Values(
    FormatCase{"Plain", 0x3F, 0, "", "2.1.7"},
    FormatCase{"SpecialBuild", 0x3F, 0x20, "beta", "2.1.7 (beta)"},
    FormatCase{"FlagOutsideTheMask", 0x1F, 0x20, "beta", "2.1.7"},
    FormatCase{"FlagWithoutText", 0x3F, 0x20, "", "2.1.7"},
    FormatCase{"TextWithoutFlag", 0x3F, 0, "beta", "2.1.7"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(VersionInfoTest, ReadsNumbersAndStringsByIndex) {
  Record r;
  r.strings = {{"CompanyName", "Korvan Inc"}, {"ProductName", "Synaptra"}, {"Comments", ""}};
  VersionInfo info(write(elfOf(r)).c_str());
  // Loads the same file once more into an object that already holds it.
  ASSERT_TRUE(info.Load(m_path));
  EXPECT_EQ(info.GetPath(), m_path);
  EXPECT_EQ(info.GetProductVersion(), (VersionInfo::Version{2, 1, 7, 345}));
  EXPECT_EQ(info.GetLanguage(), 0x0409);
  EXPECT_EQ(info.GetCodePage(), 0x04b0);
  EXPECT_EQ(info.GetString(0), "Korvan Inc");
  // The index belongs to a fixed list of names, not to the order in the record, where ProductName
  // comes second. A missing string and an index out of range both give an empty text.
  EXPECT_EQ(info.GetString(6), "Synaptra");
  EXPECT_EQ(info.GetString(8), "");
  EXPECT_EQ(info.GetString(1), "");   // missing
  EXPECT_EQ(info.GetString(12), "");  // out of range
}

TEST_F(VersionInfoTest, ARecordWithoutTranslationLoadsNothing) {
  Record r;
  // The numbers are still there, but without a translation the whole record is refused.
  r.translations = 0;
  VersionInfo info(write(elfOf(r)).c_str());
  EXPECT_FALSE(info.IsLoaded());
  EXPECT_EQ(info.FormatVersion(), "");
  EXPECT_EQ(info.GetString(6), "");
}

TEST_F(VersionInfoTest, FilesThatAreNotOursHaveNoVersion) {
  struct Case { const char* label; Bytes bytes; };
  // A complete record whose note carries another owner; the next one has the right owner and
  // another type. Both must match.
  Bytes noteOfOthers = elfWithNotes(elfNote("GNU", version_note::kType, versionDescriptor(Record{})));
  Bytes otherType = elfWithNotes(elfNote(version_note::kOwner, 2, versionDescriptor(Record{})));
  Bytes tableOutside = elfOf(Record{});
  // Offset 40 of a 64-bit ELF header holds the position of the section table, which now points 1
  // GiB into a tiny file.
  byteorder::storeLe64(tableOutside.data() + 40, 1u << 30);
  Bytes hugeNote = elfOf(Record{});
  // The note begins behind the 64-byte header, and its second field is the length of its content.
  // A value this close to the 32-bit limit would wrap round if it were rounded up or added to in
  // 32 bits.
  byteorder::storeLe32(hugeNote.data() + 64 + 4, 0xFFFFFFF0u);
  Bytes bigEndian = elfOf(Record{});
  // Byte 5 of an ELF file gives its byte order, and 2 means big-endian.
  bigEndian[5] = 2;
  const Case cases[] = {{"Empty", {}}, {"Text", {'h', 'e', 'l', 'l', 'o'}}, {"OtherOwner", noteOfOthers},
                        {"OtherType", otherType}, {"SectionTableOutside", tableOutside},
                        {"NoteLongerThanItsSection", hugeNote}, {"BigEndian", bigEndian}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VersionInfo info(write(c.bytes).c_str());
    EXPECT_FALSE(info.IsLoaded());
  }
  EXPECT_FALSE(VersionInfo((m_folder.path() + "/missing").c_str()).IsLoaded());
  // A folder can be named but holds no file content to read.
  EXPECT_FALSE(VersionInfo(m_folder.path().c_str()).IsLoaded());
  EXPECT_FALSE(VersionInfo(SYNAPTRA_TEST_MODULE).IsLoaded());
  EXPECT_FALSE(VersionInfo(nullptr).IsLoaded());
}

TEST_F(VersionInfoTest, EveryTruncationOfARecordIsReadSafely) {
  Bytes whole = elfOf(Record{});
  // Tries every length from 0 to one byte short of the whole. None may load, not even the longest.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    VersionInfo info(write(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n))).c_str());
    EXPECT_FALSE(info.IsLoaded()) << n << " bytes";
  }
  // Proves that the uncut file loads, so the refusals above come from the cutting.
  EXPECT_TRUE(VersionInfo(write(whole).c_str()).IsLoaded());
}

TEST(VersionRecord, EveryBuiltProgramCarriesTheRecordOfTheVersionFile) {
  VersionInfo info(testsupport::helperPath("crash_helper").c_str());
  ASSERT_TRUE(info.IsLoaded());
  EXPECT_EQ(info.FormatVersion(), expectedVersionText());
  EXPECT_EQ(info.GetString(VersionInfo::kProductName), SYNAPTRA_TEST_PRODUCT_NAME);
  // The string keeps all four numbers, unlike FormatVersion.
  EXPECT_EQ(info.GetString(7), SYNAPTRA_TEST_PRODUCT_VERSION);
  EXPECT_EQ(info.GetString(3), "crash_helper");
  EXPECT_EQ(info.GetString(5), "crash_helper");
  EXPECT_EQ(info.GetString(1), "Crash handling test helper");
  EXPECT_EQ(info.GetFixedInfo().fileType, 1u);
}

TEST(VersionRecord, TheRunningModuleReadsItsOwnRecord) {
  VersionInfo self = VersionInfo::VersionInfoOfModule();
  ASSERT_TRUE(self.IsLoaded());
  // The module is the test program itself, so its own name is expected here.
  EXPECT_EQ(self.GetString(3), "vornlib_tests");
  // Called without an object, it must give the text for the running module.
  EXPECT_EQ(FileVersionInfo::FormatVersion(), expectedVersionText());

  testsupport::UserFoldersForTest folders;
  testsupport::ChildProcess child("crash_helper", {"version"});
  // Another program reports the same version, which shows that it reads its own file.
  EXPECT_EQ(child.readLine(), expectedVersionText());
  EXPECT_EQ(child.waitExit(), 0);
}
