// The tools text: the line the layout keeps the Run menu's tools in.

#include "vornui/tools/ToolsList.h"

#include <gtest/gtest.h>

namespace {

// The fields follow the order inside a text record (title, arguments, command, directory). AddTool
// takes the command before the arguments, so the two orders must not be mixed up when a case is
// added.
struct Expected {
  std::string title, arguments, command, directory;
};

struct TextCase {
  const char* label;
  std::string text;
  bool hasCount;
  std::vector<Expected> tools;
};
// GoogleTest finds this overload through the argument's namespace and prints a failing case by its
// label instead of dumping the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }
class ToolsText : public ::testing::TestWithParam<TextCase> {};

}  // namespace

TEST_P(ToolsText, ParsesRecordsUntilTheCountOrTheFirstBrokenOne) {
  const auto& c = GetParam();
  CToolsList list;
  // The entry put in beforehand shows that parsing replaces the list. The cases that return false
  // expect an empty list too, so the old tool must go even when no count is read.
  list.AddTool("stale", "stale", "");
  EXPECT_EQ(list.ToolsFromText(c.text), c.hasCount);
  // Fatal on a mismatch, because the loop below indexes the list by the expected size.
  ASSERT_EQ(list.Tools().size(), c.tools.size());
  for (std::size_t i = 0; i < c.tools.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.Tools()[i].title, c.tools[i].title);
    EXPECT_EQ(list.Tools()[i].arguments, c.tools[i].arguments);
    EXPECT_EQ(list.Tools()[i].command, c.tools[i].command);
    EXPECT_EQ(list.Tools()[i].initialDirectory, c.tools[i].directory);
  }
}

// The result tells whether the count and its " : " were read, not whether all the records arrived.
// "3 : (A,a,x,) " returns true with one tool, while "1: (A,a,x,) " lacks the space before the
// colon and returns false. A broken record also ends the parse for those after it: in
// MissingSeparatorEnds (B,b) stops it, so the well-formed (C,c,z,) is not taken.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToolsText,
    ::testing::Values(
        TextCase{"TwoTools", "2 : (Utility,%1,util.exe,) (Explorer,%2,explorer.exe,) ", true,
                 {{"Utility", "%1", "util.exe", ""}, {"Explorer", "%2", "explorer.exe", ""}}},
        TextCase{"AllFields", "1 : (Sort,-f %1 -g,/opt/sort,/home/u/data) ", true,
                 {{"Sort", "-f %1 -g", "/opt/sort", "/home/u/data"}}},
        TextCase{"EmptyArgumentsAndCommand", "1 : (Blank,,,) ", true, {{"Blank", "", "", ""}}},
        TextCase{"CountZero", "0 : ", true, {}},
        TextCase{"CountZeroIgnoresRecords", "0 : (A,a,x,) ", true, {}},
        TextCase{"CountAboveRecords", "3 : (A,a,x,) ", true, {{"A", "a", "x", ""}}},
        TextCase{"UnclosedRecordEnds", "2 : (A,a,x,) (B,b,y,", true, {{"A", "a", "x", ""}}},
        TextCase{"MissingSeparatorEnds", "2 : (A,a,x,) (B,b) (C,c,z,) ", true, {{"A", "a", "x", ""}}},
        TextCase{"CountBelowRecords", "1 : (A,a,x,) (B,b,y,) ", true, {{"A", "a", "x", ""}}},
        TextCase{"NoColon", "2 (A,a,x,) ", false, {}},
        TextCase{"ColonFirst", ": (A,a,x,) ", false, {}},
        TextCase{"ColonSecond", "1: (A,a,x,) ", false, {}},
        TextCase{"Empty", "", false, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ToolsList, TextOfTheListReadsBackAsTheSameList) {
  CToolsList list;
  list.AddTool("Utility", "util.exe", "%1");
  list.AddTool("Explorer", "explorer.exe", "%2");
  std::string text = list.ToolsToText();
  // Each record is followed by a space, the last one included, and the unset directory still keeps
  // its comma.
  EXPECT_EQ(text, "2 : (Utility,%1,util.exe,) (Explorer,%2,explorer.exe,) ");
  CToolsList back;
  ASSERT_TRUE(back.ToolsFromText(text));
  EXPECT_EQ(back.ToolsToText(), text);
  EXPECT_EQ(CToolsList().ToolsToText(), "0 : ");
}

// Parentheses and commas delimit the records and fields of the text. Spaces, quotes, slashes and
// semicolons have no meaning there and pass.
TEST(ToolsList, OnlyTextsWithoutParenthesesAndCommasCanBeStored) {
  for (const char* ok : {"", "Sort it", "-f %1 \"x y\"", "/a;b"}) EXPECT_TRUE(IsStorableToolText(ok)) << ok;
  for (const char* refused : {"a,b", "(a", "a)", "f(x)"}) EXPECT_FALSE(IsStorableToolText(refused)) << refused;
}

TEST(ToolsList, ToolsWhoseProgramIsFoundGetTheIconOfTheirPlace) {
  CToolsList list;
  list.AddTool("Missing", "/nonexistent/tool", "");
  list.AddTool("Shell", "/bin/sh", "");
  list.AddTool("Env", "env", "");  // found along PATH
  // 0 stands for a program that is not found. The absolute path and the name looked up along PATH
  // both count as found.
  EXPECT_EQ(list.Tools()[0].iconId, 0);
  EXPECT_EQ(list.Tools()[1].iconId, 8001);
  EXPECT_EQ(list.Tools()[2].iconId, 8002);
}
