// The grid window against the real server on the demo chain (32 channels):
// a grid test pane on the sorted spike source in the real main frame,
// driven by real input on the offscreen display. One server serves every
// case; each case makes its panes afresh.

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/VornControlColorOptions.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vorncontrol/frame/CVornTipWindow.h"
#include "vorncontrol/frame/StatusTexts.h"
#include "vornui/controls/CVornHint.h"
#include "vornui/controls/ColorRef.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/tests/FramePanes.h"

#include "GridTestPane.h"
#include "SharedFrameServer.h"

#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using enginetest::DemoTopology;
using grid_test::GridTestPane;
using grid_test::GridTestWnd;

// Runs every case against one server and one main frame held in s_server, while SetUp gives each
// case a fresh pane and TearDown removes all panes again. Only the panes are renewed: the selected
// channel, thresholds, channel enables and locks live in the application and the server and carry
// over from case to case. A case must therefore set the state it relies on and put back what would
// disturb others.
class GridWndServer : public ::testing::Test {
 protected:
  // The application object comes first, because Qt allows no widget before a QApplication exists
  // and the shared server holds the main frame.
  static void SetUpTestSuite() {
    frame_test::StartOffscreenApplication();
    s_server = new SharedFrameServer;
    s_server->Start(DemoTopology{}, 1400, 1000);
  }
  static void TearDownTestSuite() {
    if (s_server) s_server->Stop();
    delete s_server;
    s_server = nullptr;
  }
  // A fatal failure here makes gtest skip the case's body, so the bodies may use m_pane without a
  // null check. TearDown still runs after such a failure, which is why it tests its pointers.
  void SetUp() override {
    ASSERT_TRUE(s_server && s_server->ready) << "the server did not start";
    // The last tipped channel is static in the window class and outlives the panes; without the
    // reset a case would start with the channel tipped in an earlier one.
    CVornGridWnd::ResetLastTippedChannel();
    m_pane = AddPane();
    ASSERT_NE(m_pane, nullptr);
  }
  void TearDown() override {
    if (s_server && s_server->frame) s_server->frame->RemoveAllPanes();
  }

  CMainFrame& Frame() { return *s_server->frame; }
  CVornControlApp& App() { return s_server->App(); }
  std::uint8_t Spk() const { return s_server->Demo().Source(DemoTopology::kSorted, 0); }
  std::uint8_t Thresholder() const { return s_server->Demo().Source(DemoTopology::kThreshold, 0); }
  // Handles Qt events while it waits, so timers, repaints and server messages go on. Returns true
  // as soon as the predicate holds and false after 30 seconds.
  bool WaitFor(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 30000); }

  // A pane on SPK, not following the current source, drawn once with its
  // source laid out.
  GridTestPane* AddPane(const std::function<void(CVornGridPane::Options&)>& setup = {}) {
    // The pane is never deleted here; once added it stays with the frame until RemoveAllPanes in
    // TearDown or until the layout is replaced.
    auto* pane = new GridTestPane;
    CVornGridPane::Options& o = pane->GridOptions();
    o.m_bSelectedSrcFollowsCurrent = false;
    pane->SetSourceId(Spk());
    // The setup runs after the two settings above, so a case can override them, and before the
    // pane joins the frame, so the window's first drawing already uses the case's options.
    if (setup) setup(o);
    Frame().AddPane(pane, CVornMainFrame::kLeft);
    Frame().ShowPane(pane);
    // Wnd() is null until CreateView has run, so it is tested first. A column count above 0 shows
    // that the source has been laid out; before that, cell rectangles mean nothing.
    const bool drawn = WaitFor([&] {
      GridTestWnd* w = pane->Wnd();
      return w && w->isVisible() && w->IsDrawnOnce() && w->BackBuffer().IsValid() && w->Geometry().Columns() > 0;
    });
    // A non-fatal check, because gtest's ASSERT macros return without a value and cannot stand in
    // a function that returns one. The null result lets the caller stop the case instead.
    EXPECT_TRUE(drawn) << s_server->Tail();
    return drawn ? pane : nullptr;
  }
  GridTestWnd& Wnd() { return *m_pane->Wnd(); }
  // Paints now: the back buffer is made and drawn, then copied.
  QImage Grab(const char* artefact) {
    // grab() paints the widget at once, without waiting for the event loop. The fixed RGB32 format
    // has no transparency, so pixels compare directly with the colour options.
    QImage picture = Wnd().grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(FRAME_ARTEFACT_DIR);
    picture.save(QString(FRAME_ARTEFACT_DIR) + "/" + artefact);
    return picture;
  }
  QRect Cell(int channel) {
    QRect r;
    // Fails the case without ending it when the channel has no rectangle, for example when its row
    // is scrolled out of view.
    EXPECT_TRUE(Wnd().GetChannelRect(channel, r)) << channel;
    return r;
  }
  QPoint Centre(int channel) { return Cell(channel).center(); }
  // Zooms into the channel by a double click and waits for the animation's end.
  void ZoomInto(int channel) {
    QTest::mouseDClick(&Wnd(), Qt::LeftButton, {}, Centre(channel));
    // Drawn zoomed: the threshold drag draws over that picture.
    ASSERT_TRUE(WaitFor([&] { return Wnd().ViewMode() == CVornGridWnd::kSingle && Wnd().BackBuffer().IsValid(); }));
  }
  // Qt counts 120 for one wheel notch, and a negative delta turns the wheel down. sendEvent
  // delivers before it returns, so the next line can check the result without waiting.
  void Wheel(int delta) {
    const QPointF at(Wnd().width() / 2.0, Wnd().height() / 2.0);
    QWheelEvent e(at, Wnd().mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&Wnd(), &e);
  }
  bool Command(int id) {
    HostMessageEvent message(id, 0, 0);
    // A Qt event starts out accepted, so the flag is cleared first; a true result then means that
    // the window took the command. It says nothing of whether the server has carried it out.
    message.setAccepted(false);
    QCoreApplication::sendEvent(&Wnd(), &message);
    return message.isAccepted();
  }

  static inline SharedFrameServer* s_server = nullptr;
  GridTestPane* m_pane = nullptr;
};

