// The channel grid's geometry without a window: automatic layout and the
// rounding of columns and rows to trodes, cell rectangles, the mapping of
// cells and channels in both orders under random channel maps, paging,
// magnification groups, the threshold line and its inverse, the drags, and
// hostile counts from layouts and the server.

#include "vorncontrol/frame/GridGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>

namespace {

// Tables of cases drive these tests: a Grid is built, flags and layout are set, and the resulting
// counts, rectangles or channel numbers are compared with values worked out by hand. The geometry
// works on the options object held beside it, so a test can switch a setting through that object
// after construction and can look there for what a call stored. The options member must stay
// declared before the geometry that is built from it. Flags that affect rounding have to be set
// before the column and row calls they should influence. Two helpers cross-check the lookups
// against each other on randomly built grids, where no expected values are written down.
struct Grid {
  GridLayoutOptions options;
  GridGeometry geo{options};
  Grid(int channels, int t = 1, int width = 800, int height = 600) {
    geo.SetTrodality(t);
    geo.SetChannelCount(channels);
    geo.Resize(width, height);
  }
};

}  // namespace

TEST(GridGeometry, AutoLayoutShowsEveryCell) {
  struct Row {
    const char* label;
    int channels;
    int t;
    bool oneCellPerTrode;
    int columns;
    int rows;
  } rows[] = {
      {"Sixteen", 16, 1, false, 4, 4},      {"Twenty", 20, 1, false, 4, 5},
      {"ThirtyTwo", 32, 1, false, 8, 4},    {"SixtyFour", 64, 1, false, 8, 8},
      {"OneNinetyTwo", 192, 1, false, 16, 12}, {"ThreeEightyFour", 384, 1, false, 24, 16},
      {"FiveTwelve", 512, 1, false, 32, 16}, {"TetrodeCells", 64, 4, true, 4, 4},
      {"TetrodeChannels", 32, 4, false, 8, 4}, {"Three", 3, 1, false, 1, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Grid g(row.channels, row.t);
    g.geo.oneCellPerTrode = row.oneCellPerTrode;
    g.geo.AutoLayout(row.channels);
    EXPECT_EQ(g.geo.Columns(), row.columns);
    EXPECT_EQ(g.geo.Rows(), row.rows);
    EXPECT_EQ(g.geo.TotalRows(), row.rows);
    // The chosen layout is also written to the options, under the entry for this trodality, so a
    // later restore finds the same columns and rows.
    EXPECT_EQ(g.options.GetDisplayedCellsX(row.t), row.columns);
    EXPECT_EQ(g.options.GetDisplayedCellsY(row.t), row.rows);
  }
  // With zero channels there is nothing to lay out: the columns stay at their initial 0 and the
  // stored value stays at -1, which stands for no stored layout.
  Grid none(16);
  none.geo.AutoLayout(0);
  EXPECT_EQ(none.geo.Columns(), 0);
  EXPECT_EQ(none.options.m_iDisplayedCellsX, -1);
}

// Without a fixed column count or one cell per trode, the columns go down to a multiple of the
// trodality but not below one trode: with t = 4, 9 becomes 8, 6 becomes 4 and 3 becomes 4. The
// upper bound keeps whole trodes too, so t = 3 stops at 170 * 3 = 510 instead of 512.
TEST(GridGeometry, ColumnsAndRowsRoundToWholeTrodes) {
  struct Row {
    const char* label;
    int t;
    bool oneCellPerTrode;
    bool fixedColumns;
    int asked;
    int columns;
    bool accepted;
  } rows[] = {
      {"ThreeToFour", 4, false, false, 3, 4, true},  {"SixToFour", 4, false, false, 6, 4, true},
      {"NineToEight", 4, false, false, 9, 8, true},  {"FixedKeepsThree", 4, false, true, 3, 3, true},
      {"OneCellPerTrodeKeepsThree", 4, true, false, 3, 3, true},
      {"SingleChannelsKeepThree", 1, false, false, 3, 3, true},
      {"ZeroIgnored", 4, false, false, 0, 0, false},   {"NegativeIgnored", 1, false, false, -5, 0, false},
      {"HugeBounded", 1, false, false, INT_MAX, 512, true},
      {"HugeBoundedToTrodes", 3, false, false, INT_MAX, 510, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Grid g(64, row.t);
    g.geo.oneCellPerTrode = row.oneCellPerTrode;
    g.geo.fixedColumns = row.fixedColumns;
    EXPECT_EQ(g.geo.SetColumns(row.asked, true), row.accepted);
    EXPECT_EQ(g.geo.Columns(), row.columns);
    // A refused request must leave the stored layout alone, so the option still holds its initial
    // -1.
    EXPECT_EQ(g.options.GetDisplayedCellsX(row.t), row.accepted ? row.columns : -1);
  }

  // The same request for one column gives 4 while columns round to trodes, and is taken as it
  // stands once the columns are fixed. The row checks below depend on that single column: the rows
  // then carry the trodes, so 6 rows become 4, and 64 channels need at most 64 rows.
  Grid one(64, 4);
  one.geo.SetColumns(1, false);
  EXPECT_EQ(one.geo.Columns(), 4);
  one.geo.fixedColumns = true;
  one.geo.SetColumns(1, false);
  one.geo.SetRows(6, true);
  EXPECT_EQ(one.geo.Rows(), 4) << "a single column shows whole trodes";
  EXPECT_EQ(one.options.m_iDisplayedCellsY_4, 4);
  one.geo.SetRows(1000, false);
  EXPECT_EQ(one.geo.Rows(), 64) << "rows never exceed the rows needed";
}

// Cell edges are computed in floating point and truncated at the end, so rounding errors do not
// add up across the grid. At 1000 pixels and 3 columns a cell is 333.33 wide, which puts the edges
// at 333, 666 and 1000. With the 18 pixel top scale a row is (700 - 18) / 4 = 170.5 high, so the
// second row starts at 188 and the fourth at 529.
TEST(GridGeometry, CellRectanglesTruncateFloatCellSizes) {
  struct Row {
    const char* label;
    bool topScale;
    int column;
    int row;
    GridRect rect;
  } rows[] = {
      {"FirstCell", false, 0, 0, {0, 0, 333, 175}},
      {"MiddleCell", false, 1, 1, {333, 175, 666, 350}},
      {"LastCellReachesTheEdges", false, 2, 3, {666, 525, 1000, 700}},
      {"TopScaleStrip", true, 0, 0, {0, 18, 333, 188}},
      {"TopScaleSecondRow", true, 2, 1, {666, 188, 1000, 359}},
      {"TopScaleFractionalRow", true, 0, 3, {0, 529, 333, 700}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Grid g(12, 1, 1000, 700);
    g.options.m_bShowTopScale = row.topScale;
    g.geo.SetColumns(3, false);
    g.geo.SetRows(4, false);
    GridRect r;
    ASSERT_TRUE(g.geo.GetCellRect(row.column, row.row, r));
    EXPECT_EQ(r, row.rect);
    EXPECT_EQ(g.geo.TopMargin(), row.topScale ? 18 : 0);
  }
  Grid g(12, 1, 1000, 700);
  g.geo.SetColumns(3, false);
  g.geo.SetRows(4, false);
  GridRect r;
  EXPECT_FALSE(g.geo.GetCellRect(3, 0, r));
  EXPECT_FALSE(g.geo.GetCellRect(0, 4, r));
  EXPECT_FALSE(g.geo.GetCellRect(-1, 0, r));
  // The point lies in column 1 and row 1. With the default order, channels run along a row first,
  // which gives 1 * 3 + 1 + 1 = 5.
  EXPECT_EQ(g.geo.HitTest({500, 200}), 5);
  EXPECT_EQ(g.geo.HitTest({999, 699}), 12);
  EXPECT_EQ(g.geo.HitTest({1500, 200}), 0) << "a captured mouse beyond the client picks no channel";
}

// Forty channels in 4 columns need 10 rows, and with 4 rows visible the first row can be at most
// 6. Both the direct setting and the wheel are held to that range.
TEST(GridGeometry, PagingKeepsTheFirstRowWithinTheGrid) {
  Grid g(40);
  g.geo.SetColumns(4, false);
  g.geo.SetRows(4, false);
  ASSERT_EQ(g.geo.TotalRows(), 10);
  struct Step {
    const char* label;
    int firstRow;   // set before the step
    int wheel;      // delta of the wheel
    int expected;
  } steps[] = {
      {"Negative", -3, 0, 0},      {"LastPage", 6, 0, 6},          {"PastTheEnd", 7, 0, 6},
      {"FarPastTheEnd", 1000, 0, 6}, {"WheelTwoRowsUp", 5, 240, 3}, {"WheelOneRowDown", 5, -120, 6},
      {"WheelDeltaIsSixteenBits", 5, 65536 + 240, 3}, {"WheelAtTheTop", 0, 120, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    g.geo.SetFirstRow(s.firstRow);
    g.geo.ScrollByWheel(s.wheel);
    EXPECT_EQ(g.geo.FirstRow(), s.expected);
    EXPECT_EQ(g.geo.EndRow(), s.expected + 4);
  }
  g.geo.SetFirstRow(0);
  // The return value tells whether the page moved. Channel 30 is in row (30 - 1) / 4 = 7, but the
  // limit of 6 puts channel 6 * 4 + 1 = 25 first. A channel already visible or beyond the count
  // gives false.
  EXPECT_TRUE(g.geo.ScrollToChannel(30));
  EXPECT_EQ(g.geo.FirstRow(), 6) << "channel 30 is in row 7, the first row is clamped";
  EXPECT_EQ(g.geo.FirstChannelOnPage(), 25);
  EXPECT_FALSE(g.geo.ScrollToChannel(26)) << "already on the page";
  EXPECT_FALSE(g.geo.ScrollToChannel(41));
}

namespace {

struct MappingCase {
  int channels;
  int t;
  bool oneCellPerTrode;
  bool rowMajor;
  int columns;
  int rows;
  int firstRow;
};

// Checks that cells and channels map onto each other in both orders.
void CheckMappingAgrees(GridGeometry& geo) {
  const int count = geo.ChannelCount();
  for (int r = 0; r < geo.Rows(); ++r) {
    for (int c = 0; c < geo.Columns(); ++c) {
      // The row passed here counts from the top of the page, while GetChannelGridPos returns a row
      // of the whole grid. The first row is therefore added or subtracted wherever the two are
      // compared.
      const int ch = geo.CellToChannel(c, r);
      if (ch == 0) continue;
      SCOPED_TRACE(testing::Message() << "cell " << c << "," << r << " channel " << ch);
      ASSERT_GE(ch, 1);
      ASSERT_LE(ch, count);
      if (geo.oneCellPerTrode) {
        EXPECT_EQ(geo.GroupFirstChannel(ch), ch) << "a trode's cell shows its first channel";
      }
      EXPECT_TRUE(geo.IsChannelOnPage(ch));
      GridRect cell, channel;
      ASSERT_TRUE(geo.GetCellRect(c, r, cell));
      ASSERT_TRUE(geo.GetChannelRect(ch, channel));
      EXPECT_EQ(channel, cell);
      // Very small cells are left out, because truncated edges could put the midpoint into a
      // neighbour: 20 columns in 50 pixels are just 2.5 pixels wide.
      if (cell.right - cell.left >= 4 && cell.bottom - cell.top >= 4) {
        EXPECT_EQ(geo.HitTest({(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2}), ch);
      }
      int gc = -1, gr = -1;
      ASSERT_TRUE(geo.GetChannelGridPos(ch, gc, gr));
      EXPECT_EQ(gc, c);
      EXPECT_EQ(gr, r + geo.FirstRow());
    }
  }
  for (int ch = 1; ch <= count; ++ch) {
    SCOPED_TRACE(testing::Message() << "channel " << ch);
    // With one cell per trode, the other channels of a trode share the cell of its first channel.
    // They have a position and a rectangle, but looking up that cell gives the first channel back.
    const int shown = geo.oneCellPerTrode ? geo.GroupFirstChannel(ch) : ch;
    int gc = -1, gr = -1;
    ASSERT_TRUE(geo.GetChannelGridPos(ch, gc, gr));
    const bool inPage = gc < geo.Columns() && gr >= geo.FirstRow() && gr < geo.EndRow();
    EXPECT_EQ(geo.IsChannelOnPage(ch), inPage);
    GridRect rect;
    EXPECT_EQ(geo.GetChannelRect(ch, rect), inPage);
    if (inPage) {
      EXPECT_EQ(geo.CellToChannel(gc, gr - geo.FirstRow()), shown);
    }
  }
}

// Every channel is on exactly one page position when the grid is scrolled through.
void CheckEveryChannelIsReachable(GridGeometry& geo) {
  std::multiset<int> seen;
  // The step is the page height, so the grid must have at least one row or the loop would not end.
  // The walk leaves the grid scrolled to its last page, so a check that needs the earlier first
  // row has to run before it.
  for (int first = 0; first < geo.TotalRows(); first += geo.Rows()) {
    geo.SetFirstRow(first);
    const int top = geo.FirstRow();
    for (int r = 0; r < geo.Rows(); ++r) {
      // Example: with 10 rows and 4 visible, asking for first row 8 gives 6, so the top two rows,
      // 6 and 7, were counted on the page before and are skipped.
      if (r + top < first) continue;  // the clamped last page repeats rows
      for (int c = 0; c < geo.Columns(); ++c) {
        if (int ch = geo.CellToChannel(c, r)) seen.insert(ch);
      }
    }
  }
  const int cells = geo.oneCellPerTrode ? geo.ChannelCount() / geo.Trodality() : geo.ChannelCount();
  // The multiset counts repeated channels and the set does not. Both sizes must equal the number
  // of cells: a channel shown twice raises the first above the second, and a missing one lowers
  // both.
  EXPECT_EQ(static_cast<int>(seen.size()), cells);
  EXPECT_EQ(static_cast<int>(std::set<int>(seen.begin(), seen.end()).size()), cells);
}

}  // namespace

TEST(GridGeometry, CellsAndChannelsAgreeInBothOrdersUnderRandomMaps) {
  const unsigned seed = 20261218;  // fixed, so a failure is reproduced as it was seen
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int iteration = 0; iteration < 400; ++iteration) {
    SCOPED_TRACE(testing::Message() << "iteration " << iteration);
    // The value 1 is listed twice so that half of the draws, on average, use single channels, the
    // one case below that gets a channel map.
    const int t = std::array{1, 1, 2, 4}[pick(0, 3)];
    // A multiple of t gives whole trodes, so the division in the reachability check leaves no
    // remainder.
    const int channels = t * pick(1, 64);
    Grid g(channels, t, pick(50, 2000), pick(50, 1500));
    g.geo.oneCellPerTrode = t > 1 && pick(0, 1) == 1;
    g.options.m_bRowMajor = pick(0, 1) == 1;
    g.options.m_bShowTopScale = pick(0, 1) == 1;
    g.geo.SetColumns(pick(1, 20), true);
    g.geo.SetRows(pick(1, 20), true);
    g.geo.SetFirstRow(pick(0, 20));
    if (t == 1 && pick(0, 3) != 0) {
      // Tables are indexed from 1, so they have one entry more than there are channels. Entry 0
      // stays 0 and is kept out of the shuffle, or the table would not be a valid permutation.
      std::vector<int> table(channels + 1);
      std::iota(table.begin(), table.end(), 0);
      std::shuffle(table.begin() + 1, table.end(), rng);
      ASSERT_TRUE(pick(0, 1) ? g.geo.SetChannelCellMap(table) : g.geo.SetCellChannelMap(table));
    }
    SCOPED_TRACE(testing::Message() << "channels " << channels << " t " << t << " columns " << g.geo.Columns()
                                    << " rows " << g.geo.Rows() << " first row " << g.geo.FirstRow()
                                    << " row-major " << g.options.m_bRowMajor);
    // This check comes first because it needs the random first row, which the page walk after it
    // overwrites.
    CheckMappingAgrees(g.geo);
    CheckEveryChannelIsReachable(g.geo);
    // An ASSERT inside a helper returns from that helper alone, so the loop tests for failure
    // itself and stops at the first bad grid.
    if (HasFailure()) return;
  }
}

TEST(GridGeometry, ChannelMapReordersCellsAndRefusesNonPermutations) {
  Grid g(4);
  g.geo.SetColumns(4, false);
  g.geo.SetRows(1, false);
  // The table is read from cell to channel: the first cell shows 3 and the fourth shows 2, so
  // channel 2 starts at 3 * 200 = 600 pixels. Read the other way round, the first cell would show
  // channel 2, so the checks tell the two directions apart.
  ASSERT_TRUE(g.geo.SetCellChannelMap({0, 3, 1, 4, 2}));
  EXPECT_EQ(g.geo.CellToChannel(0, 0), 3);
  EXPECT_EQ(g.geo.CellToChannel(3, 0), 2);
  GridRect r;
  ASSERT_TRUE(g.geo.GetChannelRect(2, r));
  EXPECT_EQ(r.left, 600);
  // In order: a duplicate, a zero among the channels, a table one entry short, a value above the
  // count, a table one entry long, and an empty one. Both setters must check the whole table
  // before changing the map.
  const std::vector<int> refused[] = {
      {0, 1, 1, 2, 3}, {0, 0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3, 5}, {0, 1, 2, 3, 4, 5}, {}};
  for (const auto& table : refused) {
    EXPECT_FALSE(g.geo.SetChannelCellMap(table));
    EXPECT_FALSE(g.geo.SetCellChannelMap(table));
    EXPECT_EQ(g.geo.CellToChannel(0, 0), 3) << "a refused table leaves the map";
  }
  g.geo.ResetCellMap();
  EXPECT_EQ(g.geo.CellToChannel(0, 0), 1);
}

// Having a free cell is not enough to be on the page. With one cell per trode, channel 17 would
// fall into column (17 - 1) / 4 = 4, which lies within the 16 columns, so the count has to be
// checked as well.
TEST(GridGeometry, ChannelsBeyondTheCountAreOnNoPage) {
  struct Row {
    const char* label;
    int t;
    bool oneCellPerTrode;
    bool mapped;
  } rows[] = {{"Plain", 1, false, false}, {"Mapped", 1, false, true}, {"Tetrodes", 4, false, false},
              {"TetrodeCells", 4, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Grid g(16, row.t);
    g.geo.oneCellPerTrode = row.oneCellPerTrode;
    g.geo.SetColumns(16, false);
    g.geo.SetRows(16, false);
    if (row.mapped) {
      ASSERT_TRUE(g.geo.SetChannelCellMap({0, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    }
    for (int ch : {0, -1, 17, 20, 64, 65535, 65536, INT_MAX, INT_MIN}) {
      SCOPED_TRACE(ch);
      GridRect r;
      int c = 0, rr = 0;
      EXPECT_FALSE(g.geo.IsChannelOnPage(ch));
      EXPECT_FALSE(g.geo.GetChannelRect(ch, r));
      EXPECT_FALSE(g.geo.GetChannelGridPos(ch, c, rr));
      // The packed number holds the source in its upper 16 bits and the channel in the lower 16.
      // Larger values would spill into the source part: 65536 sets a bit that 5 already has, and
      // would read as channel 0 of source 5.
      if (ch > 16 && ch <= 65535) {
        EXPECT_FALSE(g.geo.IsVisibleSourceChannel((5u << 16) | static_cast<unsigned>(ch), 5));
      }
    }
    EXPECT_TRUE(g.geo.IsVisibleSourceChannel((5u << 16) | 16u, 5));
    // Channel 0 stands for the source as a whole and counts as visible when the source matches.
    EXPECT_TRUE(g.geo.IsVisibleSourceChannel(5u << 16, 5));
    EXPECT_FALSE(g.geo.IsVisibleSourceChannel((6u << 16) | 1u, 5));
  }
}

TEST(GridGeometry, MagnificationIsKeptPerTrodeIncludingTheLastChannel) {
  Grid g(10, 4);
  g.options.m_bUsePerChMagnification = true;
  // The call returns the first channel of the group it changed. Ten channels with t = 4 form the
  // groups 1 to 4, 5 to 8 and 9 to 10.
  EXPECT_EQ(g.geo.SetMagnification(6, 2.0f), 5);
  EXPECT_EQ(g.geo.SetMagnification(10, 3.0f), 9) << "the last, partial trode is a group of its own";
  struct Row {
    int channel;
    float magnification;
  } rows[] = {{1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}, {10, 3}, {11, 1}, {0, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.channel);
    EXPECT_FLOAT_EQ(g.geo.GetMagnification(row.channel), row.magnification);
  }
  EXPECT_FLOAT_EQ(g.options.m_fMagnificationForSrc, 3.0f);

  g.geo.StoreGroupMagnification(11, 7.0f);
  g.geo.StoreGroupMagnification(0, 7.0f);
  g.geo.SetMagnification(12, 8.0f);
  EXPECT_FLOAT_EQ(g.geo.GetMagnification(11), 1.0f);
  EXPECT_FLOAT_EQ(g.geo.GetMagnification(9), 3.0f) << "a channel beyond the count sets no group";
  // This puts the source's value at a known 3, whatever the call for channel 12 left there, before
  // the next check reads it.
  g.geo.SetMagnification(10, 3.0f);
  EXPECT_FLOAT_EQ(g.options.m_fMagnificationForSrc, 3.0f) << "storing a group never touches the source";
  g.geo.StoreGroupMagnification(2, 0.004f);
  EXPECT_FLOAT_EQ(g.geo.GetMagnification(3), 1.0f);

  // The argument decides whether the source's value is reset too; with false just the groups
  // return to 1.
  g.geo.ResetMagnification(false);
  EXPECT_FLOAT_EQ(g.geo.GetMagnification(9), 1.0f);
  EXPECT_FLOAT_EQ(g.options.m_fMagnificationForSrc, 3.0f);
  g.geo.ResetMagnification(true);
  EXPECT_FLOAT_EQ(g.options.m_fMagnificationForSrc, 1.0f);

  Grid src(32, 4);
  src.geo.SetMagnification(32, 2.5f);
  EXPECT_FLOAT_EQ(src.geo.GetMagnification(1), 2.5f) << "without per-channel values the source's holds";
  src.options.m_bUsePerChMagnification = true;
  src.geo.SetMagnification(32, 4.0f);
  EXPECT_FLOAT_EQ(src.geo.GetMagnification(29), 4.0f);
  EXPECT_FLOAT_EQ(src.geo.GetMagnification(28), 1.0f);
}

TEST(GridGeometry, UnusableMagnificationsCountAsOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (bool perChannel : {false, true}) {
    for (float x : {0.005f, 0.0f, -2.0f, nan, inf, -inf}) {
      SCOPED_TRACE(testing::Message() << "per channel " << perChannel << " value " << x);
      Grid g(8, 2);
      g.options.m_bUsePerChMagnification = perChannel;
      g.geo.SetMagnification(3, x);
      EXPECT_FLOAT_EQ(g.geo.GetMagnification(3), 1.0f);
      EXPECT_FLOAT_EQ(g.options.m_fMagnificationForSrc, 1.0f);
      // Writing the option directly bypasses the setter, so the getter has to reject unusable
      // values as well.
      g.options.m_fMagnificationForSrc = x;  // as a layout may load it
      EXPECT_FLOAT_EQ(g.geo.GetMagnification(0), 1.0f);
      g.geo.StoreGroupMagnification(3, x);
      // Channels 3 and 4 form one group with t = 2, so the value stored through 3 is the one read
      // through 4.
      EXPECT_FLOAT_EQ(g.geo.GetMagnification(4), 1.0f);
      // A NaN fails both comparisons, so these bounds also show that the magnification did not
      // turn the threshold into one.
      EXPECT_GE(g.geo.ThresholdFromPoint({0, 0}, 3), -1.0f);
      EXPECT_LE(g.geo.ThresholdFromPoint({0, 0}, 3), 1.0f);
    }
  }
}

TEST(GridGeometry, HostileCountsNeitherHangNorCrash) {
  for (int t : {0, -3, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(t);
    Grid g(32, t);
    EXPECT_GE(g.geo.Trodality(), 1);
    g.geo.AutoLayout(32);
    g.geo.SetColumns(INT_MAX, true);
    g.geo.SetRows(INT_MAX, true);
    EXPECT_LE(g.geo.Columns(), GridGeometry::kMaxColumns);
    EXPECT_LE(g.geo.Rows(), 32);
    EXPECT_GE(g.geo.GroupFirstChannel(32), 1);
    g.geo.oneCellPerTrode = true;
    g.geo.SetColumns(4, false);
    g.geo.SetRows(4, false);
    GridPoint start{0, 0};
    // At 30 pixels a step this asks for 100 steps to the right and 100 up, both of which enlarge
    // the grid.
    g.geo.DragGridSize(start, {3000, -3000}, true);
    EXPECT_LE(g.geo.Columns(), GridGeometry::kMaxColumns);
    // The range includes one number below the first channel and one above the last. The results
    // are not compared; the calls just have to return.
    for (int ch = 0; ch <= 33; ++ch) {
      GridRect r;
      g.geo.GetChannelRect(ch, r);
      g.geo.SetMagnification(ch, 2.0f);
    }
    g.geo.ThresholdFromPoint({10, 10}, 5);
  }

  Grid layout(32);
  layout.options.m_iDisplayedCellsX = INT_MAX;
  layout.options.m_iDisplayedCellsY = INT_MAX;
  layout.geo.RestoreStoredLayout(INT_MAX);
  EXPECT_EQ(layout.geo.Columns(), GridGeometry::kMaxColumns);
  // With 512 columns, 32 channels fit into a single row, so the stored row count and the requested
  // first row are cut to 1 and 0. The remaining 480 cells give channel 0.
  EXPECT_EQ(layout.geo.Rows(), 1);
  EXPECT_EQ(layout.geo.FirstRow(), 0);
  int painted = 0;
  for (int c = 0; c < layout.geo.Columns(); ++c) painted += layout.geo.CellToChannel(c, 0) != 0;
  EXPECT_EQ(painted, 32);

  GridLayoutOptions options;
  // This geometry has been given no channel count, size or layout, so the lookups meet zero
  // everywhere and must answer without dividing by it.
  GridGeometry empty(options);
  GridRect r;
  int c = 0, row = 0;
  EXPECT_EQ(empty.CellToChannel(0, 0), 0);
  EXPECT_EQ(empty.HitTest({5, 5}), 0);
  EXPECT_FALSE(empty.GetChannelGridPos(1, c, row));
  EXPECT_FALSE(empty.GetChannelRect(1, r));
  EXPECT_EQ(empty.ThresholdFromPoint({5, 5}, 1), 0.0f);
  empty.SetChannelCount(-7);
  empty.SetRows(3, false);
  EXPECT_EQ(empty.Rows(), 1);
  EXPECT_EQ(empty.ChannelCount(), 0);
}

TEST(GridGeometry, ThresholdLineAndPointAreInverseWithinAPixel) {
  struct Row {
    const char* label;
    bool horizontal;
    bool topScale;
    int t;
    int columns;
    int rows;
    int current;
    float magnification;
  } rows[] = {
      {"Single", false, false, 1, 1, 1, 3, 1.0f},       {"Magnified", false, false, 1, 1, 1, 3, 3.7f},
      {"TopScale", false, true, 1, 1, 1, 2, 0.6f},      {"TetrodeRow", false, false, 4, 4, 1, 7, 1.3f},
      {"TetrodeColumn", false, true, 4, 1, 4, 7, 1.3f}, {"ValueAxisHorizontal", true, false, 1, 1, 1, 3, 2.2f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The uneven client size gives fractional cell sizes in the split layouts, so truncation takes
    // part in the check.
    Grid g(16, row.t, 997, 613);
    g.geo.valueAxisHorizontal = row.horizontal;
    g.options.m_bShowTopScale = row.topScale;
    // Without fixed columns, a request for one column would be rounded up to a whole trode, and
    // the single-column tetrode case would not be set up.
    g.geo.fixedColumns = row.columns == 1 && row.t > 1;
    g.geo.SetColumns(row.columns, false);
    g.geo.SetRows(row.rows, false);
    ASSERT_EQ(g.geo.Rows(), row.rows);
    // The current channel is beyond the first page in these cases, such as channel 7 with four
    // cells shown. The threshold methods have to work for it without scrolling.
    g.geo.SetMagnification(row.current, row.magnification);
    const float m = row.magnification;
    const float span = row.horizontal ? g.geo.CellWidth() : g.geo.CellHeight();
    // Full scale is 1 / m, so one pixel is worth 2 / (span * m), which is the tolerance used
    // below. At m = 3.7 the sweep runs to about 0.27.
    const float lim = std::min(1.0f, 1.0f / m);  // values beyond are clamped
    for (float thr = -lim; thr <= lim; thr += 0.013f) {
      const int pos = g.geo.ThresholdLinePos(row.current, thr);
      EXPECT_NEAR(g.geo.ThresholdFromPoint({pos, pos}, row.current), thr, 2.0f / (span * m) + 1e-5f);
      // The line can be picked up to 3 pixels away and no longer at 4. The unused coordinate is 0
      // because just the value axis matters.
      const GridPoint near = row.horizontal ? GridPoint{pos + 3, 0} : GridPoint{0, pos - 3};
      const GridPoint off = row.horizontal ? GridPoint{pos - 4, 0} : GridPoint{0, pos + 4};
      EXPECT_TRUE(g.geo.IsOnThresholdLine(near, row.current, thr));
      EXPECT_FALSE(g.geo.IsOnThresholdLine(off, row.current, thr));
    }
    const int a = g.geo.ThresholdLinePos(row.current, lim);
    const int b = g.geo.ThresholdLinePos(row.current, -lim);
    // This ensures that the pixel loop has enough points to prove something. The loop leaves out
    // both ends, where clamping would hide the inverse.
    ASSERT_GT(std::abs(a - b), 50);
    for (int p = std::min(a, b) + 1; p < std::max(a, b); ++p) {
      const float v = g.geo.ThresholdFromPoint({p, p}, row.current);
      EXPECT_NEAR(g.geo.ThresholdLinePos(row.current, v), p, 1) << "point " << p;
    }
  }
}

TEST(GridGeometry, ThresholdAtTheCellTopIsOneOverTheMagnificationClamped) {
  for (float m : {0.5f, 1.0f, 2.0f, 4.0f}) {
    SCOPED_TRACE(m);
    Grid g(4, 1, 400, 300);
    g.options.m_bShowTopScale = true;
    g.geo.SetColumns(1, false);
    g.geo.SetRows(1, false);
    g.geo.SetMagnification(1, m);
    EXPECT_FLOAT_EQ(g.geo.ThresholdFromPoint({0, 18}, 1), std::min(1.0f / m, 1.0f));
    // The cell runs from 18 to 300, so it is 282 pixels high, and its last pixel gives -0.993 / m.
    // At m = 0.5 that is about -1.99, which is clamped to -1.
    EXPECT_NEAR(g.geo.ThresholdFromPoint({0, 299}, 1), std::max(-1.0, (2.0 * (18 - 299) / 282 + 1) / m), 1e-6);
    GridRect cell;
    ASSERT_TRUE(g.geo.GetCellRect(0, 0, cell));
    // A threshold of zero sits at half the cell height, 282 / 2 = 141, whatever the magnification.
    EXPECT_EQ(g.geo.ThresholdLineInCell(cell, 0.0f, m), 18 + 141);
  }
}

// Moving right adds columns and moving down removes rows, in whole trodes where trodes span
// several cells. The limits differ: 150 pixels left would give 4 - 5 = -1 columns, which is
// refused and leaves 4, while 150 pixels down stops at one row.
TEST(GridGeometry, GridSizeDragMovesInStepsOfThirtyPixels) {
  struct Row {
    const char* label;
    int t;
    bool oneCellPerTrode;
    bool fixedColumns;
    int startRows;
    int dx;
    int dy;
    int columns;
    int rows;
  } rows[] = {
      {"TwentyNineRight", 1, false, false, 4, 29, 0, 4, 4},
      {"ThirtyRight", 1, false, false, 4, 30, 0, 5, 4},
      {"ThirtyRightTetrodes", 4, false, false, 4, 30, 0, 8, 4},
      {"ThirtyRightTetrodeCells", 4, true, false, 4, 30, 0, 5, 4},
      {"ThirtyRightFixed", 1, false, true, 4, 30, 0, 4, 4},
      {"TwentyNineDown", 1, false, false, 4, 0, 29, 4, 4},
      {"ThirtyDown", 1, false, false, 4, 0, 30, 4, 3},
      {"ThirtyDownTetrodes", 4, false, false, 8, 0, 30, 4, 4},
      {"ThirtyUp", 1, false, false, 4, 0, -30, 4, 5},
      {"FarLeftKeepsAColumn", 1, false, false, 4, -150, 0, 4, 4},
      {"FarDownKeepsARow", 1, false, false, 4, 0, 150, 4, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Four times the channels with one cell per trode gives the same 64 cells, so the bound on
    // rows does not interfere with the expected values.
    Grid g(row.oneCellPerTrode ? 256 : 64, row.t);
    g.geo.oneCellPerTrode = row.oneCellPerTrode;
    g.geo.fixedColumns = row.fixedColumns;
    g.geo.SetColumns(4, false);
    g.geo.SetRows(row.startRows, false);
    ASSERT_EQ(g.geo.Rows(), row.startRows);
    GridPoint start{100, 100};
    const GridPoint now{100 + row.dx, 100 + row.dy};
    const bool changed = row.columns != 4 || row.rows != row.startRows;
    EXPECT_EQ(g.geo.DragGridSize(start, now, true), changed);
    EXPECT_EQ(g.geo.Columns(), row.columns);
    EXPECT_EQ(g.geo.Rows(), row.rows);
    EXPECT_EQ(start == now, changed) << "the start follows only a change";
    if (changed) {
      EXPECT_EQ(g.options.GetDisplayedCellsY(row.t), row.rows);
    }
  }

  Grid accumulate(64);
  accumulate.geo.SetColumns(4, false);
  accumulate.geo.SetRows(4, false);
  GridPoint from{0, 0};
  // The start point stays where it was after a move that changes nothing. The next call therefore
  // measures 31 pixels from 0, not 11 from 20, and reaches a step.
  EXPECT_FALSE(accumulate.geo.DragGridSize(from, {20, 0}, false));
  EXPECT_TRUE(accumulate.geo.DragGridSize(from, {31, 0}, false)) << "small moves add up from the start";
  EXPECT_EQ(accumulate.geo.Columns(), 5);
}

// Dragging up moves towards later rows. One call moves by a single row however long the distance,
// so 90 pixels have the same effect as 30.
TEST(GridGeometry, ScrollDragMovesOneRowPerThirtyPixels) {
  struct Row {
    const char* label;
    int dy;
    int firstRow;
    bool moved;
  } rows[] = {{"TwentyNineUp", -29, 3, false}, {"ThirtyUp", -30, 4, true}, {"NinetyUpIsStillOne", -90, 4, true},
              {"ThirtyDown", 30, 2, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Grid g(40);
    g.geo.SetColumns(4, false);
    g.geo.SetRows(4, false);
    g.geo.SetFirstRow(3);
    GridPoint start{50, 200};
    EXPECT_EQ(g.geo.DragScroll(start, {50, 200 + row.dy}), row.moved);
    EXPECT_EQ(g.geo.FirstRow(), row.firstRow);
  }
}

TEST(GridGeometry, MagnificationDragReleaseAppliesTheLastMoveReversed) {
  // A pixel is worth 0.005, so 20 pixels down raise 1.0 to 1.1. The release takes the distance
  // since the last move and subtracts it: 10 pixels lower gives 1.1 - 0.05 = 1.05. Results do not
  // fall below 0.1.
  MagnificationDrag drag;
  drag.Begin(100, 1.0f);
  EXPECT_FLOAT_EQ(drag.Move(120), 1.1f);
  EXPECT_FLOAT_EQ(drag.Release(120), 1.1f) << "released where it last moved";
  drag.Begin(100, 1.0f);
  drag.Move(120);
  EXPECT_NEAR(drag.Release(130), 1.05f, 1e-6f) << "released 10 pixels lower";
  drag.Begin(100, 0.3f);
  EXPECT_FLOAT_EQ(drag.Move(-1000), 0.1f);
  EXPECT_FLOAT_EQ(drag.Release(500), 0.1f);
}

// Frame n adds n tenths of the way to each edge of the start, and the offset is truncated towards
// zero before it is added. The bottom edge at frame 3 moves by -112.5, giving 600 - 112 = 488,
// while the reverse zoom gives 225 + 112 = 337.
TEST(GridGeometry, ZoomFramesStepFromStartToOneTenthBeyondTheEnd) {
  const GridRect start{0, 0, 800, 600};
  const GridRect end{200, 150, 300, 225};
  EXPECT_EQ(ZoomFrameRect(start, end, 0), start);
  EXPECT_EQ(ZoomFrameRect(start, end, 3), (GridRect{60, 45, 650, 488}));
  EXPECT_EQ(ZoomFrameRect(start, end, 10), end);
  EXPECT_EQ(ZoomFrameRect(start, end, 11), (GridRect{220, 165, 250, 188}));
  EXPECT_EQ(ZoomFrameRect(end, start, 3), (GridRect{140, 105, 450, 337}));
}

TEST(GridGeometry, OneTrodeLayoutsAndTheZoomLayout) {
  struct Row {
    const char* label;
    int t;
    bool horizontal;
    int x;
    int y;
    bool oneTrode;
  } rows[] = {{"OneByOne", 1, false, 1, 1, true},  {"TetrodeRow", 4, false, 4, 1, true},
              {"TwoRows", 4, false, 4, 2, false},  {"HorizontalColumn", 4, true, 1, 4, true},
              {"HorizontalRow", 4, true, 4, 1, false}, {"Automatic", 1, false, -1, -1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Grid g(32, row.t);
    g.geo.valueAxisHorizontal = row.horizontal;
    // The check reads the stored layout, as no column or row call is made on the geometry here.
    // One trode means t columns in one row, or one column of t rows when the value axis is
    // horizontal; a stored -1 does not count.
    g.options.SetDisplayedCellsX(row.x, row.t);
    g.options.SetDisplayedCellsY(row.y, row.t);
    EXPECT_EQ(g.geo.IsOneTrodeLayout(), row.oneTrode);
  }

  Grid g(32, 4);
  g.geo.AutoLayout(32);
  // The rows come first in this call: 2 rows of 8 columns.
  g.geo.SetDisplayedCells(2, 8, true);
  g.geo.SetFirstRow(1);
  const int saved = g.geo.FirstRow();
  g.geo.ShowSingleTrode(23);
  EXPECT_EQ(g.geo.Columns(), 4);
  EXPECT_EQ(g.geo.Rows(), 1);
  EXPECT_EQ(g.geo.FirstChannelOnPage(), 21);
  EXPECT_EQ(g.options.m_iDisplayedCellsX_4, 8) << "the zoom does not store its layout";
  // The zoom scrolls to the trode of channel 23, which starts at 21, so the first row has to be
  // saved beforehand and handed back. Columns and rows come from the options, which the zoom left
  // unchanged.
  g.geo.RestoreStoredLayout(saved);
  EXPECT_EQ(g.geo.Columns(), 8);
  EXPECT_EQ(g.geo.Rows(), 2);
  EXPECT_EQ(g.geo.FirstRow(), 1);

  Grid fixed(32, 4);
  fixed.geo.fixedColumns = true;
  fixed.geo.ShowSingleTrode(6);
  EXPECT_EQ(fixed.geo.Columns(), 1);
  EXPECT_EQ(fixed.geo.Rows(), 4);
  EXPECT_EQ(fixed.geo.FirstChannelOnPage(), 5);
}

// The third argument switches from judging the cell's own channel to judging its trode, which is
// disabled when none of its channels is enabled. Cell 4 shows channel 5, whose trode 5 to 8 does
// not contain the enabled channel 2.
TEST(GridGeometry, DisabledCellsFollowTheTrode) {
  Grid g(8, 4);
  g.geo.SetColumns(8, false);
  g.geo.SetRows(1, false);
  auto enabled = [](int ch) { return ch == 2; };
  EXPECT_TRUE(g.geo.IsCellDisabled(0, 0, false, enabled));
  EXPECT_FALSE(g.geo.IsCellDisabled(1, 0, false, enabled));
  EXPECT_FALSE(g.geo.IsCellDisabled(0, 0, true, enabled)) << "one channel of the trode is enabled";
  EXPECT_TRUE(g.geo.IsCellDisabled(4, 0, true, enabled));
  EXPECT_FALSE(g.geo.IsCellDisabled(9, 0, true, enabled)) << "no channel there";
}
