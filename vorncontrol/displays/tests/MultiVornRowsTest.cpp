/*
 * Exercises the row list and pixel geometry of MultiVornLayout: which channels become rows, how
 * rows are sized, ordered, scrolled and hit-tested, and how their scales are derived. Rows arrive
 * in two ways. Tests of admission and scaling write packets into a VDPStateMachine and let
 * AddChannel or ProbeMultiVornChannel read the channel from it, while geometry and ordering tests
 * build a MultiVornProbe by hand and Insert it. Placement follows a set-then-Layout order: a
 * changed setting, row order or scroll position reaches the rectangles when Layout runs again.
 * Each test makes its own layout, so no state passes between tests.
 */
#include "vorncontrol/displays/MultiVornRows.h"

#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/PoolSourceList.h"
#include "vornlib/state/VDPStateMachine.h"

#include "support/DemoTopology.h"
#include "support/StateMachineConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using enginetest::DemoTopology;

// Stands in for a successful channel probe, so a row can be made without a state machine. Fields
// not set here, such as ticksPerSample, keep the defaults of MultiVornProbe.
MultiVornProbe Probe(std::uint8_t source, std::uint16_t channel, int kind, std::string name = {},
                     std::uint32_t rate = 40000) {
  MultiVornProbe p;
  p.result = MultiVornAddResult::kAdded;
  p.row.source = source;
  p.row.channel = channel;
  p.row.kind = kind;
  // The data type must agree with the kind, because some layout calls select by one and some by
  // the other: MagnifyKind(40, ...) reaches the kMvKindSpike height, while ScaleKind takes
  // kMvKindEvent itself. Other kinds get 0.
  p.row.dataType = kind == kMvKindSpike ? 40 : kind == kMvKindContinuous ? 63 : kind == kMvKindEvent ? 80 : 0;
  p.row.name = std::move(name);
  p.row.rate = rate;
  return p;
}

// Goes straight to Insert, so AddChannel's checks for range, enabled state and trodality don't
// apply, and even invented source numbers work. The null position appends the row at the end. The
// returned pointer stays usable across reordering, which the drag and magnification tests depend
// on.
MultiVornRow* Add(MultiVornLayout& l, std::uint8_t source, std::uint16_t channel, int kind, std::string name = {},
                  std::uint32_t rate = 40000) {
  return l.Insert(Probe(source, channel, kind, std::move(name), rate), nullptr, 0, 0);
}

// Lists the rows in display order, so one comparison checks both membership and sequence.
std::vector<std::uint32_t> Keys(const MultiVornLayout& l) {
  std::vector<std::uint32_t> keys;
  for (const auto& r : l.Rows()) keys.push_back(r->Key());
  return keys;
}

std::vector<std::string> Names(const MultiVornLayout& l) {
  std::vector<std::string> names;
  for (const auto& r : l.Rows()) names.push_back(r->name);
  return names;
}

// The demo chain with the keyboard-event source and a tetrode lane.
struct DemoState {
  DemoTopology t;
  VDPStateMachine m;
  // The topology options have to be set before the two define calls, which take t as input. The
  // same t later answers Src and KeyboardSource, so changing it afterwards would let the looked-up
  // source numbers drift from what m was told.
  DemoState() {
    t.keyboardEvents = true;
    t.sourcesPerStage = 2;
    t.trodality = 4;
    t.firstTrodeLane = 1;
    enginetest::defineDemoTopology(m, t);
    enginetest::defineDemoSettings(m, t);
  }
  // The buffer must start with a complete packet header, as its bytes are reinterpreted in place
  // rather than parsed.
  void Put(const testsupport::Bytes& b) { m.Write(reinterpret_cast<const VDPHeader*>(b.data())); }
  std::uint8_t Src(DemoTopology::Stage stage, int lane = 0) const { return t.Source(stage, lane); }
};

}  // namespace

// The key packs the channel into the upper 16 bits, the marker FF into the next byte and the
// source into the lowest. Source 3, channel 5 gives 0005 FF 03; the largest source and channel
// fill all 32 bits.
TEST(MultiVornRows, KeyIsChannelMarkerAndSource) {
  EXPECT_EQ(MultiVornKey(3, 5), 0x0005FF03u);
  EXPECT_EQ(MultiVornKey(255, 65535), 0xFFFFFFFFu);
  // FNV-1a of the bytes 03 FF 05 00.
  std::uint32_t h = 2166136261u;
  // Bytes go in from the lowest upward, with the XOR before the multiply; the other order would be
  // plain FNV-1. The unsigned 32-bit product wraps by definition, which the hash needs.
  for (std::uint32_t b : {0x03u, 0xFFu, 0x05u, 0x00u}) h = (h ^ b) * 16777619u;
  EXPECT_EQ(MultiVornKeyHash{}(MultiVornKey(3, 5)), std::size_t(h));
}

