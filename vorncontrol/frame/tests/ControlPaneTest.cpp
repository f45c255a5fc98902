// The channel displays' pane and window bases in the real main frame on the
// offscreen display, the client core's mirror holding a demo-like topology:
// selection and chain, titles, cell colours, the back buffer's paint, the
// label font, keys, the context menu and the snapshot commands' menu rules.

#include "vorncontrol/frame/CVornControlPane.h"
#include "vorncontrol/frame/CVornControlWnd.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornui/controls/CVornHint.h"
#include "vornui/controls/ColorRef.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"

#include "vorncontrol/core/tests/ClientFixture.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace clienttest;

namespace {

constexpr int kTestView = 39001;
// A menu of the test's own holding the window's commands.
constexpr int kSnapshotMenu = 39147;
// The values hold blue, green and red from the high byte down, so kInvalid is red E0, green F0,
// blue 80, and kText is yellow. The three differ, so one pixel tells which of them was painted.
constexpr std::uint32_t kBk = 0x203040, kInvalid = 0x80F0E0, kText = 0x00FFFF;

// Draws its cell in the channel's colour on a full draw and one column more
// on each later draw, so that what the buffer kept shows; with a text, the
// text centred in its rectangle.
class TestWnd : public CVornControlWnd {
 public:
  using CVornControlWnd::CVornControlWnd;
  void DrawAll(COverdrawMemDC& dc, bool full) override {
    // Tests read this count, act, and wait for it to grow, which tells them that a paint really
    // took place without relying on fixed delays.
    ++draws;
    QPainter& p = dc.Painter();
    if (full) {
      ++fullDraws;
      columns = 0;
      p.fillRect(dc.Rect(), ToQColor(GetChannelColor(cellChannel)));
      if (!text.isEmpty()) DrawCenteredText(p, textRect, text);
      if (marksDrawn) SetDrawnOnce();
    } else {
      // Each partial draw adds one white column, 1 wide and 10 high, starting at x 0. After three
      // such draws x 0 to 2 are white only if the buffer kept the first two.
      p.fillRect(QRect(columns++, 0, 1, 10), Qt::white);
    }
  }
  int draws = 0, fullDraws = 0, columns = 0;
  // When false, the window never marks itself as drawn, which keeps it in the state before its
  // first complete draw for as long as a test needs.
  bool marksDrawn = true;
  std::uint16_t cellChannel = 1;
  QString text;
  QRect textRect;
};

// A pane whose window is a TestWnd and whose options sheet is only counted, so that a key or menu
// command can be checked without a dialog waiting for input.
class TestPane : public CVornControlPane {
 public:
  TestPane(int kind, std::uint8_t source, bool follows, bool toolbar = false) : CVornControlPane(kTestView, kind) {
    ControlOptions().m_idSrc = source;
    ControlOptions().m_bSelectedSrcFollowsCurrent = follows;
    if (toolbar) SetToolBar(900, QStringLiteral("Test Bar"));
  }
  QString TypeName() const override { return QStringLiteral("Control Test"); }
  QWidget* CreateView(QWidget* parent) override {
    auto* wnd = new TestWnd(this, parent);
    // Copied once, when the view is made. A test that wants false has to set it on the pane before
    // adding the pane to the frame.
    wnd->marksDrawn = marksDrawn;
    return wnd;
  }
  bool ShowOptionsSheet(QWidget*) override {
    ++sheets;
    return false;
  }
  // The cast holds because CreateView makes nothing but a TestWnd. The result is null until the
  // window exists, which the waits check first.
  TestWnd* Wnd() const { return static_cast<TestWnd*>(GetWnd()); }
  int sheets = 0;
  bool marksDrawn = true;
};

// Each test gets its own frame, application and topology. No server runs: the tests write
// configuration records into the application's state machine and often call OnNotify themselves,
// so they decide when a pane learns of a change.
class ControlPaneWnd : public testsupport::NamespacedTest {
 protected:
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
  void SetUp() override {
    // The responder is built on this pool, so the pool must be open first.
    ASSERT_TRUE(m_config.Open("Config", 1 << 16, true, true));
    m_responder = std::make_unique<Responder>(m_config);
    m_frame = std::make_unique<CMainFrame>();
    m_app = std::make_unique<CVornControlApp>(*m_frame, 5000);
    m_frame->SetApp(m_app.get());
    ASSERT_TRUE(m_frame->Create());
    // Set before a pane is added, so that the first paint already uses the test's colours and
    // pixels can be compared with them.
    VornControlColorOptions& c = m_frame->ColorOptions();
    c.m_BkColor = kBk;
    c.m_InvalidColor = kInvalid;
    c.m_TextColor = kText;
    m_frame->resize(1000, 700);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    // The records go in first, since the source lists are rebuilt from them. Only then is the
    // topology declared valid.
    for (const Bytes& b : demoTopology(deviceCodes())) m_app->GetStateMachine().Write(testsupport::hdr(b));
    m_app->RebuildSourceLists();
    m_app->SetTopologyValid(true);
  }
  void TearDown() override {
    // The frame drops its pointer to the application before both are destroyed, and the responder
    // goes after the application that was built while it was there.
    m_frame->SetApp(nullptr);
    m_frame.reset();
    m_app.reset();
    m_responder.reset();
  }
  // A pane in the frame with its window shown and painted once.
  TestPane* AddPane(int kind, std::uint8_t source, bool follows = true, bool toolbar = false) {
    auto* pane = new TestPane(kind, source, follows, toolbar);
    m_frame->AddPane(pane, CVornMainFrame::kLeft);
    // Waiting for a first draw, not just for the window, gives the tests a filled back buffer and
    // draw counts above zero to start from.
    EXPECT_TRUE(QTest::qWaitFor([pane] { return pane->Wnd() && pane->Wnd()->draws > 0; }, 10000));
    // The docks' layout settles, with the repaints it asks for.
    Flush();
    // Handling the first round of events can post further repaints. The second round runs those,
    // so that they do not disturb the counts a test takes next.
    Flush();
    return pane;
  }
  // Posted repaints run now; no time passes.
  static void Flush() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  static QString DockTitle(const TestPane* pane) { return pane->GetDockingPane()->windowTitle(); }
  // Grabbing makes the window paint once more, so a call also raises the draw count and can add a
  // white column at the top left.
  static QRgb Pixel(QWidget* w, QPoint at) { return w->grab().toImage().pixel(at); }
  static QRgb Rgb(std::uint32_t colorRef) { return ToQColor(colorRef).rgb(); }
  // Opens the window's menu as the window system delivers a right click;
  // its items by command id, as the menu shows them.
  std::map<int, QAction*> ShowMenu(TestWnd* wnd, QMenu*& menu) {
    const QPoint at = wnd->rect().center();
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, wnd->mapToGlobal(at));
    QApplication::sendEvent(wnd, &e);
    menu = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          // The popup must be visible as well as active, because Pick clicks at an item's
          // geometry.
          menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          return menu && menu->isVisible();
        },
        10000));
    std::map<int, QAction*> items;
    if (menu)
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) items[a->data().toInt()] = a;
    return items;
  }
  static void Pick(QMenu* menu, QAction* item) {
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    Flush();
  }
  void CloseMenu(QMenu* menu) {
    if (!menu) return;
    menu->close();
    Flush();
  }
  void RegisterSnapshotMenu() {
    using W = CVornControlWnd;
    // Seven commands, which is the number of items the menu test expects to find.
    CVornMainFrame::MenuResource::SubMenu menu{
        QStringLiteral("Snapshot"),
        {W::kShowSnapshotData, W::kViewLiveData, W::kTakeSnapshot, W::kForwardSnapshot, W::kStopSnapshot,
         W::kPerformPca, W::kPerformLda}};
    m_frame->SetMenuResource(kSnapshotMenu, {{menu}});
  }

  // Declared ahead of the frame and the application, so the folders and the recorded prompts are
  // destroyed after them.
  testsupport::UserFoldersForTest m_folders;
  vornui::RecordedPrompts m_prompts;
  DataPool m_config;
  std::unique_ptr<Responder> m_responder;
  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<CVornControlApp> m_app;
};

}  // namespace

