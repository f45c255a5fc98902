// Merging and removing units, and the unit commands, on the responder: the
// order of the requests (new units first, removals highest first), the
// merges refused without a word, each removal's result, Delete Unit's
// messages, its trode and its guard against a second one started from the
// message pump while it waits.

#include "AnalysisFixture.h"
#include "SpikeSetSupport.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vornlib/sorting/UnitInfo.h"

#include <cstring>
#include <numeric>

namespace unitremovaltest {
namespace {

using namespace clienttest;
using namespace vdp_param;
using spiketest::hdrOf;
using spiketest::spikeVdp;

// The current unit without a spike source, which no selection can make.
class UnitApp : public CVornControlApp {
 public:
  using CVornControlApp::CVornControlApp;
  // Writes the member directly and so skips whatever SetCurrentUnit does. The "no spike source"
  // case of Delete Unit depends on it, because Select() would set a source first.
  void ForceCurrentUnit(std::uint8_t unit) { m_iCurrUnit = unit; }
};

class UnitFrame : public analysistest::ThreadSafeFrame<RecordingFrame> {
 public:
  // Keeps each call's flag in order, so a test can check that the cursor was shown and then
  // hidden, not just that it was touched.
  void ShowWaitCursor(bool show) override { cursor.push_back(show); }
  std::vector<bool> cursor;
};

class UnitRemovalTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    // The removal of one unit is refused (any other request of its
    // parameter is acknowledged).
    m_responder->RefuseWhen([refused = m_refusedUnit](const VDPHeader& vdp) {
      return vdp.m_cType == VDPTYPE_CMD && vdp.m_cSubType == VDPSUBTYPE_REMREQ && vdp.m_cExtra == refused->load();
    });
    // The tests need an app on m_units, whose prompts, hints and cursor they read. The raw pointer
    // is taken before the move, since app is empty afterwards; m_app keeps the ownership.
    auto app = std::make_unique<UnitApp>(m_units, kReplyPolls);
    m_unitApp = app.get();
    m_app = std::move(app);
    Define();
  }
  void TearDown() override {
    // A test's tick captures that test's locals by reference, so it must be gone before the base
    // teardown, where a pumped message could still call it.
    m_units.tick = nullptr;
    ClientFixture::TearDown();
  }

