// The application's snapshot operations as the operator meets them, on the
// stand-in snapshot panes: a new set comes with its pane and options sheet
// (a cancelled sheet leaves neither), the snapshot command asks which source
// only among several, the option sheets' pages by source name and hardware,
// deletion closing the panes, the panes the sets lack, the sets' options
// through the settings exchange, and the spike snapshots that data start
// begins (clearing their PCA once a sort range changed).

#include "ClientFixture.h"
#include "SnapshotPaneFrame.h"

#include "vorncontrol/analysis/SegContSampleSet.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"

namespace clienttest {
namespace {

using vornui::PromptAnswer;
using Page = SnapshotOptionsPage;
using PaneFrame = SnapshotPaneFrame<RecordingFrame>;

// The kinds as plain integers, since the application's calls take an int and the tests also pass
// 4, a kind that does not exist. The continuous sets are the ones shown in the peak histogram
// pane.
constexpr int kSpikeKind = ClientFrame::kSpikeSnapshotPane;
constexpr int kZeroKind = ClientFrame::kZeroThresholdPane;
constexpr int kContKind = ClientFrame::kPeakHistogramPane;

// Puts the application on a frame that can make panes, so one test can follow a set, its pane and
// the question between them. The lookups here only find; tests that need a set without a pane make
// it through the managers.
class SnapshotPanes : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Fresh();
  }
  // The application was built on a reference to the pane frame, so it has to go first. Left to the
  // destructors the order would be the reverse: m_panes belongs to this class and would be
  // destroyed before the m_app of the base.
  void TearDown() override {
    m_app.reset();
    m_panes.reset();
    ClientFixture::TearDown();
  }
  // A new application on a new pane frame (or on the fixture's frame, which
  // makes no panes), on the topology; the thresholder in the pool too when
  // asked (two spike sources).
  void Fresh(bool withPanes = true, bool thresholderInPool = false, bool wideBandInMain = false) {
    // Same order as in TearDown: the old application must be gone before the frame it refers to is
    // replaced. The new frame also starts with empty records and answer queues.
    m_app.reset();
    m_panes = std::make_unique<PaneFrame>();
    m_app = std::make_unique<CVornControlApp>(withPanes ? static_cast<ClientFrame&>(*m_panes) : m_frame, kReplyPolls);
    // The panes read this pointer through a reference when they are asked for their set, and get
    // null while it is unset. It can only be filled in now, because the application's constructor
    // needs the frame first.
    m_panes->app = m_app.get();
    Define(deviceCodes(), kChannels, wideBandInMain);
    if (thresholderInPool) {
      // The extra pool connection arrives after the topology was defined, so the source lists are
      // rebuilt to take it in. From then on the spike kinds have kSPK and kSPKT to choose between.
      Feed(testsupport::poolCxn(kSPKT, kMainPool));
      m_app->RebuildSourceLists();
    }
  }
  // Looks up without creating, so null means that the source has no set of this kind. A kind other
  // than the two spike ones is looked up among the continuous sets.
  SampleSet* FindSet(int kind, std::uint8_t source) {
    switch (kind) {
      case kSpikeKind: return m_app->FindSpikeSampleSet(source);
      case kZeroKind: return m_app->FindSegContSampleSet(source);
      default: return m_app->FindContSampleSet(source);
    }
  }
  // An unknown kind matches none of the three tests and gives an empty list.
  std::vector<std::uint8_t> SetSources(int kind) {
    std::vector<std::uint8_t> s;
    if (kind == kSpikeKind) m_app->GetSpikeSampleSetSources(s);
    if (kind == kZeroKind) m_app->GetSegContSampleSetSources(s);
    if (kind == kContKind) m_app->GetContSampleSetSources(s);
    return s;
  }
  // The prompts expected after n sheets of one kind; with n = 0 the list is empty, which checks
  // that nothing was asked.
  std::vector<std::string> SheetQuestions(std::size_t n, int kind) {
    return std::vector<std::string>(n, SnapshotSheetQuestion(kind));
  }

  std::unique_ptr<PaneFrame> m_panes;
};

