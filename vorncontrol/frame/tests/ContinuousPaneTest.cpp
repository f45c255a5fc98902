// The continuous display: its option record without a window, then its
// panes in the real main frame against the real server on the demo chain
// (32 channels, 40 kHz), Emulo replaying a file of square waves whose levels
// tell the channels apart and whose falling edges the thresholder cuts. One
// server serves every case; each case makes its panes afresh. Pictures are
// read from the back buffer and kept in the artefact folder.

#include "vorncontrol/analysis/ContSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/VornControlColorOptions.h"
#include "vorncontrol/displays/CContGridWnd.h"
#include "vorncontrol/displays/CContinuousPane.h"
#include "vorncontrol/displays/CDisplayContPage.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vorncontrol/frame/StatusTexts.h"
#include "vornlib/state/VornTopology.h"
#include "vornui/controls/CVornFloatSpinEdit.h"
#include "vornui/controls/ColorRef.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/tests/FramePanes.h"

#include "SharedFrameServer.h"
#include "support/DdtFile.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

using enginetest::DemoTopology;
using Pending = CContinuousPane::Options::Pending;

// ---- the option record without a window ----

// What a layout written from out gives back.
CContinuousPane::Options RoundTrip(CContinuousPane::Options& out) {
  // The options go through a settings document held in memory only. The parameter is not const
  // because DoPropExchange is one function for both directions and takes the record it fills or
  // reads as a mutable object.
  SettingsDocument doc;
  SettingsExchange store = SettingsExchange::ForStoring(doc, true);
  out.DoPropExchange(store);
  // A fresh record, so a field that the exchange does not bring back shows its constructed value
  // and not the one in out.
  CContinuousPane::Options in;
  SettingsExchange load = SettingsExchange::ForLoading(doc);
  in.DoPropExchange(load);
  return in;
}

// One load of the sweep speed followed by the arrival of the timestamp rate. An absent key and a
// stored 0 are different cases: the first asks for the default, the second is a value to be
// brought into range, hence the optional.
struct LoadCase {
  const char* name;
  std::optional<double> stored;  // m_tsPerPixel in the section; none: absent
  double rate;                   // the timestamp rate that arrives later
  double expected;
};

// The speed is in ticks a pixel, so neither its default nor its upper end is known until
// OnTimestampRate gives the rate. An absent value becomes 25 ms a pixel, 30000 x 0.025 = 750. A
// stored value is held between 1 and the rate: 0.25 becomes 1, 1e12 at 40 kHz becomes 40000, and
// 2000 stays.
TEST(ContinuousPaneOptions, SweepSpeedTakesItsDefaultOnceTheRateIsKnownAndStaysWithinOneToTheRate) {
  const LoadCase cases[] = {
      {"absent at 30 kHz takes the key's default", std::nullopt, 30000, 750},
      {"absent at 1 MHz", std::nullopt, 1000000, 25000},
      {"stored 0 would draw nothing", 0.0, 40000, 1},
      {"stored below one tick", 0.25, 40000, 1},
      {"stored beyond one second a pixel", 1e12, 40000, 40000},
      {"stored usual value", 2000.0, 40000, 2000},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.stored) {
      // As a layout written where the value equalled the default.
      SettingsExchange none(nullptr, true);
      CContinuousPane::Options in;
      // Reading without a document finds no key. The record can only note that a default is due,
      // which is why the pending state is checked before the rate is given and again after it.
      in.DoPropExchange(none);
      EXPECT_EQ(in.m_tsPerPixelPending, Pending::LoadedDefault);
      in.OnTimestampRate(c.rate);
      EXPECT_EQ(in.m_tsPerPixel, c.expected);
      EXPECT_EQ(in.m_tsPerPixelPending, Pending::None);
      continue;
    }
    CContinuousPane::Options out;
    out.m_tsPerPixel = *c.stored;
    CContinuousPane::Options in = RoundTrip(out);
    EXPECT_EQ(in.m_tsPerPixelPending, Pending::None);
    // A stored value leaves nothing pending, yet the rate still matters here: it is the call that
    // limits the value.
    in.OnTimestampRate(c.rate);
    EXPECT_EQ(in.m_tsPerPixel, c.expected);
  }
}

// A pane made afresh is marked NewPane and not LoadedDefault, and the two differ at 30 kHz: the
// loaded default is 750 ticks, the new pane gets 1000, which is about 33 ms a pixel. At 40 kHz and
// 1 MHz both rules give 25 ms, 1000 and 25000 ticks.
TEST(ContinuousPaneOptions, ANewPaneSweepsTwentyFiveMillisecondsAPixelAtTheUsualRates) {
  const struct {
    double rate, expected;
  } cases[] = {{40000, 1000}, {1000000, 25000}, {30000, 1000}};
  for (const auto& c : cases) {
    CContinuousPane::Options fresh;
    EXPECT_EQ(fresh.m_tsPerPixelPending, Pending::NewPane) << "no client, no rate";
    fresh.OnTimestampRate(c.rate);
    EXPECT_EQ(fresh.m_tsPerPixel, c.expected) << c.rate;
  }
  // The remaining defaults need no rate, so they are read from a record that never got one.
  CContinuousPane::Options fresh;
  EXPECT_FALSE(fresh.m_bShowsSnapshot);
  EXPECT_TRUE(fresh.m_bShowTopScale);
  EXPECT_FALSE(fresh.m_bUsePerChMagnification);
  EXPECT_EQ(fresh.m_uiEraseIntervalSecs, 0u);
  EXPECT_EQ(fresh.m_eSweepMode, CContinuousPane::kMaster);
}

// The tick height is fixed from outside the layout: 0.5 is written and 0.1 comes back. The sweep
// mode is checked on loading, so 2 is kept while 7, which is no mode, becomes standalone instead
// of reaching the drawing code as it is.
TEST(ContinuousPaneOptions, StoredTickFractionAndHostileSweepModesDoNotLoad) {
  CContinuousPane::Options out;
  out.m_dTickHeightFraction = 0.5;
  out.m_eSweepMode = 2;
  out.m_bShowVoltageScale = false;
  const CContinuousPane::Options in = RoundTrip(out);
  EXPECT_EQ(in.m_dTickHeightFraction, 0.1);
  EXPECT_EQ(in.m_eSweepMode, 2);
  EXPECT_FALSE(in.m_bShowVoltageScale);

  // The same record is written again with only the mode changed, so the different result comes
  // from the mode alone.
  out.m_eSweepMode = 7;
  EXPECT_EQ(RoundTrip(out).m_eSweepMode, CContinuousPane::kStandalone);
}

// ---- against the real server ----

constexpr double kRate = 40000.0;
// Two seconds hold ten whole periods of 0.2 s, so the file starts with a full high half and ends
// with a full low one.
constexpr int kChannels = 32;
constexpr double kFileSeconds = 2.0;
constexpr double kPeriod = 0.2;  // 100 ms high, then 100 ms low

// The channel's high level; its low level is the negative.
double Level(int channel) { return 0.2 + 0.015 * (channel - 1); }
// Full scale 1.0 would be 32768 and overflow 16 bits, so levels must stay below it. The highest,
// channel 32 at 0.665, gives 21791; channel 1 at 0.2 gives 6554.
std::int16_t Counts(double v) { return std::int16_t(std::lround(v * 32768.0)); }

// Writes the samples frame by frame, with the 32 channels side by side in each frame. Half a
// period is 0.2 x 40000 / 2 = 4000 frames, so frames 0 to 3999 are high, 4000 to 7999 low, and so
// on through 80000 frames. The channels switch together and differ only in their levels.
void WriteSquareWaves(const std::string& path) {
  const auto frames = std::size_t(kFileSeconds * kRate);
  std::vector<std::int16_t> samples(frames * kChannels);
  const auto half = std::size_t(kPeriod * kRate / 2);
  for (std::size_t f = 0; f < frames; ++f)
    for (int c = 1; c <= kChannels; ++c)
      samples[f * kChannels + std::size_t(c - 1)] = Counts((f / half) % 2 == 0 ? Level(c) : -Level(c));
  enginetest::writeDdt(path, enginetest::ddtHeader(kChannels, 432, 16), samples);
}

