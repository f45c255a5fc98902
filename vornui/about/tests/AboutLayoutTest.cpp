// The about box's placement of its version line, icon and build line.

#include "vornui/about/AboutLayout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace about_layout {
void PrintTo(const Rect& r, std::ostream* os) { *os << "{" << r.x << "," << r.y << "," << r.width << "," << r.height << "}"; }
}  // namespace about_layout

namespace {

using about_layout::Rect;

struct LayoutCase {
  const char* label;
  about_layout::Input in;
  Rect version, icon, build;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }
class AboutLayout : public ::testing::TestWithParam<LayoutCase> {};

}  // namespace

TEST_P(AboutLayout, CentresTheVersionAndTheIconWithTheBuildLineBelowIt) {
  const auto& c = GetParam();
  auto p = about_layout::Place(c.in);
  EXPECT_EQ(p.version, c.version);
  EXPECT_EQ(p.icon, c.icon);
  EXPECT_EQ(p.build, c.build);
}

// Input: W, B, h, v, b, icon width and height, L.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AboutLayout,
    ::testing::Values(
        LayoutCase{"Even", {400, 100, 16, 200, 120, 32, 32, 16}, {100, 132, 200, 24}, {136, 164, 32, 32},
                   {180, 172, 120, 16}},
        // Halves are dropped where the rule truncates; the build line's centre
        // is a whole-number half first (178, not 179).
        LayoutCase{"OddSizes", {403, 100, 15, 201, 120, 30, 30, 15}, {101, 130, 201, 22}, {137, 160, 30, 30},
                   {178, 167, 120, 15}},
        LayoutCase{"TextWiderThanTheWindow", {100, 0, 10, 150, 130, 20, 20, 10}, {-25, 20, 150, 15},
                   {-17, 40, 20, 20}, {10, 45, 130, 10}}),
    [](const auto& info) { return std::string(info.param.label); });