  void UseTemplates() { Feed(testsupport::cmdOf(kSPK, 0, SORT_METHOD, std::int32_t(sort_method::kTemplate))); }
  // Snapshot spikes of channel ch: count of each unit 1..units, every
  // sample of unit u at 0.1 u.
  SpikeSampleSet* SnapshotOfUnits(std::uint16_t ch, int units, int each = 10, int trodality = 1) {
    // The trodality is set before the spike set is requested and filled, so that the spikes added
    // below agree with it.
    SetTrodality(kSPK, trodality);
    SpikeSampleSet* set = m_app->GetSpikeSampleSet(kSPK);
    EXPECT_NE(set, nullptr);
    if (set == nullptr) return nullptr;
    set->GetSpikeOptions()->m_eSnapshotMode = 2;  // the test takes it
    set->StartCollection(0, false);
    // Units take turns: with 7 units, spike 0 is unit 1, spike 6 is unit 7 and spike 7 is unit 1
    // again. On a trode each of its channels gets its own VDP with the same timestamp, unit and
    // value.
    for (int i = 0; i < units * each; ++i) {
      const auto unit = std::uint8_t(1 + i % units);
      for (int p = 0; p < trodality; ++p)
        set->AddSpike(hdrOf(spikeVdp({.channel = std::uint16_t(ch + p), .unit = unit,
                                      .trodality = std::uint8_t(trodality), .timestamp = std::uint64_t(i),
                                      .value = 0.1f * unit})));
    }
    set->TakeSnapshot(0, false);
    // The store counts a trode's spike once, not once per channel: 7 units of 10 on a stereotrode
    // add 140 VDPs but give 70 spikes.
    EXPECT_EQ(set->GetStoreCount(ch, true), std::uint32_t(units * each));
    return set;
  }
  // The unit requests written: definitions, removals and sort enables.
  std::vector<Sent> UnitSends() {
    std::vector<Sent> out;
    for (const Sent& s : Sends())
      if (s.type == VDPTYPE_CMD && (s.parameter == UNIT_TEMPLATE || s.parameter == UNIT_SORT_TOLERANCE ||
                                    s.parameter == SORT_ENABLE || s.parameter == SORT_MAX_UNITS))
        out.push_back(s);
    return out;
  }
  // Subtype of every UNIT_TEMPLATE request, in order.
  std::vector<int> TemplateSubtypes() {
    // cmd() describes a definition and a removal of a unit in the same way, so UnitSends() cannot
    // tell them apart. The subtypes in order supply that.
    std::vector<int> out;
    for (const Bytes& b : Requests())
      if (b[vdp_layout::kType] == VDPTYPE_CMD && sentOf(b).parameter == UNIT_TEMPLATE)
        out.push_back(b[vdp_layout::kSubType]);
    return out;
  }
  bool Merge(const std::vector<std::vector<std::uint8_t>>& groups, std::uint16_t ch = 1) {
    // Each group is copied into a fixed array, cut off at the array's size, while sizes gets the
    // full length. A group too long for the array therefore still reaches MergeUnits with its real
    // count and can be refused for it, without an overrun here.
    std::vector<CVornControlApp::UnitGroup> g(groups.size());
    std::vector<int> sizes;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      std::copy_n(groups[i].begin(), std::min<std::size_t>(groups[i].size(), g[i].size()), g[i].begin());
      sizes.push_back(int(groups[i].size()));
    }
    return m_app->MergeUnits(kSPK, ch, g.data(), int(g.size()), sizes.data());
  }
  // Units go on exactly as given, unsorted and with duplicates, so any ordering seen in the
  // requests comes from RemoveUnits.
  bool Remove(const std::vector<std::uint8_t>& units, std::uint16_t ch = 1, std::uint8_t source = kSPK) {
    return m_app->RemoveUnits(source, ch, units.data(), int(units.size()));
  }
  void Select(std::uint16_t ch, std::uint8_t unit) {
    // Source, then channel, then unit; the assertion makes sure the unit survived the selection.
    // Records and prompts are cleared last, so a test sees only what its own command causes. Call
    // it inside ASSERT_NO_FATAL_FAILURE, since a failure here only returns from this helper.
    m_app->SetCurrentSource(kSPK);
    m_app->SelectSourceChannel(kSPK, ch);
    m_app->SetCurrentUnit(unit);
    ASSERT_EQ(m_app->GetCurrentUnit(), unit);
    ClearRecords();
    m_units.prompts.clear();
  }

  UnitFrame m_units;
  // Not owned: it points into m_app and must be set again whenever m_app is replaced.
  UnitApp* m_unitApp = nullptr;
  // Shared with the responder's thread, which may outlive the fixture's part.
  std::shared_ptr<std::atomic<std::uint8_t>> m_refusedUnit = std::make_shared<std::atomic<std::uint8_t>>(0);
};

float firstSample(const Bytes& request) {
  // Copied out bytewise because the payload sits in a byte buffer with no promise of float
  // alignment. One sample is enough, as every snapshot spike is constant over its length.
  float v;
  std::memcpy(&v, request.data() + vdp_layout::kPayload, 4);
  return v;
}