// The stored source, follow flag, replot step and spike limit (7, false, 10, 250) differ from the
// defaults checked at the end (0, true, 1, 500), so a key that was not read back would show.
TEST_F(ControlPaneWnd, OptionsExchangeTheirNineKeysWithThePaneKindsSnapshotDefault) {
  CVornControlPane::Options stored;
  stored.m_bShowToolbar = true;
  stored.m_eToolbarPos = 2;
  stored.m_bShowTextBelowIcons = true;
  stored.m_bShowLargeIcons = true;
  stored.m_idSrc = 7;
  stored.m_bSelectedSrcFollowsCurrent = false;
  stored.m_iReplotEvery = 10;
  stored.m_iMaxSpikesToDraw = 250;
  stored.m_bShowsSnapshot = true;
  SettingsDocument doc;
  {
    // The exchange objects live in their own block and are gone before the document is turned into
    // XML.
    SettingsExchange root = SettingsExchange::ForStoring(doc);
    SettingsExchange section = root.Section("Pane");
    stored.DoPropExchange(section);
  }
  const QByteArray xml = doc.ToXml();
  for (const char* key : {"m_bShowToolbar", "m_eToolbarPos", "m_bShowTextBelowIcons", "m_bShowLargeIcons", "m_idSrc",
                          "m_bSelectedSrcFollowsCurrent", "m_iReplotEvery", "m_iMaxSpikesToDraw", "m_bShowsSnapshot"})
    EXPECT_TRUE(xml.contains(key)) << key;
  // The default belongs to the kind of pane and is not a setting. As its name begins with
  // m_bShowsSnapshot, its absence also proves that the search above found the real key.
  EXPECT_FALSE(xml.contains("m_bShowsSnapshotDefault"));

  CVornControlPane::Options loaded;
  {
    SettingsExchange root = SettingsExchange::ForLoading(doc);
    SettingsExchange section = root.Section("Pane");
    loaded.DoPropExchange(section);
  }
  EXPECT_TRUE(loaded.m_bShowToolbar);
  EXPECT_EQ(loaded.m_eToolbarPos, 2);
  EXPECT_TRUE(loaded.m_bShowTextBelowIcons);
  EXPECT_TRUE(loaded.m_bShowLargeIcons);
  EXPECT_EQ(loaded.m_idSrc, 7);
  EXPECT_FALSE(loaded.m_bSelectedSrcFollowsCurrent);
  EXPECT_EQ(loaded.m_iReplotEvery, 10);
  EXPECT_EQ(loaded.m_iMaxSpikesToDraw, 250);
  EXPECT_TRUE(loaded.m_bShowsSnapshot);

  // Keys absent: the exchange's defaults, the snapshot flag the kind's own.
  for (const bool kindDefault : {false, true}) {
    CVornControlPane::Options fresh;
    fresh.m_bShowsSnapshotDefault = kindDefault;
    // The flag starts as the opposite of the default and the source as 9, so the checks pass only
    // if the exchange writes both although it finds no keys.
    fresh.m_bShowsSnapshot = !kindDefault;
    fresh.m_idSrc = 9;
    SettingsExchange empty(nullptr, true);
    fresh.DoPropExchange(empty);
    EXPECT_EQ(fresh.m_bShowsSnapshot, kindDefault);
    EXPECT_EQ(fresh.m_idSrc, 0);
    EXPECT_TRUE(fresh.m_bSelectedSrcFollowsCurrent);
    EXPECT_EQ(fresh.m_iReplotEvery, 1);
    EXPECT_EQ(fresh.m_iMaxSpikesToDraw, 500);
  }
}

