/*
 * Draws a source's continuous channels as a grid of traces, either live sweeps built from each
 * tick's batch or the samples stored in a snapshot. A new-data notification paints into the back
 * buffer through DrawCells, where DrawLive gathers the batch into m_sweeps and m_painter draws the
 * channels it touched. The rates, the input range and the full scale are kept in members that
 * drawing and the cursor readout share. Changes of speed, magnification or threshold restart the
 * sweeps, because the traces already drawn no longer match the new scale. The command handlers at
 * the end change the layout and run the snapshot's collection and analysis.
 */
#include "vorncontrol/displays/CContGridWnd.h"

#include "vorncontrol/displays/ContSourceState.h"

#include "vorncontrol/analysis/ContSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/PoolReader.h"
#include "vorncontrol/core/VornControlColorOptions.h"
#include "vorncontrol/core/VornControlOptions.h"
#include "vorncontrol/displays/ContSourceState.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornui/controls/CVornFloatSpinEdit.h"
#include "vornui/controls/ColorRef.h"

#include <QAction>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Starting and stopping a snapshot is enabled from this state up. OnNotify tests the same bound as
// a state above 6.
constexpr int kServerStateRunning = 7;
constexpr int kHintZoomBack = 108;
constexpr const char* kNoSnapshot = "No Snapshot is defined for this Source";

// The third and fourth values lie one past the last pixel, where QRect::right() and bottom() give
// the last pixel itself: left 10 and width 5 give 15, not 14.
GridRect ToGridRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// Axis-aligned lines as one-pixel fills: exact pixels, the end excluded.
void HLine(QPainter& p, int x1, int x2, int y, const QColor& c) {
  if (x2 > x1) p.fillRect(x1, y, x2 - x1, 1, c);
}
void VLine(QPainter& p, int x, int y1, int y2, const QColor& c) {
  if (y2 > y1) p.fillRect(x, y1, 1, y2 - y1, c);
}

// Menu 158 and the commands' texts as the frame's resources, on first use.
void RegisterContextMenu(CMainFrame& frame) {
  // One registration serves the windows of a frame. QPointer turns null when the frame is
  // destroyed, so a later frame is registered anew even if it gets the same address.
  static QPointer<CMainFrame> registeredWith;
  if (registeredWith == &frame) return;
  registeredWith = &frame;
  struct Item {
    int id;
    const char* text;
  };
  static constexpr Item kItems[] = {
      {CVornControlWnd::kErase, "Erase"},
      {CContGridWnd::kSweepFaster, "Sweep Faster"},
      {CContGridWnd::kSweepSlower, "Sweep Slower"},
      {CContGridWnd::kAddToMultiVorn, "Add Channel To MultiVorn View"},
      {0, nullptr},
      {CContGridWnd::kCollectAll, "Start Collection for All Channels"},
      {CContGridWnd::kCollectSelected, "Start Collection for Selected Channel"},
      {CContGridWnd::kStopCollection, "Stop Collection"},
      {0, nullptr},
      {CContGridWnd::kAutoGainAll, "Perform Auto-Gain on All Channels"},
      {CContGridWnd::kAutoGainSelected, "Perform Auto-Gain on Selected Channel"},
      {CContGridWnd::kAutoThresholdAll, "Perform Auto-Threshold on All Channels"},
      {CContGridWnd::kAutoThresholdSelected, "Perform Auto-Threshold on Selected Channel"},
      {0, nullptr},
      {CVornGridWnd::kShowThreshold, "Show Threshold when Zoomed"},
      {0, nullptr},
      {CVornGridWnd::kResetMagnification, "Reset Magnification"},
      {CVornControlWnd::kShowOptions, "Show Options..."},
      {CContGridWnd::kSnapshotOptions, "Show Snapshot Options..."},
  };
  CVornMainFrame::MenuResource::SubMenu menu{QStringLiteral("Continuous"), {}};
  for (const Item& item : kItems) {
    menu.commands.push_back(item.id);
    // Rows with id 0 keep their place in the menu's list but have no command to add.
    if (item.id != 0) frame.Commands().Add(item.id, QString::fromUtf8(item.text));
  }
  frame.SetMenuResource(CContGridWnd::kContextMenu, {{menu}});
}

}  // namespace

CContGridWnd::CContGridWnd(CContinuousPane* pane, QWidget* parent) : CVornGridWnd(pane, parent) {
  SetContextMenuId(kContextMenu);
  SetFixedColumns(true);
  // The base class's flag is off; the threshold lines here come from DrawBackground in
  // single-channel mode, and SweepView passes the option on to the sweep painter.
  m_bDrawsThresholdLines = false;
  m_bLabelsAndTips = true;
  if (CMainFrame* frame = CVornControlPane::ClientFrame()) RegisterContextMenu(*frame);
  m_hScroll = new QScrollBar(Qt::Horizontal, this);
  m_hScroll->hide();
  connect(m_hScroll, &QScrollBar::actionTriggered, this, [this](int action) {
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub: OnHScroll(SnapshotScroll::LineLeft, 0); break;
      case QAbstractSlider::SliderSingleStepAdd: OnHScroll(SnapshotScroll::LineRight, 0); break;
      case QAbstractSlider::SliderPageStepSub: OnHScroll(SnapshotScroll::PageLeft, 0); break;
      case QAbstractSlider::SliderPageStepAdd: OnHScroll(SnapshotScroll::PageRight, 0); break;
      // Qt emits actionTriggered after it has moved sliderPosition but before value follows, so
      // value() would still give the old place here.
      case QAbstractSlider::SliderMove: OnHScroll(SnapshotScroll::ThumbTrack, m_hScroll->sliderPosition()); break;
      case QAbstractSlider::SliderToMinimum: OnHScroll(SnapshotScroll::Left, 0); break;
      case QAbstractSlider::SliderToMaximum: OnHScroll(SnapshotScroll::Right, 0); break;
      default: break;
    }
  });
  // The end of a drag raises no slider action, so the final position comes through this signal.
  connect(m_hScroll, &QScrollBar::sliderReleased, this,
          [this] { OnHScroll(SnapshotScroll::ThumbPosition, m_hScroll->sliderPosition()); });
}