TEST(MultiVornRows, ChannelsBecomeRowsOrAreRefused) {
  DemoState d;
  const std::uint8_t spk = d.Src(DemoTopology::kSorted), fp = d.Src(DemoTopology::kFieldPotential);
  const std::uint8_t wb = d.Src(DemoTopology::kEmulo), kbd = d.t.KeyboardSource();
  const std::uint8_t trodeSpk = d.Src(DemoTopology::kSorted, 1);
  // The server finds the trodality at the chain's head; the mirror is told.
  d.Put(testsupport::cmdOf(trodeSpk, 0, vdp_param::TRODALITY, std::int32_t(4)));
  ASSERT_EQ(d.m.GetTrodality(trodeSpk, 0), 4);
  // The field potential source of lane 0 has this many channels, so lane0 + 1 is the first number
  // past its end.
  const std::uint16_t lane0 = d.t.LaneChannels(0);
  d.Put(testsupport::cmdOf(wb, 2, vdp_param::ENABLE, std::uint8_t(0)));

  MultiVornLayout l;
  l.SetTimestampFrequency(40000);
  // The cases run in order against one layout: the duplicate case needs the row from the case
  // before it, and rows is a running total. Inserting or moving a case changes the totals after
  // it.
  struct Case {
    const char* name;
    std::uint8_t source;
    std::uint16_t channel;
    MultiVornAddResult result;
    int rows;  // after the attempt
  };
  const std::vector<Case> cases{
      {"spike channel", spk, 1, MultiVornAddResult::kAdded, 1},
      {"the same again: one row", spk, 1, MultiVornAddResult::kAlreadyShown, 1},
      {"continuous channel", fp, 1, MultiVornAddResult::kAdded, 2},
      {"event channel", kbd, 3, MultiVornAddResult::kAdded, 3},
      {"beyond the source", fp, std::uint16_t(lane0 + 1), MultiVornAddResult::kRefused, 3},
      {"channel 0", fp, 0, MultiVornAddResult::kRefused, 3},
      {"unknown source", 200, 1, MultiVornAddResult::kRefused, 3},
      {"disabled channel", wb, 2, MultiVornAddResult::kRefused, 3},
      {"tetrode lane", trodeSpk, 1, MultiVornAddResult::kTrodeRefused, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two arguments are the current time and the sweep start. They come back below in
    // lastScopeEraseTime and sweepStart.
    EXPECT_EQ(l.AddChannel(d.m, c.source, c.channel, nullptr, 100.0, 5000), c.result);
    EXPECT_EQ(l.RowCount(), c.rows);
  }
  // The per-kind and per-source counts must match the three admitted rows, so neither the
  // duplicate nor a refused attempt may have raised them.
  EXPECT_EQ(l.CountOfKind(kMvKindSpike), 1);
  EXPECT_EQ(l.CountOfKind(kMvKindContinuous), 1);
  EXPECT_EQ(l.CountOfKind(kMvKindEvent), 1);
  EXPECT_EQ(l.CountOfSource(spk), 1);

  const MultiVornRow* s = l.Find(spk, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->dataType, 40);
  EXPECT_EQ(s->kind, kMvKindSpike);
  EXPECT_EQ(s->Key(), MultiVornKey(spk, 1));
  EXPECT_LE(s->name.size(), MultiVornRow::kMaxNameChars);
  EXPECT_FALSE(s->name.empty());
  EXPECT_EQ(s->magnification, 1.0);
  EXPECT_TRUE(s->scopeErase);
  // A new row's last erase is dated one full interval before the time passed in, so the interval
  // has already elapsed at 100.0.
  EXPECT_EQ(s->lastScopeEraseTime, 100.0 - l.settings.m_scopeEraseInterval);
  EXPECT_EQ(s->sweepStart, 5000u);
  const MultiVornRow* k = l.Find(kbd, 3);
  ASSERT_NE(k, nullptr);
  EXPECT_GT(k->rate, 0u);
  EXPECT_GE(k->ticksPerSample, 1u);
  // Later rows follow the first row's sweep.
  EXPECT_EQ(k->sweepStart, 5000u);
  EXPECT_NE(s->id, k->id);

  // Channel 2 of this source has no row, so removal reports false and leaves the counts alone.
  EXPECT_FALSE(l.RemoveChannel(spk, 2));
  EXPECT_TRUE(l.RemoveChannel(spk, 1));
  EXPECT_EQ(l.Find(spk, 1), nullptr);
  EXPECT_EQ(l.CountOfKind(kMvKindSpike), 0);
  EXPECT_EQ(l.CountOfSource(spk), 0);
  EXPECT_EQ(l.RowCount(), 2);
  // Added again, the row is a new one.
  EXPECT_EQ(l.AddChannel(d.m, spk, 1, l.Rows().front().get(), 0, 0), MultiVornAddResult::kAdded);
  EXPECT_EQ(l.Rows().front()->Key(), MultiVornKey(spk, 1));
  l.RemoveAllChannels();
  EXPECT_EQ(l.RowCount(), 0);
  EXPECT_EQ(l.CountOfKind(kMvKindEvent), 0);
  // With no rows there is nothing to place, and Layout says so by returning false.
  EXPECT_FALSE(l.Layout({0, 0, 600, 600}, 0, 0));
}

TEST(MultiVornRows, DataStartRemakesRowsWhoseRateChanged) {
  DemoState d;
  const std::uint8_t wb = d.Src(DemoTopology::kEmulo), spk = d.Src(DemoTopology::kSorted);
  MultiVornLayout l;
  ASSERT_EQ(l.AddChannel(d.m, wb, 1, nullptr, 0, 0), MultiVornAddResult::kAdded);
  ASSERT_EQ(l.AddChannel(d.m, spk, 1, nullptr, 0, 0), MultiVornAddResult::kAdded);
  ASSERT_EQ(l.AddChannel(d.m, wb, 2 + 1, nullptr, 0, 0), MultiVornAddResult::kAdded);
  // With unchanged rates the recheck must leave the rows alone; otherwise each data start would
  // discard them needlessly.
  EXPECT_TRUE(l.RecheckRows(d.m, 0, 0).empty());
  const std::uint64_t oldId = l.Find(wb, 1)->id;
  // Channel 0 addresses the source as a whole here, so one command changes the rate of both wb
  // rows.
  d.Put(testsupport::cmdOf(wb, 0, vdp_param::SAMPLING_FREQ, 20000.0));
  ASSERT_EQ(std::uint32_t(d.m.GetSamplingFreq(wb, 0) + 0.5), 20000u);
  // Remade rows go to the end in their former relative order. The list wb 1, spk 1, wb 3 therefore
  // becomes spk 1, wb 1, wb 3, and the returned keys name the two that were replaced.
  const std::vector<std::uint32_t> remade = l.RecheckRows(d.m, 0, 0);
  EXPECT_EQ(remade, (std::vector<std::uint32_t>{MultiVornKey(wb, 1), MultiVornKey(wb, 3)}));
  EXPECT_EQ(Keys(l), (std::vector<std::uint32_t>{MultiVornKey(spk, 1), MultiVornKey(wb, 1), MultiVornKey(wb, 3)}));
  EXPECT_EQ(l.Find(wb, 1)->rate, 20000u);
  // The key is the same before and after, so the id is what tells a remade row from the one it
  // replaced.
  EXPECT_NE(l.Find(wb, 1)->id, oldId);
}

TEST(MultiVornRows, FitModeSharesTheTracesHeightByWeight) {
  MultiVornLayout l;
  l.settings.m_bShowScopes = false;
  l.settings.m_bFitChansInWindow = true;
  Add(l, 1, 1, kMvKindContinuous);
  Add(l, 1, 2, kMvKindContinuous);
  Add(l, 2, 1, kMvKindSpike);
  for (std::uint16_t c = 1; c <= 3; ++c) Add(l, 3, c, kMvKindEvent);
  // The client is 464 px high and the axis strip takes 24, which leaves 440 for six rows. The
  // weights stand as 3 : 6 : 2 over 11. Two continuous, one spike and three event rows make 2×3 +
  // 6 + 3×2 = 18 shares of 24.44 px, so a continuous row gets 73.33, a spike row 146.67 and an
  // event row 48.89.
  ASSERT_TRUE(l.Layout({0, 0, 800, 24 + 440}, 0, 0));
  EXPECT_NEAR(l.FitWeight(kMvKindContinuous), 0.2727, 1e-4);
  EXPECT_NEAR(l.FitWeight(kMvKindSpike), 0.5455, 1e-4);
  EXPECT_NEAR(l.FitWeight(kMvKindEvent), 0.1818, 1e-4);
  EXPECT_NEAR(l.EffectiveHeight(kMvKindContinuous), 73.33, 0.01);
  EXPECT_NEAR(l.EffectiveHeight(kMvKindSpike), 146.67, 0.01);
  EXPECT_NEAR(l.EffectiveHeight(kMvKindEvent), 48.89, 0.01);
  EXPECT_EQ(l.Rows().front()->rect.top, 24);
  // The heights are fractional but the rectangles are whole pixels. Rounding may not add up down
  // the list, so the last row has to end exactly on the client's bottom.
  EXPECT_EQ(l.Rows().back()->rect.bottom, 464);
  EXPECT_EQ(l.LastRowBottom(), 464);
  // The rows tile the traces without gaps.
  for (std::size_t i = 1; i < l.Rows().size(); ++i) EXPECT_EQ(l.Rows()[i]->rect.top, l.Rows()[i - 1]->rect.bottom);
  EXPECT_EQ(l.LastVisible(), 5);
  // With scopes hidden there is no split, reported as -1, and the traces take the full width from
  // x = 0.
  EXPECT_EQ(l.SplitX(), -1);
  EXPECT_EQ(l.Traces(), (MultiVornRect{0, 24, 800, 464}));
}

TEST(MultiVornRows, FitModeEndsAbove64RowsAndKeepsHeightsWithOnlyOtherKinds) {
  {
    MultiVornLayout l;
    l.settings.m_bFitChansInWindow = true;
    for (std::uint16_t c = 1; c <= 65; ++c) Add(l, 1, c, kMvKindContinuous);
    // The 65th row crosses the limit, and Layout itself clears the caller's setting, so the flag
    // must be read back after the call. Heights return to the free-mode value.
    l.Layout({0, 0, 600, 600}, 0, 0);
    EXPECT_FALSE(l.settings.m_bFitChansInWindow);
    EXPECT_EQ(l.EffectiveHeight(kMvKindContinuous), MultiVornLayout::kInitialContHeight);
  }
  MultiVornLayout l;
  l.settings.m_bFitChansInWindow = true;
  // Rows of this kind carry no fit weight, so the sum that would share out the height is zero.
  // Layout still succeeds, the heights stay finite and positive, and the rows get empty
  // rectangles.
  Add(l, 9, 1, kMvKindOther);
  Add(l, 9, 2, kMvKindOther);
  ASSERT_TRUE(l.Layout({0, 0, 600, 600}, 0, 0));
  for (int kind : {kMvKindContinuous, kMvKindSpike, kMvKindEvent}) {
    EXPECT_TRUE(std::isfinite(l.EffectiveHeight(kind)));
    EXPECT_GT(l.EffectiveHeight(kind), 0);
  }
  for (const auto& r : l.Rows()) EXPECT_TRUE(r->rect.IsEmpty());
}

TEST(MultiVornRows, RowsPastTheClientBottomAreNotPlaced) {
  MultiVornLayout l;
  l.settings.m_bShowScopes = false;
  for (std::uint16_t c = 1; c <= 10; ++c) Add(l, 1, c, kMvKindContinuous);  // 48 px each
  // Traces 24..220: rows at 24, 72, 120, 168 (to 216), 216 (to 264, placed), 264 not.
  ASSERT_TRUE(l.Layout({0, 0, 500, 220}, 0, 0));
  EXPECT_EQ(l.Rows()[4]->rect, (MultiVornRect{0, 216, 500, 264}));
  EXPECT_TRUE(l.Rows()[5]->rect.IsEmpty());
  // A row counts as visible once its top lies inside the client, even if it is cut off: row 4
  // shows just 4 of its 48 px.
  EXPECT_EQ(l.LastVisible(), 4);
  EXPECT_EQ(l.FirstVisible(), 0);
  // The wheel scrolls down until the last row shows, then stops.
  int steps = 0;
  // Layout has to run after each step, because whether the last row shows yet is known from the
  // last placement. The bound of 20 turns a scroll that fails to stop into a test failure rather
  // than a hang.
  while (l.WheelScroll(-120)) {
    l.Layout({0, 0, 500, 220}, 0, 0);
    ASSERT_LT(++steps, 20);
  }
  EXPECT_EQ(l.LastVisible(), 9);
  // Rows 5 to 9 start at 24, 72, 120, 168 and 216, so row 9 is the first last row to begin above
  // 220 and scrolling ends there.
  EXPECT_EQ(l.FirstVisible(), 5);
  EXPECT_EQ(l.Rows()[5]->rect.top, 24);
  EXPECT_TRUE(l.Rows()[4]->rect.IsEmpty());
  // Up to the first row and no further.
  for (steps = 0; l.WheelScroll(120); ++steps) l.Layout({0, 0, 500, 220}, 0, 0);
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(l.FirstVisible(), 0);
  // Page down starts at the last visible row, page up walks back a page.
  l.Scroll(MultiVornScroll::kPageDown);
  l.Layout({0, 0, 500, 220}, 0, 0);
  EXPECT_EQ(l.FirstVisible(), 4);
  // From row 4, four rows of 48 px make 192 px, which fits in the 196 px of traces, so the page
  // reaches back to row 0.
  l.Scroll(MultiVornScroll::kPageUp);
  EXPECT_EQ(l.FirstVisible(), 0);
  // A thumb position past the end is held to the last index, 9. No Layout has run since, and
  // LastVisible reads -1 rather than the end of the former page.
  l.Scroll(MultiVornScroll::kThumbPosition, 50);
  EXPECT_EQ(l.FirstVisible(), 9);
  EXPECT_EQ(l.LastVisible(), -1);
}

TEST(MultiVornRows, FeaturedCurrentRowGrowsOutsideFitMode) {
  MultiVornLayout l;
  l.settings.m_bShowScopes = false;
  l.settings.m_bFeatureCurrentChannel = true;
  Add(l, 1, 1, kMvKindContinuous);
  Add(l, 1, 2, kMvKindContinuous);
  // The last two Layout arguments name the current source and channel, which picks the first row
  // for enlargement.
  l.Layout({0, 0, 400, 600}, 1, 1);
  EXPECT_EQ(l.Rows()[0]->rect.Height(), 120);  // 48 × 2.5
  EXPECT_EQ(l.Rows()[1]->rect.Height(), 48);
  // In fit mode the weights alone decide the heights, so two rows of one kind come out equal even
  // while one is current.
  l.settings.m_bFitChansInWindow = true;
  l.Layout({0, 0, 400, 600}, 1, 1);
  EXPECT_EQ(l.Rows()[0]->rect.Height(), l.Rows()[1]->rect.Height());
}

TEST(MultiVornRows, SplitKeepsBothColumnsAtLeast16PixelsWide) {
  struct Case {
    const char* name;
    int dragX;  // INT32_MIN: a loaded fraction instead
    float fraction;
    int splitX;
  };
  const std::vector<Case> cases{
      {"dragged far left", -500, 0, 16},
      {"dragged to 0", 0, 0, 16},
      {"dragged beyond the right edge", 10000, 0, 400 - 16},
      {"dragged inside", 150, 0, 150},
      {"loaded fraction near 1", INT32_MIN, 0.999f, 400 - 16},
      {"loaded fraction near 0", INT32_MIN, 0.001f, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiVornLayout l;
    Add(l, 1, 1, kMvKindSpike);
    l.SetTimestampFrequency(40000);
    l.Layout({0, 0, 400, 300}, 0, 0);
    // A drag gives a pixel and a loaded layout gives a fraction, and both must end in the same
    // limits. With 400 px, 0.999 would put the split near 399 and is held to 384; 0.001 would put
    // it near 0 and is held to 16.
    if (c.dragX == INT32_MIN) l.settings.m_xSplitFrac = c.fraction;
    else l.SetSplitFromX(c.dragX);
    l.Layout({0, 0, 400, 300}, 0, 0);
    EXPECT_EQ(l.SplitX(), c.splitX);
    // A column narrowed to zero would make the time scale divide by zero, so the minimum width is
    // what keeps the scales checked below finite.
    EXPECT_GE(l.ScopeColumn().Width(), MultiVornLayout::kMinColumnWidth);
    EXPECT_GE(l.Traces().Width(), MultiVornLayout::kMinColumnWidth);
    EXPECT_TRUE(std::isfinite(l.TicksPerPixel()));
    EXPECT_GT(l.TicksPerPixel(), 0);
    EXPECT_TRUE(std::isfinite(l.Rows()[0]->pixelsPerSample));
  }
  MultiVornLayout l;
  Add(l, 1, 1, kMvKindSpike);
  l.Layout({0, 0, 400, 300}, 0, 0);
  // The default split is a quarter of the width. It can be grabbed within 3 px on either side,
  // with both ends included.
  EXPECT_EQ(l.SplitX(), 100);
  EXPECT_TRUE(l.NearSplit(97));
  EXPECT_TRUE(l.NearSplit(103));
  EXPECT_FALSE(l.NearSplit(104));
  EXPECT_EQ(l.Rows()[0]->scopeBox, (MultiVornRect{0, 24, 100, 120}));
}

TEST(MultiVornRows, ScopeBoxesFillTheColumnInFitMode) {
  MultiVornLayout l;
  l.settings.m_bFitChansInWindow = true;
  Add(l, 1, 1, kMvKindSpike);
  Add(l, 2, 1, kMvKindContinuous);
  Add(l, 1, 2, kMvKindSpike);
  Add(l, 1, 3, kMvKindSpike);
  // Three spike rows share the 300 px column, 100 px each, regardless of where their traces lie.
  // The continuous row between them takes no slot and keeps an empty box.
  l.Layout({0, 0, 400, 24 + 300}, 0, 0);
  EXPECT_EQ(l.ScopeRowCount(), 3);
  EXPECT_EQ(l.Rows()[0]->scopeBox, (MultiVornRect{0, 24, 100, 124}));
  EXPECT_EQ(l.Rows()[2]->scopeBox, (MultiVornRect{0, 124, 100, 224}));
  EXPECT_EQ(l.Rows()[3]->scopeBox, (MultiVornRect{0, 224, 100, 324}));
  EXPECT_TRUE(l.Rows()[1]->scopeBox.IsEmpty());
}

TEST(MultiVornRows, UnitBoxesByUnitCountShapeAndArrangement) {
  // The grid holds one box more than the unit count, because unit 0 has a box too: 5 units need 6
  // cells, which is 3×2 in a wide box and 2×3 in a square one. A row or column arrangement applies
  // to small counts; with 8 units the row setting still gives 3×3. The zero-height case checks
  // that choosing by shape doesn't divide by the height.
  struct Case {
    int units, w, h;
    bool rowArrangement, colArrangement;
    int cols, rows;
  };
  const std::vector<Case> cases{
      {0, 200, 60, false, false, 1, 1}, {1, 200, 60, false, false, 2, 1}, {1, 60, 200, false, false, 1, 2},
      {2, 200, 60, false, false, 3, 1}, {2, 60, 200, false, false, 1, 3}, {3, 200, 60, false, false, 2, 2},
      {5, 200, 60, false, false, 3, 2}, {5, 100, 100, false, false, 2, 3}, {7, 200, 60, false, false, 4, 2},
      {8, 200, 60, false, false, 3, 3}, {12, 200, 60, false, false, 4, 4}, {3, 200, 60, true, false, 4, 1},
      {3, 200, 60, false, true, 1, 4},  {8, 200, 60, true, false, 3, 3},  {2, 200, 0, false, false, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.units << " units in " << c.w << "x" << c.h);
    MultiVornLayout l;
    l.settings.m_bShowUnitRow = c.rowArrangement;
    l.settings.m_bShowUnitCol = c.colArrangement;
    MultiVornRow row;
    row.dataType = 40;
    row.kind = kMvKindSpike;
    row.unitCount = std::uint8_t(c.units);
    row.scopeBox = {10, 20, 10 + c.w, 20 + c.h};
    // Cleared first, so that finding it true afterwards proves LayoutUnitBoxes asked for the
    // redraw.
    row.scopeErase = false;
    l.LayoutUnitBoxes(row);
    EXPECT_EQ(row.unitGridCols, c.cols);
    EXPECT_EQ(row.unitGridRows, c.rows);
    EXPECT_TRUE(row.scopeErase);
    const int cells = c.cols * c.rows;
    for (int u = 0; u <= c.units; ++u) {
      const MultiVornRow::Cell cell = row.unitCell[std::size_t(u)];
      if (u < cells) {
        // Units fill the grid row by row. In a 3×2 grid unit 5 sits in row 1, column 2: 1 × 3 + 2
        // = 5.
        EXPECT_EQ(cell.row * c.cols + cell.col, u);
      } else {
        EXPECT_EQ(cell.row, -1) << "unit " << u << " has no cell";
      }
    }
    // Widths such as 200 / 3 leave a remainder, yet the last box must still end on the scope box's
    // edge, with no strip left over.
    const MultiVornRect& last = row.unitGrid[std::size_t(c.rows - 1)][std::size_t(c.cols - 1)];
    EXPECT_EQ(last.right, row.scopeBox.right);
    EXPECT_EQ(last.bottom, row.scopeBox.bottom);
  }
  MultiVornLayout l;
  MultiVornRow row;
  row.unitCount = 3;
  // Odd sizes show the rounding: 201 / 2 = 100.5 puts the inner edge at 101 and 61 / 2 = 30.5 puts
  // it at 31. Neighbouring boxes share that edge, so the second column is 100 px wide.
  row.scopeBox = {0, 0, 201, 61};
  l.LayoutUnitBoxes(row);
  EXPECT_EQ(row.unitGrid[0][0], (MultiVornRect{0, 0, 101, 31}));
  EXPECT_EQ(row.unitGrid[1][1], (MultiVornRect{101, 31, 201, 61}));
}

TEST(MultiVornRows, GroupBySourceOrdersKindsNamesAndChannels) {
  const std::map<std::uint8_t, std::string> names{{1, "SPK"},  {3, "SPK"}, {4, "FP"},   {5, "WB"},  {6, "SPKC"},
                                                  {7, "AI"},   {8, "XYZ"}, {9, "KBD"},  {10, "EVT"}};
  // The views point into the strings of names, which outlives each use of lookup. A source without
  // an entry yields an empty name, as source 11 does further down.
  const auto lookup = [&](std::uint8_t s) -> std::string_view {
    const auto it = names.find(s);
    return it == names.end() ? std::string_view() : std::string_view(it->second);
  };
  MultiVornLayout l;
  Add(l, 9, 2, kMvKindEvent);
  Add(l, 8, 1, kMvKindContinuous);
  Add(l, 4, 1, kMvKindContinuous);
  Add(l, 3, 1, kMvKindSpike);
  Add(l, 10, 1, kMvKindEvent);
  Add(l, 7, 1, kMvKindContinuous);
  Add(l, 5, 2, kMvKindContinuous);
  Add(l, 6, 1, kMvKindContinuous);
  Add(l, 1, 4, kMvKindSpike);
  Add(l, 5, 1, kMvKindContinuous);
  Add(l, 1, 2, kMvKindSpike);
  // Spike rows lead, then continuous rows in the order WB, SPKC, FP, AI and other names, then EVT
  // before KBD. Ties fall to the source number and then the channel, so 1/2, 1/4 and 3/1 come
  // first although they were added late.
  l.GroupBySource(lookup);
  EXPECT_EQ(Keys(l), (std::vector<std::uint32_t>{MultiVornKey(1, 2), MultiVornKey(1, 4), MultiVornKey(3, 1),
                                                 MultiVornKey(5, 1), MultiVornKey(5, 2), MultiVornKey(6, 1),
                                                 MultiVornKey(4, 1), MultiVornKey(7, 1), MultiVornKey(8, 1),
                                                 MultiVornKey(10, 1), MultiVornKey(9, 2)}));

  // A source moved to the top comes in that order; the rest keep theirs.
  Add(l, 11, 1, kMvKindContinuous);
  l.MoveSourceToTop(5, lookup);
  EXPECT_EQ(Keys(l)[0], MultiVornKey(5, 1));
  EXPECT_EQ(Keys(l)[1], MultiVornKey(5, 2));
  EXPECT_EQ(Keys(l)[2], MultiVornKey(1, 2));
  // The moved rows keep ascending channel order among themselves, so channel 2 is second to last
  // and channel 4 last.
  l.MoveSourceToBottom(1, lookup);
  EXPECT_EQ(Keys(l)[l.RowCount() - 2], MultiVornKey(1, 2));
  EXPECT_EQ(Keys(l).back(), MultiVornKey(1, 4));
  l.MoveToTop(l.Find(9, 2));
  EXPECT_EQ(Keys(l).front(), MultiVornKey(9, 2));
  l.MoveToBottom(l.Find(9, 2));
  EXPECT_EQ(Keys(l).back(), MultiVornKey(9, 2));
  // At this point 9/2 is last and 5/1 first, so the swap exchanges the two ends. A null row is
  // refused with false.
  EXPECT_TRUE(l.SwapRows(l.Find(9, 2), l.Find(5, 1)));
  EXPECT_EQ(Keys(l).front(), MultiVornKey(9, 2));
  EXPECT_FALSE(l.SwapRows(l.Find(9, 2), nullptr));
}

TEST(MultiVornRows, GroupAssociatedChannelsByNumberedNames) {
  struct Case {
    const char* name;
    // The highest number the numbered run goes up to. With 2, the rows ending in 1 are gathered
    // first, then those ending in 2; a missing name, such as WB02, is skipped without ending the
    // run.
    int acquisitionChannels;
    std::vector<std::string> rows;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases{
      {"no acquisition channels (the demo): only the event and analog runs move",
       0,
       {"FP01", "SPK01", "KBD01", "WB01"},
       {"KBD01", "FP01", "SPK01", "WB01"}},
      {"by number, then SPK, SPKC, WB, FP",
       2,
       {"FP02", "WB001", "SPK02", "SPKC01", "FP001", "SPK01"},
       {"SPK01", "SPKC01", "WB001", "FP001", "SPK02", "FP02"}},
      {"names without the two or three digits stay behind",
       3,
       {"FP3", "SPK1", "SPK0001", "SPK03", "Other"},
       {"SPK03", "FP3", "SPK1", "SPK0001", "Other"}},
      {"runs of AI, EVT and KBD stop at the first gap",
       0,
       {"KBD02", "AI02", "EVT01", "AI01", "KBD01", "AI04"},
       {"AI01", "AI02", "EVT01", "KBD01", "KBD02", "AI04"}},
      {"the count ends the numbered run", 1, {"SPK02", "SPK01"}, {"SPK01", "SPK02"}},
      {"names are exact and case-sensitive", 1, {"spk01", "SPK01x", "SPKC01"}, {"SPKC01", "spk01", "SPK01x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiVornLayout l;
    std::uint16_t channel = 1;
    for (const std::string& n : c.rows) Add(l, 1, channel++, kMvKindContinuous, n);
    l.GroupAssociatedChannels(c.acquisitionChannels);
    EXPECT_EQ(Names(l), c.order);
    // Reordering must not disturb lookup by source and channel: channel 1 still finds the name it
    // was added with, wherever that row now sits.
    EXPECT_EQ(l.Find(1, 1)->name, c.rows.front());
  }
}

TEST(MultiVornRows, AssociatedSourcesAreTheNamedPoolSourcesOfMain) {
  DemoTopology t;
  t.widebandToMain = true;
  t.keyboardEvents = true;
  VDPStateMachine m;
  enginetest::defineDemoTopology(m, t);
  PoolSourceList pool;
  pool.Fill(m.GetTopology(), 1);
  const auto lookup = [&](std::uint8_t s) -> std::string_view {
    // The view borrows the name held by the topology, so it is valid while m keeps that source.
    const TopologySource* src = m.GetTopology().FindSource(s);
    return src ? std::string_view(src->name) : std::string_view();
  };
  MultiVornRow row;
  row.source = t.Source(DemoTopology::kSorted, 0);
  row.channel = 4;
  // Not the row's own source, not the keyboard events (named otherwise), not
  // the thresholder (not in "Main").
  EXPECT_EQ(MultiVornLayout::AssociatedSources(row, pool, lookup),
            (std::vector<std::uint8_t>{t.Source(DemoTopology::kEmulo, 0), t.Source(DemoTopology::kSpikeBand, 0),
                                       t.Source(DemoTopology::kFieldPotential, 0)}));
  // Starting from another source of the same chain drops that source and brings the sorted one in.
  // The channel plays no part in the difference, since it stays at 4.
  row.source = t.Source(DemoTopology::kEmulo, 0);
  EXPECT_EQ(MultiVornLayout::AssociatedSources(row, pool, lookup),
            (std::vector<std::uint8_t>{t.Source(DemoTopology::kSpikeBand, 0),
                                       t.Source(DemoTopology::kFieldPotential, 0),
                                       t.Source(DemoTopology::kSorted, 0)}));
}

TEST(MultiVornRows, HeightCommandsAndMagnification) {
  MultiVornLayout l;
  l.settings.m_bShowScopes = false;
  MultiVornRow* cont = Add(l, 1, 1, kMvKindContinuous);
  MultiVornRow* spike = Add(l, 2, 1, kMvKindSpike);
  MultiVornRow* evt = Add(l, 3, 1, kMvKindEvent);
  // Selects by data type: 40 doubles the spike height from 96 to 192 and leaves continuous at 48.
  l.MagnifyKind(40, 2.0);
  EXPECT_EQ(l.FreeHeight(kMvKindSpike), 192);
  EXPECT_EQ(l.FreeHeight(kMvKindContinuous), 48);
  // Type 0 reaches all kinds: spike goes from 192 back to 96 and event from 16 to 8.
  l.MagnifyKind(0, 0.5);
  EXPECT_EQ(l.FreeHeight(kMvKindSpike), 96);
  EXPECT_EQ(l.FreeHeight(kMvKindEvent), 8);
  l.ScaleFreeHeights(1e9);
  EXPECT_EQ(l.FreeHeight(kMvKindSpike), 32000) << "free heights stay within 32000 px";
  l.ScaleFreeHeights(1e-12);
  EXPECT_EQ(l.FreeHeight(kMvKindEvent), 1) << "and at least 1 px";
  l.ResetHeights();
  // Scales the free height and the fit weight together, so the change holds whichever mode is
  // active: 16 px becomes 32 and weight 1 becomes 2.
  l.ScaleKind(kMvKindEvent, 2.0);
  EXPECT_EQ(l.FreeHeight(kMvKindEvent), 32);
  EXPECT_EQ(l.FitWeight(kMvKindEvent), 2.0f);
  l.Layout({0, 0, 500, 1000}, 0, 0);
  // Replaces the three heights by their truncated mean, 176 / 3 = 58.67 giving 58, and sets the
  // fit weights level.
  l.EqualiseHeights();
  EXPECT_EQ(l.FreeHeight(kMvKindContinuous), std::trunc((48.0f + 96 + 32) / 3));
  EXPECT_EQ(l.FitWeight(kMvKindSpike), 1.0f);
  l.settings.m_bFitChansInWindow = true;
  // In fit mode the command works on the weight, since the free height has no effect on what is
  // shown there.
  l.MagnifyKind(63, 3.0);
  EXPECT_EQ(l.FitWeight(kMvKindContinuous), 3.0f);

  struct Case {
    const char* name;
    std::uint8_t source;
    std::uint16_t channel;
    double factor;
    bool sourceOnly, shift, ctrl;
    std::vector<const MultiVornRow*> reached;
  };
  const std::vector<Case> cases{
      {"every spike and continuous row", 0, 0, 2.0, false, false, false, {cont, spike}},
      {"of one source", 2, 0, 2.0, true, false, false, {spike}},
      {"source 0 with source only: all", 0, 0, 2.0, true, false, false, {cont, spike}},
      {"Shift: the source's rows, events too", 3, 1, 2.0, false, true, false, {evt}},
      {"Ctrl: the current row", 1, 1, 2.0, false, false, true, {cont}},
      {"Shift and Ctrl: every spike and continuous row", 3, 1, 2.0, false, true, true, {cont, spike}},
      {"zero ignored", 0, 0, 0.0, false, false, false, {}},
      {"above 1000 ignored", 0, 0, 1000.5, false, false, false, {}},
      {"NaN ignored", 0, 0, std::nan(""), false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The factor replaces the magnification instead of multiplying it: rows reached again by later
    // cases still read 2.0, not 4.0. The reached rows come back in display order.
    const auto got = l.SetMagnification(c.source, c.channel, c.factor, c.sourceOnly, c.shift, c.ctrl, 50.0);
    EXPECT_EQ(std::vector<const MultiVornRow*>(got.begin(), got.end()), c.reached);
    for (const MultiVornRow* r : c.reached) {
      EXPECT_EQ(r->magnification, c.factor);
      // A changed scale makes the drawn scope stale, so the last erase is dated one interval back
      // from the time given, 50.0.
      EXPECT_EQ(r->lastScopeEraseTime, 50.0 - l.settings.m_scopeEraseInterval);
    }
  }
  l.SetRowMagnification(*cont, 0.05);
  EXPECT_EQ(cont->magnification, 2.0) << "below 0.1 keeps the magnification";
  l.Layout({0, 0, 500, 1000}, 0, 0);
  EXPECT_EQ(cont->vScale, cont->rect.Height() * 2.0 * 0.5);
  EXPECT_EQ(cont->vCentre, (cont->rect.top + cont->rect.bottom) * 0.5);
  // Five seconds of sweep at 40000 samples a second are spread over 500 px, giving 0.0025 px a
  // sample. It uses the row's own rate, so it holds although this layout was given no timestamp
  // frequency.
  EXPECT_DOUBLE_EQ(cont->pixelsPerSample, 500.0 / (40000.0 * 5.0));
}

TEST(MultiVornRows, TimestampRateTakenAtEachSweepReset) {
  MultiVornLayout l;
  l.settings.m_bShowScopes = false;
  MultiVornRow* slow = Add(l, 1, 1, kMvKindContinuous, "FP01", 1000);
  MultiVornRow* fast = Add(l, 2, 1, kMvKindContinuous, "WB01", 80000);
  l.Layout({0, 0, 500, 300}, 0, 0);
  EXPECT_FALSE(l.HasTimeBase()) << "no rate yet (a layout's pane before the state dump)";
  EXPECT_EQ(slow->ticksPerSample, 1u);
  // Rows already present are updated at once: 40000 / 1000 is 40 ticks a sample, while 40000 /
  // 80000 is below one and is raised to 1, so that a sample still advances the time.
  l.SetTimestampFrequency(40000);
  EXPECT_TRUE(l.HasTimeBase());
  EXPECT_EQ(slow->ticksPerSample, 40u);
  EXPECT_EQ(fast->ticksPerSample, 1u) << "at least one tick a sample";
  EXPECT_DOUBLE_EQ(l.TicksPerPixel(), 40000.0 * 5.0 / 500.0);
  // NaN counts as having no time base, and the scale falls to 0 instead of carrying NaN into pixel
  // positions.
  l.SetTimestampFrequency(std::nan(""));
  EXPECT_FALSE(l.HasTimeBase());
  EXPECT_EQ(l.TicksPerPixel(), 0);
}

TEST(MultiVornRows, RowDragSwapsWithTheRowUnderThePointer) {
  MultiVornLayout l;
  l.settings.m_bShowScopes = false;
  MultiVornRow* a = Add(l, 1, 1, kMvKindContinuous);
  MultiVornRow* b = Add(l, 1, 2, kMvKindSpike);
  Add(l, 1, 3, kMvKindContinuous);
  const MultiVornRect client{0, 0, 400, 600};
  l.Layout(client, 0, 0);
  // a 24..72, b 72..168.
  EXPECT_EQ(l.HitTest(10, 30, false), a);
  EXPECT_EQ(l.HitTest(10, 10, false), nullptr) << "the axis strip holds no row";
  // At y = 30 the pointer is over the dragged row itself, so nothing moves.
  EXPECT_FALSE(l.DragOver(a, 10, 30));
  EXPECT_TRUE(l.DragOver(a, 10, 160));
  // The swap changes the order alone; the rectangles used by the warp checks below need this new
  // placement.
  l.Layout(client, 0, 0);
  EXPECT_EQ(l.Rows()[0].get(), b);
  EXPECT_EQ(l.Rows()[1].get(), a);
  // a is now 120..168: the pointer at 160 is over it.
  EXPECT_EQ(l.DragWarpY(a, 10, 160), -1);
  // At y = 100 the pointer is over b (24..120), and a further drag event there would swap the two
  // back. The warp position is the middle of a, 144; -1 means the pointer is already over the
  // dragged row.
  EXPECT_EQ(l.DragWarpY(a, 10, 100), (120 + 168) / 2);
}

TEST(MultiVornRows, HitTestWidensToTheLeftEdgeAndFindsScopeBoxes) {
  MultiVornLayout l;
  MultiVornRow* s = Add(l, 1, 1, kMvKindSpike);
  MultiVornRow* c = Add(l, 2, 1, kMvKindContinuous);
  // The split lies at x = 100, so x = 50 falls in the scope column. The spike row spans 24..120
  // and the continuous row 120..168.
  l.Layout({0, 0, 400, 600}, 0, 0);
  EXPECT_EQ(l.HitTest(50, 30, false), s) << "the scope box";
  EXPECT_EQ(l.HitTest(50, 130, false), nullptr) << "left of a row without a scope";
  // With the last argument true the row's hit area reaches the left edge, so the height alone
  // selects it.
  EXPECT_EQ(l.HitTest(50, 130, true), c);
  EXPECT_EQ(l.FindCurrentRow(2, 1), c);
  EXPECT_EQ(l.FindCurrentRow(2, 2), nullptr);
}

TEST(MultiVornRows, VoltageLabelFromTheInputRangeAndGains) {
  DemoState d;
  const std::uint8_t wb = d.Src(DemoTopology::kEmulo);
  // The range is set for the whole source and the gains per channel, so the three cases share one
  // span of 10 V.
  d.Put(testsupport::cfgFloats(wb, vdp_param::ADCINPUT_VOLTAGE_RANGE, -5.0f, 5.0f));
  d.Put(testsupport::cmdOf(wb, 1, vdp_param::GAIN, 1000.0f));
  d.Put(testsupport::cmdOf(wb, 3, vdp_param::GAIN, 20000.0f));
  d.Put(testsupport::cmdOf(wb, 4, vdp_param::GAIN, 0.0f));
  struct Case {
    std::uint16_t channel;
    float value;
    int unit;
  };
  // span ÷ gain × 500: 10 V ÷ 1000 × 500 = 5 mV; ÷ 20000 = 0.25 mV, shown as 250 µV.
  const std::vector<Case> cases{{1, 5.0f, 1}, {3, 250.0f, 2}, {4, 0.0f, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    const MultiVornProbe p = ProbeMultiVornChannel(d.m, wb, c.channel, 40000);
    ASSERT_EQ(p.result, MultiVornAddResult::kAdded);
    ASSERT_TRUE(p.gainCapable);
    EXPECT_FLOAT_EQ(p.inputSpan, 10.0f);
    EXPECT_NEAR(p.row.voltValue, c.value, 1e-3);
    EXPECT_EQ(p.row.voltUnit, c.unit);
    EXPECT_TRUE(std::isfinite(p.row.voltValue)) << "a zero gain divides nothing";
  }
}

TEST(MultiVornRows, RowRateThatIsNotPositiveAndFiniteReads40kHz) {
  struct Case {
    double announced;
    std::uint32_t rate;
    std::uint64_t ticksPerSample;
  };
  // Rates that can't be used fall back to 40000, which at the same timestamp frequency is one tick
  // a sample. Usable ones are rounded to whole hertz: 1000.4 becomes 1000 and gives 40000 / 1000 =
  // 40 ticks, and 250 gives 160.
  const std::vector<Case> cases{{0.0, 40000, 1},
                                {-250.0, 40000, 1},
                                {std::numeric_limits<double>::quiet_NaN(), 40000, 1},
                                {std::numeric_limits<double>::infinity(), 40000, 1},
                                {1000.4, 1000, 40},
                                {250.0, 250, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    // A fresh state machine for each case, so a rate announced earlier can't be mistaken for the
    // fallback.
    DemoState d;
    const std::uint8_t wb = d.Src(DemoTopology::kEmulo);
    d.Put(testsupport::cmdOf(wb, 0, vdp_param::SAMPLING_FREQ, c.announced));
    const MultiVornProbe p = ProbeMultiVornChannel(d.m, wb, 1, 40000);
    ASSERT_EQ(p.result, MultiVornAddResult::kAdded);
    EXPECT_EQ(p.row.rate, c.rate);
    EXPECT_EQ(p.row.ticksPerSample, c.ticksPerSample);
  }
}