// Each case runs on a fresh application: sets made beforehand, answers queued, one command, then
// the dialog, the panes, the prompts and the sets are compared. Cancelling the dialog gives false,
// while choosing none gives true, though neither makes a pane.
TEST_F(SnapshotPanes, SnapshotForAKindAsksOnlyAmongSeveralSourcesAndMakesTheChosenOnesSetWithItsPane) {
  struct Case {
    const char* name;
    int kind;
    bool thresholderInPool;
    // Spike sets that exist before the command. They reduce the candidates for the spike kind
    // only: with kSPK listed, a zero-threshold snapshot of kSPK can still be made.
    std::vector<std::uint8_t> spikeSetsBefore;
    std::deque<int> chosen;  // the dialog's answers
    bool result;
    std::vector<std::uint8_t> offered;  // empty: no dialog
    std::vector<PaneRef> panes;
  };
  // With both spike sources in the pool and a set for kSPK, only kSPKT is left, so it is taken
  // without a dialog. With kSPK alone and its set there, nothing is left and the command returns
  // false.
  const Case cases[] = {
      {"one spike source: made without asking", kSpikeKind, false, {}, {}, true, {}, {{kSpikeKind, kSPK}}},
      {"two spike sources, cancelled", kSpikeKind, true, {}, {kSourceChoiceCancelled}, false, {kSPK, kSPKT}, {}},
      {"two spike sources, one chosen", kSpikeKind, true, {}, {kSPKT}, true, {kSPK, kSPKT}, {{kSpikeKind, kSPKT}}},
      {"two spike sources, none chosen", kSpikeKind, true, {}, {0}, true, {kSPK, kSPKT}, {}},
      {"an id not offered counts as none", kSpikeKind, true, {}, {kSPKC}, true, {kSPK, kSPKT}, {}},
      {"the other has a set: no question", kSpikeKind, true, {kSPK}, {}, true, {}, {{kSpikeKind, kSPKT}}},
      {"every spike source has a set", kSpikeKind, false, {kSPK}, {}, false, {}, {}},
      {"continuous: the chosen one", kContKind, false, {}, {kFP}, true, {kSPKC, kFP}, {{kContKind, kFP}}},
      {"zero-threshold: the spike source without one", kZeroKind, false, {kSPK}, {}, true, {}, {{kZeroKind, kSPK}}},
      {"zero-threshold: two spike sources", kZeroKind, true, {}, {kSPK}, true, {kSPK, kSPKT}, {{kZeroKind, kSPK}}},
      {"no such kind", 4, true, {}, {}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(true, c.thresholderInPool);
    // Made directly, these sets bring neither a pane nor a question, which is why the expected
    // panes and prompts below leave them out.
    for (const std::uint8_t s : c.spikeSetsBefore) ASSERT_NE(m_app->GetSpikeSampleSet(s), nullptr);
    m_panes->chosenSources = c.chosen;
    // One accepted sheet for each pane the case expects. A question beyond these would show up
    // when the recorded prompts are compared.
    for (std::size_t i = 0; i < c.panes.size(); ++i) m_panes->answers.push_back(PromptAnswer::Ok);

    EXPECT_EQ(m_app->CreateSnapshotForKind(c.kind), c.result);
    // The frame records a choice even when the answer is to cancel, so an empty record proves that
    // the dialog never opened.
    if (c.offered.empty()) {
      EXPECT_TRUE(m_panes->choices.empty());
    } else {
      ASSERT_EQ(m_panes->choices.size(), 1u);
      EXPECT_EQ(m_panes->choices[0].kind, c.kind);
      EXPECT_EQ(m_panes->choices[0].candidates, c.offered);
    }
    EXPECT_EQ(m_panes->Panes(), c.panes);
    EXPECT_EQ(m_panes->prompts, SheetQuestions(c.panes.size(), c.kind));
    // A set for each new pane, and none else.
    std::vector<std::uint8_t> sets = c.kind == kSpikeKind ? c.spikeSetsBefore : std::vector<std::uint8_t>{};
    // Panes are listed in the order they were made, so index i is the same pane in both lists. The
    // set it attaches must be the very object the application finds, not a second one.
    for (std::size_t i = 0; i < c.panes.size(); ++i) {
      sets.push_back(c.panes[i].source);
      EXPECT_EQ(m_panes->Pane(i)->AttachSampleSet(), FindSet(c.panes[i].kind, c.panes[i].source));
    }
    // The sources are expected in ascending order, whereas this list has the earlier sets first
    // and the new ones after them.
    std::sort(sets.begin(), sets.end());
    if (c.kind != 4) {
      EXPECT_EQ(SetSources(c.kind), sets);
    }
  }
}

// Runs the three kinds with an accepted and a cancelled sheet, then a frame without panes, and at
// last sources that can have no set.
TEST_F(SnapshotPanes, ANewSetComesWithItsPaneWhoseCancelledSheetLeavesNeither) {
  struct Case {
    const char* name;
    std::uint8_t source;
    bool zeroThreshold;
    int kind;
  };
  const Case cases[] = {
      {"spike", kSPK, false, kSpikeKind},
      {"zero-threshold", kSPK, true, kZeroKind},
      {"continuous", kFP, false, kContKind},
  };
  for (const Case& c : cases) {
    for (const PromptAnswer answer : {PromptAnswer::Ok, PromptAnswer::Cancel}) {
      SCOPED_TRACE(std::string(c.name) + (answer == PromptAnswer::Ok ? " accepted" : " cancelled"));
      Fresh();
      // Only one answer is queued, because the second request for an accepted set must not ask
      // again.
      m_panes->answers = {answer};
      SampleSet* set = m_app->GetOrCreateSampleSet(c.source, c.zeroThreshold);
      EXPECT_EQ(m_panes->prompts, SheetQuestions(1, c.kind));
      if (answer == PromptAnswer::Ok) {
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set, FindSet(c.kind, c.source));
        ASSERT_EQ(m_panes->Panes(), (std::vector<PaneRef>{{c.kind, c.source}}));
        // The sheet was opened exactly once, at its first page.
        EXPECT_EQ(m_panes->Pane(0)->sheetPages, std::vector<int>{0});
        EXPECT_TRUE(m_panes->closed.empty());
        // Known now: the same set, no pane and no question more.
        EXPECT_EQ(m_app->GetOrCreateSampleSet(c.source, c.zeroThreshold), set);
        EXPECT_EQ(m_panes->Panes().size(), 1u);
        EXPECT_EQ(m_panes->prompts.size(), 1u);
      } else {
        EXPECT_EQ(set, nullptr);
        EXPECT_EQ(FindSet(c.kind, c.source), nullptr);
        EXPECT_TRUE(m_panes->Panes().empty());
        // The frame notes the source from the pane itself while closing it, so this also shows
        // that the pane had its source before the sheet was cancelled.
        EXPECT_EQ(m_panes->closed, (std::vector<PaneRef>{{c.kind, c.source}}));
      }
      // The other kind of spike set was not made on the way.
      if (c.kind != kContKind) {
        // Both spike kinds use the same source number and differ only by the zeroThreshold flag,
        // so a mix-up would leave a set under the other kind.
        EXPECT_EQ(FindSet(c.kind == kSpikeKind ? kZeroKind : kSpikeKind, c.source), nullptr);
      }
    }
  }
  // A frame that makes no panes: the set at once, nothing asked.
  Fresh(false);
  // The fixture's frame outlives the applications built on it, unlike m_panes, so prompts from
  // earlier must be dropped before counting.
  m_frame.prompts.clear();
  SampleSet* set = m_app->GetOrCreateSampleSet(kSPK, false);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set, m_app->FindSpikeSampleSet(kSPK));
  EXPECT_TRUE(m_frame.prompts.empty());
  // Nothing for source 0 or a source the topology does not know.
  EXPECT_EQ(m_app->GetOrCreateSampleSet(0, false), nullptr);
  EXPECT_EQ(m_app->GetOrCreateSampleSet(77, false), nullptr);
}