CContGridWnd::~CContGridWnd() { m_sweeps.Reset(0); }

// ---- rates and sweeps ----

void CContGridWnd::UpdateRates() {
  CVornControlApp* app = CVornControlPane::ClientApp();
  if (!app) return;
  VDPStateMachine& state = app->GetStateMachine();
  ContSourceState now;
  {
    // The state machine is locked only while its values are copied to the local; the lock is gone
    // before the options and the window are touched.
    auto lock = state.Acquire();
    now = ReadContSourceState(state, Source());
  }
  // A repaint is asked for only when the ratio or, further down, the input range differs, so
  // notifications that change nothing here cost no paint.
  if (now.rates.Ratio() != m_ratio) {
    m_ratio = now.rates.Ratio();
    update();
  }
  m_rates = now.rates;
  if (CContinuousPane::KnownTimestampRate()) ContOptions().OnTimestampRate(m_rates.timestampRate);
  if (now.inputRange.lower != m_inputMin || now.inputRange.upper != m_inputMax) {
    m_inputMin = now.inputRange.lower;
    m_inputMax = now.inputRange.upper;
    m_inputRange = now.InputSpan();
    update();
  }
}

// Starts the records over for the source's present channel count. Without an app the count is 0
// and no channel has a record.
void CContGridWnd::ResetSweeps() {
  CVornControlApp* app = CVornControlPane::ClientApp();
  const int channels = app ? app->GetSourceChannelCount(Source()) : 0;
  m_sweeps.Reset(channels);
}

double CContGridWnd::TicksPerPixel() const {
  // Layouts can hold anything: P stays within 1 .. R.
  return sweep_speed::Clamp(ContOptions().m_tsPerPixel, m_rates.timestampRate);
}

bool CContGridWnd::UserNamesShown() const {
  CMainFrame* frame = CVornControlPane::ClientFrame();
  return frame && frame->Options().m_bDisplayUserDefinedChanNames;
}

// Reserves the label strip at the left of the traces only in the multi-channel view, with labels
// on and no user-defined names. The trace rectangles, the sweep view and the time scale take their
// left edge from here, so they stay aligned.
int CContGridWnd::TraceLeftInset() const {
  if (IsSingleChannelMode() || !GridOptions().m_bLabelChans || UserNamesShown()) return 0;
  return GetLabelStripWidth();
}

// Gives the part of a cell that holds the trace; false, with no change to m_tickHeight, when the
// cell has no rectangle. As a side effect it sets m_tickHeight: a height of 40 and a fraction of
// 0.25 give 10, while a height of 3 gives 0.75, cut to 0 and raised to 1.
bool CContGridWnd::GetTraceRect(int column, int row, QRect& rect) {
  if (!GetCellRect(column, row, rect)) return false;
  // setLeft moves only the left edge, so the width shrinks: 500 pixels with an inset of 40 leave
  // 460.
  rect.setLeft(rect.left() + TraceLeftInset());
  const CContinuousPane::Options& o = ContOptions();
  if (o.m_bShowAssocSpikeTicks && Pane()->Chain().sorter != 0)
    m_tickHeight = std::max(1, int(double(rect.height()) * o.m_dTickHeightFraction));
  else
    m_tickHeight = 0;
  return true;
}

// ---- full scale ----

FullScale CContGridWnd::ComputeFullScale(int channel) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  if (!app) return m_fullScale;
  VDPStateMachine& state = app->GetStateMachine();
  auto lock = state.Acquire();
  // The leading :: is needed, since inside the class the plain name finds this method and not the
  // free function. Channel 0 is read as 1. The result stays in m_fullScale, from which
  // mouseMoveEvent reads it without taking the lock.
  m_fullScale = ::ComputeFullScale(state, Source(), std::uint16_t(std::max(channel, 1)));
  return m_fullScale;
}

// ---- layout, magnification, hints ----

void CContGridWnd::AutoLayout(int) {
  // The argument is not used: the layout is one column by one row, whatever is passed.
  SetColumns(1, true);
  SetRows(1, true);
  ResetSweeps();
}

void CContGridWnd::ResetMagnification(bool) { ContPane()->ShowMagnification(1.0f); }

void CContGridWnd::OnThresholdDragged() {
  ResetSweeps();
  InvalidateBackBuffer();
}

void CContGridWnd::ShowEditMagnification() { ContPane()->ShowMagnification(GetMagnification(Pane()->GetChannel())); }

