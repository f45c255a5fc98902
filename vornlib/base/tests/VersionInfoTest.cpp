#include "vornlib/base/VersionInfo.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VersionNote.h"

#include "support/ChildProcess.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"
#include "support/VdpFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

using Bytes = std::vector<std::uint8_t>;

namespace {

struct Record {
  VersionInfo::Version product{2, 1, 7, 345};
  std::uint32_t flagsMask = 0x3F;
  std::uint32_t flags = 0;
  std::uint32_t translations = 1;
  std::vector<std::pair<std::string, std::string>> strings{{"ProductName", "Synaptra"}};
};

void put32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  byteorder::storeLe32(b.data() + b.size() - 4, v);
}
void put64(Bytes& b, std::uint64_t v) {
  b.resize(b.size() + 8);
  byteorder::storeLe64(b.data() + b.size() - 8, v);
}
void putText(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
void pad4(Bytes& b) { b.resize((b.size() + 3) / 4 * 4); }

Bytes descriptor(const Record& r) {
  Bytes d;
  auto ms = r.product.major << 16 | r.product.minor, ls = r.product.build << 16 | r.product.revision;
  for (std::uint32_t w : {version_note::kSignature, 0x10000u, ms, ls, ms, ls, r.flagsMask, r.flags, 0u, 1u, 0u, 0u, 0u})
    put32(d, w);
  d.resize(d.size() + 4);
  byteorder::storeLe16(d.data() + version_note::kLanguage, 0x0409);
  byteorder::storeLe16(d.data() + version_note::kCodePage, 0x04b0);
  put32(d, r.translations);
  for (const auto& [k, v] : r.strings) putText(d, k), putText(d, v);
  d.push_back(0);
  return d;
}

Bytes notes(std::string_view owner, std::uint32_t type, const Bytes& desc) {
  Bytes n;
  put32(n, std::uint32_t(owner.size() + 1));
  put32(n, std::uint32_t(desc.size()));
  put32(n, type);
  putText(n, owner);
  pad4(n);
  n.insert(n.end(), desc.begin(), desc.end());
  pad4(n);
  return n;
}

// A 64-bit little-endian ELF file with one note section: header, the note, and
// a section table of the null section and the note.
Bytes elfWith(const Bytes& noteSection) {
  Bytes f(64, 0);
  const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), f.begin());
  f.insert(f.end(), noteSection.begin(), noteSection.end());
  pad4(f);
  std::uint64_t table = f.size();
  f.resize(f.size() + 64, 0);  // null section
  Bytes sh;
  put32(sh, 0);
  put32(sh, 7);  // SHT_NOTE
  put64(sh, 2);
  put64(sh, 0);
  put64(sh, 64);
  put64(sh, noteSection.size());
  put32(sh, 0);
  put32(sh, 0);
  put64(sh, 4);
  put64(sh, 0);
  f.insert(f.end(), sh.begin(), sh.end());
  byteorder::storeLe64(f.data() + 40, table);
  byteorder::storeLe16(f.data() + 58, 64);
  byteorder::storeLe16(f.data() + 60, 2);
  return f;
}

Bytes elfOf(const Record& r) { return elfWith(notes(version_note::kOwner, version_note::kType, descriptor(r))); }

class VersionInfoTest : public ::testing::Test {
 protected:
  std::string write(const Bytes& bytes) {
    testsupport::writeBytes(m_path, bytes);
    return m_path;
  }
  testsupport::TempFolder m_folder;
  std::string m_path = m_folder.path() + "/SynaptraServer";
};

