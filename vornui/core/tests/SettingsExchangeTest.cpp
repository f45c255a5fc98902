/*
 * Checks how typed values pass between a program's record and a settings document. Record declares
 * its keys once, and the exchange it is given decides whether they are read or written; Load and
 * Store wrap the two directions around the section "Mine". The cases cover exact round trips,
 * defaults for absent or unreadable values, and what must stay untouched in the document. The last
 * test covers the file names built from a program and a version.
 */
#include "vornui/core/SettingsExchange.h"

#include "vornui/core/SettingsFileNames.h"

#include "support/TestEnv.h"
#include "vornlib/base/VornLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One key of every kind, as an option record declares them.
struct Record {
  std::uint32_t u = 0;
  std::int32_t i = 0;
  bool b = false;
  double d = 0;
  std::string s;
  std::uint32_t c = 0;
  // The last argument is the default. Each differs from the member's initial value, so a key that
  // a load skipped would show up as zero, false or empty.
  void Exchange(SettingsExchange& x) {
    x.ExchangeU32("u", u, 7);
    x.ExchangeI32("i", i, -7);
    x.ExchangeBool("b", b, true);
    x.ExchangeDouble("d", d, 0.5);
    x.ExchangeString("s", s, "dflt");
    x.ExchangeColor("c", c, 0x40406E);
  }
};

// The parse result is ignored on purpose of brevity: malformed text leaves an empty document, and
// the record then gets its defaults.
Record Load(const QByteArray& xml) {
  SettingsDocument doc;
  doc.FromXml(xml);
  Record r;
  SettingsExchange root = SettingsExchange::ForLoading(doc);
  SettingsExchange section = root.Section("Mine");
  r.Exchange(section);
  return r;
}

// Takes the record by value because Exchange needs a mutable one, even when storing. Content
// already in doc stays and is updated.
QByteArray Store(Record r, SettingsDocument& doc) {
  SettingsExchange root = SettingsExchange::ForStoring(doc);
  SettingsExchange section = root.Section("Mine");
  r.Exchange(section);
  return doc.ToXml();
}

TEST(SettingsExchange, EveryKindRoundTripsExactly) {
  Record r;
  r.u = std::numeric_limits<std::uint32_t>::max();
  r.i = std::numeric_limits<std::int32_t>::min();
  r.b = false;
  // The sum is not the double nearest 0.3, so it comes back equal only if enough digits are
  // written.
  r.d = 0.1 + 0.2;
  r.s = "a<b & \"c\" \xc3\xa9";
  r.c = 0xFFFFFF;
  SettingsDocument doc;
  const Record back = Load(Store(r, doc));
  EXPECT_EQ(back.u, r.u);
  EXPECT_EQ(back.i, r.i);
  EXPECT_EQ(back.b, r.b);
  EXPECT_EQ(back.d, r.d);
  EXPECT_EQ(back.s, r.s);
  EXPECT_EQ(back.c, r.c);
}

TEST(SettingsExchange, BoolIsStoredAsA32BitInteger) {
  Record r;
  r.b = true;
  SettingsDocument doc;
  EXPECT_TRUE(Store(r, doc).contains("<b>1</b>"));
  // Any nonzero number reads as true, here -2. The zero below must win over the default, which is
  // true.
  EXPECT_TRUE(Load("<Settings><Mine><b>-2</b></Mine></Settings>").b);
  EXPECT_FALSE(Load("<Settings><Mine><b>0</b></Mine></Settings>").b);
}

TEST(SettingsExchange, MissingSectionOrKeysTakeTheirDefaults) {
  // No section at all, an empty section, and the key u in another section, whose 1 must not be
  // picked up.
  for (const char* xml : {"<Settings/>", "<Settings><Mine/></Settings>", "<Settings><Other><u>1</u></Other></Settings>"}) {
    SCOPED_TRACE(xml);
    const Record r = Load(xml);
    EXPECT_EQ(r.u, 7u);
    EXPECT_EQ(r.i, -7);
    EXPECT_TRUE(r.b);
    EXPECT_EQ(r.d, 0.5);
    EXPECT_EQ(r.s, "dflt");
    EXPECT_EQ(r.c, 0x40406Eu);
  }
  const Record some = Load("<Settings><Mine><i>3</i><s></s></Mine></Settings>");
  EXPECT_EQ(some.i, 3);
  // An element that is present but empty is a real string value, so "dflt" does not replace it.
  EXPECT_EQ(some.s, "");
  EXPECT_EQ(some.u, 7u);
}