void CContGridWnd::OnMagnificationEdited() {
  CVornFloatSpinEdit* edit = ContPane()->MagnificationEdit();
  if (!edit) return;
  SetMagnification(Pane()->GetChannel(), edit->GetValue(), true);
  // The traces restart at the new scale.
  ResetSweeps();
  InvalidateBackBuffer();
}

void CContGridWnd::OnNotify(int code, std::uintptr_t argument) {
  const CContinuousPane::Options& o = ContOptions();
  // Returning before the base call keeps the base class from acting on the hint as well, so a pane
  // that does not follow the chain's magnification ignores it whole.
  if (code == kHintMagnification && !o.m_bRespondToChainMag) return;
  CVornGridWnd::OnNotify(code, argument);
  CVornControlApp* app = CVornControlPane::ClientApp();
  switch (code) {
    case vorn_notify::kNewMainData:
      if (!ShowsSnapshot()) {
        // The tick's batch is drawn now: the next tick replaces it, and
        // repaints of two ticks may come as one.
        COverdrawMemDC& dc = BackBuffer();
        // A window that is hidden, not yet drawn once or in the middle of painting must not open
        // the back buffer here. When the batch is drawn here, the paint that update() asks for
        // finds its tick already gathered in DrawLive and does not add the samples twice.
        if (isVisible() && IsDrawnOnce() && dc.IsValid() && !dc.IsPainting()) {
          dc.Begin(ClientRect().isValid() ? ClientRect() : rect());
          DrawAll(dc, false);
          dc.End();
        }
        update();
      }
      ContPane()->UpdateToolBar();
      break;
    case vorn_notify::kConfigChanged:
    case vorn_notify::kEnablesChanged:
      UpdateRates();
      update();
      // While the server is above state 6, a pane that follows the chain's magnification keeps
      // what its edit shows; otherwise the edit is set to the current channel's value.
      if (!(o.m_bRespondToChainMag && app && app->GetServerState() > 6)) ShowEditMagnification();
      break;
    case vorn_notify::kDefinitionsChanged:
      UpdateRates();
      break;
    case kHintChannelNames:
      // The argument carries the address of the pane meant, so the other panes leave their back
      // buffers alone.
      if (argument != reinterpret_cast<std::uintptr_t>(Pane())) break;
      InvalidateBackBuffer();
      ShowEditMagnification();
      break;
    case vorn_notify::kCurrentChannel:
      ShowEditMagnification();
      break;
    case kHintMagnification:
      ShowEditMagnification();
      ResetSweeps();
      update();
      break;
    default:
      break;
  }
}

// ---- drawing ----

ContSweepColors CContGridWnd::SweepColors() const {
  const VornControlColorOptions& c = Colors();
  ContSweepColors colors;
  colors.signal = c.m_SignalColor;
  colors.grid = c.m_GridColor;
  colors.chanGrid = c.m_ChanGridColor;
  colors.sel = c.m_SelColor;
  colors.thr = c.m_ThrColor;
  colors.invalid = c.m_InvalidColor;
  // m_UnitColors must hold at least kUnits entries, as this loop takes its bound from the
  // receiving array.
  for (std::size_t u = 0; u < ContSweepColors::kUnits; ++u) colors.units[u] = c.m_UnitColors[u];
  return colors;
}

// Packs the layout, the rates and the per-channel lookups the painter needs. The lookups capture
// this and ask the window when called, so the view must not outlive it; DrawLive uses it for a
// single draw.
ContSweepView CContGridWnd::SweepView() {
  const GridGeometry& g = Geometry();
  const CContinuousPane::Options& o = ContOptions();
  ContSweepView v;
  v.clientHeight = g.ClientHeight();
  v.rows = g.Rows();
  v.cellHeight = g.CellHeight();
  v.topMargin = g.TopMargin();
  v.singleChannelMode = IsSingleChannelMode();
  v.showThreshold = o.m_bShowThresh;
  v.labelStripWidth = TraceLeftInset();
  v.tickHeight = o.m_bShowAssocSpikeTicks ? std::max(1, int(double(g.CellHeight()) * o.m_dTickHeightFraction)) : 0;
  // Ticks come from the sorter's source, so a chain without a sorter gets no tick band even with
  // the option on.
  if (Pane()->Chain().sorter == 0) v.tickHeight = 0;
  v.ticksPerPixel = TicksPerPixel();
  v.ticksPerSample = m_rates.ticksPerSample;
  v.timestampRate = m_rates.timestampRate;
  v.channelRect = [this](int channel, GridRect& rect) { return Geometry().GetChannelRect(channel, rect); };
  v.channelColor = [this](int channel) { return GetChannelColor(std::uint16_t(channel)); };
  v.magnification = [this](int channel) { return double(GetMagnification(channel)); };
  v.threshold = [this](int channel) { return double(GetThreshold(channel)); };
  // Read once and captured by value, so one draw marks the same channel from start to end.
  const std::uint16_t current = CurrentChannelOfSource();
  v.isCurrentChannel = [current](int channel) { return channel == current; };
  return v;
}

std::uint16_t CContGridWnd::CurrentChannelOfSource() const {
  CVornControlApp* app = CVornControlPane::ClientApp();
  return app ? app->GetCurrentChannel(Source()) : 0;
}