// The frame and server of the suite, on a demo whose Emulo replays the
// test's square waves with WB also in "Main".
void StartSquareWaveServer(SharedFrameServer& server) {
  // The file is written before Start runs, so its folder is made here and does not depend on the
  // server having made it.
  const std::string path = server.DataFolder() + "/squares.ddt";
  QDir().mkpath(QString::fromStdString(server.DataFolder()));
  WriteSquareWaves(path);
  DemoTopology demo;
  demo.widebandToMain = true;
  demo.ddtPath = path;
  server.Start(demo, 1600, 1200);
}

// Brings a picture's pixel into the form the colour options use, so that the tests can compare the
// two with a plain ==.
std::uint32_t Pixel(const QImage& image, int x, int y) { return FromQColor(QColor(image.pixel(x, y))); }

// Fixture for the cases on the shared server. Frame, application and server outlive each case, so
// a case must put back what it changes in them; TearDown takes care of the panes and the snapshot
// display only, while thresholds and gains are up to the case itself.
class ContinuousPaneServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The Qt application has to exist before the shared server makes its frame, which is a widget.
    frame_test::StartOffscreenApplication();
    s_server = new SharedFrameServer;
    StartSquareWaveServer(*s_server);
  }
  static void TearDownTestSuite() {
    if (s_server) s_server->Stop();
    delete s_server;
    s_server = nullptr;
  }
  // A failed assertion here skips the test body but not TearDown, which for that reason tests the
  // server and the frame for null again.
  void SetUp() override { ASSERT_TRUE(s_server && s_server->ready) << "the server did not start"; }
  void TearDown() override {
    if (s_server && s_server->frame) {
      // OnShowSnapshot switches the display over, so it is called only while snapshots are shown;
      // calling it regardless would turn them on for the next case.
      if (Frame().IsShowSnapshot()) Frame().OnShowSnapshot();
      Frame().RemoveAllPanes();
    }
  }

  CMainFrame& Frame() { return *s_server->frame; }
  CVornControlApp& App() { return s_server->App(); }
  const VornControlColorOptions& Colours() { return Frame().ColorOptions(); }
  // The second argument is the lane. The suite's demo is used with its first lane only, and the
  // ids are asked from the demo so that no test writes them down as numbers.
  std::uint8_t Wb() const { return s_server->Demo().Source(DemoTopology::kEmulo, 0); }
  std::uint8_t Spkc() const { return s_server->Demo().Source(DemoTopology::kSpikeBand, 0); }
  std::uint8_t Fp() const { return s_server->Demo().Source(DemoTopology::kFieldPotential, 0); }
  std::uint8_t Thresholder() const { return s_server->Demo().Source(DemoTopology::kThreshold, 0); }
  // qWaitFor runs the event loop between its looks at the condition, so queued messages, timers
  // and server data are handled while a test waits. After 30 seconds it gives up and returns
  // false.
  bool WaitFor(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 30000); }

  static CContGridWnd* Wnd(CContinuousPane* pane) { return pane ? pane->GetContWnd() : nullptr; }
  // The window is fetched anew at each look, since the pane may not have one yet. A drawn window
  // with a valid back buffer is not enough: without columns in its geometry there would be no cell
  // rectangles to read.
  bool WaitDrawn(CContinuousPane* pane) {
    return WaitFor([&] {
      CContGridWnd* w = Wnd(pane);
      return w && w->isVisible() && w->IsDrawnOnce() && w->BackBuffer().IsValid() && w->Geometry().Columns() > 0;
    });
  }
  // A pane on the source, not following the current one, with its rows
  // stored (1: one channel), floated with its window `width` pixels wide,
  // drawn once.
  CContinuousPane* AddPane(std::uint8_t source, int width, int rows,
                           const std::function<void(CContinuousPane::Options&)>& setup = {}) {
    // Source, rows and options are in place before ShowPane, so the first drawing already uses
    // them. The caller's setup runs after the common values and can override them. The width is
    // that of the whole window, so the traces get less than that.
    CContinuousPane* pane = Frame().CreateContinuousPane(false, CVornMainFrame::kLeft, nullptr);
    CContinuousPane::Options& o = pane->ContOptions();
    o.m_bSelectedSrcFollowsCurrent = false;
    o.SetDisplayedCellsX(1, 1);
    o.SetDisplayedCellsY(rows, 1);
    pane->SetSourceId(source);
    if (setup) setup(o);
    Frame().ShowPane(pane);
    EXPECT_TRUE(WaitDrawn(pane)) << s_server->Tail();
    Resize(pane, width, 1000);
    return pane;
  }
  // Only the dock can be resized, and it is larger than the window by its title and borders, so
  // the missing difference is added to the dock's own size. A window of 780 that should be 815
  // widens a dock of 800 to 835. Up to five rounds are allowed because the layout may answer with
  // another size; only the width is checked at the end. The assertion needs a void function, so
  // callers wrap the call to stop on failure.
  void Resize(CContinuousPane* pane, int width, int height) {
    CVornDockingPane* dock = pane->GetDockingPane();
    ASSERT_NE(dock, nullptr);
    dock->setFloating(true);
    CContGridWnd* w = Wnd(pane);
    for (int i = 0; i < 5 && (w->width() != width || w->height() != height); ++i) {
      dock->resize(dock->width() + width - w->width(), dock->height() + height - w->height());
      WaitFor([&] { return w->width() == width && w->height() == height; });
    }
    EXPECT_EQ(w->width(), width);
  }
  // Whole ticks drawn since now.
  bool WaitTicks(CContGridWnd* w, int ticks) {
    // Counted from the present value, because the window has been ticking since it was made. The
    // valid back buffer in the same condition lets the caller read the picture straight away,
    // before another event can invalidate it.
    const int start = w->DataTickCount();
    return WaitFor([&] { return w->DataTickCount() >= start + ticks && w->BackBuffer().IsValid(); });
  }
  // The picture is saved before anything is checked on it, so a failing test still leaves the
  // image it failed on.
  QImage Picture(CContGridWnd* w, const char* artefact) {
    QImage picture = w->BackBuffer().Image().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(FRAME_ARTEFACT_DIR);
    picture.save(QString(FRAME_ARTEFACT_DIR) + "/" + artefact);
    return picture;
  }
  // Sent and not posted, so the command has run when this returns. Events start out accepted;
  // clearing the flag first makes true mean that a handler took the message. It does not mean that
  // the command changed something.
  static bool Command(QWidget* w, int id) {
    HostMessageEvent message(id, 0, 0);
    message.setAccepted(false);
    QCoreApplication::sendEvent(w, &message);
    return message.isAccepted();
  }
  // A new QAction is enabled, so a false result can come only from the window's update. The
  // expectation inside catches an id the window does not answer for.
  static bool Enabled(CContGridWnd* w, int id) {
    QAction action;
    EXPECT_TRUE(w->OnUpdateCommand(id, action)) << id;
    return action.isEnabled();
  }
  // The channel must be among the cells shown now, or there is no rectangle to double-click. Being
  // an assertion in a void function, a failure only leaves this helper; the callers pass it on
  // with ASSERT_NO_FATAL_FAILURE.
  void ZoomInto(CContGridWnd* w, int channel) {
    QRect cell;
    ASSERT_TRUE(w->GetChannelRect(channel, cell));
    QTest::mouseDClick(w, Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(WaitFor([&] { return w->ViewMode() == CVornGridWnd::kSingle; }));
  }
  // One notch is 120. The event is placed in the middle of the window, and its global position is
  // derived from the same point so that both agree.
  static void Wheel(QWidget* w, int delta) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
  }

  // What one row of the picture holds.
  struct RowTrace {
    // Counts columns with at least one signal pixel, stray ones included, so a test can tell an
    // empty row from a correct one.
    int drawnColumns = 0;
    std::vector<int> fallingEdges;
    std::vector<int> stray;  // columns with signal pixels off both levels and the edges
    std::vector<int> ticks;  // columns with a unit-coloured pixel in the tick band
    std::vector<int> strayTicks;  // unit-coloured pixels outside the tick band
  };
  // Reads a row column by column and decides from the signal pixels whether the trace is at its
  // high level, at its low level or crossing between them. A level of 1 reaches the row's edge: in
  // a row 100 pixels high, 0.2 lies 10 pixels above the middle, and 20 pixels at magnification 2.
  RowTrace ReadRow(const QImage& image, CContGridWnd* w, int row, double levelHigh, double levelLow,
                   double magnification) {
    RowTrace out;
    QRect r;
    EXPECT_TRUE(w->GetTraceRect(0, row, r));
    const int top = r.top(), bottom = r.top() + r.height();
    const double h2 = r.height() * 0.5, mid = top + h2;
    const double yHigh = mid - levelHigh * magnification * h2;
    const double yLow = mid - levelLow * magnification * h2;
    const std::uint32_t signal = Colours().m_SignalColor;
    const int tickBottom = top + w->TickHeight();
    auto isUnitColour = [&](std::uint32_t c) {
      return std::find(Colours().m_UnitColors.begin(), Colours().m_UnitColors.end(), c) != Colours().m_UnitColors.end();
    };
    // The state carried from column to column: the level last seen, 0 when unknown, and the column
    // of a downward stroke whose low level has not been seen yet.
    int previous = 0;  // 1 high, -1 low
    int edgeAt = -1;
    // The last 11 columns are left out because the voltage bracket is drawn over the trace there.
    for (int x = r.left(); x < r.left() + r.width() - 11; ++x) {
      std::vector<int> ys;
      int overlaid = 0;  // threshold-line pixels drawn over an edge
      for (int y = top; y < bottom; ++y) {
        const std::uint32_t c = Pixel(image, x, y);
        if (c == signal) ys.push_back(y);
        if (c == Colours().m_ThrColor && !ys.empty()) ++overlaid;
        // A unit colour may be the same as the signal or background colour, in which case its
        // pixels prove nothing about ticks and are skipped.
        if (isUnitColour(c) && c != signal && c != Colours().m_BkColor) {
          if (y > top && y < tickBottom)
            out.ticks.push_back(x);
          else
            out.strayTicks.push_back(x);
        }
      }
      // A column without signal, such as the one under the cursor, separates old trace from new.
      // Forgetting the level keeps a high before the gap and a low after it from counting as an
      // edge.
      if (ys.empty()) {
        previous = 0;
        continue;
      }
      ++out.drawnColumns;
      const auto near = [&](double level) {
        return std::all_of(ys.begin(), ys.end(), [&](int y) { return std::fabs(y - level) <= 1.5; });
      };
      // An edge must be one unbroken stroke, apart from threshold-line pixels drawn across it. A
      // stroke from 40 to 60 with the line at 52 has 20 signal pixels and one overlaid, which
      // together make the 21 rows it spans.
      const bool contiguous = ys.back() - ys.front() + 1 <= int(ys.size()) + overlaid;
      if (near(yHigh)) {
        previous = 1;
      } else if (near(yLow)) {
        // An edge can fall between two columns or fill one of its own. High at 10 and low at 11
        // records 11. High at 10, a stroke at 11 and low at 12 records both 11 and 12, through
        // edgeAt.
        if (previous == 1 || edgeAt == x - 1) out.fallingEdges.push_back(x);
        previous = -1;
      } else if (contiguous && ys.front() >= yHigh - 1.5 && ys.back() <= yLow + 1.5) {
        // The same stroke after a low level is a rising edge. It is accepted as regular signal but
        // not recorded, since the thresholder cuts at falling edges.
        if (previous == 1) out.fallingEdges.push_back(x);
        edgeAt = previous == 1 ? x : -1;
        previous = 0;
      } else {
        out.stray.push_back(x);
      }
    }
    // A tick is several pixels high and adds its column once a pixel; afterwards each column is in
    // the list once.
    std::sort(out.ticks.begin(), out.ticks.end());
    out.ticks.erase(std::unique(out.ticks.begin(), out.ticks.end()), out.ticks.end());
    return out;
  }
  static bool Near(const std::vector<int>& columns, int x, int within) {
    return std::any_of(columns.begin(), columns.end(), [&](int c) { return std::abs(c - x) <= within; });
  }

  // Owned by the two suite functions: made before the first case, stopped and deleted after the
  // last.
  static inline SharedFrameServer* s_server = nullptr;
};

