// The log control's rules without a window.

#include "vornui/log/LogRules.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using vornui::LogFollower;

namespace {

// "e<i>" a notice reached the GUI thread and the log's newest index is i;
// "p<i>" the space bar, and the control's pause entry was stored as entry i;
// "p" the space bar while paused (the resume entry's index does not matter).
struct FollowCase {
  const char* name;
  // Each step has its expected value at the same position in rows; the test checks that both lists
  // have the same length.
  std::vector<std::string> steps;
  std::vector<int> rows;  // after each step: the rows shown, -1 for a notice not followed
  bool pausedAtEnd;
};

class LogFollowing : public ::testing::TestWithParam<FollowCase> {};

}  // namespace

// Plays the steps against a bare LogFollower, with no log behind it: the indexes in the steps
// stand for what the log would report.
TEST_P(LogFollowing, RowsFollowTheNewestEntryUntilPausedAndCatchUpOnResume) {
  const FollowCase& c = GetParam();
  ASSERT_EQ(c.steps.size(), c.rows.size());
  LogFollower f;
  // Kept from step to step, because a key press changes no rows: a "p" step is expected to repeat
  // the value before it.
  int shown = 0;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const std::string& s = c.steps[i];
    if (s[0] == 'p') {
      f.TogglePause();
      // Only a step with a number supplies the pause entry, so a plain "p" leaves the follower
      // without one.
      if (s.size() > 1) f.SetPauseEntry(std::stoi(s.substr(1)));
    } else if (auto rows = f.OnEntries(std::stoi(s.substr(1)))) {
      shown = *rows;
    } else {
      shown = -1;
    }
    EXPECT_EQ(shown, c.rows[i]) << "step " << i << " (" << s << ")";
  }
  EXPECT_EQ(f.paused(), c.pausedAtEnd);
}

