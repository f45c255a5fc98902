/*
 * Checks how a channel number is put into a name pattern: the first integer conversion is filled
 * as printf would, a doubled percent sign becomes one, and other conversions stay as text. A table
 * covers the patterns, and a separate test covers the length limit.
 */
#include "vornlib/state/FormatChannelName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* label;
  std::string pattern;
  std::uint16_t channel;
  std::string expected;
};

class FormatChannelNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(FormatChannelNameTable, FillsOnlyTheFirstIntegerConversion) {
  EXPECT_EQ(FormatChannelName(GetParam().pattern, GetParam().channel), GetParam().expected);
}

// A string conversion is passed over and doesn't count as the first, so the number still lands in
// the one after it. Width 32 is filled, giving 31 spaces and the digit, while the huge width and
// precision leave the conversion as written.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FormatChannelNameTable,
    ::testing::Values(NameCase{"Default", "Ch. %d", 7, "Ch. 7"}, NameCase{"ZeroPadded", "FP%02d", 7, "FP07"},
                      NameCase{"NoConversion", "Reference", 7, "Reference"},
                      NameCase{"StringConversionStays", "%s-%d", 3, "%s-3"},
                      NameCase{"SecondConversionStays", "%d/%d", 3, "3/%d"},
                      NameCase{"PercentPercent", "100%% %d", 3, "100% 3"},
                      NameCase{"PercentPercentAfterTheConversion", "%d%%", 3, "3%"},
                      NameCase{"Hex", "0x%04X", 255, "0x00FF"}, NameCase{"LowerHex", "%x", 255, "ff"},
                      NameCase{"Octal", "%#o", 8, "010"}, NameCase{"Unsigned", "%u", 65535, "65535"},
                      NameCase{"LeftAligned", "[%-4i]", 12, "[12  ]"},
                      NameCase{"Precision", "%.3d", 5, "005"}, NameCase{"Sign", "%+d", 5, "+5"},
                      NameCase{"LengthModifierIsNotAConversion", "%ld", 5, "%ld"},
                      NameCase{"PointerIsNotAConversion", "%p%n", 5, "%p%n"},
                      NameCase{"WidthAtTheBound", "%32d", 1, std::string(31, ' ') + "1"},
                      NameCase{"HugeWidthStays", "%99999d", 1, "%99999d"},
                      NameCase{"HugePrecisionStays", "%.4000d", 1, "%.4000d"},
                      NameCase{"TrailingPercent", "Ch %", 1, "Ch %"}, NameCase{"Empty", "", 1, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The limit applies to the filled result: 1020 letters and a field of 32 would make 1052
// characters.
TEST(FormatChannelName, CutsTheResultAt1023Characters) {
  EXPECT_EQ(FormatChannelName(std::string(2000, 'a'), 1), std::string(1023, 'a'));
  EXPECT_EQ(FormatChannelName(std::string(1020, 'a') + "%32d", 1).size(), 1023u);
}

}  // namespace