bool CContGridWnd::DrawCells(QPainter& dc, bool full) {
  // During a threshold drag the partial draws are skipped. OnThresholdDragged resets the sweeps
  // and invalidates the back buffer, so the traces start over afterwards.
  if (IsThresholdDragging() && !full) return false;
  // The rates must be read before the first trace is drawn: the sweep speed is clamped by the
  // timestamp rate, and the ticks per sample set how samples map to pixels.
  if (!m_bInitialised) {
    m_bInitialised = true;
    UpdateRates();
    ResetSweeps();
  } else if (full) {
    // A full draw begins the picture again, so the sweeps begin with it; partial draws go on from
    // the records of earlier ticks.
    ResetSweeps();
  }
  // The colours are copied from the options at this point of each draw, so a changed colour takes
  // effect without any notice to the painter.
  m_painter.SetColors(SweepColors());
  if (ShowsSnapshot()) {
    if (!DrawSnapshot(dc)) return false;
  } else {
    m_hScroll->hide();
    // Clearing this keeps the scroll bar branch below from running for live data after a snapshot
    // was shown.
    m_snapshot.shown = 0;
    CVornControlApp* app = CVornControlPane::ClientApp();
    if (!app || !app->GetMainPoolReader()) return false;
    DrawLive(dc, full);
  }
  if (m_snapshot.shown != 0) {
    LayoutHScroll();
    m_hScroll->setRange(0, 1000);
    m_hScroll->setPageStep(std::max(1, Geometry().EndRow() - Geometry().FirstRow() + 1));
    // The bar's range stays 0 to 1000 whatever the snapshot's length, and m_snapshot converts to
    // and from it. setValue does not emit actionTriggered, so placing the bar here does not call
    // OnHScroll and start another redraw.
    m_hScroll->setValue(m_snapshot.BarPosition());
    m_hScroll->show();
  }
  return true;
}

void CContGridWnd::DrawLive(QPainter& dc, bool full) {
  // DrawCells has checked that the app and its pool reader exist; any other caller must do the
  // same. A full draw passes the next test even within the same tick, because DrawCells has just
  // reset the sweeps and the batch has to be read again.
  CVornControlApp& app = *CVornControlPane::ClientApp();
  // A paint without a new tick (an expose) has read this batch already.
  if (!full && m_lastGatheredTick == DataTickCount()) return;
  // Marked before the slave test, so a slave that finds no master's sweep also leaves this batch
  // alone on later exposes.
  m_lastGatheredTick = DataTickCount();
  CContinuousPane::Options& o = ContOptions();
  if (o.m_eSweepMode == CContinuousPane::kSlave) {
    QRect trace;
    // The sweep is aligned to the width of the first cell's trace, or to 0 when there is no such
    // cell.
    const int width = GetTraceRect(0, 0, trace) ? trace.width() : 0;
    double p = TicksPerPixel();
    const SharedSweep shared{app.GetSharedSweepStart(), app.GetSharedSweepWidth()};
    // Without a master's sweep a slave keeps its speed and draws nothing.
    if (!m_sweeps.AlignSlave(shared, width, m_rates.timestampRate, p)) return;
    // The speed AlignSlave leaves in p goes into the options, where TicksPerPixel finds it. The
    // time scale and the cursor readout therefore follow the master too.
    o.m_tsPerPixel = p;
  }
  m_walk.Reset(*app.GetMainPoolReader());
  const std::uint8_t source = Source();
  ContGatherParams params;
  params.source = source;
  params.sorterSource = Pane()->Chain().sorter;
  params.showSpikeTicks = o.m_bShowAssocSpikeTicks;
  params.ticksPerSample = m_rates.ticksPerSample;
  params.enabled = [&app, source](int channel) { return app.IsChannelEnabled(source, std::uint16_t(channel)); };
  params.onPage = [this](int channel) { return IsChannelOnPage(channel); };
  m_sweeps.Gather(m_walk, params);
  const ContSweepView view = SweepView();
  m_tickHeight = view.tickHeight;
  const int lastWidth = m_painter.DrawTouched(dc, m_sweeps, view);
  // When the batch touched no channel there is no new width to publish, and the sweep the slaves
  // read stays as it was. PublishMaster starts from the present shared values, so they are fetched
  // first.
  if (o.m_eSweepMode == CContinuousPane::kMaster && !m_sweeps.Touched().empty()) {
    SharedSweep shared{app.GetSharedSweepStart(), app.GetSharedSweepWidth()};
    m_sweeps.PublishMaster(shared, lastWidth, view.ticksPerPixel);
    app.SetSharedSweep(shared.start, shared.width);
  }
}

