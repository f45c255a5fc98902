/*
 * Checks how option records, enumerated entries, section names and list options pass through a
 * settings document. Small helpers store a record into the section "Mine" or load one from XML
 * text, and most round trips go through the written XML rather than through the tree in memory. A
 * table with one row per value type drives the parameterised tests, so a new type needs a field,
 * an exchange call and a row.
 */
#include "vornui/core/GuiOptions.h"
#include "vornui/core/OptionRecord.h"

#include "vornlib/base/VornLog.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <type_traits>

namespace {

// One field of every type the exchange knows, each default unlike the
// zero a field starts as; "int" is constructed as 10 and defaults to 50.
struct AllTypes : OptionRecord {
  bool flag = false;
  std::int32_t bool32 = 0;
  std::uint8_t byte = 0;
  std::int16_t i16 = 0;
  // Unlike the exchange default of 50, so a test can tell a value that was loaded as the default
  // from one that was never touched.
  std::int32_t i32 = 10;
  std::uint32_t u = 0;
  float f = 0;
  double d = 0;
  std::string s;

  void DoPropExchange(SettingsExchange& x) override {
    x.ExchangeBool("flag", flag, true);
    x.ExchangeBool32("bool32", bool32, 0);
    x.ExchangeU8("byte", byte, 200);
    x.ExchangeI16("short", i16, -300);
    x.ExchangeI32("int", i32, 50);
    PX_UInt(x, "uint", u, 7);
    x.ExchangeFloat("float", f, 0.25f);
    x.ExchangeDouble("double", d, 0.5);
    x.ExchangeString("text", s, "dflt");
  }
  // Puts all fields into one string so that a single comparison covers the record and a failure
  // shows every value. Precision 17 keeps doubles apart that differ in the last bit, and the cast
  // prints the byte as a number instead of a character.
  std::string Describe() const {
    std::ostringstream out;
    out.precision(17);
    out << "flag=" << flag << " bool32=" << bool32 << " byte=" << int(byte) << " short=" << i16
        << " int=" << i32 << " uint=" << u << " float=" << f << " double=" << d << " text=" << s;
    return out.str();
  }
};

template <typename Record>
void Exchange(Record& record, SettingsExchange& x) {
  // Pane records have DoPropExchange from their base, while OptionList is a plain struct with
  // Exchange; this lets the helpers below take either kind.
  if constexpr (std::is_base_of_v<OptionRecord, Record>)
    record.DoPropExchange(x);
  else
    record.Exchange(x);
}

template <typename Record>
Record LoadFrom(const QByteArray& xml, Record record = {}) {
  SettingsDocument doc;
  // The result is not checked: text that fails to parse leaves the empty document and the record
  // comes back with its defaults.
  doc.FromXml(xml);
  SettingsExchange root = SettingsExchange::ForLoading(doc);
  SettingsExchange section = root.Section("Mine");
  Exchange(record, section);
  return record;
}

// Stores into doc (which may hold keys already) with defaults omitted.
template <typename Record>
const SettingsNode& StoreInto(SettingsDocument& doc, Record record, bool omitDefaults = true) {
  SettingsExchange root = SettingsExchange::ForStoring(doc, omitDefaults);
  SettingsExchange section = root.Section("Mine");
  Exchange(record, section);
  // Storing creates the section even when every key is omitted, so the child exists. The reference
  // points into doc and ends with it, or when the section is removed.
  return *doc.Root().Child(u"Mine");
}

// A record holding the exchange defaults, which is not the same as a freshly constructed one: i32
// is 50 here and 10 there.
AllTypes Defaults() { return LoadFrom<AllTypes>("<Settings/>"); }

// Names in document order with repeats kept, so comparing the list also catches duplicate or
// misplaced keys.
QStringList Keys(const SettingsNode& node) {
  QStringList keys;
  for (const auto& child : node.Children()) keys << child->Name();
  return keys;
}

// One row for a value type: the key in AllTypes, a change away from its default, the exact text
// expected in the file and a text the type must refuse.
struct TypeCase {
  const char* key;
  std::function<void(AllTypes&)> set;  // to a value that is not the default
  const char* written;
  const char* malformed;  // null: every text is a value of the type (text)
};

// GoogleTest finds this by argument-dependent lookup and prints the key for a case instead of its
// raw bytes.
void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.key; }