struct BadValueCase {
  const char* key;
  const char* text;
};

TEST(SettingsExchange, AValueNotOfItsKindTakesTheDefaultAndIsLogged) {
  // 4294967296 is 2^32 and 2147483648 is 2^31, each one past its type's largest value. "12abc"
  // must not be read as 12, a decimal comma is no number, and a colour is not accepted in
  // hexadecimal.
  const BadValueCase cases[] = {{"u", "-1"},         {"u", "4294967296"}, {"u", "12abc"}, {"u", ""},
                                {"i", "2147483648"}, {"i", "1.5"},        {"b", "yes"},   {"d", "1,5"},
                                {"c", "0xFF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    // A new log for each case lets the check for newest == 0 mean exactly one entry. The load of
    // "<Settings/>" runs under the same log, so absent keys must log nothing.
    VornLog log;
    const Record r = Load(QByteArray("<Settings><Mine><") + c.key + ">" + c.text + "</" + c.key +
                          "></Mine></Settings>");
    const Record defaults = Load("<Settings/>");
    EXPECT_EQ(r.u, defaults.u);
    EXPECT_EQ(r.i, defaults.i);
    EXPECT_EQ(r.b, defaults.b);
    EXPECT_EQ(r.d, defaults.d);
    EXPECT_EQ(r.c, defaults.c);
    ASSERT_EQ(log.newest, 0);
    EXPECT_NE(std::string(log.GetEntryMessage(0)).find(std::string("Mine/") + c.key), std::string::npos);
  }
}

TEST(SettingsExchange, StoringKeepsUnknownKeysAndSectionsInPlace) {
  SettingsDocument doc;
  ASSERT_EQ(doc.FromXml("<Settings><Other x='1'><k>o</k></Other>"
                        "<Mine><future>f</future><u>1</u></Mine></Settings>"),
            SettingsDocument::LoadResult::Loaded);
  Record r;
  r.u = 2;
  Store(r, doc);
  const SettingsNode& mine = *doc.Root().Child(u"Mine");
  ASSERT_GE(mine.Children().size(), 3u);
  EXPECT_EQ(mine.Children()[0]->Name(), "future");
  // The new value sits where the old u stood, behind the unknown key, instead of being appended as
  // a second u.
  EXPECT_EQ(mine.Children()[1]->Text(), "2");
  EXPECT_EQ(doc.Root().Children()[0]->Child(u"k")->Text(), "o");
  EXPECT_EQ(doc.Root().Children()[0]->Attributes().value("x"), u"1");
}

// "Mine" is absent here, so asking a loading exchange for it must not create the section.
TEST(SettingsExchange, LoadingLeavesTheDocumentUnchanged) {
  SettingsDocument doc;
  doc.FromXml("<Settings><Other/></Settings>");
  const QByteArray before = doc.ToXml();
  Record r;
  SettingsExchange root = SettingsExchange::ForLoading(doc);
  SettingsExchange section = root.Section("Mine");
  r.Exchange(section);
  EXPECT_EQ(doc.ToXml(), before);
}

TEST(SettingsFileNames, NamesTheVersionsFilesInTheProgramsFolder) {
  testsupport::UserFoldersForTest folders;
  const SettingsFileNames names = MakeSettingsFileNames("SynaptraServer", "V160");
  EXPECT_EQ(names.folder, folders.data() + "/Korvan/Config_SynaptraServer/");
  EXPECT_EQ(names.settings, names.folder + "Settings_V160.xml");
  EXPECT_EQ(names.layout, names.folder + "Layout_V160.xml");
  // A version that would lead out of the folder yields empty names, the folder included, rather
  // than a changed path.
  const SettingsFileNames escaping = MakeSettingsFileNames("SynaptraServer", "../V160");
  EXPECT_TRUE(escaping.settings.empty());
  EXPECT_TRUE(escaping.folder.empty());
}

}  // namespace