// The sheet is built from the three arguments alone. In the continuous cases a name beginning with
// WB brings the auto-gain page for hardware kinds 1 and 2 but not 4 or 8, and SPKC brings the
// auto-threshold page on both kinds tried. WB3 still counts as WB while AWB does not, and a null
// name is allowed.
TEST_F(SnapshotPanes, OptionSheetPagesFollowTheSourceNameAndTheHardware) {
  struct Case {
    int kind;
    const char* name;
    int hardwareKind;
    std::vector<Page> pages;
  };
  const std::vector<Page> spike = {Page::kSpikeSnapshot, Page::kUnitFinding, Page::kSortQuality, Page::kSources};
  const Case cases[] = {
      {kSpikeKind, "SPK", 1, spike},
      {kSpikeKind, "WB", 4, spike},
      {kContKind, "WB", 1, {Page::kContinuousSnapshot, Page::kAutoGain, Page::kSources}},
      {kContKind, "WB", 2, {Page::kContinuousSnapshot, Page::kAutoGain, Page::kSources}},
      {kContKind, "WB3", 1, {Page::kContinuousSnapshot, Page::kAutoGain, Page::kSources}},
      {kContKind, "WB", 4, {Page::kContinuousSnapshot, Page::kSources}},
      {kContKind, "WB", 8, {Page::kContinuousSnapshot, Page::kSources}},
      {kContKind, "SPKC", 1, {Page::kContinuousSnapshot, Page::kAutoThreshold, Page::kSources}},
      {kContKind, "SPKC", 8, {Page::kContinuousSnapshot, Page::kAutoThreshold, Page::kSources}},
      {kContKind, "FP", 1, {Page::kContinuousSnapshot, Page::kSources}},
      {kContKind, "AWB", 1, {Page::kContinuousSnapshot, Page::kSources}},
      {kContKind, "SPK", 1, {Page::kContinuousSnapshot, Page::kSources}},
      {kContKind, nullptr, 1, {Page::kContinuousSnapshot, Page::kSources}},
      {kZeroKind, "SPK", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + (c.name ? c.name : "(none)") + " " + std::to_string(c.hardwareKind));
    const SnapshotOptionsSheet sheet = MakeSnapshotOptionsSheet(c.kind, c.name, c.hardwareKind);
    EXPECT_EQ(sheet.pages, c.pages);
    // The zero-threshold kind has no options sheet, which shows as an empty title together with an
    // empty page list.
    const char* title = c.kind == kSpikeKind ? "Spike Snapshot Options"
                        : c.kind == kContKind ? "Continuous Snapshot Options"
                                              : "";
    EXPECT_EQ(sheet.title, title);
  }
}