// The refused numbers sit just past the range where there is one: 256 for the byte, 32768 for the
// short, 4294967296 for the unsigned. The real values need all their digits to read back, and the
// string needs XML escaping and holds a non-ASCII character.
const TypeCase kTypes[] = {
    {"flag", [](AllTypes& r) { r.flag = false; }, "0", "yes"},
    {"bool32", [](AllTypes& r) { r.bool32 = 1; }, "1", "true"},
    {"byte", [](AllTypes& r) { r.byte = 255; }, "255", "256"},
    {"short", [](AllTypes& r) { r.i16 = -32768; }, "-32768", "32768"},
    {"int", [](AllTypes& r) { r.i32 = 10; }, "10", "1.5"},
    {"uint", [](AllTypes& r) { r.u = 4294967295u; }, "-1", "4294967296"},
    {"float", [](AllTypes& r) { r.f = 0.1f; }, "0.100000001", "1,5"},
    {"double", [](AllTypes& r) { r.d = 0.1 + 0.2; }, "0.30000000000000004", "0x10"},
    {"text", [](AllTypes& r) { r.s = "a<b & \"c\" \xc3\xa9"; }, "a<b & \"c\" \xc3\xa9", nullptr},
};

class ExchangeOfEveryType : public ::testing::TestWithParam<TypeCase> {};

// Starting from the defaults, one changed field must give exactly one key. The comparison of whole
// records at the end also shows that the omitted keys return as their defaults.
TEST_P(ExchangeOfEveryType, OnlyAValueUnlikeItsDefaultIsWrittenAndReadsBack) {
  const TypeCase& c = GetParam();
  AllTypes changed = Defaults();
  c.set(changed);
  SettingsDocument doc;
  const SettingsNode& section = StoreInto(doc, changed);
  EXPECT_EQ(Keys(section), QStringList{c.key});
  EXPECT_EQ(section.Child(QString(c.key))->Text().toStdString(), c.written);
  EXPECT_EQ(LoadFrom<AllTypes>(doc.ToXml()).Describe(), changed.Describe());
}

class MalformedValueOfEveryType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MalformedValueOfEveryType, GivesItsDefaultAndTheRestLoads) {
  const TypeCase& c = GetParam();
  VornLog log;
  // Another key of the section, before and after the bad one, still loads.
  const char* other = std::string_view(c.key) == "int" ? "short" : "int";
  const QByteArray xml = QByteArray("<Settings><Mine><") + other + ">77</" + other + "><" + c.key + ">" +
                         c.malformed + "</" + c.key + "><text>t</text></Mine></Settings>";
  AllTypes expected = Defaults();
  if (std::string_view(other) == "int")
    expected.i32 = 77;
  else
    expected.i16 = 77;
  // The text key stands after the refused one, so this shows that loading goes on past a bad
  // value.
  expected.s = "t";
  EXPECT_EQ(LoadFrom<AllTypes>(xml).Describe(), expected.Describe());
  ASSERT_EQ(log.newest, 0);
  // The log entry has to name section and key, so that a user can find the value in the file.
  EXPECT_NE(std::string(log.GetEntryMessage(0)).find(std::string("Mine/") + c.key), std::string::npos);
}

TEST_P(ExchangeOfEveryType, StoringTheDefaultOverAStaleKeyRemovesIt) {
  const TypeCase& c = GetParam();
  AllTypes changed = Defaults();
  c.set(changed);
  SettingsDocument doc;
  StoreInto(doc, changed);
  // A key no record knows. It has to survive the second store, which removes the one stale key
  // beside it.
  doc.Root().Child(u"Mine")->AppendChild("future").SetText("kept");
  const SettingsNode& section = StoreInto(doc, Defaults());
  EXPECT_EQ(Keys(section), QStringList{"future"});
}