TEST_F(UnitRemovalTest, MergingDefinesTheNewUnitsThenRemovesTheOldHighestFirst) {
  UseTemplates();
  SetUnits(kSPK, 1, 7);
  ASSERT_NE(SnapshotOfUnits(1, 7), nullptr);
  ClearRecords();
  analysistest::NoTickWaits noTick;
  ASSERT_TRUE(Merge({{2, 3}, {5, 7}})) << m_lines.Tail();
  // The channel has units 1 to 7, so the groups become 8 and 9. Going down from 7 matters because
  // the sorter renumbers after a removal: taking 2 first would turn old unit 3 into 2 and the next
  // request would hit the wrong unit. A sort enable for unit 0 stands before and after the
  // removals.
  EXPECT_EQ(UnitSends(),
            (std::vector<Sent>{cmd(UNIT_TEMPLATE, kSPK, 1, 8), cmd(UNIT_SORT_TOLERANCE, kSPK, 1, 8),
                               cmd(SORT_ENABLE, kSPK, 1, 8), cmd(UNIT_TEMPLATE, kSPK, 1, 9),
                               cmd(UNIT_SORT_TOLERANCE, kSPK, 1, 9), cmd(SORT_ENABLE, kSPK, 1, 9),
                               cmd(SORT_ENABLE, kSPK, 1, 0), cmd(UNIT_TEMPLATE, kSPK, 1, 7),
                               cmd(UNIT_TEMPLATE, kSPK, 1, 5), cmd(UNIT_TEMPLATE, kSPK, 1, 3),
                               cmd(UNIT_TEMPLATE, kSPK, 1, 2), cmd(SORT_ENABLE, kSPK, 1, 0)}));
  EXPECT_EQ(TemplateSubtypes(), (std::vector<int>{VDPSUBTYPE_REQ, VDPSUBTYPE_REQ, VDPSUBTYPE_REMREQ,
                                                  VDPSUBTYPE_REMREQ, VDPSUBTYPE_REMREQ, VDPSUBTYPE_REMREQ}));
  // Each new unit is the mean of its group's spikes: 0.2 and 0.3, 0.5 and 0.7.
  std::vector<float> defined;
  for (const Bytes& b : Requests())
    if (b[vdp_layout::kType] == VDPTYPE_CMD && sentOf(b).parameter == UNIT_TEMPLATE &&
        b[vdp_layout::kSubType] == VDPSUBTYPE_REQ)
      defined.push_back(firstSample(b));
  ASSERT_EQ(defined.size(), 2u);
  // Both members of a group have ten spikes, so the mean over spikes is the midpoint: (10 * 0.2 +
  // 10 * 0.3) / 20 = 0.25, and likewise 0.6 for units 5 and 7.
  EXPECT_NEAR(defined[0], 0.25f, 1e-6f);
  EXPECT_NEAR(defined[1], 0.6f, 1e-6f);
  EXPECT_TRUE(m_units.prompts.empty());
  // One hint for the whole merge, although four units were removed.
  EXPECT_EQ(m_units.Count(vorn_notify::kUnitsDeleted), 1);
}

