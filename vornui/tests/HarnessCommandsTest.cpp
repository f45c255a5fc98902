// The frame's commands in a real program, reached as a user reaches them:
// themes from the menu bar, Ctrl+T, the customize sheet, a pane's toolbar
// menu and its own sheet, the torn-off Layout and Run menus, and the Layout
// toolbar with its file dialogs answered through the prompt service.

#include "HarnessProcess.h"

#include "support/TestEnv.h"
#include "support/TestNamespace.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornui/tools/tests/StandinRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using harness_test::ExpectColourWhereItsDockIs;
using harness_test::Fields;
using harness_test::Harness;
using harness_test::ParseFields;
using harness_test::Report;

class HarnessCommands : public testsupport::NamespacedTest {
 protected:
  // Made before the test body starts its Harness and destroyed after that local is gone, so it
  // covers the program's whole run.
  testsupport::UserFoldersForTest m_folders;
};

// The items of a menu, by text (blanks as _).
std::map<std::string, Fields> Items(const std::vector<std::string>& lines) {
  std::map<std::string, Fields> items;
  for (const std::string& line : lines) {
    const Fields f = ParseFields(line);
    // Lines without a text field are skipped. If two items have the same text, the later one
    // replaces the earlier.
    if (f.count("text")) items[f.at("text")] = f;
  }
  return items;
}