INSTANTIATE_TEST_SUITE_P(Types, ExchangeOfEveryType, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.key); });

// Leaves out the string row, whose malformed text is null: every text is a valid string, and a
// null pointer must not reach the XML built in the test.
std::vector<TypeCase> TypesWithMalformedTexts() {
  std::vector<TypeCase> types;
  for (const TypeCase& c : kTypes)
    if (c.malformed) types.push_back(c);
  return types;
}

INSTANTIATE_TEST_SUITE_P(Types, MalformedValueOfEveryType, ::testing::ValuesIn(TypesWithMalformedTexts()),
                         [](const auto& info) { return std::string(info.param.key); });

// Covers no section, an empty section, and the key under another section's name, which must not be
// picked up.
TEST(OptionExchange, AMissingSectionOrKeyReadsTheDefaultNotTheConstructorValue) {
  EXPECT_EQ(AllTypes().i32, 10);
  for (const char* xml :
       {"<Settings/>", "<Settings><Mine/></Settings>", "<Settings><Other><int>1</int></Other></Settings>"}) {
    SCOPED_TRACE(xml);
    const AllTypes r = LoadFrom<AllTypes>(xml);
    EXPECT_EQ(r.i32, 50);
    EXPECT_EQ(r.Describe(),
              "flag=1 bool32=0 byte=200 short=-300 int=50 uint=7 float=0.25 double=0.5 text=dflt");
  }
  SettingsDocument doc;
  // The counterpart when storing: a record made only of defaults leaves its section without a
  // single key.
  EXPECT_TRUE(StoreInto(doc, Defaults()).Children().empty());
}

// Keys are appended as they are exchanged, so the expected list follows the order of the calls in
// DoPropExchange.
TEST(OptionExchange, WithoutOmittingDefaultsEveryKeyIsWritten) {
  SettingsDocument doc;
  EXPECT_EQ(Keys(StoreInto(doc, Defaults(), false)),
            (QStringList{"flag", "bool32", "byte", "short", "int", "uint", "float", "double", "text"}));
}

TEST(OptionExchange, AnUnsignedReadsBothItsFormsToTheSameBits) {
  const struct {
    const char* text;
    // The pairs name the same bits in signed and unsigned form: -2147483648 and 2147483648 both
    // give 0x80000000. The last case shows that blanks around a number are ignored.
    std::uint32_t value;
  } cases[] = {{"-1", 4294967295u},         {"4294967295", 4294967295u}, {"-2147483648", 0x80000000u},
               {"2147483648", 0x80000000u}, {"0", 0},                    {" 12 ", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LoadFrom<AllTypes>(QByteArray("<Settings><Mine><uint>") + c.text + "</uint></Mine></Settings>").u,
              c.value);
  }
  // Below the smallest 32-bit integer is not a value of the type.
  EXPECT_EQ(LoadFrom<AllTypes>("<Settings><Mine><uint>-2147483649</uint></Mine></Settings>").u, 7u);
}

// An entry of an enumerated list: a key with a default and a text.
struct Entry {
  std::int32_t n = 0;
  std::string name;
  void Exchange(SettingsExchange& x) {
    // The default 1 differs from the initial 0, so an entry that was never exchanged would show.
    x.ExchangeI32("n", n, 1);
    x.ExchangeString("name", name, "");
  }
};