// Draws the stored samples of each enabled cell on the grid. Without a sample set it leaves a
// message, hides the scroll bar and returns false, which DrawCells passes on.
bool CContGridWnd::DrawSnapshot(QPainter& dc) {
  CVornControlApp& app = *CVornControlPane::ClientApp();
  ContSampleSet* set = app.FindContSampleSet(Source());
  if (!set) {
    DrawCenteredText(dc, ClientRect(), QStringLiteral("No Snapshot."));
    m_snapshot.shown = 0;
    m_hScroll->hide();
    return false;
  }
  // Pixels per sample: 40 ticks a sample at 80 ticks a pixel give 0.5, so two samples share a
  // pixel.
  const double s = double(m_rates.ticksPerSample) / TicksPerPixel();
  const GridGeometry& g = Geometry();
  for (int c = 0; c < g.Columns(); ++c) {
    for (int r = 0; r < g.Rows(); ++r) {
      QRect rect;
      if (!GetTraceRect(c, r, rect) || IsCellDisabled(c, r, false)) continue;
      const int ch = CellToChannel(c, r);
      if (ch == 0) continue;
      const auto capacity = std::uint32_t(set->GetSampleSetSize());
      // The count is held to the set's size, so a count of 1500 in a set of 1000 reads 1000
      // values.
      const int collected = int(std::min(set->GetCount(std::uint16_t(ch)), capacity));
      if (collected == 0) continue;
      // The lock must cover both the lookup of the record and the drawing, since values points
      // into the store. It is released at the end of each cell, not held over the whole grid.
      auto stores = set->LockStores();
      const std::byte* record = set->GetChannelRecord(std::uint16_t(ch));
      if (!record) continue;
      // A record begins with a packet header; the floats follow it directly.
      const auto* values = reinterpret_cast<const float*>(record + sizeof(VDPHeader));
      m_painter.DrawSnapshotChannel(dc, ToGridRect(rect), values, collected, GetChannelColor(std::uint16_t(ch)),
                                    GetMagnification(ch), s, m_snapshot);
    }
  }
  return true;
}

// Leaves the corner free when the vertical bar is visible. In a window narrower than that bar the
// width stops at 0 and does not go negative.
void CContGridWnd::LayoutHScroll() {
  const int w = width() - (ScrollBar() && ScrollBar()->isVisible() ? kScrollBarWidth : 0);
  m_hScroll->setGeometry(0, height() - kScrollBarWidth, std::max(0, w), kScrollBarWidth);
}

void CContGridWnd::resizeEvent(QResizeEvent* e) {
  CVornGridWnd::resizeEvent(e);
  // A hidden bar needs no placing here, as DrawCells lays it out before showing it.
  if (m_hScroll->isVisible()) LayoutHScroll();
}

void CContGridWnd::OnHScroll(int code, int position) {
  m_snapshot.OnHScroll(code, position);
  InvalidateBackBuffer();
}

bool CContGridWnd::DrawBackground(QPainter& dc) {
  CVornGridWnd::DrawBackground(dc);
  const int t = std::max(1, Trodality());
  const int channel = std::max(1, int(Pane()->GetChannel()));
  // Rounds down to the first channel of the group: with groups of 4, channel 6 gives 4 x (5 / 4) +
  // 1 = 5. This refreshes m_fullScale before the traces are drawn.
  ComputeFullScale(t * ((channel - 1) / t) + 1);
  if (!IsSingleChannelMode()) return true;
  const VornControlColorOptions& colors = Colors();
  const GridGeometry& g = Geometry();
  // The row count is tested first because it is the divisor. In whole pixels, above 19 is the same
  // limit as the 20 in DrawGridLines.
  const bool cellLines = g.Rows() > 0 && g.ClientHeight() / g.Rows() > 19;
  for (int c = 0; c < g.Columns(); ++c) {
    for (int r = 0; r < g.Rows(); ++r) {
      QRect rect;
      if (!GetTraceRect(c, r, rect)) continue;
      const double h = rect.height();
      const double mid = rect.top() + h * 0.5;
      const int right = rect.left() + rect.width();
      HLine(dc, rect.left(), right, int(std::floor(mid)), ToQColor(colors.m_GridColor));
      if (cellLines)
        for (int j = 0; j <= g.Rows(); ++j) HLine(dc, rect.left(), right, g.CellEdgeY(j), ToQColor(colors.m_ChanGridColor));
      if (ContOptions().m_bShowThresh) {
        const int ch = CellToChannel(c, r);
        const double thr = GetThreshold(ch);
        // The threshold is a fraction of half the cell's height, with positive values above the
        // middle. In a cell with top 0 and height 200 the middle is 100, and a threshold of 0.25
        // at magnification 2 lies at 100 - 0.25 x 2 x 200 x 0.5 = 50.
        const double y = std::floor(mid - thr * GetMagnification(ch) * h * 0.5);
        HLine(dc, rect.left(), right, PixelFloor(y), ToQColor(colors.m_ThrColor));
      }
    }
  }
  return true;
}

void CContGridWnd::DrawGridLines(QPainter& dc) {
  const GridGeometry& g = Geometry();
  const QColor color = ToQColor(Colors().m_ChanGridColor);
  // The loop includes the column count itself, since n columns have n + 1 edges.
  for (int i = 0; i <= g.Columns(); ++i) VLine(dc, g.CellEdgeX(i), 0, g.ClientHeight(), color);
  // Rows less than 20 pixels high get no lines between them; at 400 pixels that is more than 20
  // rows.
  if (g.Rows() > 0 && g.ClientHeight() / g.Rows() >= 20)
    for (int i = 0; i <= g.Rows(); ++i) HLine(dc, 0, g.ClientWidth(), g.CellEdgeY(i), color);
}

void CContGridWnd::DrawLabels(QPainter& dc, bool full) {
  const bool userNames = UserNamesShown();
  // User-defined names have no strip of their own, as TraceLeftInset is 0 with them, so they lie
  // over the traces and are redrawn on partial draws too. In single-channel mode they are the only
  // labels.
  if (!IsSingleChannelMode() || userNames) CVornGridWnd::DrawLabels(dc, full || userNames);
  const CContinuousPane::Options& o = ContOptions();
  if (full && o.m_bShowTopScale) DrawTimeScale(dc);
  // The brackets stand inside the trace rectangles, where new samples are drawn, so unlike the
  // time scale they are drawn again on partial draws.
  if (o.m_bShowVoltageScale) DrawVoltageScale(dc);
}