// The View command's panes; eight rows of the wide band, each holding its
// channel's two levels and the edges between, the cursor one pixel past the
// newest sample, the sorted spikes' ticks at the falling edges and the time
// scale's labels where the sweep's speed puts them.
TEST_F(ContinuousPaneServer, TracesHoldEachChannelsLevelsTheCursorTicksAndTimeScale) {
  // The View command takes its source from the application's current source of the continuous
  // kind, so that has to be the wide band before the command runs.
  ASSERT_TRUE(App().SelectSourceChannel(Wb(), 32));
  ASSERT_TRUE(WaitFor([&] { return App().GetCurrentSourceOfKind(CContinuousPane::kSourceKind) == Wb(); }));
  ASSERT_TRUE(Frame().Commands().Execute(CMainFrame::kViewContinuous));
  ASSERT_TRUE(Frame().Commands().Execute(CMainFrame::kViewContinuous));
  std::vector<CContinuousPane*> made;
  for (CVornPane* p : Frame().Panes())
    if (p->GetViewCommandId() == CContinuousPane::kViewCommand) made.push_back(dynamic_cast<CContinuousPane*>(p));
  ASSERT_EQ(made.size(), 2u) << "a new pane each time";
  for (CContinuousPane* p : made) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSourceId(), Wb());
    EXPECT_FALSE(p->ContOptions().m_bSelectedSrcFollowsCurrent);
  }
  EXPECT_EQ(Frame().FindContinuousPane(Wb()), made.front());
  EXPECT_EQ(Frame().FindContinuousPane(Spkc()), nullptr);
  // The later pane is closed and the earlier one kept, the same that FindContinuousPane returned
  // when both were open.
  Frame().ClosePane(made.back());
  CContinuousPane* pane = made.front();
  ASSERT_TRUE(WaitDrawn(pane));
  ASSERT_NO_FATAL_FAILURE(Resize(pane, 1015, 1000));
  CContGridWnd* w = Wnd(pane);
  // A new pane shows one channel; More Channels goes to two rows, then
  // doubles them.
  EXPECT_TRUE(w->IsSingleChannelMode());
  ASSERT_TRUE(Command(w, CContGridWnd::kMoreChannels));
  ASSERT_TRUE(WaitFor([&] { return w->ViewMode() == CVornGridWnd::kGrid; }));
  EXPECT_EQ(w->Geometry().Rows(), 2);
  w->MoreChannels(Qt::ControlModifier);
  w->MoreChannels(Qt::ControlModifier);
  ASSERT_EQ(w->Geometry().Rows(), 8);
  ASSERT_FALSE(w->IsSingleChannelMode());
  // The current channel (32, off the first page) keeps its marks away.
  w->Geometry().SetFirstRow(0);
  // The first row was set on the geometry directly, so the scroll bar is brought in line and the
  // old picture, drawn for other rows, is discarded.
  w->UpdateScrollBar();
  w->InvalidateBackBuffer();
  // 1000 ticks a pixel halved three times: 3.125 ms a pixel, 64 pixels a period.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Command(w, CContGridWnd::kSweepFaster));
  ASSERT_EQ(pane->ContOptions().m_tsPerPixel, 125);
  // Thirty ticks fill enough of the row for several periods of 64 pixels, and with them the two
  // falling edges asked for below.
  ASSERT_TRUE(WaitTicks(w, 30)) << s_server->Tail();
  const QImage picture = Picture(w, "continuous_traces.png");
  ASSERT_NE(pane->Chain().sorter, 0) << "the wide band's sorter gives the ticks";
  ASSERT_GT(w->TickHeight(), 0);

  const double p = pane->ContOptions().m_tsPerPixel;
  for (int row = 0; row < 8; ++row) {
    const int ch = w->CellToChannel(0, row);
    SCOPED_TRACE(ch);
    // With one column and the first row at 0, rows 0 to 7 must be channels 1 to 8; the expected
    // levels below rest on this.
    ASSERT_EQ(ch, row + 1);
    const RowTrace trace = ReadRow(picture, w, row, Level(ch), -Level(ch), 1.0);
    EXPECT_GT(trace.drawnColumns, 200);
    // The message is built only when the check fails, so front() is called on a list that then has
    // an entry.
    EXPECT_TRUE(trace.stray.empty()) << "first stray column " << trace.stray.front();
    EXPECT_GE(trace.fallingEdges.size(), 2u);
    auto list = [](const std::vector<int>& v) {
      std::string t;
      for (int x : v) t += std::to_string(x) + " ";
      return t;
    };
    // The sorted spikes come down the chain a tick or two after the wide
    // band's samples: the newest edges, 150 ms before the cursor, may wait.
    QRect tr;
    ASSERT_TRUE(w->GetTraceRect(0, row, tr));
    const int cursor = w->Sweeps().Record(ch).lastCursorX;
    // Distance from the edge forward to the cursor, around the end of the sweep. The remainder of
    // a negative number is negative in C++, so the width is added before the second one. With a
    // width of 900, an edge at 890 and the cursor at 20: -870, then 30, which is within 48 pixels
    // or 150 ms.
    auto pending = [&](int edge) { return ((cursor - edge) % tr.width() + tr.width()) % tr.width() <= 48; };
    for (int edge : trace.fallingEdges) {
      if (pending(edge)) continue;
      EXPECT_TRUE(Near(trace.ticks, edge, 2)) << "no tick at the edge at " << edge << "; edges " << list(trace.fallingEdges)
                                              << "ticks " << list(trace.ticks) << "cursor " << w->Sweeps().Record(ch).lastCursorX;
    }
    // The reverse check has no exception for the newest edges: a tick may come later than its
    // edge, but a drawn tick must have one.
    for (int tick : trace.ticks) EXPECT_TRUE(Near(trace.fallingEdges, tick, 2)) << "a tick away from edges at " << tick;
    EXPECT_TRUE(trace.strayTicks.empty()) << "a unit colour outside the tick band at " << trace.strayTicks.front();

    // The cursor: one pixel past the sample the record keeps for the next tick.
    const ContChannelSweep& record = w->Sweeps().Record(ch);
    QRect r;
    ASSERT_TRUE(w->GetTraceRect(0, row, r));
    // For instance, a sample 12550 ticks after the sweep's origin is 100.4 pixels along at 125
    // ticks a pixel, so it is drawn in column 100 and the cursor stands in column 101 of the
    // trace.
    const int expected = r.left() + int(std::floor((double(record.firstSampleTs) - record.sweepOrigin) / p)) + 1;
    EXPECT_EQ(record.lastCursorX, expected);
    // The voltage bracket at the right edge is drawn over it.
    const bool underBracket = record.lastCursorX >= r.left() + r.width() - 11;
    // Three heights show that the cursor runs through the whole row and does not just cross the
    // trace.
    for (int y : {r.top() + 2, r.center().y(), r.bottom() - 2}) {
      if (underBracket && y == r.center().y()) continue;
      EXPECT_EQ(Pixel(picture, record.lastCursorX, y), Colours().m_SelColor)
          << y << " grid " << Colours().m_GridColor << " left " << Pixel(picture, record.lastCursorX - 1, y) << " right "
          << Pixel(picture, record.lastCursorX + 1, y) << " cx " << record.lastCursorX << " left edge " << r.left()
          << " width " << r.width();
    }
  }

  // Time scale: W - x0 pixels at 125 ticks a pixel and 40000 a second span
  // about 3.1 s; the first step leaving fewer than six labels is 1 s.
  const int x0 = w->GetLabelStripWidth();
  const int width = w->Geometry().ClientWidth();
  // With 1000 pixels for the traces this is 125000 ticks or 3.125 s. A step of 0.5 s would give 6
  // labels, one too many, and 1 s gives 3.
  const double span = double(std::int64_t((width - x0) * p)) / kRate;
  const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5};
  double step = 1000;
  for (double s : steps)
    if (int(span / s) < 6) {
      step = s;
      break;
    }
  EXPECT_EQ(step, 1.0);
  EXPECT_EQ(Pixel(picture, x0 + 5, 3), Colours().m_ScalesColor);
  for (int o = 0; o <= int(span / step); ++o) {
    // Second o is 40000 ticks further on, which is 320 pixels at this speed, so the marks stand at
    // x0 + 1, x0 + 321 and so on.
    const int x = int(double(std::int64_t(o * step * kRate)) / p + x0 + 1);
    for (int y = 4; y < 15; ++y) EXPECT_EQ(Pixel(picture, x, y), Colours().m_ScalesColor) << "label " << o;
  }
}