// Stores the entries into doc, which may hold an earlier list, then reads them from a second
// document parsed from the XML. What comes back has therefore passed through text and not through
// shared nodes.
std::vector<Entry> StoreAndLoadEntries(SettingsDocument& doc, std::vector<Entry> entries) {
  {
    SettingsExchange root = SettingsExchange::ForStoring(doc, true);
    SettingsExchange section = root.Section("Mine");
    SettingsEnumerator out = section.Entries("List", int(entries.size()));
    EXPECT_EQ(out.Count(), int(entries.size()));
    for (Entry& e : entries) {
      SettingsExchange item = out.Next();
      e.Exchange(item);
    }
  }
  SettingsDocument read;
  EXPECT_EQ(read.FromXml(doc.ToXml()), SettingsDocument::LoadResult::Loaded);
  SettingsExchange root = SettingsExchange::ForLoading(read);
  SettingsExchange section = root.Section("Mine");
  SettingsEnumerator in = section.Entries("List");
  // Sized by the entries found in the file, so a leftover or lost entry shows in the size of the
  // result.
  std::vector<Entry> back(std::size_t(in.Count()));
  for (Entry& e : back) {
    SettingsExchange item = in.Next();
    e.Exchange(item);
  }
  return back;
}

TEST(OptionExchange, EnumeratedEntriesComeBackInOrderAndReplaceEarlierOnes) {
  // The first entry has the default number and the second the default name, so each of them omits
  // one key. They must still come back at their own positions.
  const std::vector<Entry> three = {{1, "first"}, {5, ""}, {-2, "third"}};
  for (std::size_t count : {0u, 1u, 3u}) {
    SCOPED_TRACE(count);
    SettingsDocument doc;
    // An earlier save with more entries than this one.
    StoreAndLoadEntries(doc, {{9, "old"}, {9, "old"}, {9, "old"}, {9, "old"}});
    // With count 0 the four old entries must disappear although no new one takes their place.
    const std::vector<Entry> entries(three.begin(), three.begin() + long(count));
    const std::vector<Entry> back = StoreAndLoadEntries(doc, entries);
    ASSERT_EQ(back.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(back[i].n, entries[i].n);
      EXPECT_EQ(back[i].name, entries[i].name);
    }
  }
  // No section: no entries, and reading past the end gives defaults.
  SettingsDocument empty;
  SettingsExchange root = SettingsExchange::ForLoading(empty);
  SettingsEnumerator none = root.Section("Mine").Entries("List");
  EXPECT_EQ(none.Count(), 0);
  // Starts with values that are not defaults, so the checks show that reading past the end
  // overwrites them.
  Entry e{4, "x"};
  SettingsExchange past = none.Next();
  e.Exchange(past);
  EXPECT_EQ(e.n, 1);
  EXPECT_EQ(e.name, "");
}

// The rows cover a leading digit, blanks, a hyphen, a negative id and two panes that differ in the
// id alone.
TEST(PaneSectionName, IsXmlSafeAndNamesEachPaneApart) {
  const struct {
    const char* type;
    int command;
    int id;
    const char* name;
  } cases[] = {{"Messages", 46063, 101, "Messages_46063_101"},
               {"3D Clusters", 33005, 104, "N3D_Clusters_33005_104"},
               {"Zero-Threshold Snapshot", 33029, 110, "Zero_Threshold_Snapshot_33029_110"},
               {"Messages", 46063, -1, "Messages_46063__1"},
               {"Messages", 46063, 102, "Messages_46063_102"}};
  SettingsDocument doc;
  for (const auto& c : cases) {
    const QString name = PaneSectionName(c.type, c.command, c.id);
    EXPECT_EQ(name.toStdString(), c.name);
    // The node's text repeats its name, so the reading loop below can tell that each name led to
    // its own element.
    doc.Root().AppendChild(name).AppendChild("k").SetText(name);
  }
  // Every name is an element name that reads back.
  SettingsDocument read;
  ASSERT_EQ(read.FromXml(doc.ToXml()), SettingsDocument::LoadResult::Loaded);
  for (const auto& c : cases) EXPECT_EQ(read.Root().Child(QString(c.name))->Child(u"k")->Text(), c.name);

  // Each of the 17 characters becomes one underscore; runs are not merged, so the length stays the
  // same.
  EXPECT_EQ(MakeXmlSafeName("a -*/!,.?=()[]{}:;b"), "a_________________b");
  EXPECT_EQ(MakeXmlSafeName("9"), "N9");
  // Neither rule applies: "#" is not in the replaced set and the digit is not the first character.
  EXPECT_EQ(MakeXmlSafeName("x9#"), "x9#");
  EXPECT_EQ(MakeXmlSafeName(""), "");
}