TEST_F(ControlPaneWnd, APaneWithoutASourceThatDoesNotFollowResolvesNothing) {
  // A source is current on purpose: a pane that wrongly followed would pick up SPKC and channel 5
  // instead of staying at 0.
  m_app->SelectSourceChannel(kSPKC, 5);
  TestPane* pane = AddPane(3, 0, false);
  pane->OnNotify(nullptr, vorn_notify::kDefinitionsChanged, 0);
  pane->OnNotify(nullptr, vorn_notify::kCurrentSource, 0);
  EXPECT_EQ(pane->GetSourceId(), 0);
  EXPECT_EQ(pane->GetChannel(), 0);
  EXPECT_EQ(pane->Chain().thresholder, 0);
  EXPECT_EQ(pane->Chain().gain, 0);
}

TEST_F(ControlPaneWnd, AFollowingPaneMovesWithTheCurrentSourceAndResolvesTheNewChainAfresh) {
  TestPane* pane = AddPane(3, 0);
  m_app->SelectSourceChannel(kSPKC, 5);
  // The test delivers the notice itself, so the pane's reaction is complete when the call returns
  // and no wait is needed.
  pane->OnNotify(nullptr, vorn_notify::kCurrentSource, 0);
  EXPECT_EQ(pane->GetSourceId(), kSPKC);
  EXPECT_EQ(pane->GetChannel(), 5);
  EXPECT_EQ(DockTitle(pane), "'SPKC' Channel 5");
  EXPECT_EQ(pane->Chain().thresholder, kSPKT);
  EXPECT_EQ(pane->Chain().sorter, kSPK);

  // The field potentials' chain has no thresholder: none is carried over
  // from the spike band's, where a threshold would go to another lane.
  m_app->SelectSourceChannel(kFP, 3);
  pane->OnNotify(nullptr, vorn_notify::kCurrentSource, 0);
  EXPECT_EQ(pane->GetSourceId(), kFP);
  EXPECT_EQ(pane->GetChannel(), 3);
  EXPECT_EQ(DockTitle(pane), "'FP' Channel 3");
  EXPECT_EQ(pane->Chain().thresholder, 0);
  EXPECT_EQ(pane->Chain().listedThresholder, 0);
  EXPECT_EQ(pane->Chain().sorter, 0);

  // A pane that does not follow stays.
  pane->ControlOptions().m_bSelectedSrcFollowsCurrent = false;
  // The application moves to SPKC while the pane is on FP, so following by mistake would change
  // the pane's source.
  m_app->SelectSourceChannel(kSPKC, 4);
  pane->OnNotify(nullptr, vorn_notify::kCurrentSource, 0);
  EXPECT_EQ(pane->GetSourceId(), kFP);
}