// The check boxes of a dialog's page, by name.
std::map<std::string, Fields> Checks(const std::vector<std::string>& lines) {
  std::map<std::string, Fields> checks;
  // rfind with position 0 matches only at the start of the line. A check line without an id makes
  // at() throw, which fails the test.
  for (const std::string& line : lines)
    if (line.rfind("check ", 0) == 0) checks[ParseFields(line).at("id")] = ParseFields(line);
  return checks;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  // Compares whole lines, so a prompt with other wording around the expected text does not match.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(HarnessCommands, AThemeFromTheMenuRepaintsTheFrameTellsEveryPaneAndCarriesTheCheckMark) {
  Harness harness;
  // The baseline for the hint counts, so the test does not depend on how many hints the panes got
  // during startup.
  const Report before = harness.TakeReport();
  struct Case {
    const char* item;
    const char* theme;
    const char* colour;  // the frame's window colour between the docks
  } cases[] = {
      {"Korvan Blue Vista", "6", "#d6e4f5"},
      {"Icy Grey", "4", "#dde1e6"},
      {"Korvan Blue", "2", "#bfdbff"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    ++round;
    harness.Command(std::string("menu Window/Theme/") + c.item);
    const Report r = harness.TakeReport();
    EXPECT_EQ(r.frame.at("theme"), c.theme);
    EXPECT_EQ(r.frame.at("client"), c.colour);
    for (const auto& [id, pane] : r.panes) {
      if (pane.at("command") == "46063") continue;  // the Messages pane keeps no hints
      // Each theme change must reach a pane exactly once: after the second theme, its count is the
      // one from before plus 2.
      EXPECT_EQ(std::stoi(pane.at("themehints")), std::stoi(before.panes.at(id).at("themehints")) + round) << id;
    }
    const auto items = Items(harness.Command("menu-state Window/Theme"));
    for (const char* name : {"Korvan_Blue", "Korvan_Blue_Vista", "Icy_Grey"}) {
      std::string want = c.item;
      // Menu texts are reported with _ for blanks, so "Icy Grey" is looked up as "Icy_Grey". Just
      // one of the three names may carry the check mark.
      std::replace(want.begin(), want.end(), ' ', '_');
      EXPECT_EQ(items.at(name).at("checked"), want == name ? "1" : "0") << name;
    }
  }
  // The program must also end normally, with exit code 0.
  EXPECT_EQ(harness.Quit(), 0);
}

TEST_F(HarnessCommands, DockToFromThePaneMenuPutsThePaneOnThatSideWhereItsColourShows) {
  Harness harness;
  // Each side differs from the one before it, so a command that did nothing would leave the old
  // side in the report.
  struct Case {
    const char* item;
    const char* area;
  } cases[] = {{"Top", "top"}, {"Left", "left"}, {"Bottom", "bottom"}, {"Right", "right"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    harness.Command(std::string("context 101 Dock To/") + c.item);
    const Report r = harness.TakeReport();
    EXPECT_EQ(r.panes.at(101).at("area"), c.area);
    ExpectColourWhereItsDockIs(r, 101);
  }
  EXPECT_EQ(harness.Quit(), 0);
}

TEST_F(HarnessCommands, CtrlTAndThePaneMenuHideTheTitleBarsAndTheMenuShowsIt) {
  Harness harness;
  // Checks the frame's flag and that of every pane against the expected value, then returns the
  // menu's check mark for the caller to compare.
  auto allTitles = [&](const char* hidden) {
    const Report r = harness.TakeReport();
    EXPECT_EQ(r.frame.at("titlebars"), hidden);
    for (const auto& [id, pane] : r.panes) EXPECT_EQ(pane.at("titlehidden"), hidden) << id;
    return Items(harness.Command("menu-state Window/Theme")).at("Hide_Window_Title_Bars").at("checked");
  };
  EXPECT_EQ(allTitles("0"), "0");
  harness.Command("keys Ctrl+T");
  EXPECT_EQ(allTitles("1"), "1");
  // A pane added now follows.
  harness.Add(33001, "top");
  EXPECT_EQ(allTitles("1"), "1");
  harness.Command("keys Ctrl+T");
  EXPECT_EQ(allTitles("0"), "0");
  // Chosen from the menu of pane 101 alone, yet it has to change all panes, as the shortcut does.
  harness.Command("context 101 Hide Window Title Bars");
  EXPECT_EQ(allTitles("1"), "1");
  EXPECT_EQ(harness.Quit(), 0);
}

TEST_F(HarnessCommands, TheCustomizeSheetFromTheMenuHasItsPagesAndItsBoxesApplyAtOnce) {
  Harness harness;
  // Sent with async so that the test can go on sending commands while the sheet is open.
  harness.Command("async menu Tools/Customize...");
  EXPECT_EQ(harness.Command("dialog").at(0), "dialog tabs=Commands,Keyboard,Run_Menu,Options current=Commands");
  harness.Command("dialog-tab Options");
  auto checks = Checks(harness.Command("dialog"));
  EXPECT_EQ(checks.at("46078").at("checked"), "1");
  // Box 46079 is disabled while 46078 is checked. The click on 46078 below has to enable it.
  EXPECT_EQ(checks.at("46079").at("enabled"), "0");
  EXPECT_EQ(checks.at("46068").at("checked"), "0");
  harness.Command("dialog-click 46078");
  harness.Command("dialog-click 46068");
  checks = Checks(harness.Command("dialog"));
  EXPECT_EQ(checks.at("46079").at("enabled"), "1");
  // Text under icons while the sheet is still open.
  EXPECT_EQ(harness.TakeReport().frame.at("textbelow"), "1");
  // The reset button asks first, No by default.
  const std::vector<std::string> reset = harness.Command("dialog-click 46080");
  EXPECT_TRUE(Contains(reset, "prompt Are you sure you want to reset the data?"));
  harness.Command("dialog-close");
  EXPECT_EQ(harness.CommandMayFail("dialog"), std::vector<std::string>{"error no dialog is open"});
  // Still checked after the reset question and after closing: the declined reset left the setting
  // alone, and the sheet did not undo it.
  EXPECT_EQ(Items(harness.Command("menu-state Window/Theme")).at("Text_Below_Toolbar_Icons").at("checked"), "1");
  EXPECT_EQ(harness.Quit(), 0);
}

TEST_F(HarnessCommands, APanesToolbarMenuAndItsOwnSheetSetItsToolbar) {
  Harness harness;
  harness.Command("context 102 Toggle Toolbar");
  // Takes a new report at each call, so every check sees the state after the latest command.
  auto pane = [&] { return harness.TakeReport().panes.at(102); };
  EXPECT_EQ(pane().at("toolbarshown"), "1");
  harness.Command("toolbar-menu 102 Large Icons");
  harness.Command("toolbar-menu 102 Text Below Icons");
  EXPECT_EQ(pane().at("largeicons"), "1");
  EXPECT_EQ(pane().at("textbelow"), "1");

  harness.Command("async toolbar-menu 102 Customize...");
  std::vector<std::string> sheet = harness.Command("dialog");
  EXPECT_EQ(sheet.at(0), "dialog tabs=Commands,Options current=Commands");
  harness.Command("dialog-tab Options");
  auto checks = Checks(harness.Command("dialog"));
  // The sheet opens with the values just set from the toolbar menu: 46069 is for large icons and
  // 46068 for the text below them.
  EXPECT_EQ(checks.at("46069").at("checked"), "1");
  EXPECT_EQ(checks.at("46068").at("checked"), "1");
  harness.Command("dialog-click 46069");
  // Read while the sheet is still open, so the change must not wait for it to close.
  EXPECT_EQ(pane().at("largeicons"), "0");
  harness.Command("dialog-click 46068");
  EXPECT_EQ(pane().at("textbelow"), "0");
  harness.Command("dialog-close");

  harness.Command("toolbar-menu 102 Hide Toolbar");
  EXPECT_EQ(pane().at("toolbarshown"), "0");
  EXPECT_EQ(harness.Quit(), 0);
}

TEST_F(HarnessCommands, TheLayoutAndRunMenusTearOffAndTheirItemsWorkThere) {
  testsupport::TempFolder records;
  const std::string record = records.path() + "/runs";
  Harness harness({"TOOL_STANDIN_RECORD=" + record});
  const std::string layout1 = GetUserConfigFolder("ui_harness") + "ui_harness_gui1.xml";

  std::vector<std::string> torn = harness.Command("tearoff Window/Layout");
  ASSERT_EQ(torn.size(), 1u);
  Fields f = ParseFields(torn[0]);
  EXPECT_EQ(f.at("title"), "Layout");
  EXPECT_GE(std::stoi(f.at("width")), 400);
  // The file must be absent first, or finding it after the click would prove nothing.
  ASSERT_FALSE(FileExists(layout1));
  harness.Command("tornclick Layout/Save As Layout 1");
  EXPECT_TRUE(FileExists(layout1));

  torn = harness.Command("tearoff Run");
  ASSERT_EQ(torn.size(), 1u);
  f = ParseFields(torn[0]);
  // The Run menu bears the title Tools once torn off, which is why the click below goes to
  // Tools/Standin.
  EXPECT_EQ(f.at("title"), "Tools");
  EXPECT_GE(std::stoi(f.at("width")), 400);
  // The name holds a blank, a semicolon and quotes. It must reach the tool as one argument and not
  // be split or lose its quotes.
  harness.Command("active /data/run 1/a;b \"c\".vrc");
  harness.Command("tornclick Tools/Standin");
  // The tool runs on its own, apart from the test, so its record is waited for. One run with one
  // argument is expected.
  EXPECT_EQ(toolstest::WaitForRecords(record), std::vector<toolstest::Args>{{"/data/run 1/a;b \"c\".vrc"}});
  EXPECT_EQ(harness.Quit(), 0);
}

std::set<std::string> Commands(const Report& r) {
  std::set<std::string> commands;
  // Id and command are joined, as in "101:33001", so a pane that came back under another id also
  // counts as a difference. Being a set, the result does not depend on the order of the panes.
  for (const auto& [id, pane] : r.panes) commands.insert(std::to_string(id) + ":" + pane.at("command"));
  return commands;
}

TEST_F(HarnessCommands, TheLayoutToolbarSavesAndAppliesLayoutsAndTellsWhatFailed) {
  testsupport::TempFolder files;
  Harness harness;
  const std::set<std::string> defaults{"101:33001", "102:33002", "103:33003", "104:46063"};
  EXPECT_EQ(Commands(harness.TakeReport()), defaults);

  // Nothing saved as layout 2 yet: told, and the panes stay.
  EXPECT_TRUE(Contains(harness.Command("press Layout/Apply Layout 2"), "prompt Saved layout does not exist!"));
  EXPECT_EQ(Commands(harness.TakeReport()), defaults);

  harness.Add(33004, "top");
  // An empty answer means that no prompt and no dialog came up.
  EXPECT_EQ(harness.Command("press Layout/Save As Layout 1"), std::vector<std::string>{});
  // Added after the save, so applying layout 1 has to remove this pane again while keeping 105.
  harness.Add(33001, "bottom");
  EXPECT_EQ(harness.Command("press Layout/Apply Layout 1"), std::vector<std::string>{});
  std::set<std::string> saved = defaults;
  saved.insert("105:33004");
  EXPECT_EQ(Commands(harness.TakeReport()), saved);

  // A file the user picks, through the prompt service's dialogs: Cancel
  // changes nothing.
  harness.Command("open-path -");
  EXPECT_EQ(harness.Command("press Layout/Load Layout From File..."),
            std::vector<std::string>{"open-dialog Load Layout From File"});
  EXPECT_EQ(Commands(harness.TakeReport()), saved);
  const std::string mine = files.path() + "/mine.xml";
  harness.Command("save-path " + mine);
  // The new pane gets 106, next after the 105 of the applied layout, although another pane was
  // added and dropped in between.
  EXPECT_EQ(harness.Add(33003, "right"), 106u);
  EXPECT_EQ(harness.Command("press Layout/Save Layout to File..."),
            std::vector<std::string>{"save-dialog Save Layout to File"});
  saved.insert("106:33003");

  // Back to the four default panes first, so that loading the file has to bring back both 105 and
  // 106.
  EXPECT_EQ(harness.Command("press Layout/Reset to Default Layout"), std::vector<std::string>{});
  EXPECT_EQ(Commands(harness.TakeReport()), defaults);
  harness.Command("open-path " + mine);
  harness.Command("press Layout/Load Layout From File...");
  Report r = harness.TakeReport();
  EXPECT_EQ(Commands(r), saved);
  EXPECT_EQ(r.frame.at("unusable"), "0");

  // A file naming a pane this program cannot make: told, and the default
  // layout with no pane of the discarded one left.
  std::string text;
  {
    std::ifstream in(mine);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string known = "<Command>33003</Command>";
  // If the text were not found, replace() would throw on npos. The check also stops the test when
  // the file writes commands in another form.
  ASSERT_NE(text.find(known), std::string::npos);
  // The saved panes 103 and 106 both have command 33003, and only the first match is changed: one
  // unknown pane is enough for the whole layout to be refused.
  text.replace(text.find(known), known.size(), "<Command>39999</Command>");
  const std::string unknown = files.path() + "/unknown.xml";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program is told to open it.
  std::ofstream(unknown) << text;
  harness.Command("open-path " + unknown);
  EXPECT_TRUE(Contains(harness.Command("press Layout/Load Layout From File..."),
                       "prompt Unable to load the requested layout!"));
  r = harness.TakeReport();
  EXPECT_EQ(Commands(r), defaults);
  EXPECT_EQ(r.frame.at("unusable"), "1");
  EXPECT_EQ(r.tools, "1 : (Standin,%1,tool_standin,) ") << "the default tools not added twice";
  EXPECT_EQ(harness.Quit(), 0);
}

}  // namespace