// Turns the pixel into the same packed colour form as the colour options, so that the two compare
// as plain integers.
std::uint32_t Pixel(const QImage& image, int x, int y) { return FromQColor(QColor(image.pixel(x, y))); }

// Halves each part on its own and rounds down: 255 gives 127 and 64 gives 32. Shifting the packed
// value as a whole would carry bits from one part into the next.
std::uint32_t Halved(std::uint32_t c) { return MakeColorRef(RedOf(c) >> 1, GreenOf(c) >> 1, BlueOf(c) >> 1); }

int CountColour(const QImage& image, const QRect& area, std::uint32_t colour) {
  int n = 0;
  // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in both loops.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += Pixel(image, x, y) == colour;
  return n;
}

TEST_F(GridWndServer, DrawsGridLinesLabelsLockedCellsAndTheSelectionFrame) {
  const VornControlColorOptions& colours = Frame().ColorOptions();
  // The demo chain's 32 channels lie 8 to a row in 4 rows, numbered row by row from 1. Channel 9
  // thus starts the second row, and 32 is the last cell.
  ASSERT_EQ(Wnd().Geometry().Columns(), 8);
  ASSERT_EQ(Wnd().Geometry().Rows(), 4);
  // With equal text and background colours the label counts below would prove nothing.
  ASSERT_NE(colours.m_TextColor, colours.m_BkColor);
  ASSERT_TRUE(App().SelectSourceChannel(Spk(), 2));
  App().LockedChannels()[Spk()] = {3, 3};
  ASSERT_TRUE(WaitFor([&] { return m_pane->GetChannel() == 2; }));
  // The lock was written straight into the application's map, so the kept picture may be older
  // than it. Dropping the picture makes Grab draw every cell anew.
  Wnd().InvalidateBackBuffer();
  QImage before = Grab("grid_before_selection.png");

  // Cell lines at every column edge, across the whole height.
  for (int i = 1; i < 8; ++i) {
    const int x = Wnd().Geometry().CellEdgeX(i);
    EXPECT_EQ(Pixel(before, x, Cell(1).center().y()), colours.m_ChanGridColor) << "column edge " << i;
  }
  const int y = Wnd().Geometry().CellEdgeY(1);
  EXPECT_EQ(Pixel(before, Cell(1).center().x(), y), colours.m_ChanGridColor);
  // The locked channel's cell in the invalid colour halved; the others clear.
  EXPECT_EQ(Pixel(before, Centre(3).x(), Centre(3).y()), Halved(colours.m_InvalidColor));
  EXPECT_EQ(Pixel(before, Centre(4).x(), Centre(4).y()), colours.m_BkColor);
  // A label in the bottom-left corner of each cell, nothing in the middle.
  for (int ch : {1, 9, 32}) {
    const QRect c = Cell(ch);
    // A box of 20 by 15 pixels, 3 in from the cell's left side and ending 2 above its bottom row.
    // More than 3 text pixels in it count as a label, so the check does not depend on the exact
    // font.
    const QRect label(c.left() + 3, c.bottom() - 16, 20, 15);
    EXPECT_GT(CountColour(before, label, colours.m_TextColor), 3) << "label of " << ch;
    EXPECT_EQ(CountColour(before, QRect(c.center() - QPoint(3, 3), QSize(7, 7)), colours.m_TextColor), 0) << ch;
  }
  // The current channel's frame one pixel inside its cell.
  EXPECT_EQ(Pixel(before, Cell(2).left() + 1, Centre(2).y()), colours.m_SelColor);
  EXPECT_EQ(Pixel(before, Centre(2).x(), Cell(2).top() + 1), colours.m_SelColor);

  // A new selection moves the frame over the kept picture.
  ASSERT_TRUE(App().SelectSourceChannel(Spk(), 12));
  ASSERT_TRUE(WaitFor([&] { return m_pane->GetChannel() == 12; }));
  EXPECT_TRUE(Wnd().BackBuffer().IsValid()) << "a selection in grid view keeps the picture";
  QImage after = Grab("grid_after_selection.png");
  EXPECT_EQ(Pixel(after, Cell(12).left() + 1, Centre(12).y()), colours.m_SelColor);
  // The old frame must be gone as well: the pixel that held the selection colour at channel 2
  // shows the background again.
  EXPECT_EQ(Pixel(after, Cell(2).left() + 1, Centre(2).y()), colours.m_BkColor);
  // The map belongs to the shared application; left in place, the lock would still mark channel 3
  // in the cases that follow.
  App().LockedChannels().erase(Spk());
}