TEST_F(ControlPaneWnd, TheSameSourceAgainKeepsChannelAndTitleAndRefreshesTheTrodality) {
  TestPane* pane = AddPane(1, 0);
  m_app->SelectSourceChannel(kSPK, 5);
  pane->OnNotify(nullptr, vorn_notify::kCurrentSource, 0);
  ASSERT_EQ(pane->GetSourceId(), kSPK);
  TestWnd* wnd = pane->Wnd();
  EXPECT_EQ(wnd->Trodality(), 1);

  // Channel 8 differs from the client's 5, and the pane would never compose the title "kept".
  // Whichever of the two the repeated notice rewrote would be seen.
  pane->SetChannel(8);
  pane->GetDockingPane()->setWindowTitle("kept");
  // TRODALITY 4 arrives; hint 32 with the same current source.
  m_app->GetStateMachine().Write(testsupport::hdr(testsupport::cfg(kSPK, vdp_param::TRODALITY, 4u)));
  pane->OnNotify(nullptr, vorn_notify::kCurrentSource, 0);
  EXPECT_EQ(pane->GetChannel(), 8);
  EXPECT_EQ(DockTitle(pane), "kept");
  EXPECT_EQ(wnd->Trodality(), 4);
  EXPECT_EQ(pane->GetTrodality(), 4);
  EXPECT_EQ(pane->Chain().sorter, kSPK);

  // Hint 33 takes the client's channel of the source, unless it is 0.
  m_app->SelectSourceChannel(kSPK, 0);
  pane->OnNotify(nullptr, vorn_notify::kCurrentChannel, 0);
  EXPECT_EQ(pane->GetChannel(), 8);
  m_app->SelectSourceChannel(kSPK, 2);
  pane->OnNotify(nullptr, vorn_notify::kCurrentChannel, 0);
  EXPECT_EQ(pane->GetChannel(), 2);
  EXPECT_EQ(DockTitle(pane), "'SPK' Channel 2");

  // A trodality below 1 counts as 1, in the window and in the pane.
  m_app->GetStateMachine().Write(testsupport::hdr(testsupport::cfg(kSPK, vdp_param::TRODALITY, 0u)));
  // Setting the same source again returns false, yet the trodality is read anew: the 0 just
  // written comes out as 1, in place of the earlier 4.
  EXPECT_FALSE(wnd->SetSource(kSPK));
  EXPECT_EQ(wnd->Trodality(), 1);
  EXPECT_EQ(pane->GetTrodality(), 1);
}

TEST_F(ControlPaneWnd, ARefusedSourceChangesNothing) {
  TestPane* pane = AddPane(3, kSPKC, false);
  TestWnd* wnd = pane->Wnd();
  wnd->SetSource(kSPKC);
  // No source 42 is defined. False is also the answer for a source already set, so only the checks
  // of id and kind show that nothing was changed.
  EXPECT_FALSE(wnd->SetSource(42));
  EXPECT_EQ(pane->GetSourceId(), kSPKC);
  EXPECT_EQ(pane->GetSourceKind(), 3);
}

TEST_F(ControlPaneWnd, SetChannelRewritesTheTitleOnlyForAnotherChannel) {
  TestPane* pane = AddPane(3, 0);
  m_app->SelectSourceChannel(kSPKC, 5);
  pane->OnNotify(nullptr, vorn_notify::kCurrentSource, 0);
  pane->GetDockingPane()->setWindowTitle("kept");
  // Channel 5 is the one already shown, so the title stays. Channel 6 in the next step goes
  // through the window and must reach the pane and its title too.
  pane->Wnd()->SetChannel(5);
  EXPECT_EQ(DockTitle(pane), "kept");
  pane->Wnd()->SetChannel(6);
  EXPECT_EQ(DockTitle(pane), "'SPKC' Channel 6");
  EXPECT_EQ(pane->GetChannel(), 6);
  EXPECT_EQ(pane->Wnd()->GetChannel(), 6);
}

TEST_F(ControlPaneWnd, TheTitleShowsSnapshotOnlyWhenAllThreeHold) {
  TestPane* pane = AddPane(1, kSPK, false);
  TestWnd* wnd = pane->Wnd();
  struct Case {
    bool option, windowFlag, frameFlag;
  };
  // All eight combinations of the three flags, so a title that depended on only one or two of them
  // would fail in some row.
  const Case cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {false, false, true},
                        {true, true, false},   {true, false, true},  {false, true, true},  {true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << c.windowFlag << c.frameFlag);
    pane->ControlOptions().m_bShowsSnapshot = c.option;
    wnd->SetTitleShowsSnapshot(c.windowFlag);
    // OnShowSnapshot toggles, so it is called only when the frame's state differs from the one
    // wanted.
    if (m_frame->IsShowSnapshot() != c.frameFlag) m_frame->OnShowSnapshot();
    // The option is a plain field and changing it tells nobody, so the title is asked for
    // explicitly before it is compared.
    wnd->UpdateTitle();
    const bool all = c.option && c.windowFlag && c.frameFlag;
    // All channels of the source: channel 0.
    EXPECT_EQ(DockTitle(pane), all ? "'SPK' Channel 0 (Snapshot)" : "'SPK' Channel 0");
  }
}