TEST_F(ContinuousPaneServer, MoreAndFewerChannelsWheelAndScrollBarPageTheRows) {
  CContinuousPane* pane = AddPane(Wb(), 815, 4);
  ASSERT_NE(pane, nullptr);
  CContGridWnd* w = Wnd(pane);
  ASSERT_EQ(w->Geometry().Rows(), 4);
  w->Geometry().SetFirstRow(0);
  // Each step starts from the rows the one before left, so their order matters. A plain step is
  // one row, Control doubles or halves, and Control with Shift goes to the end: 4, 5, 10, then all
  // 32, 31, 15 because half of 31 is cut off, 1, and 2.
  const struct {
    bool more;
    Qt::KeyboardModifiers keys;
    int rows;
  } steps[] = {{true, {}, 5},
               {true, Qt::ControlModifier, 10},
               {true, Qt::ControlModifier | Qt::ShiftModifier, 32},
               {false, {}, 31},
               {false, Qt::ControlModifier, 15},
               {false, Qt::ControlModifier | Qt::ShiftModifier, 1},
               {true, {}, 2}};
  for (const auto& s : steps) {
    // The message sent by Command has no place for the keys held down, so the steps with modifiers
    // call the window's methods directly.
    if (s.keys == Qt::KeyboardModifiers{})
      ASSERT_TRUE(Command(w, s.more ? CContGridWnd::kMoreChannels : CContGridWnd::kFewerChannels));
    else if (s.more)
      w->MoreChannels(s.keys);
    else
      w->FewerChannels(s.keys);
    EXPECT_EQ(w->Geometry().Rows(), s.rows);
  }
  EXPECT_TRUE(Enabled(w, CContGridWnd::kFewerChannels));
  w->SetDisplayedCells(8, 1);
  ASSERT_EQ(w->Geometry().Rows(), 8);
  w->Geometry().SetFirstRow(0);
  w->UpdateScrollBar();
  ASSERT_TRUE(Enabled(w, CContGridWnd::kMoreChannels));
  EXPECT_EQ(w->CellToChannel(0, 0), 1);
  Wheel(w, -120);
  // How far one notch goes is left open; only the direction is checked. The scroll bar's single
  // step after it must be exactly one row.
  const int first = w->CellToChannel(0, 0);
  EXPECT_GT(first, 1) << "the wheel pages the rows";
  w->ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(w->CellToChannel(0, 0), first + 1);
  // Each row shows its own channel's levels.
  ASSERT_TRUE(WaitTicks(w, 20));
  // Read after paging to show that the samples moved together with the rows: the level is taken
  // from the channel that the window names for each row.
  const QImage picture = Picture(w, "continuous_paged.png");
  for (int row = 0; row < 8; ++row) {
    const int ch = w->CellToChannel(0, row);
    const RowTrace trace = ReadRow(picture, w, row, Level(ch), -Level(ch), 1.0);
    EXPECT_GT(trace.drawnColumns, 20) << ch;
    EXPECT_TRUE(trace.stray.empty()) << ch;
  }
}