// The page asked for is kept only if the sheet has it. On hardware kind 4 the wide band has two
// pages, 0 and 1, so page 2 falls back to 0, as does -1; on kind 8 page 1 exists and stays.
TEST_F(SnapshotPanes, OptionsOfASetOpenItsSheetAtThePageAsked) {
  Fresh(true, false, true);
  // Taken from the managers, the two sets come without pane or question, so the sheets recorded
  // later stem from the calls under test alone.
  ContSampleSet* wideBand = m_app->GetContMgr().GetSampleSet(kWB);
  SpikeSampleSet* spikes = m_app->GetSpikeMgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(wideBand, nullptr);
  ASSERT_NE(spikes, nullptr);
  struct Case {
    const char* name;
    std::uint8_t source;
    int kind;
    int hardwareKind;
    int page;
    // Also the expected set of the sheet: the pointer is compared, so it has to be the existing
    // set itself.
    const SampleSet* set;  // null: no sheet
    std::size_t pages;
    int initialPage;
  };
  const Case cases[] = {
      {"wide band on the A/D card", kWB, kContKind, 1, 1, wideBand, 3, 1},
      {"wide band on amplifiers", kWB, kContKind, 8, 1, wideBand, 2, 1},
      {"a page the sheet lacks", kWB, kContKind, 4, 2, wideBand, 2, 0},
      {"a negative page", kWB, kContKind, 1, -1, wideBand, 3, 0},
      {"spikes at sort quality", kSPK, kSpikeKind, 1, 2, spikes, 4, 2},
      {"no continuous set", kFP, kContKind, 1, 0, nullptr, 0, 0},
      {"no spike set", kSPKT, kSpikeKind, 1, 0, nullptr, 0, 0},
      {"zero-threshold has none", kSPK, kZeroKind, 1, 0, nullptr, 0, 0},
      {"the kind asked, not the source's", kWB, kSpikeKind, 1, 0, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_panes->sheets.clear();
    // Set anew for each case. The same wide band set gives three pages on kind 1 and two on 4 or
    // 8, so the pages must be worked out when the sheet is opened.
    m_app->SetHardwareKind(c.hardwareKind);
    // No sheet answers are queued, so the frame returns false, but it records the sheet before
    // answering and the checks below need only that.
    m_app->ShowSnapshotOptions(c.source, c.kind, c.page);
    if (c.set == nullptr) {
      EXPECT_TRUE(m_panes->sheets.empty());
      continue;
    }
    ASSERT_EQ(m_panes->sheets.size(), 1u);
    const SnapshotOptionsSheet& sheet = m_panes->sheets[0];
    EXPECT_EQ(sheet.set, c.set);
    EXPECT_EQ(sheet.source, c.source);
    EXPECT_EQ(sheet.kind, c.kind);
    EXPECT_EQ(sheet.pages.size(), c.pages);
    EXPECT_EQ(sheet.initialPage, c.initialPage);
  }
  // The sheet opens no pane.
  EXPECT_TRUE(m_panes->Panes().empty());
}

// Source 0 means different things to the two delete calls: the spike one resets the spike and
// zero-threshold sets and keeps them, the zero-threshold one really deletes. Between the two,
// single sets are deleted one by one.
TEST_F(SnapshotPanes, DeletingASourcesSetClosesItsPaneAndSourceZeroResetsEverySpikeSet) {
  Fresh(true, true);
  // Five sheets to accept: a spike and a zero-threshold set for each of two sources, and one
  // continuous set.
  m_panes->answers = {PromptAnswer::Ok, PromptAnswer::Ok, PromptAnswer::Ok, PromptAnswer::Ok, PromptAnswer::Ok};
  for (const std::uint8_t s : {kSPKT, kSPK}) {
    ASSERT_NE(m_app->GetOrCreateSampleSet(s, false), nullptr);
    ASSERT_NE(m_app->GetOrCreateSampleSet(s, true), nullptr);
  }
  ASSERT_NE(m_app->GetOrCreateSampleSet(kFP, false), nullptr);
  ASSERT_EQ(m_panes->Panes().size(), 5u);

  // Source 0: every spike and zero-threshold set reset (a reset channel
  // counts as not analysed), none deleted, no pane closed.
  for (const std::uint8_t s : {kSPKT, kSPK}) {
    // Channel 0 addresses the set as a whole, so channel 3 can serve as the sample that is checked
    // before and after the reset.
    ASSERT_NE(m_app->CollectSnapshot(s, 0, false, false), nullptr);
    ASSERT_EQ(m_app->FindSpikeSampleSet(s)->GetCollectionState(3), 1);
    m_app->FindSegContSampleSet(s)->SetChannelAnalysed(0, true);
  }
  // Marked as a control: the continuous set has to keep its mark through the reset of the spike
  // sets.
  m_app->FindContSampleSet(kFP)->SetChannelAnalysed(0, true);
  m_app->DeleteSpikeSampleSet(0);
  for (const std::uint8_t s : {kSPKT, kSPK}) {
    SCOPED_TRACE(int(s));
    ASSERT_NE(m_app->FindSpikeSampleSet(s), nullptr);
    ASSERT_NE(m_app->FindSegContSampleSet(s), nullptr);
    EXPECT_EQ(m_app->FindSpikeSampleSet(s)->GetCollectionState(3), 0);
    EXPECT_FALSE(m_app->FindSegContSampleSet(s)->IsChannelAnalysed(3));
  }
  EXPECT_TRUE(m_app->FindContSampleSet(kFP)->IsChannelAnalysed(3));
  EXPECT_TRUE(m_panes->closed.empty());
  EXPECT_EQ(m_panes->Panes().size(), 5u);

  // One source's set of each kind: its pane goes first, the rest stays.
  struct Case {
    const char* name;
    void (CVornControlApp::*remove)(std::uint8_t);
    std::uint8_t source;
    int kind;
  };
  const Case cases[] = {
      {"spike", &CVornControlApp::DeleteSpikeSampleSet, kSPK, kSpikeKind},
      {"zero-threshold", &CVornControlApp::DeleteSegContSampleSet, kSPKT, kZeroKind},
      {"continuous", &CVornControlApp::DeleteContSampleSet, kFP, kContKind},
  };
  // The expected panes. Each deletion takes its own entry out of this list, so a pane closed by
  // mistake or a changed order is noticed at that step.
  std::vector<PaneRef> open = m_panes->Panes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_panes->closed.clear();
    (m_app.get()->*c.remove)(c.source);
    EXPECT_EQ(FindSet(c.kind, c.source), nullptr);
    EXPECT_EQ(m_panes->closed, (std::vector<PaneRef>{{c.kind, c.source}}));
    std::erase(open, PaneRef{c.kind, c.source});
    EXPECT_EQ(m_panes->Panes(), open);
  }
  // The loop deleted the spike set of kSPK and the zero-threshold set of kSPKT. The opposite pair
  // must survive, as deleting one kind leaves the source's other kind alone.
  EXPECT_NE(m_app->FindSpikeSampleSet(kSPKT), nullptr);
  EXPECT_NE(m_app->FindSegContSampleSet(kSPK), nullptr);

  // Source 0 of the zero-threshold sets removes them all, with their panes.
  m_panes->closed.clear();
  // Only kSPK still has a zero-threshold set here, so one pane closes. Of the five panes three
  // went in the loop and one goes now, which leaves the spike pane of kSPKT.
  m_app->DeleteSegContSampleSet(0);
  EXPECT_EQ(m_app->FindSegContSampleSet(kSPK), nullptr);
  EXPECT_EQ(m_panes->closed, (std::vector<PaneRef>{{kZeroKind, kSPK}}));
  EXPECT_EQ(m_panes->Panes(), (std::vector<PaneRef>{{kSpikeKind, kSPKT}}));
}