TEST_F(ControlPaneWnd, ALockedChannelsCellIsTheInvalidColourHalved) {
  TestPane* pane = AddPane(3, kSPKC, false);
  TestWnd* wnd = pane->Wnd();
  // Channels 3 and 4 are locked. The cases also try 2 and 5, the neighbours on both sides, to
  // catch a check that reaches one channel too far.
  m_app->LockedChannels()[kSPKC] = {3, 4};
  struct Case {
    std::uint16_t channel;
    std::uint32_t want;
  };
  // Each component is halved by itself: E0 becomes 70, F0 becomes 78 and 80 becomes 40. Shifting
  // the whole value could carry a bit from one component into the next.
  const std::uint32_t halved = MakeColorRef(0xE0 >> 1, 0xF0 >> 1, 0x80 >> 1);
  for (const Case& c : {Case{2, kBk}, Case{3, halved}, Case{4, halved}, Case{5, kBk}}) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(wnd->GetChannelColor(c.channel), c.want);
    // As a display draws the cell.
    wnd->cellChannel = c.channel;
    wnd->InvalidateBackBuffer();
    // The count is taken after the invalidation, which works because that only asks for a repaint.
    // The drawing happens while the wait runs events.
    const int before = wnd->fullDraws;
    ASSERT_TRUE(QTest::qWaitFor([&] { return wnd->fullDraws > before; }, 10000));
    // The point lies near the bottom in the middle, away from the white columns that partial draws
    // put in the top ten rows from the left.
    EXPECT_EQ(Pixel(wnd, {wnd->width() / 2, wnd->height() - 2}), Rgb(c.want));
  }
  // Another source's lock does not count.
  m_app->LockedChannels().clear();
  m_app->LockedChannels()[kFP] = {0, 0};
  EXPECT_EQ(wnd->GetChannelColor(3), kBk);
}

TEST_F(ControlPaneWnd, TheBackBufferKeepsEachFrameUntilItIsInvalidatedOrResized) {
  TestPane* pane = AddPane(3, kSPKC, false);
  TestWnd* wnd = pane->Wnd();
  ASSERT_TRUE(wnd->BackBuffer().IsValid());
  EXPECT_EQ(wnd->BackBuffer().Image().format(), QImage::Format_RGB32);
  EXPECT_EQ(wnd->BackBuffer().Image().size(), wnd->size());
  const int full = wnd->fullDraws;
  // Each plain update must arrive as a partial draw. The wait inside the loop keeps Qt from
  // merging the three requests into one paint.
  for (int i = 0; i < 3; ++i) {
    const int before = wnd->draws;
    wnd->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wnd->draws > before; }, 10000));
  }
  EXPECT_EQ(wnd->fullDraws, full);
  // Earlier columns stay on the picture: the buffer kept them.
  const QImage shown = wnd->grab().toImage();
  // Row 5 lies within the ten rows of the white columns. The pixel at columns + 1 has not been
  // reached yet, so it still has the colour of the full draw.
  for (int x = 0; x < wnd->columns; ++x) EXPECT_EQ(shown.pixel(x, 5), QColor(Qt::white).rgb()) << x;
  EXPECT_EQ(shown.pixel(wnd->columns + 1, 5), Rgb(kBk));

  // Space redraws everything (the grab's own paint adds one column).
  ASSERT_GE(wnd->columns, 4);
  QTest::keyClick(wnd, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return wnd->fullDraws > full; }, 10000));
  // This pixel was white before, as at least four columns stood there. After the full redraw the
  // count restarts, and the grab adds a column only at x 0.
  EXPECT_EQ(Pixel(wnd, {3, 5}), Rgb(kBk));

  // A resize makes the buffer anew at the new size.
  const int resized = wnd->fullDraws;
  m_frame->resize(1100, 760);
  // Both conditions are needed: a full draw after the resize, and a buffer that is valid again,
  // before its size is compared.
  ASSERT_TRUE(QTest::qWaitFor([&] { return wnd->fullDraws > resized && wnd->BackBuffer().IsValid(); }, 10000));
  EXPECT_EQ(wnd->BackBuffer().Image().size(), wnd->size());
  EXPECT_EQ(wnd->ClientRect(), wnd->rect());
}