// Zoomed into channel 5: the title, the readouts under the mouse, blanked
// on leaving, and the wheel and the "Mag:" edit scaling the levels.
TEST_F(ContinuousPaneServer, DoubleClickZoomsReadoutsFollowTheMouseAndTheWheelScalesTheLevels) {
  CContinuousPane* pane = AddPane(Wb(), 815, 8, [](CContinuousPane::Options& o) { o.m_tsPerPixel = 125; });
  ASSERT_NE(pane, nullptr);
  CContGridWnd* w = Wnd(pane);
  const QString name = QString::fromUtf8(App().GetSourceName(Wb()));
  EXPECT_EQ(w->Title(), name + " - Continuous");
  ASSERT_NO_FATAL_FAILURE(ZoomInto(w, 5));
  EXPECT_EQ(w->Title(), name + " Channel 5 - Continuous");
  ASSERT_TRUE(WaitTicks(w, 5));

  QRect r;
  ASSERT_TRUE(w->GetChannelRect(5, r));
  // A quarter of the way down is half way between the middle and the top, so the readout should be
  // about half the full scale. For a cell 400 high and a full scale of 5 mV: 100 pixels at 40
  // pixels a millivolt are 2.5 mV.
  const QPoint at(r.left() + 100, r.top() + r.height() / 4);
  QTest::mouseMove(w, at);
  const FullScale fs = w->LastFullScale();
  // The expected text below is written in millivolts, so the comparison holds only for this unit.
  ASSERT_EQ(fs.unit, FullScale::kMillivolts);
  const int half = r.height() / 2;
  const double volts = (r.top() + half - at.y()) / (1.0 * half / fs.value);
  QLabel* time = Frame().StatusPane(59209);
  QLabel* voltage = Frame().StatusPane(59210);
  ASSERT_TRUE(time && voltage);
  EXPECT_EQ(voltage->text(), QString::asprintf("V: %.2f mV", volts));
  EXPECT_TRUE(time->text().startsWith("t: ") && time->text().endsWith(" sec")) << time->text().toStdString();
  // The blank texts are taken from the same formatter, called with the value -1e100 that stands
  // for no reading, and not spelled out here.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(w, &leave);
  EXPECT_EQ(voltage->text(), QString::fromStdString(status_texts::FormatVoltage(-1e100, 0)));
  EXPECT_EQ(time->text(), QString::fromStdString(status_texts::FormatTime(-1e100, 0)));

  CVornFloatSpinEdit* edit = pane->MagnificationEdit();
  ASSERT_NE(edit, nullptr) << "the toolbar made its edit";
  // One notch towards the user magnifies to 1.1 and the edit follows. The first notch back returns
  // to 1.0 and the second has nothing left to take away.
  Wheel(w, -120);
  EXPECT_FLOAT_EQ(w->GetMagnification(5), 1.1f);
  EXPECT_FLOAT_EQ(edit->GetValue(), 1.1f);
  Wheel(w, 120);
  Wheel(w, 120);
  EXPECT_FLOAT_EQ(w->GetMagnification(5), 1.0f) << "never below 1";
  edit->SetValue(2.0f);
  // Setting the number is not yet an order to apply it; the signal is, and the test emits it
  // itself.
  emit edit->Executed();
  EXPECT_FLOAT_EQ(w->GetMagnification(5), 2.0f);
  ASSERT_TRUE(WaitTicks(w, 20));
  const QImage picture = Picture(w, "continuous_zoomed_mag2.png");
  // Zoomed in, channel 5 is the only cell and therefore row 0. Its level of 0.26 at magnification
  // 2 is expected at 0.52 of half the height.
  const RowTrace trace = ReadRow(picture, w, 0, Level(5), -Level(5), 2.0);
  EXPECT_GT(trace.drawnColumns, 20);
  EXPECT_TRUE(trace.stray.empty());

  QTest::mouseDClick(w, Qt::LeftButton, {}, QPoint(5, 40));
  ASSERT_TRUE(WaitFor([&] { return w->ViewMode() == CVornGridWnd::kGrid; }));
  EXPECT_EQ(w->Title(), name + " - Continuous");
}

// Dragging the threshold line of the spike band's channel 5: the
// thresholder takes it, the line moves, ticks stop below the edges' depth
// and return above it; a layout replaced right after a release does no harm.
TEST_F(ContinuousPaneServer, ThresholdDragReachesTheThresholderAndRestartsTheSweeps) {
  CContinuousPane* pane = AddPane(Spkc(), 815, 8);
  ASSERT_NE(pane, nullptr);
  CContGridWnd* w = Wnd(pane);
  ASSERT_EQ(pane->Chain().thresholder, Thresholder());
  ASSERT_NO_FATAL_FAILURE(ZoomInto(w, 5));
  // Drags the line by the mouse and returns the threshold that the drop point stands for. A drop
  // hits whole pixels only: with half a height of 485, -0.85 would be 412.25 pixels below the
  // middle. The callers therefore compare with the returned value, which the thresholder must
  // match exactly, and not with the one they asked for.
  auto drag = [&](float to) {
    const float from = w->GetThreshold(5);
    const QPoint grab(w->Geometry().ClientWidth() / 2, w->Geometry().ThresholdLinePos(5, from));
    EXPECT_TRUE(w->IsOnThresholdLine(grab));
    QTest::mousePress(w, Qt::LeftButton, {}, grab);
    EXPECT_EQ(w->DragState(), CVornGridWnd::kDragThreshold);
    const QPoint drop(grab.x(), w->Geometry().ThresholdLinePos(5, to));
    QTest::mouseMove(w, drop);
    const float expected = w->ThresholdFromPoint(drop);
    QTest::mouseRelease(w, Qt::LeftButton, {}, drop);
    EXPECT_EQ(w->DragState(), CVornGridWnd::kNoDrag);
    return expected;
  };
  // Only the ticks of the row are wanted. The levels 1 and -1 are fillers, and the edges and stray
  // columns found with them mean nothing.
  auto ticksAfter = [&](const char* artefact) {
    EXPECT_TRUE(WaitTicks(w, 25));
    const QImage picture = Picture(w, artefact);
    return ReadRow(picture, w, 0, 1, -1, 1).ticks.size();
  };
  // The spike band's falling edges reach about -2 L = -0.52 on channel 5.
  const float deep = drag(-0.85f);
  ASSERT_TRUE(WaitFor([&] { return App().GetStateMachine().GetThreshold(Thresholder(), 5) == deep; }))
      << s_server->Tail();
  // The mirror has the new threshold at this point, but the picture needs some ticks to show it.
  ASSERT_TRUE(WaitTicks(w, 3));
  {
    const QImage picture = Picture(w, "continuous_threshold_deep.png");
    QRect r;
    ASSERT_TRUE(w->GetTraceRect(0, 0, r));
    const int y = int(std::floor(r.top() + r.height() * 0.5 - deep * r.height() * 0.5));
    int line = 0;
    // The line may be a row off from rounding, so three rows are looked at, and exactly one must
    // have its colour: none would mean no line, more than one a leftover or a thicker line.
    for (int dy = -1; dy <= 1; ++dy) line += Pixel(picture, r.left() + 3, y + dy) == Colours().m_ThrColor;
    EXPECT_EQ(line, 1) << "the line is redrawn where it was dropped";
  }
  // Spikes cut before the release may still tick in the first ticks; a
  // fresh picture after them.
  ticksAfter("continuous_threshold_settle.png");
  // Discards the picture that may still hold those late ticks; what is drawn from here on belongs
  // to the new threshold. At -0.85 the edges, which reach about -0.52, never cross it, while the
  // next drag to -0.25 puts it back within their reach.
  w->InvalidateBackBuffer();
  EXPECT_EQ(ticksAfter("continuous_threshold_below.png"), 0u);
  const float shallow = drag(-0.25f);
  ASSERT_TRUE(WaitFor([&] { return App().GetStateMachine().GetThreshold(Thresholder(), 5) == shallow; }));
  EXPECT_GT(ticksAfter("continuous_threshold_above.png"), 0u);

  const float again = drag(-0.3f);
  // The window is replaced with its layout, so w must not be used after the next line. The guarded
  // pointer turns null when the old window is destroyed.
  QPointer<CContGridWnd> old = w;
  Frame().LoadLayoutFromXml(Frame().LayoutAsXml());
  ASSERT_TRUE(WaitFor([&] { return old.isNull(); }));
  ASSERT_TRUE(WaitFor([&] { return App().GetStateMachine().GetThreshold(Thresholder(), 5) == again; }));
  // A main pool count that still changes shows that the application goes on taking data after the
  // layout was replaced.
  const std::uint32_t vdps = App().GetMainVDPCount();
  EXPECT_TRUE(WaitFor([&] { return App().GetMainVDPCount() != vdps; }));
  // The thresholder belongs to the server that the other cases share, so channel 5 gets its
  // starting threshold back.
  App().SetThreshold(Thresholder(), 5, s_server->Demo().threshold, false);
  EXPECT_TRUE(WaitFor([&] { return App().GetStateMachine().GetThreshold(Thresholder(), 5) == s_server->Demo().threshold; }));
}