TEST_F(SnapshotPanes, SnapshotPanesAreMadeForTheSetsThatLackOneAndShownWhenThere) {
  Fresh(true, true);
  // Sets made by the managers alone, as a loaded layout leaves them.
  ASSERT_NE(m_app->GetSpikeMgr().GetSpikeSampleSet(kSPK), nullptr);
  ASSERT_NE(m_app->GetSpikeMgr().GetSpikeSampleSet(kSPKT), nullptr);
  ASSERT_NE(m_app->GetSpikeMgr().GetSegContSampleSet(kSPK), nullptr);
  ASSERT_NE(m_app->GetContMgr().GetSampleSet(kSPKC), nullptr);
  ASSERT_NE(m_app->GetContMgr().GetSampleSet(kFP), nullptr);
  // kSPK gets its pane by hand, so of the two spike sets only kSPKT lacks one, and the first step
  // below makes 1.
  m_panes->CreateSnapshotPane(ClientFrame::kSpikeSnapshotPane)->SetSourceId(kSPK);

  struct Step {
    int kind;
    int made;
  };
  // Repeating a kind must give 0, because the first pass filled the gaps. The zero-threshold step
  // gives 0 although kSPK has such a set: this call makes no panes for that kind.
  for (const Step s : std::initializer_list<Step>{{kSpikeKind, 1}, {kSpikeKind, 0}, {kZeroKind, 0}, {4, 0},
                                                  {kContKind, 2}, {kContKind, 0}}) {
    SCOPED_TRACE(s.kind);
    EXPECT_EQ(m_app->CreateSnapshotPanes(s.kind), s.made);
  }
  EXPECT_EQ(m_panes->Panes(), (std::vector<PaneRef>{{kSpikeKind, kSPK},
                                                     {kSpikeKind, kSPKT},
                                                     {kContKind, kSPKC},
                                                     {kContKind, kFP}}));
  // Nothing was asked: the sets were there.
  EXPECT_TRUE(m_panes->prompts.empty());

  m_app->ShowSnapshotPane(kSPKT, kSpikeKind);
  m_app->ShowSnapshotPane(kFP, kContKind);
  EXPECT_EQ(m_panes->shown, (std::vector<PaneRef>{{kSpikeKind, kSPKT}, {kContKind, kFP}}));
  // Its pane closed, the set's pane is made again; no set, no pane.
  m_panes->CloseSnapshotPane(*m_panes->FindSnapshotPane(ClientFrame::kPeakHistogramPane, kSPKC));
  m_app->ShowSnapshotPane(kSPKC, kContKind);
  m_app->ShowSnapshotPane(kWB, kContKind);
  m_app->ShowSnapshotPane(kSPK, kZeroKind);
  // The new pane is appended, so it is now last. One closed and one made keep the count at four;
  // kWB has no set, and the zero-threshold set of kSPK gets no pane here either.
  EXPECT_EQ(m_panes->Panes().back(), (PaneRef{kContKind, kSPKC}));
  EXPECT_EQ(m_panes->Panes().size(), 4u);
  // Still the two from before: a pane that has just been made is not passed to the frame to be
  // shown as well.
  EXPECT_EQ(m_panes->shown.size(), 2u);

  // A frame that makes no panes makes none.
  Fresh(false);
  ASSERT_NE(m_app->GetSpikeMgr().GetSpikeSampleSet(kSPK), nullptr);
  EXPECT_EQ(m_app->CreateSnapshotPanes(kSpikeKind), 0);
}