std::string expectedVersionText() {
  VersionInfo::Version v;
  std::sscanf(SYNAPTRA_TEST_PRODUCT_VERSION, "%u.%u.%u.%u", &v.major, &v.minor, &v.build, &v.revision);
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
  std::string special = SYNAPTRA_TEST_SPECIAL_BUILD;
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
  r.strings.push_back({"SpecialBuild", GetParam().specialBuild});
  VersionInfo info(write(elfOf(r)).c_str());
  ASSERT_TRUE(info.IsLoaded());
  EXPECT_EQ(info.FormatVersion(), GetParam().text);
}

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
  ASSERT_TRUE(info.Load(m_path));
  EXPECT_EQ(info.GetPath(), m_path);
  EXPECT_EQ(info.GetProductVersion(), (VersionInfo::Version{2, 1, 7, 345}));
  EXPECT_EQ(info.GetLanguage(), 0x0409);
  EXPECT_EQ(info.GetCodePage(), 0x04b0);
  EXPECT_EQ(info.GetString(0), "Korvan Inc");
  EXPECT_EQ(info.GetString(6), "Synaptra");
  EXPECT_EQ(info.GetString(8), "");
  EXPECT_EQ(info.GetString(1), "");   // missing
  EXPECT_EQ(info.GetString(12), "");  // out of range
}

TEST_F(VersionInfoTest, ARecordWithoutTranslationLoadsNothing) {
  Record r;
  r.translations = 0;
  VersionInfo info(write(elfOf(r)).c_str());
  EXPECT_FALSE(info.IsLoaded());
  EXPECT_EQ(info.FormatVersion(), "");
  EXPECT_EQ(info.GetString(6), "");
}

TEST_F(VersionInfoTest, FilesThatAreNotOursHaveNoVersion) {
  struct Case { const char* label; Bytes bytes; };
  Bytes noteOfOthers = elfWith(notes("GNU", version_note::kType, descriptor(Record{})));
  Bytes otherType = elfWith(notes(version_note::kOwner, 2, descriptor(Record{})));
  Bytes tableOutside = elfOf(Record{});
  byteorder::storeLe64(tableOutside.data() + 40, 1u << 30);
  Bytes hugeNote = elfOf(Record{});
  byteorder::storeLe32(hugeNote.data() + 64 + 4, 0xFFFFFFF0u);
  Bytes bigEndian = elfOf(Record{});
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
  EXPECT_FALSE(VersionInfo(m_folder.path().c_str()).IsLoaded());
  EXPECT_FALSE(VersionInfo(SYNAPTRA_TEST_MODULE).IsLoaded());
  EXPECT_FALSE(VersionInfo(nullptr).IsLoaded());
}

TEST_F(VersionInfoTest, EveryTruncationOfARecordIsReadSafely) {
  Bytes whole = elfOf(Record{});
  for (std::size_t n = 0; n < whole.size(); ++n) {
    VersionInfo info(write(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n))).c_str());
    EXPECT_FALSE(info.IsLoaded()) << n << " bytes";
  }
  EXPECT_TRUE(VersionInfo(write(whole).c_str()).IsLoaded());
}

TEST(VersionRecord, EveryBuiltProgramCarriesTheRecordOfTheVersionFile) {
  VersionInfo info(testsupport::helperPath("crash_helper").c_str());
  ASSERT_TRUE(info.IsLoaded());
  EXPECT_EQ(info.FormatVersion(), expectedVersionText());
  EXPECT_EQ(info.GetString(VersionInfo::kProductName), SYNAPTRA_TEST_PRODUCT_NAME);
  EXPECT_EQ(info.GetString(7), SYNAPTRA_TEST_PRODUCT_VERSION);
  EXPECT_EQ(info.GetString(3), "crash_helper");
  EXPECT_EQ(info.GetString(5), "crash_helper");
  EXPECT_EQ(info.GetString(1), "Crash handling test helper");
  EXPECT_EQ(info.GetFixedInfo().fileType, 1u);
}

TEST(VersionRecord, TheRunningModuleReadsItsOwnRecord) {
  VersionInfo self = VersionInfo::VersionInfoOfModule();
  ASSERT_TRUE(self.IsLoaded());
  EXPECT_EQ(self.GetString(3), "vornlib_tests");
  EXPECT_EQ(FileVersionInfo::FormatVersion(), expectedVersionText());

  testsupport::UserFoldersForTest folders;
  testsupport::ChildProcess child("crash_helper", {"version"});
  EXPECT_EQ(child.readLine(), expectedVersionText());
  EXPECT_EQ(child.waitExit(), 0);
}