// In PauseStopsAtItsOwnEntry, newest 9 with pause entry 3 gives 4 rows, while without that entry
// the same notice gives 10. In PausedUntilTheResumeEntryArrives the follower is still paused at
// the end, since a resume request takes effect only with the next notice. After the wrap, index
// 4001 gives 4001 % 2000 + 1 = 2 rows.
INSTANTIATE_TEST_SUITE_P(
    Steps, LogFollowing,
    ::testing::Values(
        FollowCase{"Follows", {"e0", "e1", "e2"}, {1, 2, 3}, false},
        FollowCase{"OneNoticeForManyEntriesShowsTheNewest", {"e0", "e41"}, {1, 42}, false},
        // The pause entry (3) is shown, then nothing until the resume entry
        // (14) shows the ten entries before it at once.
        FollowCase{"PauseTenEntriesResume",
                   {"e2", "p3", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10", "e11", "e12", "e13", "p", "e14",
                    "e15"},
                   {3, 3, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, 16},
                   false},
        // Entries of other threads stored after the pause entry but noticed
        // together with it stay hidden.
        FollowCase{"PauseStopsAtItsOwnEntry", {"e2", "p3", "e9"}, {3, 3, 4}, true},
        FollowCase{"PauseWithoutItsEntryStopsAtTheNewest", {"e2", "p", "e9", "e12"}, {3, 3, 10, -1}, true},
        FollowCase{"PausedUntilTheResumeEntryArrives", {"e0", "p1", "e1", "p", "p"}, {1, 1, 2, 2, 2}, true},
        FollowCase{"AfterTheWrapRowsRestartFromTheSlot", {"e1998", "e1999", "e2000", "e4001"}, {1999, 2000, 1, 2},
                   false},
        FollowCase{"ErasedLogShowsNoRows", {"e5", "e-1"}, {6, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Builds an entry by hand with a fixed time, so that the expected texts can be written out in
// full.
VornLogEntry entry(int level, const char* code, const char* message) {
  VornLogEntry e;
  e.level = level;
  std::snprintf(e.time, sizeof e.time, "%s", "13:05:01.12");
  std::snprintf(e.code, sizeof e.code, "%s", code);
  std::snprintf(e.message, sizeof e.message, "%s", message);
  return e;
}

// One entry's expected texts, both as separate cells and as a saved line; the number of cells is
// also the expected column count.
struct TextCase {
  const char* name;
  int level;
  bool showCode;
  std::vector<std::string> cells;
  std::string line;
};

class LogTexts : public ::testing::TestWithParam<TextCase> {};

}  // namespace

// Checks the list's cells and the saved line from the same entry, so the two forms cannot drift
// apart unnoticed.
TEST_P(LogTexts, CellsAndSavedLineOfAnEntry) {
  const TextCase& c = GetParam();
  VornLogEntry e = entry(c.level, "C7", "Hello");
  ASSERT_EQ(vornui::LogColumnCount(c.showCode), int(c.cells.size()));
  for (int col = 0; col < int(c.cells.size()); ++col)
    EXPECT_EQ(vornui::LogCellText(e, c.showCode, col), c.cells[col]) << col;
  EXPECT_EQ(vornui::LogLine(e, c.showCode), c.line);
}

// Covers both levels with and without the code column. The debug marker belongs to the message, so
// it comes after the code and not before it.
INSTANTIATE_TEST_SUITE_P(
    Entries, LogTexts,
    ::testing::Values(TextCase{"Normal", 0, false, {"13:05:01.12", "Hello"}, "13:05:01.12 Hello\n"},
                      TextCase{"Debug", 1, false, {"13:05:01.12", "*DEBUG* Hello"}, "13:05:01.12 *DEBUG* Hello\n"},
                      TextCase{"NormalWithCode", 0, true, {"13:05:01.12", "C7", "Hello"}, "13:05:01.12 C7 Hello\n"},
                      TextCase{"DebugWithCode", 1, true, {"13:05:01.12", "C7", "*DEBUG* Hello"},
                               "13:05:01.12 C7 *DEBUG* Hello\n"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Splits at newlines and fails if the last line lacks one, which reading with getline would not
// notice.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    EXPECT_NE(nl, std::string::npos) << "every line ends in a newline";
    // Without this break, at would become npos + 1, which is 0, and the loop would start over for
    // ever.
    if (nl == std::string::npos) break;
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace

// The debug entry logged after E1000 must take no slot. If it did, the 2000 kept entries would
// begin at E502 and not at E501, and the loop over all of them would fail at once.
TEST(LogText, HoldsTheKeptEntriesOldestFirstAndNoDebugEntryAtThresholdZero) {
  VornLog log;
  for (int i = 1; i <= 1000; ++i) log.LogAt("f.cpp", i, 0, "E%d", i);
  log.LogAt("f.cpp", 0, 1, "not kept");
  auto thousand = lines(vornui::BuildLogText(log, false));
  ASSERT_EQ(thousand.size(), 1000u);
  EXPECT_TRUE(thousand.front().ends_with(" E1"));

  for (int i = 1001; i <= 2500; ++i) log.LogAt("f.cpp", i, 0, "E%d", i);
  auto kept = lines(vornui::BuildLogText(log, false));
  ASSERT_EQ(kept.size(), 2000u);
  // ASSERT stops at the first wrong line instead of reporting up to 2000 of them.
  for (int k = 0; k < 2000; ++k) ASSERT_TRUE(kept[k].ends_with(" E" + std::to_string(501 + k))) << kept[k];

  log.threshold = 1;
  log.LogAt("f.cpp", 0, 1, "kept");
  EXPECT_TRUE(lines(vornui::BuildLogText(log, false)).back().ends_with(" *DEBUG* kept"));
  // Clearing leaves no entry to read, so the text is empty, without even a newline.
  log.Clear();
  EXPECT_EQ(vornui::BuildLogText(log, false), "");
}

// The text is 9 bytes long, so limits 100 and 9 keep it whole. Limit 7 cuts exactly where "bb"
// begins and must keep that line, while limit 6 cuts inside it and must drop it. Limit 3 cuts
// inside the last line, which has no whole line after it, so its end is kept.
TEST(LogMail, BodyIsTheNewestWholeLinesThatFit) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string body;
  } cases[] = {
      {"a\nbb\nccc\n", 100, "a\nbb\nccc\n"},
      {"a\nbb\nccc\n", 9, "a\nbb\nccc\n"},
      {"a\nbb\nccc\n", 8, "bb\nccc\n"},
      {"a\nbb\nccc\n", 7, "bb\nccc\n"},
      {"a\nbb\nccc\n", 6, "ccc\n"},
      {"a\nbb\nccc\n", 3, "cc\n"},  // one newest line too long: its end
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vornui::NewestLinesThatFit(c.text, c.limit), c.body) << c.limit;

  std::string big;
  // The lines add up to 428890 bytes, more than three times the 131072 allowed, so the default
  // limit has to cut.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " of the log\n";
  auto args = vornui::MailLogArguments("Log Output", big, "help@example.org");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[1], "--subject");
  EXPECT_EQ(args[2], "Log Output");
  EXPECT_EQ(args[3], "--body");
  EXPECT_LE(args[4].size(), vornui::kMailArgumentBytes);
  // Beginning with "line " shows that the cut fell on the start of a line, and the check after it
  // that the newest line survived.
  EXPECT_TRUE(args[4].starts_with("line "));
  EXPECT_TRUE(args[4].ends_with("line 19999 of the log\n"));
  EXPECT_EQ(args[5], "help@example.org");
}

// Lengths 254 and 255 lie on either side of the limit. A leading dash is refused because the tool
// would read it as an option, and the line break is refused along with the blanks as a byte not
// above the space character.
TEST(LogMail, OnlyAPlainAddressGoesToTheMailTool) {
  struct Case {
    const char* label;
    std::string address;
    bool usable;
  } cases[] = {
      {"plain", "help@example.org", true},
      {"mailto", "mailto:help@example.org", true},
      {"longest", std::string(254, 'a'), true},
      {"empty", "", false},
      {"an option", "--attach=/home/u/.ssh/id_rsa", false},
      {"a dash first", "-x@example.org", false},
      {"a blank", "help@example.org --attach x", false},
      {"a line break", "help@example.org\n", false},
      {"too long", std::string(255, 'a'), false},
  };
  // The label names the failing case, since the longest addresses would be hard to recognise in
  // the output.
  for (const Case& c : cases) EXPECT_EQ(vornui::IsUsableMailAddress(c.address), c.usable) << c.label;
}