// A master on the spike band 1000 pixels wide, a slave on the field
// potentials 500 wide: their cursors at one fraction of their traces; the
// slave's speed commands are off and follow the master's.
TEST_F(ContinuousPaneServer, ASlaveSweepsAtTheFractionOfItsMaster) {
  // The scroll bar's width is added so that the traces themselves are 1000 and 500 pixels wide,
  // which makes the expected ratio exactly two.
  CContinuousPane* a = AddPane(Spkc(), 1000 + CVornGridWnd::kScrollBarWidth, 1, [](CContinuousPane::Options& o) { o.m_eSweepMode = CContinuousPane::kMaster; });
  CContinuousPane* b = AddPane(Fp(), 500 + CVornGridWnd::kScrollBarWidth, 1, [](CContinuousPane::Options& o) { o.m_eSweepMode = CContinuousPane::kSlave; });
  ASSERT_TRUE(a && b);
  CContGridWnd* wa = Wnd(a);
  CContGridWnd* wb = Wnd(b);
  EXPECT_TRUE(Enabled(wa, CContGridWnd::kSweepFaster));
  EXPECT_TRUE(Enabled(wa, CContGridWnd::kSweepSlower));
  EXPECT_FALSE(Enabled(wb, CContGridWnd::kSweepFaster));
  EXPECT_FALSE(Enabled(wb, CContGridWnd::kSweepSlower));
  // An assertion in the lambda ends the lambda only; the trace text tells which of the two calls
  // failed.
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(WaitTicks(wa, 10));
    const int cha = wa->CellToChannel(0, 0), chb = wb->CellToChannel(0, 0);
    QRect ra, rb;
    ASSERT_TRUE(wa->GetTraceRect(0, 0, ra));
    ASSERT_TRUE(wb->GetTraceRect(0, 0, rb));
    EXPECT_EQ(ra.width(), 1000);
    EXPECT_EQ(rb.width(), 500);
    // Both cursors are read without running the event loop in between, so neither window can draw
    // another tick between the two reads.
    const int xa = wa->Sweeps().Record(cha).lastCursorX, xb = wb->Sweeps().Record(chb).lastCursorX;
    ASSERT_GE(xa, 0);
    ASSERT_GE(xb, 0);
    const double fraction = double(xa - ra.left()) / ra.width();
    // Half way through the master's 1000 pixels is column 500, so the slave should be at 250 of
    // its 500. Two pixels are allowed for rounding in windows of different scale.
    EXPECT_NEAR(xb - rb.left(), fraction * rb.width(), 2.0);
    // The slave's sweep must last as long as the master's: 1000 pixels x 1000 ticks over 500
    // pixels are 2000 ticks a pixel, and 4000 once the master has slowed to 2000.
    EXPECT_EQ(b->ContOptions().m_tsPerPixel,
              double(std::int64_t(ra.width() * a->ContOptions().m_tsPerPixel) / rb.width()));
  };
  check("at 1000 ticks a pixel");
  EXPECT_EQ(b->ContOptions().m_tsPerPixel, 2000);
  ASSERT_TRUE(Command(wa, CContGridWnd::kSweepSlower));
  EXPECT_EQ(a->ContOptions().m_tsPerPixel, 2000);
  check("the master slowed");
  EXPECT_EQ(b->ContOptions().m_tsPerPixel, 4000);
}