// A pane's record as the panes derive theirs: the root's keys, one own key
// whose constructor value is not its default, and a field forced after
// the exchange.
struct DerivedPaneOptions : VornPaneOptions {
  std::int32_t m_iRows = 10;
  void DoPropExchange(SettingsExchange& x) override {
    VornPaneOptions::DoPropExchange(x);
    x.ExchangeI32("m_iRows", m_iRows, 50);
    // Comes after the base's exchange, so it overrides a loaded 0. When storing, the key has
    // already been handled with the earlier value, so the forced one does not reach the file in
    // that pass.
    m_bShowToolbar = true;
  }
};

// For this record the constructor values equal the exchange defaults, so an untouched one writes
// nothing. The second half changes two of the four fields and expects exactly those keys, in
// exchange order.
TEST(PaneOptions, AllZeroWritesAnEmptySectionAndLoadsBackAsZero) {
  VornPaneOptions zero;
  SettingsDocument doc;
  EXPECT_TRUE(StoreInto(doc, zero).Children().empty());
  const VornPaneOptions back = LoadFrom<VornPaneOptions>(doc.ToXml());
  EXPECT_FALSE(back.m_bShowToolbar);
  EXPECT_EQ(back.m_eToolbarPos, 0);
  EXPECT_FALSE(back.m_bShowTextBelowIcons);
  EXPECT_FALSE(back.m_bShowLargeIcons);

  VornPaneOptions set;
  set.m_eToolbarPos = 3;
  set.m_bShowLargeIcons = true;
  SettingsDocument setDoc;
  EXPECT_EQ(Keys(StoreInto(setDoc, set)), (QStringList{"m_eToolbarPos", "m_bShowLargeIcons"}));
  const VornPaneOptions setBack = LoadFrom<VornPaneOptions>(setDoc.ToXml());
  EXPECT_EQ(setBack.m_eToolbarPos, 3);
  EXPECT_TRUE(setBack.m_bShowLargeIcons);
}

TEST(PaneOptions, ADerivedRecordTakesItsDefaultsAndForcesAfterTheExchange) {
  const DerivedPaneOptions loaded =
      LoadFrom<DerivedPaneOptions>("<Settings><Mine><m_bShowToolbar>0</m_bShowToolbar></Mine></Settings>");
  EXPECT_TRUE(loaded.m_bShowToolbar);
  EXPECT_EQ(loaded.m_iRows, 50);
  DerivedPaneOptions constructed;
  SettingsDocument doc;
  // The constructed 10 differs from the default 50 and is written. The toolbar flag is still false
  // when its key is exchanged, so it is omitted although the record forces it to true afterwards.
  EXPECT_EQ(Keys(StoreInto(doc, constructed)), QStringList{"m_iRows"});
}