TEST_F(GridWndServer, WheelScrollBarAndShiftDragPageTheRows) {
  // Two rows of eight columns show 16 of the 32 channels, so the first row can run from 0 to 4 - 2
  // = 2. The top left channel is first row * 8 + 1, which gives 1, 9 or 17.
  Wnd().SetDisplayedCells(2, 8);
  ASSERT_EQ(Wnd().Geometry().Rows(), 2);
  ASSERT_EQ(Wnd().Geometry().TotalRows(), 4);
  ASSERT_TRUE(Wnd().ScrollBar()->isVisible());
  EXPECT_EQ(Wnd().CellToChannel(0, 0), 1);

  Wheel(-120);
  EXPECT_EQ(Wnd().CellToChannel(0, 0), 9) << "a notch down shows the next row";
  // Two notches from row 1 would lead to row 3, past the last full page, so the window stops at
  // row 2.
  Wheel(-240);
  EXPECT_EQ(Wnd().Geometry().FirstRow(), 2) << "clamped to total rows - rows";
  Wheel(240);
  EXPECT_EQ(Wnd().CellToChannel(0, 0), 1);

  // A page step moves by the two rows shown, from channel 1 to 17; the single steps after it go
  // back one row each, to 9 and then 1.
  Wnd().ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(Wnd().CellToChannel(0, 0), 17);
  EXPECT_EQ(Wnd().ScrollBar()->value(), 2);
  Wnd().ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(Wnd().CellToChannel(0, 0), 9);
  Wnd().ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(Wnd().CellToChannel(0, 0), 1);

  // Shift-drag: 29 pixels up does nothing, 30 shows one row further down.
  const QPoint start(Centre(1).x(), Cell(9).center().y());
  QTest::mousePress(&Wnd(), Qt::LeftButton, Qt::ShiftModifier, start);
  EXPECT_EQ(Wnd().DragState(), CVornGridWnd::kDragScroll);
  QTest::mouseMove(&Wnd(), start - QPoint(0, 29));
  EXPECT_EQ(Wnd().Geometry().FirstRow(), 0);
  QTest::mouseMove(&Wnd(), start - QPoint(0, 30));
  EXPECT_EQ(Wnd().Geometry().FirstRow(), 1);
  QTest::mouseRelease(&Wnd(), Qt::LeftButton, Qt::ShiftModifier, start - QPoint(0, 30));
  EXPECT_EQ(Wnd().DragState(), CVornGridWnd::kNoDrag);
  QImage paged = Grab("grid_paged.png");
  EXPECT_EQ(Wnd().CellToChannel(0, 0), 9);
}