void CContGridWnd::DrawTimeScale(QPainter& dc) {
  const int x0 = TraceLeftInset();
  const int w = Geometry().ClientWidth();
  const QColor color = ToQColor(Colors().m_ScalesColor);
  HLine(dc, x0, w, 3, color);
  const TimeScaleLayout layout = LayoutTimeScale(w, x0, TicksPerPixel(), m_rates.timestampRate);
  dc.save();
  dc.setFont(LabelFont());
  dc.setPen(color);
  for (const TimeScaleLabel& label : layout.labels) {
    // VLine leaves out its end, so the mark covers y 3 to 14 and starts on the scale's own line.
    VLine(dc, label.x, 3, 15, color);
    dc.drawText(QRect(label.x + 2, 4, 1000, 14), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                QString::fromStdString(label.text));
  }
  dc.restore();
}

void CContGridWnd::DrawVoltageScale(QPainter& dc) {
  const QColor color = ToQColor(Colors().m_ScalesColor);
  const GridGeometry& g = Geometry();
  dc.save();
  dc.setFont(LabelFont());
  dc.setPen(QPen(color, 0));
  dc.setRenderHint(QPainter::Antialiasing, false);
  for (int c = 0; c < g.Columns(); ++c) {
    for (int r = 0; r < g.Rows(); ++r) {
      QRect rect;
      if (!GetTraceRect(c, r, rect)) continue;
      const int ch = CellToChannel(c, r);
      if (ch == 0) continue;
      // Each call takes the state lock and replaces m_fullScale, so afterwards the member holds
      // the scale of the last cell with a channel.
      const FullScale fs = ComputeFullScale(ch);
      const std::optional<VoltageBracket> bracket = LayoutVoltageBracket(fs, GetMagnification(ch), ToGridRect(rect));
      if (!bracket) continue;
      const auto& pts = bracket->points;
      // Comparing i + 1 with the size, and not i with the size less 1, keeps an unsigned size of 0
      // from wrapping round.
      for (std::size_t i = 0; i + 1 < pts.size(); ++i) dc.drawLine(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y);
      const QString text = QString::fromStdString(CMainFrame::FormatVoltage(bracket->value, bracket->unit));
      // The box ends at the bracket's text point and the text is right-aligned, so it grows to the
      // left: with x at 300 the box starts at 100.
      dc.drawText(QRect(bracket->topText.x - 200, bracket->topText.y, 200, 14), Qt::AlignRight | Qt::AlignTop, text);
      dc.drawText(QRect(bracket->bottomText.x - 200, bracket->bottomText.y, 200, 14), Qt::AlignRight | Qt::AlignTop,
                  QStringLiteral("-") + text);
    }
  }
  dc.restore();
}

// ---- mouse ----

void CContGridWnd::mouseMoveEvent(QMouseEvent* e) {
  CMainFrame* frame = CVornControlPane::ClientFrame();
  const QPoint point = e->position().toPoint();
  if (IsSingleChannelMode()) {
    const int ch = HitTest(point);
    GridRect rect;
    if (!Geometry().GetChannelRect(ch, rect)) return;
    std::optional<double> origin;
    // A channel that has no sweep record yet passes an empty origin to the readout.
    if (m_sweeps.HasRecord(ch)) origin = m_sweeps.Record(ch).sweepOrigin;
    const CursorReadout r = ReadoutAt({point.x(), point.y()}, rect, GetMagnification(ch), m_fullScale,
                                      TicksPerPixel(), m_rates.timestampRate, origin);
    if (frame) frame->SetCursorReadout(r.seconds, 1, r.voltage, r.voltageUnit);
  } else if (frame) {
    frame->SetCursorReadout(CursorReadout::kBlank, 1, CursorReadout::kBlank, 0);
  }
  CVornGridWnd::mouseMoveEvent(e);
}

// In the live single-channel view the wheel changes the magnification; in the grid or over a
// snapshot the base class handles it.
void CContGridWnd::wheelEvent(QWheelEvent* e) {
  CVornFloatSpinEdit* edit = ContPane()->MagnificationEdit();
  if (!IsSingleChannelMode() || ShowsSnapshot()) {
    CVornGridWnd::wheelEvent(e);
    return;
  }
  e->accept();
  const int channel = Pane()->GetChannel();
  float a = edit ? edit->GetValue() : GetMagnification(channel);
  // The step is chosen once, from the value before the turn, and used for all notches of this
  // event.
  const float step = a < 2 ? 0.1f : a < 10 ? 0.25f : 1.0f;
  const auto delta = std::int16_t(e->angleDelta().y());
  // One notch is 120, and turning forward lowers the value: at 5.0, a delta of 120 gives 4.75 and
  // -240 gives 5.5. A delta that is no multiple of 120, as from a touchpad, counts as one step by
  // its sign, and 0 changes nothing.
  const int n = delta % 120 == 0 ? -(delta / 120) : (delta > 0 ? -1 : 1);
  a = std::clamp(a + float(n) * step, 1.0f, 1000.0f);
  SetMagnification(channel, a, true);
  ContPane()->ShowMagnification(a);
  ResetSweeps();
  InvalidateBackBuffer();
}

