// The layout across restarts of a real program: the harness arranged through
// its pane menu, its toolbar's handle and the frame's operations, closed,
// and started again from the layout file it wrote.

#include "HarnessProcess.h"

#include "support/TestEnv.h"
#include "support/TestNamespace.h"
#include "vornlib/base/ProgramPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using harness_test::Fields;
using harness_test::Harness;
using harness_test::ExpectColourWhereItsDockIs;
using harness_test::Report;

// The same numbers as the Command enum in HarnessFrame.h, which this test does not include. A
// number changed in one place must be changed in the other, or "add" and the expected "command"
// fields no longer match.
constexpr int kPlain = 33001, kToolbar = 33002, kViewClass = 33003, kChecked = 33004, kMessages = 46063;

// The test bodies hold each Harness as a local, so its process object is gone before the folders
// of this fixture are.
class HarnessLayout : public testsupport::NamespacedTest {
 protected:
  std::string LayoutFile() const { return GetUserConfigFolder("ui_harness") + "ui_harness_gui.xml"; }
  std::string ReadLayoutFile() const {
    // A file that is missing or cannot be opened yields an empty string, not an exception, so
    // callers test for empty.
    std::ifstream in(LayoutFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Lives for the whole test, so two harness processes started one after the other share the same
  // folders. That is how the second finds the layout file of the first.
  testsupport::UserFoldersForTest m_folders;
};

// What must come back: everything of a pane but its docked geometry, which
// the dock areas share out anew as the window is laid out, and the hints it
// received.
Fields Place(Fields pane) {
  // Works on its own copy, so the report stays whole. A floating pane keeps its geometry and must
  // therefore come back at exactly the same position and size.
  if (pane["floating"] == "0") pane.erase("geometry");
  pane.erase("themehints");
  return pane;
}

// Keyed by pane id, so comparing two of these maps also catches a pane that is lost, added or
// given another id.
std::map<std::uint32_t, Fields> Places(const Report& r) {
  std::map<std::uint32_t, Fields> places;
  for (const auto& [id, pane] : r.panes) places[id] = Place(pane);
  return places;
}

TEST_F(HarnessLayout, ARestartBringsBackThePanesTheirIdsPlacesToolbarAndOptions) {
  Report arranged;
  {
    Harness first;
    const Report start = first.TakeReport();
    EXPECT_EQ(start.frame.at("loaded"), "0");
    EXPECT_EQ(start.frame.at("unusable"), "0");
    EXPECT_EQ(start.frame.at("defaults"), "1");
    EXPECT_EQ(start.tools, "1 : (Standin,%1,tool_standin,) ");
    ASSERT_EQ(start.panes.size(), 4u);
    const std::pair<int, const char*> defaults[] = {
        {kPlain, "left"}, {kToolbar, "right"}, {kViewClass, "bottom"}, {kMessages, "bottom"}};
    // Ids count up from 101 in the order in which CreateDefaultLayout adds its panes, so this list
    // must follow that order: Plain is 101, Toolbar 102, ViewClass 103 and Messages 104.
    std::uint32_t id = 101;
    for (const auto& [command, area] : defaults) {
      SCOPED_TRACE(id);
      EXPECT_EQ(start.panes.at(id).at("command"), std::to_string(command));
      EXPECT_EQ(start.panes.at(id).at("area"), area);
      ++id;
    }
    // The record's constructor values, which are not its defaults.
    EXPECT_EQ(start.options.at(101), (Fields{{"id", "101"},
                                             {"m_bFlag", "1"},
                                             {"m_byByte", "7"},
                                             {"m_sShort", "-3"},
                                             {"m_iInt", "10"},
                                             {"m_uUInt", "4294967295"},
                                             {"m_fFloat", "1.5"},
                                             {"m_dDouble", "2.125"},
                                             {"m_strText", "built"}}));

    first.Command("context 101 Dock To/Right");
    first.Command("context 103 Float and Center");
    const std::uint32_t tab = first.Add(kPlain, "bottom");
    EXPECT_EQ(tab, 105u);
    first.Command("attach 105 104");
    EXPECT_EQ(first.Add(kChecked, "left"), 106u);
    first.Command("autohide 106");
    first.Command("context 102 Toggle Toolbar");
    first.Command("float-toolbar 102");
    first.Command("toolbar-menu 102 Text Below Icons");
    first.Command("menu Window/Theme/Icy Grey");
    first.Command("keys Ctrl+T");
    // The numbers reach beyond narrower or signed types: 255 fills a byte, -300 does not fit in
    // eight bits, and 3000000000 is above the signed 32-bit maximum of 2147483647. The fractions
    // are exact in binary, so they compare equal as text after a round trip.
    for (const char* set : {"m_bFlag 0", "m_byByte 255", "m_sShort -300", "m_iInt 77", "m_uUInt 3000000000",
                            "m_fFloat 3.25", "m_dDouble 0.5", "m_strText changed"})
      first.Command(std::string("set 101 ") + set);
    // Its default: left out of the file, and read back as the default.
    first.Command("set 103 m_iInt 50");
    // Taken while the process still runs; everything after the restart is compared with this
    // snapshot.
    arranged = first.TakeReport();
    EXPECT_EQ(arranged.panes.at(101).at("area"), "right");
    EXPECT_EQ(arranged.panes.at(103).at("floating"), "1");
    EXPECT_EQ(arranged.panes.at(105).at("tabs"), "104");
    EXPECT_EQ(arranged.panes.at(104).at("tabs"), "105");
    EXPECT_EQ(arranged.panes.at(106).at("autohidden"), "1");
    EXPECT_EQ(arranged.panes.at(102).at("toolbar"), "floating");
    EXPECT_EQ(arranged.panes.at(102).at("toolbarshown"), "1");
    EXPECT_EQ(arranged.panes.at(102).at("textbelow"), "1");
    EXPECT_EQ(arranged.frame.at("theme"), "4");
    EXPECT_EQ(arranged.frame.at("titlebars"), "1");
    // The layout file is written as the frame closes, so it is read, and the second harness
    // started, only after this.
    EXPECT_EQ(first.Quit(), 0);
  }
  const std::string file = ReadLayoutFile();
  ASSERT_FALSE(file.empty()) << LayoutFile();
  // The section's tag is made of the pane's name, its view command and its id.
  const auto section = file.find("<ViewClass_33003_103");
  ASSERT_NE(section, std::string::npos);
  const std::string viewClass = file.substr(section, file.find("</ViewClass_33003_103>") - section);
  EXPECT_EQ(viewClass.find("m_iInt"), std::string::npos) << viewClass;
  // The constructor's "built" differs from the exchange default "default", so this key is written.
  // It shows that the section does hold options, and that m_iInt is not absent merely because
  // nothing was saved.
  EXPECT_NE(viewClass.find("m_strText"), std::string::npos) << viewClass;

  Harness second;
  const Report back = second.TakeReport();
  EXPECT_EQ(back.frame.at("loaded"), "1");
  EXPECT_EQ(back.frame.at("unusable"), "0");
  EXPECT_EQ(back.frame.at("defaults"), "0");
  EXPECT_EQ(back.tools, arranged.tools);
  EXPECT_EQ(back.frame.at("theme"), "4");
  EXPECT_EQ(back.frame.at("titlebars"), "1");
  // The floating toolbar comes back docked at the top of its pane.
  std::map<std::uint32_t, Fields> want = Places(arranged);
  want[102]["toolbar"] = "top";
  // Compares every remaining field of all six panes at once, among them area, tabs and auto-hide
  // state.
  EXPECT_EQ(Places(back), want);
  EXPECT_EQ(back.options.at(101).at("m_uUInt"), "3000000000");
  EXPECT_EQ(back.options.at(101).at("m_strText"), "changed");
  // Covers pane 103 too: its file section has no m_iInt, so the value must be read back as the
  // default 50 and not stay at the constructor's 10.
  EXPECT_EQ(back.options, arranged.options);
  EXPECT_EQ(back.panes.at(103).at("geometry"), arranged.panes.at(103).at("geometry"));
  // These three must have a colour in the report; the loop after it checks whichever colours were
  // reported and would not notice one that is absent.
  for (std::uint32_t id : {101u, 102u, 103u}) ExpectColourWhereItsDockIs(back, id);
  for (const auto& [id, colour] : back.colours) ExpectColourWhereItsDockIs(back, id);
  EXPECT_EQ(back.colours.count(106), 0u);
  // The auto-hidden pane waits on a side bar.
  bool onSideBar = false;
  // Looks for a bar whose name begins with "AutoHide" and whose only button is that of pane 106,
  // which is named Checked.
  for (const auto& [name, bar] : back.bars)
    if (name.rfind("AutoHide", 0) == 0 && bar.at("buttons") == "Checked") onSideBar = true;
  EXPECT_TRUE(onSideBar);
  // Ids 101 to 106 came back from the file, so numbering goes on at 107 and does not hand out a
  // restored id again.
  EXPECT_EQ(second.Add(kPlain, "left"), 107u);
  EXPECT_EQ(second.Quit(), 0);
}

TEST_F(HarnessLayout, RemovingInvalidPanesClosesThemAndNamesThem) {
  Harness harness;
  EXPECT_EQ(harness.Add(kChecked, "left"), 105u);
  EXPECT_EQ(harness.Add(kChecked, "top"), 106u);
  // While each pane still revalidates, nothing is closed and the list of names is a dash.
  EXPECT_EQ(harness.Command("remove-invalid"), std::vector<std::string>{"removed any=0 names=-"});
  harness.Command("invalidate 105");
  EXPECT_EQ(harness.Command("remove-invalid"), std::vector<std::string>{"removed any=1 names=Checked"});
  Report r = harness.TakeReport();
  // Four default panes and two added ones make six; one was closed.
  EXPECT_EQ(r.panes.size(), 5u);
  EXPECT_EQ(r.panes.count(105), 0u);
  EXPECT_EQ(r.panes.count(106), 1u);
  harness.Command("invalidate 106");
  harness.Command("invalidate 101");
  // Pane 106 was invalidated before 101, yet Plain is named first, so the names do not follow the
  // order of invalidation.
  EXPECT_EQ(harness.Command("remove-invalid"), std::vector<std::string>{"removed any=1 names=Plain,Checked"});
  r = harness.TakeReport();
  EXPECT_EQ(r.panes.size(), 3u);
  EXPECT_EQ(harness.Quit(), 0);
}

}  // namespace
