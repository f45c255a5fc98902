/*
 * Checks both directions between settings text and numbers: strings through the int, real and
 * float parsers, doubles through the formatter, each against exact results. Text without a number
 * gives zero, and finite numerals out of range stop at the type's limit. The last test takes both
 * directions through DevSettings under a foreign global locale.
 */
#include "vornus/engine/framework/XmlValueText.h"

#include "vornus/engine/framework/DevSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr double kDblMax = std::numeric_limits<double>::max();

struct IntCase {
  const char* text;
  int value;
};

TEST(XmlValueText, IntReadsLikeAtoiAndClamps) {
  // One sign is taken, then digits up to the first other character: 0x1F stops at x and gives 0.
  // Size decides clamping, not length, so 42 survives its leading zeros.
  const IntCase cases[] = {
      {"", 0},          {"abc", 0},           {"12", 12},
      {"  \t\n-34x", -34}, {"+7", 7},            {"+-7", 0},
      {"- 7", 0},       {"0x1F", 0},          {"1.9", 1},
      {"2147483647", kIntMax}, {"2147483648", kIntMax}, {"-2147483648", kIntMin},
      {"-2147483649", kIntMin}, {"000000000000000000000000000042", 42},
      {"99999999999999999999999999999999", kIntMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseXmlInt(c.text), c.value);
  }
}

struct RealCase {
  const char* text;
  double value;
};

TEST(XmlValueText, RealReadsLikeAtofAndClamps) {
  // Hexadecimal is read too: 0x1p4 is 1 times 2 to the 4th, 16. An exponent without digits is
  // dropped, so 1e is 1.
  const RealCase cases[] = {
      {"", 0.0},           {"x", 0.0},          {"1.5", 1.5},        {" -2.5e3z", -2500.0},
      {"+.5", 0.5},        {"+-1", 0.0},        {"1e", 1.0},         {"1,5", 1.0},
      {"0x1p4", 16.0},     {"-0x.8", -0.5},     {"0x", 0.0},         {"0xg", 0.0},
      {"1e999", kDblMax},  {"-1e999", -kDblMax}, {"1e-999", 0.0},    {"0.000001e-400", 0.0},
      {"123456789012345678901234567890e300", kDblMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseXmlReal(c.text), c.value);
  }
  // A spelled-out infinity is kept, unlike 1e999, which clamps; NaN needs isnan since it compares
  // equal to nothing.
  EXPECT_TRUE(std::isinf(ParseXmlReal("inf")));
  EXPECT_TRUE(std::isnan(ParseXmlReal("nan")));
}

TEST(XmlValueText, FloatClampsToItsRange) {
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so the clamp is to float's own
  // limit.
  EXPECT_EQ(ParseXmlFloat("1e39"), std::numeric_limits<float>::max());
  EXPECT_EQ(ParseXmlFloat("-1e300"), -std::numeric_limits<float>::max());
  EXPECT_EQ(ParseXmlFloat("0.25"), 0.25f);
  EXPECT_TRUE(std::isinf(ParseXmlFloat("-inf")));
}

TEST(XmlValueText, RealsAreWrittenWithSixSignificantDigits) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},          {1.0, "1"},           {-2.5, "-2.5"},       {1e-7, "1e-07"},
      {123456.0, "123456"}, {1234567.0, "1.23457e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {3.14159265, "3.14159"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatXmlReal(value), text);
}

// A decimal comma and digit grouping, as a plug-in's dialog might install.
struct CommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(XmlValueText, ProcessLocaleDoesNotChangeSettingsText) {
  // The global locale is process-wide, so the old one is kept and put back before the checks; the
  // new locale owns the facet.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  struct Settings : DevSettings {
    // Both values would show the foreign separators: with grouping, i would read 1.234.567.
    double d = 1234.5;
    int i = 1234567;
    Settings() {
      RegisterDouble("d", &d);
      RegisterInt("i", &i);
    }
  } settings;
  const std::string xml = settings.ToXml();
  settings.FromXml("<Settings><d>0.5</d></Settings>");
  std::locale::global(previous);
  EXPECT_EQ(xml, "<Settings>\n\t<d>1234.5</d>\n\t<i>1234567</i>\n</Settings>\n");
  EXPECT_EQ(settings.d, 0.5);
}

}  // namespace