// ---- commands ----

void CContGridWnd::NoSnapshotMessage() const {
  Frame().Ask({kNoSnapshot, vornui::PromptButtons::Ok, vornui::PromptIcon::Information, vornui::PromptAnswer::Ok});
}

void CContGridWnd::ChangeSweepSpeed(bool faster) {
  CContinuousPane::Options& o = ContOptions();
  const double rate = m_rates.timestampRate;
  // Steps from the clamped speed and not from the stored one, so a value out of range in a layout
  // is first brought within the limits.
  o.m_tsPerPixel = faster ? sweep_speed::Faster(TicksPerPixel(), rate) : sweep_speed::Slower(TicksPerPixel(), rate);
  ResetSweeps();
  InvalidateBackBuffer();
}

void CContGridWnd::MoreChannels(Qt::KeyboardModifiers modifiers) {
  const int t = std::max(1, Trodality());
  if (IsSingleChannelMode()) {
    SetViewMode(kZoomingOut);
    if (CMainFrame* frame = CVornControlPane::ClientFrame()) frame->NotifyPanesExcept(kHintZoomBack, Pane(), 0);
    // Leaves the single-channel view for two rows, the current channel at the top: rows count from
    // 0, so channel 6 gives row 5. Channel 0 is held at row 0.
    const int first = std::max(0, int(Pane()->GetChannel()) - 1);
    Geometry().SetFirstRow(first);
    SetRows(2, true);
    update();
    return;
  }
  if (Geometry().fixedRows) return;
  const int rows = Geometry().Rows();
  int n = rows + t;
  // From 8 rows in groups of 4, the plain command gives 12, Ctrl gives 16 and Ctrl with Shift
  // gives all rows.
  if (modifiers.testFlag(Qt::ControlModifier))
    n = modifiers.testFlag(Qt::ShiftModifier) ? Geometry().TotalRows() : rows * 2;
  n = std::max(1, n);
  if (n != rows) SetRows(n, true);
}

void CContGridWnd::FewerChannels(Qt::KeyboardModifiers modifiers) {
  if (Geometry().fixedRows) return;
  const int t = std::max(1, Trodality());
  const int rows = Geometry().Rows();
  int n = rows - t;
  if (modifiers.testFlag(Qt::ControlModifier)) {
    if (modifiers.testFlag(Qt::ShiftModifier)) {
      n = 1;
    } else {
      const int half = rows / 2;
      // Half the rows, cut to whole groups: 12 rows in groups of 4 give 6 - 2 = 4. With 4 rows the
      // result is 2 - 2 = 0, which the limit below raises to 1.
      n = half - half % t;
    }
  }
  n = std::max(1, n);
  if (n != rows) SetRows(n, true);
}

// Tells whether auto-gain or auto-threshold can run on a channel's snapshot; channel 0 asks for
// the set as a whole. The channel must have a collection state other than 0, and the set must be
// neither collecting nor being analysed.
bool CContGridWnd::AutoCommandEnabled(int channel, bool gain) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  if (!app) return false;
  ContSampleSet* set = app->FindContSampleSet(Source());
  if (!set) return false;
  const auto ch = std::uint16_t(channel);
  if (set->GetCollectionState(ch) == 0 || set->GetCollectionState(0) == 1 || set->GetAnalysisState(0) == 1) return false;
  // Hardware kinds 4 and 8 rule out only the gain commands; thresholds can still be set from the
  // snapshot.
  if (gain && (app->GetHardwareKind() == 4 || app->GetHardwareKind() == 8)) return false;
  return true;
}

bool CContGridWnd::OnCommand(int command) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  CMainFrame* frame = CVornControlPane::ClientFrame();
  const std::uint8_t source = Source();
  switch (command) {
    case kSweepFaster:
    case kSweepSlower:
      ChangeSweepSpeed(command == kSweepFaster);
      return true;
    case kMoreChannels:
      MoreChannels(QGuiApplication::keyboardModifiers());
      return true;
    case kFewerChannels:
      FewerChannels(QGuiApplication::keyboardModifiers());
      return true;
    case kAddToMultiVorn:
      if (app) app->AddChannelToMultiVorn();
      return true;
    case kCollectSelected:
      if (app) app->CollectSnapshot(source, Pane()->GetChannel(), false, false);
      InvalidateBackBuffer();
      return true;
    case kCollectAll: {
      SampleSet* set = app ? app->FindSampleSet(source) : nullptr;
      if (!set) {
        NoSnapshotMessage();
        return true;
      }
      // The single-channel view collects just its own channel, the grid passes 0 for the whole
      // set.
      set->StartCollection(IsSingleChannelMode() ? Pane()->GetChannel() : 0, false);
      if (frame && !frame->IsShowSnapshot() && ContOptions().m_bShowsSnapshot) frame->OnShowSnapshot();
      ResetSweeps();
      InvalidateBackBuffer();
      return true;
    }
    case kStopCollection: {
      SampleSet* set = app ? app->FindSampleSet(source) : nullptr;
      if (set && set->GetCollectionState(0) == 1) {
        // A set is found only through the app, so app cannot be null once set is not.
        app->RecollectChannel(source, GetChannel(), false);
        InvalidateBackBuffer();
      }
      return true;
    }
    case kAutoGainAll:
    case kSetGain:
    case kAutoGainSelected:
    case kAutoThresholdAll:
    case kThresholding:
    case kAutoThresholdSelected: {
      ContSampleSet* set = app ? app->FindContSampleSet(source) : nullptr;
      if (!set) {
        NoSnapshotMessage();
        return true;
      }
      // The two commands for all channels leave this at 0. kSetGain and kThresholding take the
      // window's channel, and the two for the selected channel take the app's current one.
      std::uint16_t ch = 0;
      if (command == kSetGain || command == kThresholding) ch = GetChannel();
      if (command == kAutoGainSelected || command == kAutoThresholdSelected) ch = app->GetCurrentChannel(source);
      if (command == kAutoGainAll || command == kSetGain || command == kAutoGainSelected)
        set->RunAutoGain(ch);
      else
        set->RunAutoThreshold(ch);
      return true;
    }
    case kSnapshotOptions:
      if (app && app->FindSampleSet(source)) app->ShowSnapshotOptions(source, CContinuousPane::kSourceKind, 0);
      return true;
    default:
      return CVornGridWnd::OnCommand(command);
  }
}