TEST_F(ControlPaneWnd, InvalidatingBeforeTheFirstDrawAsksForNoRepaint) {
  // The pane is not made with the AddPane helper, because marksDrawn has to be false before the
  // frame has the view created.
  auto* pane = new TestPane(3, kSPKC, false);
  pane->marksDrawn = false;
  m_frame->AddPane(pane, CVornMainFrame::kLeft);
  ASSERT_TRUE(QTest::qWaitFor([pane] { return pane->Wnd() && pane->Wnd()->draws > 0; }, 10000));
  TestWnd* wnd = pane->Wnd();
  ASSERT_FALSE(wnd->IsDrawnOnce());
  Flush();
  const int draws = wnd->draws;
  wnd->InvalidateBackBuffer();
  // The buffer is dropped at once even though no repaint is requested. The unchanged draw count
  // below proves the second half.
  EXPECT_FALSE(wnd->BackBuffer().IsValid());
  Flush();
  EXPECT_EQ(wnd->draws, draws);

  // Once drawn, an invalidation repaints in full.
  const int full = wnd->fullDraws;
  // Marked by hand, since this window's DrawAll leaves the mark out. From here on the same call
  // does lead to a repaint.
  wnd->SetDrawnOnce();
  wnd->InvalidateBackBuffer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wnd->fullDraws > full; }, 10000));
  EXPECT_TRUE(wnd->BackBuffer().IsValid());
}

TEST_F(ControlPaneWnd, CentredTextStandsOnTheCentreLineInTheTextColourWithoutSmoothing) {
  TestPane* pane = AddPane(3, kSPKC, false);
  TestWnd* wnd = pane->Wnd();
  m_frame->Options().m_labelFontSizePoints = 14;
  wnd->RecreateLabelFont();
  // Capitals without descenders: their lowest pixels stand on the baseline, so the bottom of the
  // drawn area tells where the text was placed.
  wnd->text = QStringLiteral("MHW");
  wnd->textRect = QRect(20, 20, 200, 80);
  wnd->InvalidateBackBuffer();
  const int before = wnd->fullDraws;
  ASSERT_TRUE(QTest::qWaitFor([&] { return wnd->fullDraws > before; }, 10000));
  const QImage shown = wnd->grab().toImage();
  // For this rectangle the centre is (119, 59). The lowest text pixel must then be in rows 57 to
  // 59, the middle of the text within 117 to 121, and the top no lower than row 53.
  const QPoint centre = wnd->textRect.center();
  // The bounds start reversed, so the first text pixel sets all four. If right is still -1
  // afterwards, no text was found.
  int left = shown.width(), right = -1, top = shown.height(), bottom = -1;
  std::set<QRgb> colours;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb p = shown.pixel(x, y);
      if (p == Rgb(kBk)) continue;
      if (y < 10) continue;  // the test's own columns
      colours.insert(p);
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  ASSERT_GE(right, 0) << "no text drawn";
  // Smoothed edges would add mixtures of text and background colour, so a single colour in the set
  // proves that smoothing is off.
  EXPECT_EQ(colours, std::set<QRgb>{Rgb(kText)});
  EXPECT_LE(bottom, centre.y());
  EXPECT_GE(bottom, centre.y() - 2);
  EXPECT_LE(std::abs((left + right) / 2 - centre.x()), 2);
  EXPECT_GT(centre.y() - top, 5);
}

TEST_F(ControlPaneWnd, TheLabelFontIsClampedToFourToTwentyFourPoints) {
  TestPane* pane = AddPane(3, kSPKC, false);
  struct Case {
    int option, points;
  };
  // The cases take both limits, a value between them and values beyond: 1 and -3 are raised to 4,
  // 90 is lowered to 24, while 4, 8 and 24 stay.
  for (const Case& c : {Case{1, 4}, Case{4, 4}, Case{8, 8}, Case{24, 24}, Case{90, 24}, Case{-3, 4}}) {
    m_frame->Options().m_labelFontSizePoints = c.option;
    pane->Wnd()->RecreateLabelFont();
    EXPECT_EQ(pane->Wnd()->LabelFont().pointSize(), c.points) << c.option;
    // The strategy is a set of flags, so only the one bit is compared and others may be set beside
    // it.
    EXPECT_EQ(pane->Wnd()->LabelFont().styleStrategy() & QFont::NoAntialias, QFont::NoAntialias);
    EXPECT_EQ(pane->Wnd()->LabelFont().weight(), QFont::Normal);
  }
}