TEST_F(SnapshotPanes, ASettingsLoadResetsTheSetsWhosePanesAreOpen) {
  Fresh(true, true);
  // Sets of every source collecting (made by the managers: no pane or
  // question); panes for some.
  for (const std::uint8_t s : {kSPK, kSPKT}) ASSERT_NE(m_app->GetSpikeMgr().GetSpikeSampleSet(s), nullptr);
  for (const std::uint8_t s : {kSPKC, kFP}) ASSERT_NE(m_app->GetContMgr().GetSampleSet(s), nullptr);
  for (const std::uint8_t s : {kSPK, kSPKT, kSPKC, kFP}) ASSERT_NE(m_app->CollectSnapshot(s, 0, false, false), nullptr);
  EXPECT_TRUE(m_panes->Panes().empty());
  // These panes are put on the frame directly, with a source but no sheet. kSPKT gets a
  // zero-threshold pane only, though the set it has is a spike set.
  m_panes->CreateSnapshotPane(ClientFrame::kSpikeSnapshotPane)->SetSourceId(kSPK);
  m_panes->CreateSnapshotPane(ClientFrame::kZeroThresholdPane)->SetSourceId(kSPKT);
  m_panes->CreateSnapshotPane(ClientFrame::kPeakHistogramPane)->SetSourceId(kFP);
  m_app->ResetShownSnapshots();
  struct Expect {
    std::uint8_t source;
    int collecting;
  };
  // The reset goes by the source of the open pane, so the spike set of kSPKT stops collecting too.
  // kSPKC has no pane and goes on, which shows that the reset does not reach every set.
  for (const Expect e : {Expect{kSPK, 0}, Expect{kSPKT, 0}, Expect{kFP, 0}, Expect{kSPKC, 1}}) {
    SCOPED_TRACE(int(e.source));
    EXPECT_EQ(m_app->FindSampleSet(e.source)->GetCollectionState(2), e.collecting);
  }
}

