/*
 * Checks how a settings object turns its registered fields into an XML document and back. Each
 * test struct sets a root and registers the addresses of its own fields under names; writing reads
 * the current values through those addresses, and reading stores into them. The tests pin the
 * exact text against a fixture, then round trips and the precision of reals, and then how tolerant
 * reading is of odd, damaged or oversized input. The last ones cover a name registered twice and
 * how long the returned text can be used.
 */
#include "vornus/engine/framework/DevSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

namespace {

// The heartbeat client's settings, as a subclass declares them.
struct HeartBeatDevSettings : DevSettings {
  // The golden fixture holds these two defaults, so changing either one breaks the comparison with
  // it.
  int m_iInjectEveryMsecs = 1000;
  bool m_bLog = false;
  HeartBeatDevSettings() {
    SetRoot("HeartBeatDevSettings");
    RegisterInt("m_iInjectEveryMsecs", &m_iInjectEveryMsecs);
    RegisterBool("m_bLog", &m_bLog);
  }
};

// One entry of every type.
struct AllTypes : DevSettings {
  // The read cases below repeat the values of i, b and s as their expected result for "unchanged",
  // so they must be edited together.
  int i = -5;
  bool b = true;
  float f = 0.25f;
  double d = 1e-7;
  std::string s = "plain";
  explicit AllTypes(std::string root = "/AllTypes") {
    SetRoot(std::move(root));
    RegisterInt("i", &i);
    RegisterBool("b", &b);
    RegisterFloat("f", &f);
    RegisterDouble("d", &d);
    RegisterString("s", &s);
  }
};

// An unopened file reads as an empty string, and reading an empty document also succeeds, so the
// golden test asserts that the text is not empty.
std::string ReadFixture(const char* name) {
  std::ifstream in(std::string(SYNAPTRA_ENGINE_FIXTURE_DIR "/") + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DevSettings, HeartBeatDefaultsGiveTheGoldenDocument) {
  const std::string golden = ReadFixture("HeartBeatDevSettings.xml");
  ASSERT_FALSE(golden.empty());
  HeartBeatDevSettings settings;
  EXPECT_EQ(std::string(settings.ToXml()), golden);
}

TEST(DevSettings, GoldenDocumentReadsBackIntoChangedValues) {
  HeartBeatDevSettings settings;
  // Both fields are moved off their defaults first; otherwise a read that assigned nothing would
  // pass.
  settings.m_iInjectEveryMsecs = 5;
  settings.m_bLog = true;
  EXPECT_TRUE(settings.FromXml(ReadFixture("HeartBeatDevSettings.xml").c_str()));
  EXPECT_EQ(settings.m_iInjectEveryMsecs, 1000);
  EXPECT_FALSE(settings.m_bLog);
}

TEST(DevSettings, EmptyRootAndNoEntriesGiveTheEmptySettingsElement) {
  DevSettings settings;
  EXPECT_STREQ(settings.ToXml(), "<Settings/>\n");
  // A lone slash names no element, so it counts as an empty root.
  settings.SetRoot("/");
  EXPECT_STREQ(settings.ToXml(), "<Settings/>\n");
}

TEST(DevSettings, RootWithAndWithoutSlashGiveTheSameDocument) {
  AllTypes withSlash("/AllTypes");
  AllTypes without("AllTypes");
  EXPECT_EQ(std::string(withSlash.ToXml()), std::string(without.ToXml()));
}

TEST(DevSettings, NestedRootIsClosedCompletely) {
  AllTypes nested("Outer/Inner");
  const std::string xml = nested.ToXml();
  // The searched text is 19 characters long, so finding it at size minus 19 means that the
  // document ends with it, both levels closed.
  EXPECT_EQ(xml.rfind("\t</Inner>\n</Outer>\n"), xml.size() - 19);
}

TEST(DevSettings, EveryTypeRoundTrips) {
  AllTypes written;
  // The reals have at most six significant digits, so they survive the written form exactly. The
  // string holds all five characters that XML escapes, plus a newline and a tab.
  written.i = std::numeric_limits<int>::min();
  written.b = true;
  written.f = -3.5e-20f;
  written.d = 123456.0;
  written.s = "a<b & \"c\" 'd' > e\n\tf";
  const std::string xml = written.ToXml();
  EXPECT_NE(xml.find("a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt; e"), std::string::npos);

  AllTypes read;
  // The default is true, the same as the written value, so it is cleared to show that reading sets
  // it.
  read.b = false;
  EXPECT_TRUE(read.FromXml(xml.c_str()));
  EXPECT_EQ(read.i, written.i);
  EXPECT_EQ(read.b, true);
  EXPECT_EQ(read.f, -3.5e-20f);
  EXPECT_EQ(read.d, 123456.0);
  EXPECT_EQ(read.s, written.s);
}

TEST(DevSettings, RealsKeepSixSignificantDigits) {
  AllTypes written;
  written.d = 3.14159265358979;
  written.f = 1234567.0f;
  written.ToXml();
  AllTypes read;
  read.FromXml(written.ToXml());
  // Six digits turn 3.14159265358979 into 3.14159 and 1234567 into 1.23457e+06, so what is read
  // back differs from what was written.
  EXPECT_EQ(read.d, 3.14159);
  EXPECT_EQ(read.f, 1.23457e+06f);
}

// One document and the values expected after reading it. The label becomes part of the test name,
// so it must be unique and made of letters and digits.
struct ReadCase {
  const char* label;
  const char* xml;
  int i;
  bool b;
  std::string s;
};

class DevSettingsRead : public ::testing::TestWithParam<ReadCase> {};

// Start values: i = -5, b = true, s = "plain".
TEST_P(DevSettingsRead, AssignsWhatTheDocumentHolds) {
  AllTypes settings;
  // Reading reports success for every case, even null, empty and malformed documents, so the
  // return value does not tell whether anything was assigned.
  EXPECT_TRUE(settings.FromXml(GetParam().xml));
  EXPECT_EQ(settings.i, GetParam().i);
  EXPECT_EQ(settings.b, GetParam().b);
  EXPECT_EQ(settings.s, GetParam().s);
}

// The root name is not compared: documents under A fill a struct whose root is AllTypes, and
// entries are found at any depth. An empty element clears its value, but a document cut off right
// after the start tag leaves it alone. In the last case the unclosed text still counts, and the
// character reference to 1 comes out as the byte FF.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevSettingsRead,
    ::testing::Values(
        ReadCase{"NullChangesNothing", nullptr, -5, true, "plain"},
        ReadCase{"EmptyChangesNothing", "", -5, true, "plain"},
        ReadCase{"LastDuplicateWins", "<A><i>1</i><i>2</i><i>3</i></A>", 3, true, "plain"},
        ReadCase{"BoolTwoIsTrue", "<A><b>0</b><b>2</b></A>", -5, true, "plain"},
        ReadCase{"BoolZeroIsFalse", "<A><b>0</b></A>", -5, false, "plain"},
        ReadCase{"GreaterThanInText", "<A><s>a>b</s></A>", -5, true, "a>b"},
        ReadCase{"EmptyElementsClearValues", "<A><i/><b></b><s/></A>", 0, false, ""},
        ReadCase{"AnyDepthPrefixIgnored", "<X><Y><p:i>7</p:i></Y></X>", 7, true, "plain"},
        ReadCase{"ForeignSettingsChangeNothing",
                 "<EmuloDevSettings>\n\t<m_iRate>40000</m_iRate>\n\t<m_bNoise>1</m_bNoise>\n</EmuloDevSettings>\n",
                 -5, true, "plain"},
        ReadCase{"NotNumericReadsAsZero", "<A><i>abc</i></A>", 0, true, "plain"},
        ReadCase{"LeadingNumberOnly", "<A><i> 42abc</i></A>", 42, true, "plain"},
        ReadCase{"HugeIntClamped", "<A><i>99999999999999999999</i></A>", std::numeric_limits<int>::max(), true,
                 "plain"},
        ReadCase{"HugeNegativeIntClamped", "<A><i>-99999999999999999999</i></A>",
                 std::numeric_limits<int>::min(), true, "plain"},
        ReadCase{"HugeBoolIsTrue", "<A><b>99999999999999999999</b></A>", -5, true, "plain"},
        ReadCase{"ValueIsTextNotAttribute", "<A><i unit='7'>3</i></A>", 3, true, "plain"},
        ReadCase{"CutOffAfterStartTagKeepsValue", "<A><i>", -5, true, "plain"},
        ReadCase{"MalformedAroundStillReadsEntries", "<A><z></y><i>4</i> </q> &bogus; <s>x&#1;", 4, true,
                 "x\xFF"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DevSettings, HugeRealsAreClampedToTheirType) {
  AllTypes settings;
  settings.FromXml("<A><f>1e300</f><d>-1e999</d></A>");
  // Each real is clamped to its own type: 1e300 fits a double but not a float. The lowest double
  // is written as minus max, because min is the smallest positive normal value.
  EXPECT_EQ(settings.f, std::numeric_limits<float>::max());
  EXPECT_EQ(settings.d, -std::numeric_limits<double>::max());
}

TEST(DevSettings, ReregisteringANameReplacesItsEntry) {
  AllTypes settings;
  int other = 9;
  // The name s already belongs to the string field. The new entry takes it over with another type
  // and address, so writing and reading go through the integer and the string keeps its value.
  settings.RegisterInt("s", &other);
  const std::string xml = settings.ToXml();
  EXPECT_NE(xml.find("<s>9</s>"), std::string::npos);
  settings.FromXml("<A><s>12</s></A>");
  EXPECT_EQ(other, 12);
  EXPECT_EQ(settings.s, "plain");
}

TEST(DevSettings, DocumentStaysValidUntilTheNextCall) {
  HeartBeatDevSettings settings;
  const char* first = settings.ToXml();
  // The text is copied before the next call, because the returned pointer may not be used after
  // that.
  const std::string copy = first;
  EXPECT_EQ(std::string(settings.ToXml()), copy);
  // No entry is called x, so this read assigns nothing and the next document must come out the
  // same.
  settings.FromXml("<x/>");
  EXPECT_STREQ(settings.ToXml(), copy.c_str());
}

}  // namespace