TEST_F(GridWndServer, DoubleClickZoomsInTwelveFramesAndBack) {
  const QString name = QString::fromUtf8(App().GetSourceName(Spk()));
  ASSERT_NO_FATAL_FAILURE(ZoomInto(5));
  EXPECT_EQ(m_pane->GetChannel(), 5);
  EXPECT_EQ(App().GetCurrentChannel(Spk()), 5);
  EXPECT_EQ(Wnd().ZoomStep(), 12) << "twelve ticks of the zoom timer";
  // Several zoom steps can fall into one repaint, so the number of frames drawn is not fixed. The
  // case asks only that at least one was drawn, that the steps never go back and that they stay
  // within 0 to 11; step 12 is already the single-channel view.
  const std::vector<int>& frames = Wnd().zoomFrames;
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
  EXPECT_GE(frames.front(), 0);
  EXPECT_LE(frames.back(), 11);
  EXPECT_EQ(Wnd().Title(), name + " Channel 5 - Grid Test");
  EXPECT_EQ(m_pane->GetDockingPane()->windowTitle(), Wnd().Title());
  EXPECT_EQ(Wnd().GetChannel(), 5) << "zoomed, the snapshot commands act on the channel";
  EXPECT_FALSE(Wnd().ScrollBar()->isVisible());

  // In single-channel view the wheel does not page.
  Wheel(-120);
  // The single cell now holds the zoomed channel, so cell (0, 0) gives 5 rather than the first
  // channel of a page.
  EXPECT_EQ(Wnd().CellToChannel(0, 0), 5);

  Wnd().zoomFrames.clear();
  // Any point will do, since the one cell fills the window. The frames were cleared just before,
  // so those found afterwards come from zooming out.
  QTest::mouseDClick(&Wnd(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(WaitFor([&] { return Wnd().ViewMode() == CVornGridWnd::kGrid; }));
  EXPECT_FALSE(Wnd().zoomFrames.empty());
  EXPECT_EQ(Wnd().Title(), name + " - Grid Test");
  // The window gives 0 in grid view although the pane still has a selected channel; only a zoomed
  // window names one.
  EXPECT_EQ(Wnd().GetChannel(), 0);
  EXPECT_EQ(Wnd().Geometry().Columns(), 8);
}

TEST_F(GridWndServer, RightDragsChangeColumnsAndMagnification) {
  // Each 30 pixels to the right add a column. The row count follows from the channels: 32 in 9
  // columns still need 4 rows, so the hint keeps its second number.
  const QPoint start = Centre(10);
  QTest::mousePress(&Wnd(), Qt::RightButton, Qt::AltModifier, start);
  ASSERT_EQ(Wnd().DragState(), CVornGridWnd::kDragGridSize);
  EXPECT_EQ(Wnd().Hint()->Text(), "8 by 4 Channels");
  QTest::mouseMove(&Wnd(), start + QPoint(29, 0));
  EXPECT_EQ(Wnd().Geometry().Columns(), 8) << "29 pixels do nothing";
  QTest::mouseMove(&Wnd(), start + QPoint(30, 0));
  EXPECT_EQ(Wnd().Geometry().Columns(), 9);
  EXPECT_EQ(m_pane->GridOptions().m_iDisplayedCellsX, 9) << "stored";
  EXPECT_EQ(Wnd().Hint()->Text(), "9 by 4 Channels");
  QTest::mouseRelease(&Wnd(), Qt::RightButton, Qt::AltModifier, start + QPoint(30, 0));
  EXPECT_EQ(Wnd().DragState(), CVornGridWnd::kNoDrag);

  CVornGridPane::Options& o = m_pane->GridOptions();
  const QPoint at = Centre(2);
  QTest::mousePress(&Wnd(), Qt::RightButton, Qt::ShiftModifier, at);
  ASSERT_EQ(Wnd().DragState(), CVornGridWnd::kDragMagnification);
  // Each pixel downwards adds 0.005, so 10 pixels take the magnification from 1.0 to 1.05.
  QTest::mouseMove(&Wnd(), at + QPoint(0, 10));
  EXPECT_NEAR(o.m_fMagnificationForSrc, 1.05f, 1e-5);
  EXPECT_EQ(Wnd().Hint()->Text(), "Magnification = 1.050");
  // Released where it last moved: unchanged.
  QTest::mouseRelease(&Wnd(), Qt::RightButton, Qt::ShiftModifier, at + QPoint(0, 10));
  EXPECT_NEAR(o.m_fMagnificationForSrc, 1.05f, 1e-5);

  // Released 10 pixels below the last move: 0.05 lower.
  QTest::mousePress(&Wnd(), Qt::RightButton, Qt::ShiftModifier, at);
  QTest::mouseMove(&Wnd(), at + QPoint(0, 10));
  EXPECT_NEAR(o.m_fMagnificationForSrc, 1.10f, 1e-5);
  QTest::mouseRelease(&Wnd(), Qt::RightButton, Qt::ShiftModifier, at + QPoint(0, 20));
  EXPECT_NEAR(o.m_fMagnificationForSrc, 1.05f, 1e-5);
  EXPECT_EQ(Wnd().DragState(), CVornGridWnd::kNoDrag);
}

TEST_F(GridWndServer, AHoveredCellTipsItsChannel) {
  QTest::mouseMove(&Wnd(), Centre(3));
  CVornTipWindow* tip = Wnd().TipWindow();
  // The text is set as soon as the mouse enters the cell, while the window itself waits for its
  // delay; the two are checked apart for that reason.
  EXPECT_EQ(tip->TipText(), "Channel 3");
  EXPECT_TRUE(tip->IsPending()) << "shown only after the delay";
  EXPECT_FALSE(tip->isVisible());
  ASSERT_TRUE(WaitFor([&] { return tip->isVisible(); }));
  EXPECT_EQ(CVornGridWnd::LastTippedChannel(), 3);
  // Another cell prepares its own tip; leaving the window hides it.
  QTest::mouseMove(&Wnd(), Centre(4));
  EXPECT_EQ(tip->TipText(), "Channel 4");
  // Simulated mouse moves stay inside the window, so the leave event is sent by hand. It must also
  // cancel the tip still waiting for channel 4, or that tip would pop up after the mouse has gone.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&Wnd(), &leave);
  EXPECT_FALSE(tip->isVisible());
  EXPECT_FALSE(tip->IsPending());
}

TEST_F(GridWndServer, FollowingPanesMoveOnSourceAndChannelHints) {
  // Starts without a source of its own and takes the current one. AddPane returns it only once it
  // has columns, so it has found a source by then.
  GridTestPane* follower = AddPane([](CVornGridPane::Options& o) {
    o.m_idSrc = 0;
    o.m_bSelectedSrcFollowsCurrent = true;
  });
  ASSERT_NE(follower, nullptr);
  ASSERT_TRUE(App().SelectSourceChannel(Spk(), 7));
  ASSERT_TRUE(WaitFor([&] { return follower->GetChannel() == 7; }));
  EXPECT_EQ(follower->GetSourceId(), Spk());
  // The fixture's pane does not follow the current source, yet its channel moves too, because the
  // selection was made on the very source it shows.
  EXPECT_EQ(m_pane->GetChannel(), 7);
  ASSERT_TRUE(App().SelectSourceChannel(Spk(), 30));
  ASSERT_TRUE(WaitFor([&] { return follower->GetChannel() == 30 && m_pane->GetChannel() == 30; }));
}

TEST_F(GridWndServer, DisableChannelTogglesTheServersEnable) {
  ASSERT_TRUE(App().SelectSourceChannel(Spk(), 6));
  ASSERT_TRUE(WaitFor([&] { return m_pane->GetChannel() == 6; }));
  // The enable is kept per channel at the chain's sorter, not at the spike source shown, so both
  // the sorter's id and the channel are needed to read it.
  const std::uint8_t sorter = m_pane->Chain().sorter;
  ASSERT_NE(sorter, 0);
  auto enabled = [&] {
    // The lock lasts for one reading only and is released at the end of each call. WaitFor calls
    // this again and again, and the state can change between the calls.
    auto lock = App().GetStateMachine().Acquire();
    return App().GetStateMachine().IsChannelEnabled(sorter, 6);
  };
  ASSERT_TRUE(enabled());
  QAction state;
  // The menu item is checked when the channel is disabled, the reverse of the server's enable
  // flag.
  ASSERT_TRUE(Wnd().OnUpdateCommand(CVornGridWnd::kDisableChannel, state));
  EXPECT_FALSE(state.isChecked());

  ASSERT_TRUE(Command(CVornGridWnd::kDisableChannel));
  // The accepted command only shows that the window handled it; the new state comes back from the
  // server later, hence the wait.
  ASSERT_TRUE(WaitFor([&] { return !enabled(); })) << s_server->Tail();
  Wnd().OnUpdateCommand(CVornGridWnd::kDisableChannel, state);
  EXPECT_TRUE(state.isChecked());
  // The disabled cell is crossed out and its label greyed.
  ASSERT_TRUE(WaitFor([&] { return Wnd().BackBuffer().IsValid(); }));
  Wnd().InvalidateBackBuffer();
  const QImage crossed = Grab("grid_disabled_channel.png");
  const QRect cell = Cell(6);
  const std::uint32_t invalid = Frame().ColorOptions().m_InvalidColor;
  // A diagonal in a cell wider than it is high has at least one pixel in each column, so about
  // cell.width() pixels carry the colour; 2 are allowed for the ends.
  EXPECT_GE(CountColour(crossed, cell, invalid), cell.width() - 2) << "a diagonal across the cell";
  EXPECT_EQ(CountColour(crossed, Cell(7), invalid), 0);
  EXPECT_GT(CountColour(crossed, QRect(cell.left() + 3, cell.bottom() - 16, 20, 15), MakeColorRef(127, 127, 127)), 3);

  // The same command toggles back. The server is shared, so channel 6 must be enabled again before
  // the next case.
  ASSERT_TRUE(Command(CVornGridWnd::kDisableChannel));
  ASSERT_TRUE(WaitFor([&] { return enabled(); })) << s_server->Tail();
}

// Zoomed into channel 5 the threshold line drags; the release sends the
// value at once and the display hears of it at the next data tick.
TEST_F(GridWndServer, ThresholdDragSendsTheValueUnderTheMouse) {
  ASSERT_EQ(m_pane->Chain().thresholder, Thresholder());
  ASSERT_NO_FATAL_FAILURE(ZoomInto(5));
  // Read afresh rather than assumed, because a threshold set by one case stays in the shared
  // server.
  const float before = Wnd().GetThreshold(5);
  const int lineY = Wnd().Geometry().ThresholdLinePos(5, before);
  const QPoint grab(Wnd().Geometry().ClientWidth() / 2, lineY);
  ASSERT_TRUE(Wnd().IsOnThresholdLine(grab));
  // The line is drawn across the zoomed cell where it can be grabbed.
  const QImage zoomed = Grab("grid_zoomed_threshold.png");
  EXPECT_EQ(Pixel(zoomed, grab.x(), lineY), Frame().ColorOptions().m_ThrColor);
  EXPECT_EQ(Pixel(zoomed, 2, lineY), Frame().ColorOptions().m_ThrColor);
  EXPECT_NE(Pixel(zoomed, grab.x(), lineY - 3), Frame().ColorOptions().m_ThrColor);
  QTest::mousePress(&Wnd(), Qt::LeftButton, {}, grab);
  ASSERT_EQ(Wnd().DragState(), CVornGridWnd::kDragThreshold);
  const QPoint drop = grab - QPoint(0, 40);
  QTest::mouseMove(&Wnd(), drop);
  EXPECT_TRUE(Wnd().Hint()->Text().startsWith("Threshold = "));
  // Worked out by the window's own conversion while the drag is still on, so the value sent can be
  // compared exactly, without a tolerance.
  const float expected = Wnd().ThresholdFromPoint(drop);
  // Dragging up must raise the value. Were it unchanged, the wait for the server at the end would
  // succeed at once and prove nothing.
  ASSERT_GT(expected, before);
  QTest::mouseRelease(&Wnd(), Qt::LeftButton, {}, drop);
  EXPECT_EQ(Wnd().DragState(), CVornGridWnd::kNoDrag) << "the drag ends with the release";
  EXPECT_EQ(Wnd().thresholdDragged, 0) << "told at the next data tick, not in the mouse handler";
  ASSERT_TRUE(WaitFor([&] { return Wnd().thresholdDragged == 1; }));
  ASSERT_TRUE(WaitFor([&] { return App().GetStateMachine().GetThreshold(Thresholder(), 5) == expected; }))
      << App().GetStateMachine().GetThreshold(Thresholder(), 5) << " " << s_server->Tail();
}

TEST_F(GridWndServer, ALayoutReplacedRightAfterAThresholdReleaseDoesNoHarm) {
  ASSERT_NO_FATAL_FAILURE(ZoomInto(5));
  const float before = Wnd().GetThreshold(5);
  const QPoint grab(Wnd().Geometry().ClientWidth() / 2, Wnd().Geometry().ThresholdLinePos(5, before));
  QTest::mousePress(&Wnd(), Qt::LeftButton, {}, grab);
  ASSERT_EQ(Wnd().DragState(), CVornGridWnd::kDragThreshold);
  const QPoint drop = grab + QPoint(0, 25);
  QTest::mouseMove(&Wnd(), drop);
  const float expected = Wnd().ThresholdFromPoint(drop);
  QTest::mouseRelease(&Wnd(), Qt::LeftButton, {}, drop);
  // The pane goes with the layout before any tick ran.
  QPointer<GridTestWnd> wnd = m_pane->Wnd();
  Frame().LoadLayoutFromXml(Frame().LayoutAsXml());
  m_pane = nullptr;
  ASSERT_TRUE(WaitFor([&] { return wnd.isNull(); }));
  // The value must arrive although its window no longer exists, which holds only if the release
  // itself sent it and did not leave it to a later tick.
  ASSERT_TRUE(WaitFor([&] { return App().GetStateMachine().GetThreshold(Thresholder(), 5) == expected; }))
      << s_server->Tail();
  // Ticks go on with the new layout.
  const int ticks = App().GetMainVDPCount();
  EXPECT_TRUE(WaitFor([&] { return int(App().GetMainVDPCount()) != ticks; }));
}

TEST_F(GridWndServer, AMastersEraseRestartsOnlyErasingSlaves) {
  // As used here, erase mode 1 is the master, 2 a slave and 0 stands alone. Both added panes
  // accumulate (update mode 2), so the erase mode is the only difference between them.
  m_pane->GridOptions().m_iEraseMode = 1;
  GridTestPane* slave = AddPane([](CVornGridPane::Options& o) {
    o.m_iUpdateMode = 2;
    o.m_iEraseMode = 2;
  });
  GridTestPane* standalone = AddPane([](CVornGridPane::Options& o) {
    o.m_iUpdateMode = 2;
    o.m_iEraseMode = 0;
  });
  ASSERT_TRUE(slave && standalone);
  // Each grid window has its own erase timer id from the shared counter.
  const int ids[] = {Wnd().EraseTimerId(), slave->Wnd()->EraseTimerId(), standalone->Wnd()->EraseTimerId()};
  for (int id : ids) EXPECT_GE(id, CVornGridWnd::kFirstEraseTimerId);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_TRUE(Wnd().IsEraseTimerRunning());
  // Both pictures must exist before the erase; otherwise an invalid buffer afterwards would not
  // show who was erased.
  ASSERT_TRUE(WaitFor([&] { return slave->Wnd()->BackBuffer().IsValid() && standalone->Wnd()->BackBuffer().IsValid(); }));

  ASSERT_TRUE(Command(CVornControlWnd::kErase));
  EXPECT_FALSE(Wnd().BackBuffer().IsValid());
  EXPECT_FALSE(slave->Wnd()->BackBuffer().IsValid()) << "erased by hint 106";
  EXPECT_TRUE(standalone->Wnd()->BackBuffer().IsValid()) << "erase mode 0 ignores the master";
  ASSERT_TRUE(WaitFor([&] { return slave->Wnd()->BackBuffer().IsValid(); })) << "redrawn from scratch";
}

TEST_F(GridWndServer, ChainedPanesFollowMagnificationAndZoom) {
  // Three panes on one source: this one controls the chain's magnification, the second zooms with
  // the chain, and the third keeps the defaults for comparison.
  m_pane->GridOptions().m_bControlChainMag2 = true;
  GridTestPane* other = AddPane([](CVornGridPane::Options& o) { o.m_bZoomsWithChain2 = true; });
  GridTestPane* alone = AddPane();
  ASSERT_TRUE(other && alone);
  // A magnification drag here goes to the chain with hint 104.
  const QPoint at = Centre(2);
  QTest::mousePress(&Wnd(), Qt::RightButton, Qt::ShiftModifier, at);
  // 20 pixels at 0.005 each raise 1.0 to 1.10. The release at the same point adds nothing, so the
  // broadcast value is that of the move.
  QTest::mouseMove(&Wnd(), at + QPoint(0, 20));
  QTest::mouseRelease(&Wnd(), Qt::RightButton, Qt::ShiftModifier, at + QPoint(0, 20));
  EXPECT_NEAR(App().GetBroadcastMagnification(), 1.10f, 1e-5);
  EXPECT_NEAR(other->GridOptions().m_fMagnificationForSrc, 1.10f, 1e-5);
  EXPECT_NEAR(alone->GridOptions().m_fMagnificationForSrc, 1.10f, 1e-5) << "hint 104 reaches every pane of the chain";

  // A zoom here (hint 107) zooms the pane that zooms with its chain only.
  ASSERT_NO_FATAL_FAILURE(ZoomInto(5));
  ASSERT_TRUE(WaitFor([&] { return other->Wnd()->ViewMode() == CVornGridWnd::kSingle; }));
  EXPECT_EQ(other->GetChannel(), 5);
  // Checked only after the other pane has finished zooming, so this one has had time to react and
  // did not.
  EXPECT_EQ(alone->Wnd()->ViewMode(), CVornGridWnd::kGrid);
  QTest::mouseDClick(&Wnd(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(WaitFor([&] { return other->Wnd()->ViewMode() == CVornGridWnd::kGrid; }));
}

TEST_F(GridWndServer, ARightClickOpensTheContextMenu) {
  // Press and release at one point without a modifier key: this opens the menu, whereas the right
  // button with Alt or Shift starts a drag.
  QTest::mouseClick(&Wnd(), Qt::RightButton, {}, Centre(9));
  ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
  EXPECT_EQ(m_pane->GetChannel(), 9) << "the click selects first";
  QWidget* popup = QApplication::activePopupWidget();
  QStringList texts;
  for (QAction* a : popup->actions())
    if (!a->isSeparator()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{"Erase", "Show Options..."}));
  for (QAction* a : popup->actions()) {
    if (a->text() == "Erase") {
      EXPECT_TRUE(a->isEnabled());
    }
  }
  // An open popup takes the application's mouse input, so it must be closed before the next case.
  popup->close();
}

TEST_F(GridWndServer, AClickOnTheTipReachesTheWindowUnderIt) {
  // Selects a channel away from the tip, so that the later change to the channel under it can be
  // seen.
  ASSERT_TRUE(App().SelectSourceChannel(Spk(), 20));
  ASSERT_TRUE(WaitFor([&] { return m_pane->GetChannel() == 20; }));
  QTest::mouseMove(&Wnd(), Centre(3));
  CVornTipWindow* tip = Wnd().TipWindow();
  ASSERT_TRUE(WaitFor([&] { return tip->isVisible(); }));
  const QPoint onTip = tip->rect().center();
  // The tip is a widget with its own coordinates; the point goes through global ones into the grid
  // window, whose HitTest gives the channel there, or 0 where there is none.
  const int under = Wnd().HitTest(Wnd().mapFromGlobal(tip->mapToGlobal(onTip)));
  ASSERT_NE(under, 0);
  QTest::mousePress(tip, Qt::LeftButton, {}, onTip);
  EXPECT_FALSE(tip->isVisible());
  ASSERT_TRUE(WaitFor([&] { return m_pane->GetChannel() == under; }));
  EXPECT_EQ(App().GetCurrentChannel(Spk()), under);
  // The press was passed on to the grid window, so the release goes there too and ends the click.
  QTest::mouseRelease(&Wnd(), Qt::LeftButton, {}, Wnd().mapFromGlobal(tip->mapToGlobal(onTip)));
}

TEST_F(GridWndServer, LeavingTheWindowBlanksTheFramesReadouts) {
  Frame().SetCursorReadout(1.5, 0, 0.25, 0);
  Frame().SetFrequencyReadout(100.0);
  const QString time = Frame().StatusPane(59209)->text();
  // Makes sure the readout shows something before the leave event; a blank one would pass the
  // checks below without having been cleared.
  ASSERT_NE(time, QString::fromStdString(status_texts::FormatTime(status_texts::kBlank, 0)));
  QTest::mouseMove(&Wnd(), Centre(1));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&Wnd(), &leave);
  EXPECT_EQ(Frame().StatusPane(59209)->text(), QString::fromStdString(status_texts::FormatTime(status_texts::kBlank, 0)));
  EXPECT_EQ(Frame().StatusPane(59210)->text(),
            QString::fromStdString(status_texts::FormatVoltage(status_texts::kBlank, 0)));
  EXPECT_EQ(Frame().StatusPane(59211)->text(), QString::fromStdString(status_texts::FormatFrequency(status_texts::kBlank)));
}

// The timed erase acts only for a display that accumulates (update mode 2)
// and is not a slave, and never while zoomed.
TEST_F(GridWndServer, TheTimedEraseActsOnlyWhereItsModesSay) {
  struct Case {
    int updateMode, eraseMode;
    bool zoomed, erases;
  };
  // The zoomed case stands last because the loop never zooms out again; any row after it would run
  // in single-channel view.
  const Case cases[] = {
      {0, 0, false, false}, {1, 0, false, false}, {2, 0, false, true},
      {2, 1, false, true},  {2, 2, false, false}, {2, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "update " << c.updateMode << " erase " << c.eraseMode << " zoomed " << c.zoomed);
    CVornGridPane::Options& o = m_pane->GridOptions();
    o.m_iUpdateMode = c.updateMode;
    o.m_iEraseMode = c.eraseMode;
    if (c.zoomed) {
      ASSERT_NO_FATAL_FAILURE(ZoomInto(4));
    }
    // The erase asks for no repaint: the display's next one draws afresh.
    Wnd().update();
    // An earlier row may have erased the picture. It must be valid again here, or the check after
    // Erase() could not tell an erase from a picture that was never drawn.
    ASSERT_TRUE(WaitFor([&] { return Wnd().BackBuffer().IsValid(); }));
    // Called directly, so the case need not wait for the timer's interval. The timer keeps running
    // even where the modes forbid the erase, so it is the call that decides each time.
    Wnd().Erase();
    EXPECT_EQ(!Wnd().BackBuffer().IsValid(), c.erases);
    EXPECT_TRUE(Wnd().IsEraseTimerRunning());
  }
}

// Numbers from a layout file or the server that would hang or break the
// grid are bounded on the way in.
TEST_F(GridWndServer, HostileLayoutNumbersAreBounded) {
  // Set through the options before the window exists, as a loaded layout would do. The interval of
  // 4294967295 seconds does not fit a 32-bit count of milliseconds, and a NaN fails every ordered
  // comparison, so a plain range check may not catch it.
  GridTestPane* hostile = AddPane([](CVornGridPane::Options& o) {
    o.m_iDisplayedCellsX = 2147483647;
    o.m_iDisplayedCellsY = 2147483647;
    o.m_fMagnificationForSrc = std::nanf("");
    o.m_uiEraseIntervalSecs = 4294967295u;
  });
  ASSERT_NE(hostile, nullptr);
  const GridGeometry& g = hostile->Wnd()->Geometry();
  EXPECT_EQ(g.Columns(), GridGeometry::kMaxColumns);
  // The column limit is wide enough for all 32 channels in one row, and the rows are cut to those
  // needed, whatever number was asked for.
  EXPECT_EQ(g.Rows(), 1);
  EXPECT_EQ(hostile->Wnd()->GetMagnification(1), 1.0f) << "a magnification that is not a number counts as 1";
  EXPECT_TRUE(hostile->Wnd()->IsEraseTimerRunning());
  // Drawn, and the page holds every channel.
  hostile->Wnd()->InvalidateBackBuffer();
  const QImage picture = hostile->Wnd()->grab().toImage();
  EXPECT_FALSE(picture.isNull());
  EXPECT_TRUE(hostile->Wnd()->IsChannelOnPage(32));
}

TEST_F(GridWndServer, ANewSourceWhileZoomedZoomsIntoIt) {
  ASSERT_NO_FATAL_FAILURE(ZoomInto(5));
  // The pane is made for spike sources, so the new source must be of that kind for the switch to
  // be a fair test.
  ASSERT_EQ(App().GetSourceKind(Thresholder()), grid_test::kSpikeKind);
  ASSERT_TRUE(Wnd().SetSource(Thresholder()));
  EXPECT_EQ(m_pane->GetSourceId(), Thresholder());
  ASSERT_TRUE(WaitFor([&] { return Wnd().ViewMode() == CVornGridWnd::kSingle; }));
  // The result tells whether the source changed: false both for the source already shown and for
  // an unknown id, and the pane keeps its source in either case.
  EXPECT_FALSE(Wnd().SetSource(Thresholder())) << "the same source again changes nothing";
  EXPECT_FALSE(Wnd().SetSource(250)) << "a source the topology lacks";
  EXPECT_EQ(m_pane->GetSourceId(), Thresholder());
}

}  // namespace