TEST_F(SnapshotPanes, SampleSetOptionsRoundTripThroughTheFramesSection) {
  Fresh(true, true);
  SpikeSampleSet* spikes = m_app->GetSpikeMgr().GetSpikeSampleSet(kSPKT);
  ContSampleSet* band = m_app->GetContMgr().GetSampleSet(kSPKC);
  ASSERT_NE(spikes, nullptr);
  ASSERT_NE(band, nullptr);
  // 17.5 and 5.25 are exact in binary floating point, so the loaded values can be compared for
  // equality.
  spikes->GetOptions()->m_dCollectForSecs = 17.5;
  band->GetOptions()->m_fThreshSigmas = 5.25f;

  SettingsDocument document;
  {
    // The block ends the exchange objects before the document is read.
    SettingsExchange root = SettingsExchange::ForStoring(document, true);
    SettingsExchange section = root.Section("VornControl");
    m_app->SaveSampleSetOptions(section);
  }
  const SettingsNode* section = document.Root().Child(u"VornControl");
  ASSERT_NE(section, nullptr);
  ASSERT_NE(section->Child(u"SpikeSS"), nullptr);
  ASSERT_NE(section->Child(u"ContSS"), nullptr);

  // A fresh application takes the sets back with their options.
  Fresh(true, true);
  // The new application must start without the set; otherwise finding it after the load would
  // prove nothing.
  ASSERT_EQ(m_app->FindSpikeSampleSet(kSPKT), nullptr);
  {
    SettingsExchange root = SettingsExchange::ForLoading(document);
    SettingsExchange loaded = root.Section("VornControl");
    m_app->LoadSampleSetOptions(loaded);
  }
  // Exactly the stored sources come back: kSPK is in the pool as well but had no set when the
  // options were saved.
  EXPECT_EQ(SetSources(kSpikeKind), std::vector<std::uint8_t>{kSPKT});
  EXPECT_EQ(SetSources(kContKind), std::vector<std::uint8_t>{kSPKC});
  ASSERT_NE(m_app->FindSpikeSampleSet(kSPKT), nullptr);
  ASSERT_NE(m_app->FindContSampleSet(kSPKC), nullptr);
  EXPECT_EQ(m_app->FindSpikeSampleSet(kSPKT)->GetOptions()->m_dCollectForSecs, 17.5);
  EXPECT_EQ(m_app->FindContSampleSet(kSPKC)->GetOptions()->m_fThreshSigmas, 5.25f);
  EXPECT_EQ(m_app->FindSpikeSampleSet(kSPKT)->GetOptions()->m_wNumChannels, kChannels);
}