// Sweep Faster and Slower stop at one tick and one second a pixel; the
// context menu holds the display's commands in their order.
TEST_F(ContinuousPaneServer, SpeedCommandsStopAtTheirEndsAndTheMenuHoldsTheCommands) {
  CContinuousPane* pane = AddPane(Wb(), 615, 1, [](CContinuousPane::Options& o) { o.m_eSweepMode = CContinuousPane::kStandalone; });
  ASSERT_NE(pane, nullptr);
  CContGridWnd* w = Wnd(pane);
  // Faster halves and Slower doubles, within 1 and the rate of 40000. So 3 goes to 1.5, as
  // fractions are allowed, and 30000 goes to 40000 and not to 60000. At either end the command
  // that leads further is disabled.
  const struct {
    double p;
    bool faster, slower;
    double afterFaster, afterSlower;
  } cases[] = {{1, false, true, 1, 2}, {3, true, true, 1.5, 6}, {40000, true, false, 20000, 40000}, {30000, true, true, 15000, 40000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    pane->ContOptions().m_tsPerPixel = c.p;
    EXPECT_EQ(Enabled(w, CContGridWnd::kSweepFaster), c.faster);
    EXPECT_EQ(Enabled(w, CContGridWnd::kSweepSlower), c.slower);
    // The window accepts the command even at the end where it is disabled, and the speed must then
    // stay as it is. The value is set anew before Slower, since Faster has changed it.
    ASSERT_TRUE(Command(w, CContGridWnd::kSweepFaster));
    EXPECT_EQ(pane->ContOptions().m_tsPerPixel, c.afterFaster);
    pane->ContOptions().m_tsPerPixel = c.p;
    ASSERT_TRUE(Command(w, CContGridWnd::kSweepSlower));
    EXPECT_EQ(pane->ContOptions().m_tsPerPixel, c.afterSlower);
  }

  // Held here so that the menu is destroyed at the end of the case, before TearDown removes the
  // pane whose window it was made for.
  std::unique_ptr<QMenu> menu(Frame().CreateContextMenu(CContGridWnd::kContextMenu, w));
  ASSERT_NE(menu, nullptr);
  QStringList items;
  for (QAction* a : menu->actions()) items << (a->isSeparator() ? QString("-") : a->text());
  EXPECT_EQ(items.join("|").toStdString(),
            "Erase|Sweep Faster|Sweep Slower|Add Channel To MultiVorn View|-|Start Collection for All Channels|"
            "Start Collection for Selected Channel|Stop Collection|-|Perform Auto-Gain on All Channels|"
            "Perform Auto-Gain on Selected Channel|Perform Auto-Threshold on All Channels|"
            "Perform Auto-Threshold on Selected Channel|-|Show Threshold when Zoomed|-|Reset Magnification|"
            "Show Options...|Show Snapshot Options...");
}

TEST_F(ContinuousPaneServer, RowsSweepModeAndSpeedSurviveALayout) {
  CContinuousPane* pane = AddPane(Wb(), 815, 8, [](CContinuousPane::Options& o) { o.m_eSweepMode = CContinuousPane::kSlave; });
  ASSERT_NE(pane, nullptr);
  // Set after the pane is open and far from the 1000 that the other pane keeps as its default.
  pane->ContOptions().m_tsPerPixel = 4000;
  CContinuousPane* usual = AddPane(Fp(), 615, 1);
  ASSERT_NE(usual, nullptr);
  ASSERT_EQ(usual->ContOptions().m_tsPerPixel, 1000) << "the default at 40 kHz";
  // The layout is written out completely before it is loaded. Loading replaces the panes, so pane
  // and usual are not used after it; both are looked up again by source.
  Frame().LoadLayoutFromXml(Frame().LayoutAsXml());
  CContinuousPane* loaded = Frame().FindContinuousPane(Wb());
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(WaitDrawn(loaded));
  EXPECT_EQ(loaded->ContOptions().GetDisplayedCellsY(1), 8);
  EXPECT_EQ(Wnd(loaded)->Geometry().Rows(), 8);
  EXPECT_EQ(loaded->ContOptions().m_eSweepMode, CContinuousPane::kSlave);
  CContinuousPane* loadedUsual = Frame().FindContinuousPane(Fp());
  ASSERT_NE(loadedUsual, nullptr);
  EXPECT_EQ(loadedUsual->ContOptions().m_tsPerPixel, 1000) << "the default, also when it is not written";
  EXPECT_FALSE(loadedUsual->ContOptions().m_bSelectedSrcFollowsCurrent);
}

// The core's sync with a new topology (what a re-definition runs) closes a
// pane whose source the topology no longer holds and keeps the others.
TEST_F(ContinuousPaneServer, ASyncWithATopologyWithoutThePanesSourceClosesIt) {
  CContinuousPane* kept = AddPane(Wb(), 615, 1);
  CContinuousPane* gone = AddPane(Fp(), 615, 1);
  ASSERT_TRUE(kept && gone);
  // As after a re-definition that dropped the field potentials: an id the
  // topology does not hold.
  const auto missing = std::uint8_t(s_server->Demo().FirstExtraSource() + 5);
  {
    // The lock is held for this one lookup and released at the end of the block, before the
    // synchronisation below is called.
    auto lock = App().GetStateMachine().Acquire();
    ASSERT_EQ(App().GetStateMachine().GetTopology().FindSource(missing), nullptr);
  }
  // The topology itself stays unchanged on the shared server; the pane is pointed at an id outside
  // it instead, which leads the synchronisation to the same decision.
  gone->SetSourceId(missing);
  QPointer<CContGridWnd> goneWnd = Wnd(gone);
  ASSERT_EQ(App().SyncWithTopology(), 0);
  ASSERT_TRUE(WaitFor([&] { return goneWnd.isNull(); }));
  EXPECT_EQ(Frame().FindContinuousPane(missing), nullptr);
  EXPECT_EQ(Frame().FindContinuousPane(Wb()), kept);
  // Counted after the other pane has closed, so that only ticks drawn from then on satisfy the
  // check.
  const int ticks = Wnd(kept)->DataTickCount();
  EXPECT_TRUE(WaitFor([&] { return Wnd(kept)->DataTickCount() > ticks; })) << "the kept pane goes on";
}

// The page's Apply: rows at once, and the switch between one magnification
// for all channels and one a channel.
TEST_F(ContinuousPaneServer, DisplayPageAppliesRowsAndSwitchesMagnification) {
  CContinuousPane* pane = AddPane(Wb(), 815, 8);
  ASSERT_NE(pane, nullptr);
  CContGridWnd* w = Wnd(pane);
  CContinuousPane::Options& o = pane->ContOptions();
  ASSERT_FALSE(o.m_bUsePerChMagnification);
  // While one magnification serves the whole source, setting it for channel 1 writes the source's
  // value, as the next check shows.
  w->SetMagnification(1, 2.0f, false);
  ASSERT_FLOAT_EQ(o.m_fMagnificationForSrc, 2.0f);
  {
    // The page takes its controls' values from the pane when it is made and writes them back in
    // Apply. Each block makes a new page, so the second one shows what the first applied.
    CDisplayContPage page(*pane);
    EXPECT_TRUE(page.SameMagnification()->isChecked());
    page.Rows()->setValue(6);
    page.SameMagnification()->setChecked(false);
    page.Apply();
  }
  EXPECT_EQ(w->Geometry().Rows(), 6);
  ASSERT_TRUE(o.m_bUsePerChMagnification);
  // Going over to one value a channel starts the channels from the shared 2.0, so the picture does
  // not jump at the switch.
  for (int ch : {1, 7, 32}) EXPECT_FLOAT_EQ(w->GetMagnification(ch), 2.0f) << ch;
  // The switch back takes its value from the current channel, so channel 7 is made current and
  // given a value that differs from channel 1's.
  ASSERT_TRUE(App().SelectSourceChannel(Wb(), 7));
  ASSERT_TRUE(WaitFor([&] { return pane->GetChannel() == 7; }));
  w->SetMagnification(7, 3.0f, false);
  EXPECT_FLOAT_EQ(w->GetMagnification(1), 2.0f);
  {
    CDisplayContPage page(*pane);
    EXPECT_EQ(page.Rows()->value(), 6);
    page.Rows()->setValue(900);
    page.SameMagnification()->setChecked(true);
    page.Apply();
  }
  EXPECT_FALSE(o.m_bUsePerChMagnification);
  EXPECT_EQ(w->Geometry().Rows(), 32) << "at most 512 rows asked, the channels shown";
  // Channel 7's 3.0 and not channel 1's 2.0 is the result, which tells the current channel from
  // simply the first.
  for (int ch : {1, 7, 32}) EXPECT_FLOAT_EQ(w->GetMagnification(ch), 3.0f) << "the current channel's value for all";
}

// Last: its automatic gain stays on the wide band.
TEST_F(ContinuousPaneServer, SnapshotCommandsCollectShowAndSetGainAndThreshold) {
  // 10 ticks a pixel: a tenth of a pixel a sample, a period in 800 pixels.
  CContinuousPane* pane = AddPane(Wb(), 815, 8, [](CContinuousPane::Options& o) {
    o.m_bShowsSnapshot = true;
    o.m_tsPerPixel = 10;
  });
  CContinuousPane* other = AddPane(Fp(), 615, 1, [](CContinuousPane::Options& o) { o.m_bShowsSnapshot = true; });
  ASSERT_TRUE(pane && other);
  CContGridWnd* w = Wnd(pane);
  ContSampleSet* set = App().GetContSampleSet(Wb());
  ASSERT_NE(set, nullptr);
  // A quarter of a second is 10000 samples a channel, more than the 8000 of a period, so both
  // levels are in the snapshot. Gain adjustment is off because it would move the levels that the
  // picture is checked against.
  set->GetOptions()->m_dCollectForSecs = 0.25;
  set->GetOptions()->m_bDoAutoGain = false;
  ASSERT_TRUE(Enabled(w, CContGridWnd::kCollectAll));
  ASSERT_TRUE(Command(w, CContGridWnd::kCollectAll));
  EXPECT_TRUE(Frame().IsShowSnapshot()) << "the pane shows snapshots and turned the display to them";
  // Collecting is not the end: the analyses run after it, channel by channel. The condition holds
  // when the set has state 2, no analysis is running and channels 1 to 32 have state 3.
  ASSERT_TRUE(WaitFor([&] {
    if (set->GetCollectionState(0) != 2 || set->AreAnalysesRunning()) return false;
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch)
      if (set->GetAnalysisState(ch) != 3) return false;
    return true;
  })) << s_server->Tail();
  // A picture drawn during the collection may hold only part of it, so a new one is requested and
  // waited for.
  w->InvalidateBackBuffer();
  ASSERT_TRUE(WaitFor([&] { return w->BackBuffer().IsValid() && w->HScrollBar()->isVisible(); }));
  const QImage picture = Picture(w, "continuous_snapshot.png");
  EXPECT_EQ(w->SnapshotView().total, int(set->GetCount(1)));
  // Each cell's samples at twice the live scale: mid -+ trunc(L x h).
  for (int row = 0; row < 8; ++row) {
    const int ch = w->CellToChannel(0, row);
    QRect r;
    ASSERT_TRUE(w->GetTraceRect(0, row, r));
    // In live display a level L lies L x h / 2 from the middle, here L x h. For channel 1 in a row
    // 120 high that is 24 pixels instead of 12.
    const int mid = r.top() + (r.height() >> 1);
    int high = 0, low = 0;
    for (int x = r.left(); x < r.left() + r.width() - 11; ++x) {
      high += std::abs(Pixel(picture, x, mid - int(Level(ch) * r.height())) == Colours().m_SignalColor);
      low += std::abs(Pixel(picture, x, mid + int(Level(ch) * r.height())) == Colours().m_SignalColor);
    }
    EXPECT_GT(high, 100) << ch;
    EXPECT_GT(low, 100) << ch;
  }
  // The scroll bar pages by a tenth of what is shown, within what was collected.
  const SnapshotScroll view = w->SnapshotView();
  ASSERT_GT(view.shown, 0);
  ASSERT_LT(view.shown, view.total);
  w->HScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  ASSERT_TRUE(WaitFor([&] { return w->BackBuffer().IsValid(); }));
  // With 8000 of 10000 samples shown from the start, a page is 800 and the limit 2000, so the view
  // begins at 800. The bar counts in thousandths of the total and stands at 80.
  EXPECT_EQ(w->SnapshotView().first, std::min(view.first + view.shown / 10, view.total - view.shown));
  EXPECT_EQ(w->HScrollBar()->value(), int(w->SnapshotView().first * 1000.0 / view.total));
  // Without a snapshot of its source, the other pane says so.
  CContGridWnd* wo = Wnd(other);
  wo->InvalidateBackBuffer();
  ASSERT_TRUE(WaitFor([&] { return wo->BackBuffer().IsValid(); }));
  const QImage none = Picture(wo, "continuous_no_snapshot.png");
  // The wording is not read from the picture; enough pixels of the text colour around the centre
  // stand for it.
  int text = 0;
  const QPoint centre = wo->rect().center();
  for (int y = centre.y() - 20; y < centre.y() + 20; ++y)
    for (int x = centre.x() - 60; x < centre.x() + 60; ++x) text += Pixel(none, x, y) == Colours().m_TextColor;
  EXPECT_GT(text, 10) << "\"No Snapshot.\" in the middle";
  Frame().OnShowSnapshot();

  // Automatic gain on the generator, acknowledged into the mirror.
  const float before = App().GetStateMachine().GetGain(Wb(), 1);
  ASSERT_TRUE(Enabled(w, CContGridWnd::kAutoGainAll));
  ASSERT_TRUE(Command(w, CContGridWnd::kAutoGainAll));
  ASSERT_TRUE(WaitFor([&] { return App().GetStateMachine().GetGain(Wb(), 1) != before; })) << s_server->Tail();
  EXPECT_NEAR(App().GetStateMachine().GetGain(Wb(), 1), 0.7 / Level(1), 0.7 / Level(1) * 0.1);

  // Automatic thresholds on the spike band's snapshot reach the thresholder.
  CContinuousPane* spikeBand = AddPane(Spkc(), 615, 8);
  ASSERT_NE(spikeBand, nullptr);
  ContSampleSet* spikes = App().GetContSampleSet(Spkc());
  ASSERT_NE(spikes, nullptr);
  // Both automatic adjustments are off for this collection, so it leaves gain and threshold alone
  // and the change waited for below can come only from the command.
  spikes->GetOptions()->m_dCollectForSecs = 0.25;
  spikes->GetOptions()->m_bDoAutoGain = false;
  spikes->GetOptions()->m_bDoAutoThresh = false;
  ASSERT_TRUE(Command(Wnd(spikeBand), CContGridWnd::kCollectAll));
  ASSERT_TRUE(WaitFor([&] {
    if (spikes->GetCollectionState(0) != 2 || spikes->AreAnalysesRunning()) return false;
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch)
      if (spikes->GetAnalysisState(ch) != 3) return false;
    return true;
  })) << s_server->Tail();
  const float threshold = App().GetStateMachine().GetThreshold(Thresholder(), 1);
  ASSERT_TRUE(Command(Wnd(spikeBand), CContGridWnd::kAutoThresholdAll));
  ASSERT_TRUE(WaitFor([&] { return App().GetStateMachine().GetThreshold(Thresholder(), 1) != threshold; }))
      << s_server->Tail();
}

}  // namespace