TEST_F(ControlPaneWnd, KeysStepTheChannelToggleSnapshotAndToolbarAndOpenTheOptions) {
  TestPane* pane = AddPane(3, 0, true, true);
  m_app->SelectSourceChannel(kSPKC, 5);
  m_app->SetCurrentSource(kSPKC);
  pane->OnNotify(nullptr, vorn_notify::kCurrentSource, 0);
  TestWnd* wnd = pane->Wnd();
  wnd->setFocus();
  // The window has the keyboard focus and its pane is the active one, as when an operator has
  // clicked into it before typing.
  m_frame->SetActivePane(pane);

  QTest::keyClicks(wnd, "n");
  // The keys step the client's current channel for the source: 5 to 6 with n, to 7 with N, and
  // back to 6 with p.
  EXPECT_EQ(m_app->GetCurrentChannel(kSPKC), 6);
  QTest::keyClicks(wnd, "N");
  EXPECT_EQ(m_app->GetCurrentChannel(kSPKC), 7);
  QTest::keyClicks(wnd, "p");
  EXPECT_EQ(m_app->GetCurrentChannel(kSPKC), 6);

  // The starting state is read and not assumed. The small letter must change it and the capital
  // must bring it back, which shows that both toggle.
  const bool snapshot = m_frame->IsShowSnapshot();
  QTest::keyClicks(wnd, "s");
  EXPECT_NE(m_frame->IsShowSnapshot(), snapshot);
  QTest::keyClicks(wnd, "S");
  EXPECT_EQ(m_frame->IsShowSnapshot(), snapshot);

  const bool toolbar = pane->IsToolbarVisible();
  QTest::keyClicks(wnd, "t");
  EXPECT_NE(pane->IsToolbarVisible(), toolbar);
  QTest::keyClicks(wnd, "T");
  EXPECT_EQ(pane->IsToolbarVisible(), toolbar);

  QTest::keyClicks(wnd, "o");
  EXPECT_EQ(pane->sheets, 1);
  // Other letters do nothing of these.
  QTest::keyClicks(wnd, "xq");
  EXPECT_EQ(pane->sheets, 1);
  EXPECT_EQ(m_app->GetCurrentChannel(kSPKC), 6);
}

TEST_F(ControlPaneWnd, TheHintStripShowsCentredAndFollowsResizes) {
  TestPane* pane = AddPane(3, kSPKC, false);
  TestWnd* wnd = pane->Wnd();
  wnd->ShowHint(QStringLiteral("Channel 5"));
  CVornHint* hint = wnd->Hint();
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->parentWidget(), wnd);
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->Text(), "Channel 5");
  // One pixel of difference is allowed, since halving an odd width or placing an odd strip rounds
  // to whole pixels.
  EXPECT_LE(std::abs(hint->geometry().center().x() - wnd->width() / 2), 1);
  m_frame->resize(1200, 760);
  // Compared against the window's present width each time, as the layout may take several steps to
  // reach its final size.
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(hint->geometry().center().x() - wnd->width() / 2) <= 1; }, 10000));
  wnd->HideHint();
  EXPECT_FALSE(hint->isVisible());
}

TEST_F(ControlPaneWnd, TheContextMenuOffersEraseAndShowOptionsForItsPane) {
  TestPane* other = AddPane(3, kFP, false);
  TestPane* pane = AddPane(3, kSPKC, false);
  // The other pane is active when the menu opens, so the test shows that the command goes to the
  // pane under the click and makes it the active one.
  m_frame->SetActivePane(other);
  QMenu* menu = nullptr;
  std::map<int, QAction*> items = ShowMenu(pane->Wnd(), menu);
  // No menu id has been set on this window, so only these two items are offered.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[CVornControlWnd::kErase]->text(), "Erase");
  EXPECT_EQ(items[CVornControlWnd::kShowOptions]->text(), "Show Options...");
  EXPECT_TRUE(items[CVornControlWnd::kShowOptions]->isEnabled());
  Pick(menu, items[CVornControlWnd::kShowOptions]);
  EXPECT_EQ(pane->sheets, 1);
  EXPECT_EQ(other->sheets, 0);
  EXPECT_EQ(m_frame->GetActivePane(), pane);
}