// Takes the server state from 6 to 7 twice, first with the sort range marked as changed and then
// without, and counts the PCA hints each time.
TEST_F(SnapshotPanes, DataStartBeginsEverySpikeSnapshotClearingThePcaOnlyAfterASortRangeChange) {
  // No panes: the sets are made at once, as the running program does.
  Fresh(false, true);
  struct Step {
    const char* name;
    bool sortRangeChanged;
    int pcaHints;  // one per spike source of the pool
  };
  for (const Step s : {Step{"sort range changed", true, 2}, Step{"nothing changed", false, 0}}) {
    SCOPED_TRACE(s.name);
    m_app->SetServerState(6);
    // Stops the sets that exist, so that the collecting seen later was begun by this data start.
    // In the first step there are none yet and the loop does nothing.
    for (const std::uint8_t source : {kSPKT, kSPK})
      if (SpikeSampleSet* set = m_app->FindSpikeSampleSet(source)) set->Reset(0);
    // Cleared after the resets, so that whatever these reported is not counted with the data
    // start.
    m_frame.hints.clear();
    m_frame.posted.clear();
    if (s.sortRangeChanged) m_app->SetResetPcaAtDataStart();
    m_app->SetServerState(7);
    // The mark is used up by one data start. That is why the second step, which does not set it
    // again, expects no PCA hints.
    EXPECT_FALSE(m_app->IsResetPcaAtDataStart());
    for (const std::uint8_t source : {kSPKT, kSPK}) {
      SCOPED_TRACE(int(source));
      SpikeSampleSet* set = m_app->FindSpikeSampleSet(source);
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->GetCollectionState(1), 1);
      // The total is shared by two sources: 2 / 2 = 1 hint for each after a change, 0 / 2 = 0
      // otherwise. The hint carries the source packed with channel 0.
      EXPECT_EQ(std::count(m_frame.hints.begin(), m_frame.hints.end(),
                           Hint{spikeset_hint::kPCAChanged, PackHintArgument(source, 0), true}),
                s.pcaHints / 2);
    }
    // Together with the count per source this rules out PCA hints for other sources or channels.
    EXPECT_EQ(m_frame.Count(spikeset_hint::kPCAChanged), s.pcaHints);
    // The snapshot status is told.
    EXPECT_NE(std::count(m_frame.posted.begin(), m_frame.posted.end(), kMsgSnapshotStateChanged), 0);
  }
  // The continuous sources and the zero-threshold sets were left alone.
  EXPECT_EQ(m_app->FindContSampleSet(kSPKC), nullptr);
  EXPECT_EQ(m_app->FindSegContSampleSet(kSPK), nullptr);
}

}  // namespace
}  // namespace clienttest
