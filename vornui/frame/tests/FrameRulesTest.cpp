// The frame's rules without a window: hint packing, the registry's order,
// where a floated pane goes and which theme a stored value means.

#include "vornui/frame/FrameRules.h"
#include "vornui/frame/PaneRegistry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace frame_rules;

TEST(HintPacking, SourceInBits16To23ChannelInBits0To15) {
  struct Case {
    int source, channel;
    std::uint32_t packed;
    int gotSource, gotChannel;
  };
  const Case cases[] = {
      {3, 12, 0x0003000C, 3, 12},
      // The source is cut to its low byte, the channel to 16 bits; neither
      // shifts the other (a "<< 16 + channel" would).
      {300, 5, (44u << 16) | 5u, 44, 5},
      {0, 0, 0, 0, 0},
      {255, 65535, 0x00FFFFFF, 255, 65535},
      {1, 70000, (1u << 16) | (70000u & 0xFFFF), 1, 70000 & 0xFFFF},
      {-1, -1, 0x00FFFFFF, 255, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << "/" << c.channel);
    const std::uint32_t packed = PackHint(c.source, c.channel);
    EXPECT_EQ(packed, c.packed);
    EXPECT_EQ(packed >> 24, 0u);
    EXPECT_EQ(HintSource(packed), c.gotSource);
    EXPECT_EQ(HintChannel(packed), c.gotChannel);
  }
}

TEST(FloatingRect, CentredTwentyWiderAndTopKeptTenDown) {
  struct Case {
    int clientW, clientH, w, h;
    Rect expected;
  };
  const Case cases[] = {
      {800, 600, 400, 400, {190, 100, 610, 500}},
      {800, 300, 400, 400, {190, 10, 610, 360}},
      // Exactly 10 from the top stays where it is.
      {800, 420, 400, 400, {190, 10, 610, 410}},
      {801, 601, 401, 401, {190, 100, 610, 500}},
      {100, 100, 30, 30, {25, 35, 75, 65}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clientW << "x" << c.clientH << " " << c.w << "x" << c.h);
    EXPECT_EQ(CentredFloatingRect(c.clientW, c.clientH, c.w, c.h), c.expected);
  }
}

TEST(Themes, SixAndTwoAreTheBluesEveryOtherValueIsIcyGrey) {
  struct Case {
    int value;
    Theme theme;
    const char* name;
    int command;
  };
  const Case cases[] = {
      {2, Theme::KorvanBlue, "Korvan Blue", 46010},   {6, Theme::KorvanBlueVista, "Korvan Blue Vista", 46062},
      {4, Theme::IcyGrey, "Icy Grey", 46009},         {3, Theme::IcyGrey, "Icy Grey", 46009},
      {0, Theme::IcyGrey, "Icy Grey", 46009},         {-1, Theme::IcyGrey, "Icy Grey", 46009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ThemeForValue(c.value), c.theme);
    EXPECT_STREQ(ThemeName(ThemeForValue(c.value)), c.name);
    EXPECT_EQ(ThemeCommand(ThemeForValue(c.value)), c.command);
  }
}

struct Tag {
  int n;
};

std::vector<int> Order(const PaneRegistry<Tag>& r) {
  std::vector<int> order;
  for (Tag* t : r.Snapshot()) order.push_back(t->n);
  return order;
}

TEST(PaneRegistryOrder, BucketsByIdModSeventeenNewestFirst) {
  // 101 % 17 = 16, 102 % 17 = 0, 119 % 17 = 0, 118 % 17 = 16, 136 % 17 = 0.
  Tag a{101}, b{102}, c{119}, d{118}, e{136}, f{110};
  PaneRegistry<Tag> r;
  for (Tag* t : {&a, &b, &c, &d, &e, &f}) r.Insert(std::uint32_t(t->n), t);
  EXPECT_EQ(r.Size(), 6u);
  EXPECT_EQ(Order(r), (std::vector<int>{136, 119, 102, 110, 118, 101}));

  // The first match in that order wins.
  Tag* found = r.FindIf([](std::uint32_t id, Tag*) { return id % 17 == 0; });
  EXPECT_EQ(found, &e);

  EXPECT_TRUE(r.Remove(119));
  EXPECT_FALSE(r.Remove(119));
  EXPECT_EQ(r.Find(119), nullptr);
  EXPECT_EQ(r.Find(136), &e);
  EXPECT_EQ(Order(r), (std::vector<int>{136, 102, 110, 118, 101}));

  // Inserting an id again replaces its pane where it stands.
  Tag g{999};
  r.Insert(102, &g);
  EXPECT_EQ(r.Size(), 5u);
  EXPECT_EQ(Order(r), (std::vector<int>{136, 999, 110, 118, 101}));

  r.Clear();
  EXPECT_EQ(r.Size(), 0u);
  EXPECT_TRUE(r.Snapshot().empty());
}

}  // namespace