TEST_F(ControlPaneWnd, ShowingTheSnapshotCommandsCreatesNoSampleSet) {
  RegisterSnapshotMenu();
  TestPane* pane = AddPane(1, kSPK, false);
  TestWnd* wnd = pane->Wnd();
  wnd->SetContextMenuId(kSnapshotMenu);
  using W = CVornControlWnd;
  struct Case {
    std::int32_t serverState;
    std::uint16_t channel;
    bool takeEnabled;
    const char* takeText;
    const char* forwardText;
  };
  // Only state 7 enables taking and collecting, as the first row with state 6 shows. Channel 0
  // stands for all channels, and another number appears in the text.
  const Case cases[] = {
      {6, 0, false, "Take Snapshot (All Channels)", "Start Forward Snapshot Collection (All Channels)"},
      {7, 0, true, "Take Snapshot (All Channels)", "Start Forward Snapshot Collection (All Channels)"},
      {7, 5, true, "Take Snapshot (Channel 5)", "Start Forward Snapshot Collection (Channel 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.serverState << " " << c.channel);
    m_app->SetServerState(c.serverState);
    // Data start collects a snapshot on every spike source; none here.
    m_app->DeleteSpikeSampleSet(kSPK);
    // The deletion follows the state change, because going to state 7 can itself make a set.
    // Without this check a later set could not be blamed on the menu.
    ASSERT_EQ(m_app->FindSpikeSampleSet(kSPK), nullptr);
    pane->SetChannel(c.channel);
    QMenu* menu = nullptr;
    std::map<int, QAction*> items = ShowMenu(wnd, menu);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[W::kTakeSnapshot]->isEnabled(), c.takeEnabled);
    EXPECT_EQ(items[W::kTakeSnapshot]->text(), c.takeText);
    EXPECT_EQ(items[W::kForwardSnapshot]->isEnabled(), c.takeEnabled);
    EXPECT_EQ(items[W::kForwardSnapshot]->text(), c.forwardText);
    EXPECT_FALSE(items[W::kStopSnapshot]->isEnabled());
    EXPECT_FALSE(items[W::kPerformPca]->isEnabled());
    EXPECT_FALSE(items[W::kPerformLda]->isEnabled());
    EXPECT_FALSE(items[W::kShowSnapshotData]->isEnabled());
    EXPECT_TRUE(items[W::kViewLiveData]->isEnabled());
    // Live data and snapshot exclude each other, so this item is checked exactly when the frame
    // does not show the snapshot.
    EXPECT_EQ(items[W::kViewLiveData]->isChecked(), !m_frame->IsShowSnapshot());
    CloseMenu(menu);
    // Only the commands make a set.
    EXPECT_EQ(m_app->FindSpikeSampleSet(kSPK), nullptr);
    EXPECT_EQ(m_app->FindSampleSet(kSPK), nullptr);
    EXPECT_TRUE(m_prompts.Requests().empty());
  }

  // The command itself makes the set.
  QMenu* menu = nullptr;
  // The last case left the server state at 7 and the channel at 5, which is why Take Snapshot is
  // enabled here.
  std::map<int, QAction*> items = ShowMenu(wnd, menu);
  ASSERT_TRUE(items[W::kTakeSnapshot]->isEnabled());
  Pick(menu, items[W::kTakeSnapshot]);
  EXPECT_NE(m_app->FindSpikeSampleSet(kSPK), nullptr);
  EXPECT_TRUE(m_frame->IsShowSnapshot());

  // Without a source nothing can have a set.
  pane->ControlOptions().m_idSrc = 0;
  // The menu is opened again because its items are worked out for the pane's source at that
  // moment, which is now 0.
  items = ShowMenu(wnd, menu);
  EXPECT_FALSE(items[W::kTakeSnapshot]->isEnabled());
  EXPECT_FALSE(items[W::kForwardSnapshot]->isEnabled());
  CloseMenu(menu);
}

TEST_F(ControlPaneWnd, PcaWithoutASampleSetSaysSoAndChangesNothing) {
  TestPane* pane = AddPane(1, kSPK, false);
  struct Case {
    int command;
    const char* message;
  };
  for (const Case& c : {Case{CVornControlWnd::kPerformPca, "No Snapshot is defined for this Source"},
                        Case{CVornControlWnd::kPerformLda, "No Snapshot is defined for this source"}}) {
    const std::size_t before = m_prompts.Requests().size();
    // The command counts as handled although it only prompts. The expected texts differ in one
    // letter, "Source" for PCA and "source" for LDA, and are compared exactly.
    EXPECT_TRUE(pane->Wnd()->OnCommand(c.command));
    ASSERT_EQ(m_prompts.Requests().size(), before + 1);
    EXPECT_EQ(m_prompts.Requests().back().text, c.message);
    EXPECT_EQ(m_app->FindSpikeSampleSet(kSPK), nullptr);
  }
  // Stop without a set: nothing but the redraw.
  EXPECT_TRUE(pane->Wnd()->OnCommand(CVornControlWnd::kStopSnapshot));
  EXPECT_EQ(m_app->FindSpikeSampleSet(kSPK), nullptr);
}

TEST_F(ControlPaneWnd, RevalidateHoldsAListedSourceOfThePanesKindOnly) {
  struct Case {
    int kind;
    std::uint8_t source;
    bool valid;
  };
  // SPKT is defined but not in "Main"; 42 is not defined.
  for (const Case& c : {Case{3, kSPKC, true}, Case{1, kSPK, true}, Case{3, kSPK, false}, Case{1, kSPKT, false},
                        Case{3, 42, false}, Case{3, 0, false}}) {
    SCOPED_TRACE(int(c.source));
    // The pane lives on the stack and is never added to the frame, so the check has to work for a
    // pane without a window.
    TestPane pane(c.kind, c.source, false);
    EXPECT_EQ(pane.Revalidate(), c.valid);
  }
}