TEST_F(UnitRemovalTest, InvalidMergesAreRefusedWithoutAWordOrARequest) {
  UseTemplates();
  // With a snapshot in place the missing-snapshot prompt cannot be the reason for a refusal, so
  // each case fails on its groups alone.
  ASSERT_NE(SnapshotOfUnits(1, 7), nullptr);
  // Units 1 to 17 and 18 to 33 are increasing, disjoint and all present on a channel of 40, which
  // leaves the total of 33 as the only thing to refuse.
  std::vector<std::uint8_t> first17(17), next16(16), all33(33);
  std::iota(first17.begin(), first17.end(), std::uint8_t(1));
  std::iota(next16.begin(), next16.end(), std::uint8_t(18));
  std::iota(all33.begin(), all33.end(), std::uint8_t(1));
  struct Case {
    const char* name;
    std::int32_t units;  // of the channel
    std::vector<std::vector<std::uint8_t>> groups;
  };
  const Case cases[] = {
      {"a group not in increasing order", 7, {{3, 2}}},
      {"unit 0", 7, {{0, 4}}},
      {"a group of one", 7, {{4}}},
      {"a unit the channel does not have", 7, {{2, 8}}},
      {"a unit twice in a group", 7, {{2, 2}}},
      {"groups sharing a unit", 7, {{2, 3}, {3, 5}}},
      {"33 units in all", 40, {first17, next16}},
      {"a group of 33", 40, {all33}},
      {"no group", 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUnits(kSPK, 1, c.units);
    ClearRecords();
    m_units.prompts.clear();
    EXPECT_FALSE(Merge(c.groups));
    EXPECT_TRUE(m_units.prompts.empty());
    EXPECT_TRUE(Sends().empty());
  }
}

TEST_F(UnitRemovalTest, MergingNeedsASnapshotOfSingleChannels) {
  UseTemplates();
  SetUnits(kSPK, 1, 7);
  // No spike set, then a set without spikes on the channel.
  EXPECT_FALSE(Merge({{2, 3}}));
  // These spikes are on channel 2 while Merge() defaults to channel 1, so having a set is not
  // enough: the channel itself needs spikes. Prompts are not cleared between the two attempts,
  // hence two equal messages below.
  ASSERT_NE(SnapshotOfUnits(2, 7), nullptr);
  EXPECT_FALSE(Merge({{2, 3}}));
  EXPECT_EQ(m_units.prompts, std::vector<std::string>(2, "Error: you must take a spike snapshot before merging units."));
  EXPECT_TRUE(Sends().empty());
}

TEST_F(UnitRemovalTest, MergingOnStereotrodesIsRefusedWithoutAWord) {
  UseTemplates();
  SetUnits(kSPK, 1, 7);
  // A snapshot exists for the pair of channels 1 and 2, so the silent refusal comes from the
  // trodality and not from missing spikes.
  ASSERT_NE(SnapshotOfUnits(1, 7, 10, 2), nullptr);
  ClearRecords();
  EXPECT_FALSE(Merge({{2, 3}}));
  EXPECT_TRUE(m_units.prompts.empty());
  EXPECT_TRUE(Sends().empty());
}

TEST_F(UnitRemovalTest, ARefusedRemovalFailsTheMergeAndTheRestStillGo) {
  UseTemplates();
  SetUnits(kSPK, 1, 7);
  ASSERT_NE(SnapshotOfUnits(1, 7), nullptr);
  ClearRecords();
  *m_refusedUnit = 5;
  analysistest::NoTickWaits noTick;
  EXPECT_FALSE(Merge({{2, 3}, {5, 7}}));
  std::vector<Sent> removals;
  // Only the four old units are picked, which leaves out the definitions of 8 and 9. Units 3 and 2
  // must still follow the refused 5.
  for (const Sent& s : UnitSends())
    if (s.parameter == UNIT_TEMPLATE && (s.extra == 7 || s.extra == 5 || s.extra == 3 || s.extra == 2))
      removals.push_back(s);
  EXPECT_EQ(removals, (std::vector<Sent>{cmd(UNIT_TEMPLATE, kSPK, 1, 7), cmd(UNIT_TEMPLATE, kSPK, 1, 5),
                                         cmd(UNIT_TEMPLATE, kSPK, 1, 3), cmd(UNIT_TEMPLATE, kSPK, 1, 2)}));
  EXPECT_EQ(m_lines.Count("Nack occurred on attempt to set UNIT_TEMPLATE!"), 1);
}

TEST_F(UnitRemovalTest, RemovalGoesHighestFirstWhateverTheOrderGiven) {
  UseTemplates();
  SetUnits(kSPK, 1, 7);
  analysistest::NoTickWaits noTick;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> units;
    std::uint8_t refused;
    bool ok;
    std::vector<std::uint8_t> removed;
  };
  // A unit given twice must be sent once: after the first removal of 3, old unit 4 carries that
  // number and a second request would delete it.
  const Case cases[] = {
      {"ascending", {2, 3, 5}, 0, true, {5, 3, 2}},
      {"mixed", {3, 7, 1}, 0, true, {7, 3, 1}},
      {"a unit twice", {3, 1, 3}, 0, true, {3, 1}},
      {"one refused", {2, 5, 3}, 3, false, {5, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *m_refusedUnit = c.refused;
    ClearRecords();
    EXPECT_EQ(Remove(c.units), c.ok);
    // The closing sort enable is expected in the refused case too, so a failed removal does not
    // cut the sequence short.
    std::vector<Sent> expected{cmd(SORT_ENABLE, kSPK, 1, 0)};
    for (const std::uint8_t u : c.removed) expected.push_back(cmd(UNIT_TEMPLATE, kSPK, 1, u));
    expected.push_back(cmd(SORT_ENABLE, kSPK, 1, 0));
    EXPECT_EQ(UnitSends(), expected);
    EXPECT_EQ(TemplateSubtypes(), std::vector<int>(c.removed.size(), VDPSUBTYPE_REMREQ));
  }
}

TEST_F(UnitRemovalTest, RemovalIsRefusedWithNothingToRemoveOrNoWayToSayIt) {
  SetUnits(kSPK, 1, 7);
  struct Case {
    const char* name;
    bool templates;
    std::uint8_t source;
    std::uint16_t channel;
    std::vector<std::uint8_t> units;
  };
  // The case without a sort method has to come first, because UseTemplates() is not undone between
  // cases. In the last case the valid unit 3 is not sent either: the list is refused as a whole
  // before the first request.
  const Case cases[] = {
      {"no sort method", false, kSPK, 1, {2}},
      {"source 0", true, 0, 1, {2}},
      {"channel 0", true, kSPK, 0, {2}},
      {"no units", true, kSPK, 1, {}},
      {"unit 0", true, kSPK, 1, {3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.templates) UseTemplates();
    ClearRecords();
    EXPECT_FALSE(Remove(c.units, c.channel, c.source));
    EXPECT_TRUE(Sends().empty());
  }
}

TEST_F(UnitRemovalTest, DeleteUnitSaysWhatIsMissing) {
  struct Case {
    const char* name;
    bool spikeSource;
    std::uint8_t unit;
    bool templates;
    const char* message;
  };
  const Case cases[] = {
      {"no unit", true, 0, true, "Select a Unit first"},
      {"no spike source", false, 2, true, "Select a Source first"},
      {"a sort method without units", true, 2, false, "Remove failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case, so that neither the selection nor the sort method of the case
    // before carries over; the last case relies on having no template method.
    auto app = std::make_unique<UnitApp>(m_units, kReplyPolls);
    m_unitApp = app.get();
    m_app = std::move(app);
    Define();
    if (c.templates) UseTemplates();
    SetUnits(kSPK, 1, 3);
    if (c.spikeSource) {
      ASSERT_NO_FATAL_FAILURE(Select(1, c.unit));
    } else {
      // No source is selected here, so Select() cannot be used and its clearing is repeated by
      // hand.
      m_unitApp->ForceCurrentUnit(c.unit);
      ClearRecords();
      m_units.prompts.clear();
    }
    m_app->OnDeleteUnit();
    EXPECT_EQ(m_units.prompts, std::vector<std::string>{c.message});
    EXPECT_TRUE(UnitSends().empty());
    EXPECT_FALSE(m_app->IsDeletingUnit());
  }
}

TEST_F(UnitRemovalTest, DeleteUnitOnATetrodeChannelRemovesTheUnitOfTheTrodesFirstChannel) {
  SetTrodality(kSPK, 4);
  UseTemplates();
  SetUnits(kSPK, 5, 3);
  // Trodes of four start at channels 1, 5, 9 and so on, so channel 7 belongs to the one at 5. The
  // requests and the hint must both name channel 5, not the selected 7.
  ASSERT_NO_FATAL_FAILURE(Select(7, 2));
  analysistest::NoTickWaits noTick;
  m_app->OnDeleteUnit();
  EXPECT_EQ(UnitSends(), (std::vector<Sent>{cmd(SORT_ENABLE, kSPK, 5, 0), cmd(UNIT_TEMPLATE, kSPK, 5, 2),
                                            cmd(SORT_ENABLE, kSPK, 5, 0)}));
  EXPECT_EQ(TemplateSubtypes(), std::vector<int>{VDPSUBTYPE_REMREQ});
  EXPECT_TRUE(m_units.prompts.empty());
  EXPECT_EQ(std::count(m_units.hints.begin(), m_units.hints.end(),
                       Hint{vorn_notify::kUnitsDeleted, PackHintArgument(kSPK, 5), false}),
            1);
  EXPECT_FALSE(m_app->IsDeletingUnit());
}

// The wait for the sort-enable echo pumps messages: a second Delete Unit,
// a merge or a removal started from there is refused (until acquisition
// starts); once Delete Unit is done they run again.
TEST_F(UnitRemovalTest, WhileDeleteUnitWaitsNoOtherRemovalRuns) {
  UseTemplates();
  SetUnits(kSPK, 1, 7);
  ASSERT_NE(SnapshotOfUnits(1, 7), nullptr);
  ASSERT_NO_FATAL_FAILURE(Select(1, 4));
  // merged and removed start as true and the others as false, so the checks fail if the tick never
  // runs.
  bool nested = false, deleting = false, merged = true, removed = true, clearedByStart = false;
  m_units.tick = [&] {
    // The calls below may pump messages themselves; the flag, set before them, keeps the tick from
    // entering itself again.
    if (nested) return;
    nested = true;
    deleting = m_app->IsDeletingUnit();
    m_app->OnDeleteUnit();
    merged = Merge({{2, 3}});
    removed = Remove({6});
    // Acquisition starting clears the mark.
    m_app->SetServerState(7);
    clearedByStart = !m_app->IsDeletingUnit();
  };
  m_app->OnDeleteUnit();
  m_units.tick = nullptr;
  EXPECT_TRUE(nested);
  EXPECT_TRUE(deleting);
  EXPECT_FALSE(merged);
  EXPECT_FALSE(removed);
  EXPECT_TRUE(clearedByStart);
  // OnDeleteUnit returns nothing, so the nested call's refusal shows here: unit 4 is removed once.
  // The outer deletion also runs to its end although its mark was cleared midway.
  EXPECT_EQ(UnitSends(), (std::vector<Sent>{cmd(SORT_ENABLE, kSPK, 1, 0), cmd(UNIT_TEMPLATE, kSPK, 1, 4),
                                            cmd(SORT_ENABLE, kSPK, 1, 0)}));
  EXPECT_FALSE(m_app->IsDeletingUnit());
  ClearRecords();
  analysistest::NoTickWaits noTick;
  // The same call that was refused inside the tick now succeeds, so the refusal was due to the
  // deletion in progress and not to its arguments.
  EXPECT_TRUE(Remove({6}));
  EXPECT_EQ(TemplateSubtypes(), std::vector<int>{VDPSUBTYPE_REMREQ});
}

TEST_F(UnitRemovalTest, TheUnitCommandsOfTheCurrentChannel) {
  SetTrodality(kSPK, 4);
  UseTemplates();
  SetUnits(kSPK, 5, 3);
  ASSERT_NO_FATAL_FAILURE(Select(7, 2));

  // Add New Unit: the panes start one on the spike source's channel.
  m_app->OnAddNewUnit();
  // The hint carries the selected channel 7, unlike the deletions, which go to the trode's first
  // channel.
  EXPECT_EQ(std::count(m_units.hints.begin(), m_units.hints.end(),
                       Hint{vorn_notify::kAddNewUnit, PackHintArgument(kSPK, 7), false}),
            1);
  EXPECT_FALSE(m_app->IsDeletingUnit());

  // Delete All Units: the trode's units, on its first channel.
  analysistest::NoTickWaits noTick;
  ClearRecords();
  m_app->OnDeleteAllUnits();
  // No unit is removed by number here: a single SORT_MAX_UNITS request between two sort enables
  // stands for all of them.
  EXPECT_EQ(UnitSends(), (std::vector<Sent>{cmd(SORT_ENABLE, kSPK, 5), cmd(SORT_MAX_UNITS, kSPK, 5),
                                            cmd(SORT_ENABLE, kSPK, 5)}));

  // On all channels: every trode, under the wait cursor.
  ClearRecords();
  m_app->OnDeleteAllUnitsOnAllChannels();
  // Three requests for each trode, with kChannels / 4 trodes; 8 channels would give 2 trodes and 6
  // requests.
  EXPECT_EQ(UnitSends().size(), 3u * kChannels / 4);
  // Nothing in this test clears the cursor record, so the single pair also shows that deleting on
  // one channel left the cursor alone.
  EXPECT_EQ(m_units.cursor, (std::vector<bool>{true, false}));

  // Auto Sort of the channel without a snapshot asks for one.
  ClearRecords();
  m_app->OnAutoSortChannel();
  // Prompts were last cleared in Select(), so this one message also shows that the commands before
  // it asked nothing.
  EXPECT_EQ(m_units.prompts, std::vector<std::string>{"You must take a spike snapshot before performing an autosort."});
  EXPECT_TRUE(Sends().empty());
}

}  // namespace
}  // namespace unitremovaltest