bool CContGridWnd::OnUpdateCommand(int command, QAction& action) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  const std::uint8_t source = Source();
  const CContinuousPane::Options& o = ContOptions();
  const std::uint16_t channel = GetChannel();
  const bool running = app && app->GetServerState() >= kServerStateRunning;
  switch (command) {
    case kSweepFaster:
      // A slave takes its speed from the master's sweep in DrawLive, which would overwrite a
      // change made here.
      action.setEnabled(o.m_eSweepMode != CContinuousPane::kSlave && sweep_speed::CanSweepFaster(TicksPerPixel()));
      return true;
    case kSweepSlower:
      action.setEnabled(o.m_eSweepMode != CContinuousPane::kSlave &&
                        sweep_speed::CanSweepSlower(TicksPerPixel(), m_rates.timestampRate));
      return true;
    case kMoreChannels:
      action.setEnabled(!Geometry().fixedRows && Geometry().Rows() < Geometry().TotalRows());
      return true;
    case kFewerChannels:
      // One group of rows must remain after another is taken away: with groups of 4, 8 rows can
      // shrink but 4 cannot.
      action.setEnabled(!Geometry().fixedRows && std::max(1, Trodality()) < Geometry().Rows());
      return true;
    case kAddToMultiVorn:
      action.setEnabled(true);
      return true;
    case kCollectSelected: {
      ContSampleSet* set = app ? app->FindContSampleSet(source) : nullptr;
      action.setCheckable(true);
      action.setEnabled(set && set->GetCollectionState(0) != 1);
      // The entry is ticked and disabled together while the set is collecting, so it also shows
      // the progress of a collection.
      action.setChecked(set && set->GetCollectionState(0) == 1);
      return true;
    }
    case kCollectAll: {
      SampleSet* set = app ? app->FindSampleSet(source) : nullptr;
      action.setText(kForwardSnapshotText.For(channel));
      action.setEnabled(set && set->GetCollectionState(0) != 1 && running);
      return true;
    }
    case kStopCollection: {
      SampleSet* set = app ? app->FindSampleSet(source) : nullptr;
      action.setText(kStopSnapshotText.For(channel));
      // Stopping is offered only while this channel is being collected, the opposite of the start
      // command above.
      action.setEnabled(set && set->GetCollectionState(channel) == 1 && running);
      return true;
    }
    case kAutoGainAll:
      action.setEnabled(AutoCommandEnabled(0, true));
      return true;
    case kSetGain:
      action.setText(ChannelCommandText{"Perform Auto Gain on the Current Snapshot (All Channels)",
                                        "Perform Auto Gain on the Current Snapshot (Channel %1)"}
                         .For(channel));
      action.setEnabled(AutoCommandEnabled(channel, true));
      return true;
    case kAutoGainSelected: {
      // The number in the text and the enabled test use the same reading of the current channel,
      // so they cannot disagree.
      const std::uint16_t current = app ? app->GetCurrentChannel(source) : 0;
      action.setText(QStringLiteral("Perform Auto Gain on the Current Snapshot (Channel %1)").arg(current));
      action.setEnabled(AutoCommandEnabled(current, true));
      return true;
    }
    case kAutoThresholdAll:
      action.setEnabled(AutoCommandEnabled(0, false));
      return true;
    case kThresholding:
      action.setText(ChannelCommandText{"Perform Auto Thresholding on the Current Snapshot (All Channels)",
                                        "Perform Auto Thresholding on the Current Snapshot (Channel %1)"}
                         .For(channel));
      action.setEnabled(AutoCommandEnabled(channel, false));
      return true;
    case kAutoThresholdSelected: {
      const std::uint16_t current = app ? app->GetCurrentChannel(source) : 0;
      action.setText(QStringLiteral("Perform Auto Thresholding on the Current Snapshot (Channel %1)").arg(current));
      action.setEnabled(AutoCommandEnabled(current, false));
      return true;
    }
    case kSnapshotOptions:
      action.setEnabled(app && app->FindSampleSet(source) != nullptr);
      return true;
    case CContinuousPane::kMagnificationEdit:
      action.setEnabled(true);
      return true;
    default:
      return CVornGridWnd::OnUpdateCommand(command, action);
  }
}