TEST(GuiOptions, ThemeSixIsTheDefaultAndIsNotWritten) {
  // The constructor gives 2 while a file without the key gives 6; the checks below depend on the
  // two being different.
  EXPECT_EQ(CVornGUIOptions().m_iTheme, 2);
  const auto load = [](const QByteArray& xml) {
    SettingsDocument doc;
    doc.FromXml(xml);
    SettingsExchange root = SettingsExchange::ForLoading(doc);
    CVornGUIOptions options;
    options.ExchangeSection(root);
    return options;
  };
  const CVornGUIOptions none = load("<Settings><VornGUI><HideTitleBars>1</HideTitleBars></VornGUI></Settings>");
  EXPECT_EQ(none.m_iTheme, 6);
  EXPECT_TRUE(none.m_bHideTitleBars);
  EXPECT_EQ(load("<Settings/>").m_iTheme, 6);

  const struct {
    int theme;
    // Theme 2 has to be written although it is the constructor's value, because what is omitted is
    // decided by the exchange default.
    bool written;
  } cases[] = {{6, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    CVornGUIOptions options;
    options.m_iTheme = c.theme;
    // The tools text is set in each case, so the section holds that key and, unless the theme is
    // 6, the theme as well: two keys or one. Its commas and parentheses must come back unchanged.
    options.m_strTools = "Editor(/usr/bin/ed,%1)";
    SettingsDocument doc;
    SettingsExchange root = SettingsExchange::ForStoring(doc, true);
    options.ExchangeSection(root);
    const SettingsNode* section = doc.Root().Child(u"VornGUI");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->Child(u"VornGUITheme") != nullptr, c.written);
    EXPECT_EQ(Keys(*section).size(), c.written ? 2 : 1);
    const CVornGUIOptions back = load(doc.ToXml());
    EXPECT_EQ(back.m_iTheme, c.theme);
    EXPECT_EQ(back.m_strTools, options.m_strTools);
    EXPECT_FALSE(back.m_bTextBelowToolbarIcons);
  }
}

// Fixes the stored form first and then checks round trips for no entry, one and several.
TEST(OptionList, KeepsItsEntriesAsACountAndOneText) {
  OptionList list;
  list.entries = {{"3", "1", "0", "255"}};
  SettingsDocument doc;
  const SettingsNode& section = StoreInto(doc, list);
  EXPECT_EQ(section.Child(u"nEntries")->Text(), "1");
  EXPECT_EQ(section.Child(u"m_strList")->Text(), "3,1,0,255;");

  for (std::size_t count : {0u, 1u, 3u}) {
    SCOPED_TRACE(count);
    OptionList out;
    for (std::size_t i = 0; i < count; ++i) out.entries.push_back({"Key " + std::to_string(i), "1", "65", "0"});
    SettingsDocument d;
    const SettingsNode& s = StoreInto(d, out);
    // An empty list has count 0 and an empty text, both defaults, so neither key is written;
    // loading then gives an empty list again.
    EXPECT_EQ(s.Children().empty(), count == 0);
    EXPECT_EQ(LoadFrom<OptionList>(d.ToXml()).entries, out.entries);
  }
}

TEST(OptionList, ParsingStopsAtTheCountAndAtAShortEntry) {
  using Entries = std::vector<std::vector<std::string>>;
  // A count above the entries present, 5 for two, invents none, and 0 or -1 gives none. The "1,2"
  // in the middle has 3 characters, fewer than the 5 required, so the valid entry behind it is not
  // read either.
  const struct {
    const char* text;
    std::int32_t count;
    Entries entries;
  } cases[] = {
      {"3,1,0,255;4,0,0,0;", 2, {{"3", "1", "0", "255"}, {"4", "0", "0", "0"}}},
      {"3,1,0,255;4,0,0,0;", 1, {{"3", "1", "0", "255"}}},
      {"3,1,0,255;4,0,0,0;", 5, {{"3", "1", "0", "255"}, {"4", "0", "0", "0"}}},
      {"3,1,0,255;4,0,0,0;", 0, {}},
      {"3,1,0,255;4,0,0,0;", -1, {}},
      {"3,1,0,255;1,2;4,0,0,0;", 3, {{"3", "1", "0", "255"}}},
      {"3,1,0,255", 1, {{"3", "1", "0", "255"}}},
      {"a,,b,c;", 1, {{"a", "", "b", "c"}}},
      {"", 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.count));
    EXPECT_EQ(OptionList::Parse(c.text, c.count), c.entries);
  }
  // A field holding a separator cannot move the entries after it.
  const Entries stored = {{"a;b", "1", "2", "x,y"}, {"next", "0", "0", "0"}};
  EXPECT_EQ(OptionList::Format(stored), "a b,1,2,x y;next,0,0,0;");
  EXPECT_EQ(OptionList::Parse(OptionList::Format(stored), 2)[1], stored[1]);
}

}  // namespace