// A re-definition by the server itself (its console opens the demo in one
// lane) closes the pane whose source went with the second lane; the pane on
// the first lane's generator, which keeps its id and kind, goes on.
TEST(ContinuousPaneRedefinition, APaneWhoseSourceTheServerDropsCloses) {
  // This case stands outside the fixture because it redefines its server's topology, which would
  // spoil a shared one. It therefore starts its own, with a console to type into and two lanes.
  frame_test::StartOffscreenApplication();
  DemoTopology before;
  before.sourcesPerStage = 2;
  before.widebandToMain = true;
  DemoTopology after;
  after.widebandToMain = true;
  SharedFrameServer server;
  ASSERT_NO_FATAL_FAILURE(server.Start(before, 1400, 1000, SERVER_CONSOLE));
  ASSERT_TRUE(server.ready);
  // The one-lane file is ready before the panes open, so the redefinition later takes a single
  // console line.
  const std::string vrs = server.ProgramPath() + "/one-lane.vrs";
  ASSERT_TRUE(enginetest::writeDemoVrs(vrs, after));
  CMainFrame& frame = *server.frame;
  auto open = [&](std::uint8_t source) {
    CContinuousPane* pane = frame.CreateContinuousPane(false, CVornMainFrame::kLeft, nullptr);
    pane->ContOptions().m_bSelectedSrcFollowsCurrent = false;
    pane->SetSourceId(source);
    frame.ShowPane(pane);
    return pane;
  };
  // The ids are worked out from the two topologies. The generator's id must be the same in both,
  // otherwise its pane would lose its source as well and the case would show nothing.
  const std::uint8_t keptSource = before.Source(DemoTopology::kEmulo, 0);
  const std::uint8_t goneSource = before.Source(DemoTopology::kSpikeBand, 1);
  ASSERT_EQ(after.Source(DemoTopology::kEmulo, 0), keptSource);
  CContinuousPane* kept = open(keptSource);
  // Only the window of the second pane is watched, through a guarded pointer, because the pane is
  // expected to be destroyed while the test waits.
  QPointer<CContGridWnd> goneWnd = open(goneSource)->GetContWnd();
  // Both panes must have drawn before the topology changes, so that a running display is closed
  // and not one still being set up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return goneWnd && goneWnd->IsDrawnOnce() && kept->GetContWnd()->IsDrawnOnce(); },
                              30000));

  ASSERT_NE(frame.FindContinuousPane(goneSource), nullptr);
  ASSERT_EQ(frame.FindContinuousPane(keptSource), kept);
  server.WriteConsoleLine("open " + vrs);
  // The console's answer tells that the server has opened the file. The client learns of it
  // separately through its event loop, so the closing of the window is waited for on its own.
  ASSERT_TRUE(server.WaitForConsoleLine("opened " + vrs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return goneWnd.isNull(); }, 30000)) << server.Tail();
  EXPECT_EQ(frame.FindContinuousPane(goneSource), nullptr);
  EXPECT_EQ(frame.FindContinuousPane(keptSource), kept);
  server.Stop();
}
