/*
 * Lays a source's channels out as a scrolling grid, or zooms in on one channel group, and draws
 * the shared parts around the cells. Cell arithmetic is left to m_geometry, which works on the
 * pane's own option record, while the window adds repainting, the scroll bar and the application's
 * state. The first DrawAll with data ready only settles layout and source and asks for another
 * paint; later ones redraw fully or patch the kept picture. Magnification, zoom and erase travel
 * between panes as hints and arrive in OnNotify.
 */
#include "vorncontrol/frame/CVornGridWnd.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/VornControlColorOptions.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vorncontrol/frame/CVornTipWindow.h"
#include "vornlib/state/SourceChains.h"
#include "vornui/controls/ColorRef.h"
#include "vornui/frame/VornDockingPane.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

QRect ToQRect(const GridRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

QPen Pen(std::uint32_t colour) {
  QPen pen(ToQColor(colour));
  pen.setWidth(1);
  return pen;
}

// The outline of a rectangle whose right and bottom edges are exclusive.
void Outline(QPainter& p, int left, int top, int right, int bottom) {
  // Empty rectangles are skipped. A one-pixel pen covers one pixel more than the width given to
  // drawRect, so 1 is taken off: left 10 and right 20 give width 9, which paints pixels 10 to 19
  // and leaves 20 free.
  if (right - left < 1 || bottom - top < 1) return;
  p.setBrush(Qt::NoBrush);
  p.drawRect(left, top, right - left - 1, bottom - top - 1);
}

}  // namespace

// m_options and m_geometry both refer to the pane's own record, so the pane can't be null and the
// record has to stay alive while they use it.
CVornGridWnd::CVornGridWnd(CVornGridPane* pane, QWidget* parent)
    : CVornControlWnd(pane, parent), m_options(&pane->GridOptions()), m_geometry(pane->GridOptions()) {
  m_initialCursor = cursor();
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_tip = new CVornTipWindow(this);
  m_scrollBar = new QScrollBar(Qt::Vertical, this);
  m_scrollBar->hide();
  // actionTriggered comes from the user's scrolling, not from setValue, so UpdateScrollBar doesn't
  // call back into OnVScroll.
  connect(m_scrollBar, &QScrollBar::actionTriggered, this, [this](int action) { OnVScroll(action); });
  m_zoomTimer = new QTimer(this);
  m_zoomTimer->setTimerType(Qt::PreciseTimer);
  connect(m_zoomTimer, &QTimer::timeout, this, [this] { OnTimer(kZoomTimerId); });
  m_eraseTimer = new QTimer(this);
  connect(m_eraseTimer, &QTimer::timeout, this, [this] {
    // Id 0 means that StartEraseTimer has not given this window a timer id yet.
    if (m_iEraseTimerId != 0) OnTimer(m_iEraseTimerId);
  });
}

CVornGridWnd::~CVornGridWnd() = default;

// Both references to the option record are moved to the new pane; leaving one behind would let
// window and geometry work on different records. Unlike SetPane this needs a pane that is not
// null.
void CVornGridWnd::SetGridPane(CVornGridPane* pane) {
  SetPane(pane);
  m_options = &pane->GridOptions();
  m_geometry.SetOptions(*m_options);
}

std::uint8_t CVornGridWnd::Source() const { return m_options->m_idSrc; }

QString CVornGridWnd::SourceName() const {
  CVornControlApp* app = CVornControlPane::ClientApp();
  const char* name = app ? app->GetSourceName(Source()) : nullptr;
  return name ? QString::fromUtf8(name) : QString();
}

bool CVornGridWnd::ChannelEnabled(int channel) const {
  CVornControlApp* app = CVornControlPane::ClientApp();
  // Without an application every channel counts as enabled.
  return app == nullptr || app->IsChannelEnabled(Source(), std::uint16_t(channel));
}

int CVornGridWnd::CurrentChannelOfSource() const {
  CVornControlApp* app = CVornControlPane::ClientApp();
  return app ? app->GetCurrentChannel(Source()) : 0;
}

// --- Layout ----------------------------------------------------------------

bool CVornGridWnd::SetColumns(int n, bool store) {
  const bool changed = m_geometry.SetColumns(n, store);
  if (changed) UpdateScrollBar();
  return changed;
}

void CVornGridWnd::SetRows(int n, bool store) {
  // Unlike SetColumns this repaints even when the count stays the same.
  m_geometry.SetRows(n, store);
  UpdateScrollBar();
  InvalidateBackBuffer();
}

void CVornGridWnd::SetDisplayedCells(int rows, int columns) {
  // While a zoomable window shows a single channel, the counts go to the geometry alone and the
  // visible layout isn't switched under the user. The mode is read before the geometry call, since
  // new counts could alter the answer.
  const bool apply = !(m_bZoomAllowed && IsSingleChannelMode());
  m_geometry.SetDisplayedCells(rows, columns, false);
  if (!apply) return;
  SetColumns(columns, true);
  SetRows(rows, true);
}

void CVornGridWnd::AutoLayout(int channelCount) {
  m_geometry.AutoLayout(channelCount);
  UpdateScrollBar();
  InvalidateBackBuffer();
}

// Counts are stored separately for each trodality. If either is below 1, as with the default of
// -1, both are ignored and the layout is worked out from the channel count.
void CVornGridWnd::ApplyStoredLayout() {
  const int t = m_geometry.Trodality();
  const int x = m_options->GetDisplayedCellsX(t);
  const int y = m_options->GetDisplayedCellsY(t);
  if (x < 1 || y < 1) {
    AutoLayout(m_geometry.ChannelCount());
  } else {
    SetColumns(x, true);
    SetRows(y, true);
  }
}

bool CVornGridWnd::IsSingleChannelMode() const {
  // A grid that holds just one trode counts as single-channel view too, but only after the first
  // drawing, because the stored layout isn't settled before that.
  return m_viewMode == kSingle || (IsDrawnOnce() && m_geometry.IsOneTrodeLayout());
}

void CVornGridWnd::ScrollToChannel(int channel) {
  if (!m_geometry.ScrollToChannel(channel)) return;
  UpdateScrollBar();
  InvalidateBackBuffer();
}

void CVornGridWnd::ClampFirstRow() { m_geometry.ClampFirstRow(); }

void CVornGridWnd::UpdateScrollBar() {
  // Hidden in single-channel view and while zooming into it.
  const bool grid = m_viewMode == kGrid || m_viewMode == kZoomingOut;
  // A bar is needed only if rows are left over. With 10 rows in total and 4 shown, the range is 0
  // to 6 and a page is 4, so the last position shows rows 6 to 9.
  const bool show = grid && m_geometry.Rows() < m_geometry.TotalRows();
  // Signals are blocked so that setting range and position isn't taken for scrolling.
  m_scrollBar->blockSignals(true);
  m_scrollBar->setRange(0, std::max(m_geometry.TotalRows() - m_geometry.Rows(), 0));
  m_scrollBar->setPageStep(std::max(m_geometry.Rows(), 1));
  m_scrollBar->setValue(m_geometry.FirstRow());
  m_scrollBar->blockSignals(false);
  // isVisible is false for every child of a window not yet shown, so it can't tell whether the bar
  // itself was switched off. isHidden does, and a bar that was switched on earlier is still hidden
  // here. Past this line the usable width changes, and the geometry and buffer have to follow.
  if (show == m_scrollBar->isVisible() && (show || m_scrollBar->isHidden())) return;
  m_scrollBar->setVisible(show);
  // The bar takes the right strip of the client area.
  m_geometry.Resize(width() - (show ? kScrollBarWidth : 0), height());
  m_scrollBar->setGeometry(width() - kScrollBarWidth, 0, kScrollBarWidth, height());
  InvalidateBackBuffer();
}

void CVornGridWnd::resizeEvent(QResizeEvent* e) {
  CVornControlWnd::resizeEvent(e);
  // isVisibleTo tells whether the bar will show once this window does, which isVisible can't say
  // while the window is hidden.
  const bool bar = m_scrollBar->isVisibleTo(this);
  // An empty client area is not passed on, so the geometry keeps its last real size.
  if (width() != 0 && height() != 0) m_geometry.Resize(width() - (bar ? kScrollBarWidth : 0), height());
  m_scrollBar->setGeometry(width() - kScrollBarWidth, 0, kScrollBarWidth, height());
}

// --- Mapping -----------------------------------------------------------------

bool CVornGridWnd::GetCellRect(int column, int row, QRect& rect) const {
  GridRect r;
  if (!m_geometry.GetCellRect(column, row, r)) return false;
  rect = ToQRect(r);
  return true;
}

bool CVornGridWnd::GetChannelRect(int channel, QRect& rect) const {
  GridRect r;
  if (!m_geometry.GetChannelRect(channel, r)) return false;
  rect = ToQRect(r);
  return true;
}

int CVornGridWnd::HitTest(QPoint p) const { return m_geometry.HitTest({p.x(), p.y()}); }

bool CVornGridWnd::GetChannelGridPos(int channel, int& column, int& row) const {
  return m_geometry.GetChannelGridPos(channel, column, row);
}

bool CVornGridWnd::IsVisibleSourceChannel(std::uint32_t argument) const {
  return m_geometry.IsVisibleSourceChannel(argument, Source());
}

bool CVornGridWnd::IsCellDisabled(int column, int row, bool wholeTrode) const {
  // The geometry knows nothing of the application, so it is handed a callback for the enabled
  // state of a channel.
  return m_geometry.IsCellDisabled(column, row, wholeTrode, [this](int c) { return ChannelEnabled(c); });
}

void CVornGridWnd::ResetCellMap() { m_geometry.ResetCellMap(); }
bool CVornGridWnd::SetChannelCellMap(const std::vector<int>& table) { return m_geometry.SetChannelCellMap(table); }
bool CVornGridWnd::SetCellChannelMap(const std::vector<int>& table) { return m_geometry.SetCellChannelMap(table); }

// --- Magnification -------------------------------------------------------------

void CVornGridWnd::SetMagnification(int channel, float value, bool broadcast) {
  const int group = m_geometry.SetMagnification(channel, value);
  // The value is stored in the application before the panes are told, because their OnNotify reads
  // it from there. Receivers call this method with broadcast false, which keeps the hint from
  // going round in circles.
  if (broadcast && m_options->m_bControlChainMag2) {
    if (CVornControlApp* app = CVornControlPane::ClientApp()) app->SetBroadcastMagnification(m_options->m_fMagnificationForSrc);
    if (CMainFrame* frame = CVornControlPane::ClientFrame()) static_cast<CVornMainFrame*>(frame)->NotifyPanes(kHintMagnification, Source(), group);
  }
  if (ShowsSnapshotFlag()) InvalidateBackBuffer();
}

void CVornGridWnd::ResetMagnification(bool alsoSource) {
  m_geometry.ResetMagnification(alsoSource);
  if (m_options->m_bControlChainMag2) {
    if (CVornControlApp* app = CVornControlPane::ClientApp()) app->SetBroadcastMagnification(1.0f);
    if (CMainFrame* frame = CVornControlPane::ClientFrame())
      static_cast<CVornMainFrame*>(frame)->NotifyPanes(kHintMagnification, Source(), m_geometry.GroupFirstChannel(CurrentChannelOfSource()));
  }
  if (ShowsSnapshotFlag()) InvalidateBackBuffer();
}

bool CVornGridWnd::ShowsSnapshotFlag() const {
  CMainFrame* frame = CVornControlPane::ClientFrame();
  return frame && frame->IsShowSnapshot();
}

bool CVornGridWnd::ShowsSnapshot() const { return ShowsSnapshotFlag() && m_options->m_bShowsSnapshot; }

// --- Threshold -------------------------------------------------------------------

float CVornGridWnd::GetThreshold(int channel) const {
  CVornControlApp* app = CVornControlPane::ClientApp();
  // Fallback threshold for a window without an application.
  if (!app) return -0.15f;
  return app->GetStateMachine().GetThreshold(Pane()->Chain().thresholder, std::uint16_t(channel));
}

bool CVornGridWnd::IsOnThresholdLine(QPoint p) const {
  const int ch = Pane()->GetChannel();
  return m_geometry.IsOnThresholdLine({p.x(), p.y()}, ch, GetThreshold(ch));
}

float CVornGridWnd::ThresholdFromPoint(QPoint p) const {
  return m_geometry.ThresholdFromPoint({p.x(), p.y()}, Pane()->GetChannel());
}

bool CVornGridWnd::IsThresholdEditable() const {
  CVornControlApp* app = CVornControlPane::ClientApp();
  // A lock on the source's current channel overrules the three editing modes.
  if (app && app->IsChannelLocked(Source(), std::uint16_t(CurrentChannelOfSource()))) return false;
  return m_bUnitDefinition || m_bNewUnit || m_bEditUnits;
}

// --- Source and channel ------------------------------------------------------------

bool CVornGridWnd::SetSource(std::uint8_t source) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  if (!app) return false;
  {
    // The lock is taken and released at once: it waits for a holder to finish and protects nothing
    // after this block.
    auto lock = app->GetStateMachine().Acquire();
  }
  if (app->GetSourceName(source) == nullptr) return false;
  const bool wasSingle = m_viewMode == kSingle;
  const bool changed = CVornControlWnd::SetSource(source);
  // The base read the trodality; every rule of the grid divides by it.
  m_geometry.SetTrodality(Trodality());
  m_geometry.SetChannelCount(app->GetSourceChannelCount(source));
  if (!changed) return false;
  // The stored layout is applied in grid view, so a single-channel view is left first and then
  // zoomed into again on the new source.
  SetViewMode(kGrid);
  ApplyStoredLayout();
  if (wasSingle && m_viewMode == kGrid) SetViewMode(kZoomingIn);
  InvalidateBackBuffer();
  return true;
}

void CVornGridWnd::SetChannel(std::uint16_t channel) {
  const std::uint16_t old = Pane()->GetChannel();
  // Channels beyond the source's count are refused; both the pane and the picture stay as they
  // are.
  if (channel == old || int(channel) > m_geometry.ChannelCount()) return;
  Pane()->SetChannel(channel);
  bool redraw = false;
  if (IsSingleChannelMode()) {
    // Within one group the picture stays valid. With trodality 4, going from 2 to 3 stays in group
    // 1-4 and needs no redraw, while 4 to 5 changes group and does.
    if (m_geometry.GroupFirstChannel(old) != m_geometry.GroupFirstChannel(channel)) {
      UpdateTitle();
      m_bSnapshotStale = true;
      redraw = true;
    }
  } else {
    // Remembering the old channel lets DrawAll move just the selection frame. update() is used
    // because freeing the buffer would force a full redraw.
    m_previousChannel = old;
    m_bSnapshotStale = true;
    update();
  }
  ScrollToChannel(channel);
  if (redraw) InvalidateBackBuffer();
}

// 0 in grid view tells the base's commands that no single channel is meant; PCA then takes its
// branch for the source.
std::uint16_t CVornGridWnd::GetChannel() const { return IsSingleChannelMode() ? Pane()->GetChannel() : 0; }

std::uint32_t CVornGridWnd::GetChannelColor(std::uint16_t channel) const {
  return CVornControlWnd::GetChannelColor(channel);
}

// --- Hints -------------------------------------------------------------------------

void CVornGridWnd::OnNotify(int code, std::uintptr_t argument) {
  // The base goes first: it may change source or channel through the overrides here, and the cases
  // below then work with the new state.
  CVornControlWnd::OnNotify(code, argument);
  CVornControlApp* app = CVornControlPane::ClientApp();
  CMainFrame* frame = CVornControlPane::ClientFrame();
  switch (code) {
    case vorn_notify::kNewMainData:
      ++m_iDataTicks;
      CommitPendingThreshold();
      break;
    case kHintMagnification: {
      if (!app) break;
      { auto lock = app->GetStateMachine().Acquire(); }
      // The argument packs the source into bits 16 to 23 and the channel into the low 16 bits:
      // 0x00030005 is source 3, channel 5.
      const auto source = std::uint8_t((argument >> 16) & 0xFF);
      if (AreSourcesOnOneChain(app->GetTopology(), source, Source()))
        SetMagnification(int(argument & 0xFFFF), app->GetBroadcastMagnification(), false);
      break;
    }
    case kHintEraseSource:
      // Only a slave in erase mode obeys; masters and standalone windows keep their own timing.
      if (m_options->m_iUpdateMode == 2 && m_options->m_iEraseMode == 2) InvalidateBackBuffer();
      break;
    case kHintZoomIn:
    case kHintZoomOut: {
      // A window follows the zoom only if its options and zoom permission allow it. With one trode
      // on show there is nothing to zoom into or out of.
      if (!app || !m_options->m_bZoomsWithChain2 || !m_bZoomAllowed || IsOneTrodeLayout()) break;
      if (!AreSourcesOnOneChain(app->GetTopology(), app->GetCurrentSource(), Source())) break;
      SetViewMode(code == kHintZoomIn ? kZoomingIn : kZoomingOut);
      if (code == kHintZoomIn && ShowsSnapshotFlag()) m_bSnapshotStale = true;
      break;
    }
    case CMainFrame::kShowSnapshotToggled:
      if (IsSingleChannelMode() && m_options->m_bShowsSnapshot) {
        // Switching to the snapshot keeps unit editing if the window can edit; in the other cases
        // of single-channel view editing ends before the redraw.
        if (ShowsSnapshotFlag() && CanEditUnits()) {
          m_bSnapshotStale = true;
          UpdateTitle();
          InvalidateBackBuffer();
          break;
        }
        EndUnitEditing();
      }
      UpdateTitle();
      InvalidateBackBuffer();
      break;
    case vorn_notify::kSortMethodChanged:
      // Leaves snapshot display when the sort method changes. The call toggles, so it is made only
      // while the snapshot is on.
      if (frame && frame->IsShowSnapshot()) frame->OnShowSnapshot();
      break;
    default:
      break;
  }
}

// --- Title -----------------------------------------------------------------------------

void CVornGridWnd::UpdateTitle() {
  const QString type = Pane()->TypeName();
  QString text;
  const int ch = Pane()->GetChannel();
  const int t = m_geometry.Trodality();
  if (IsSingleChannelMode()) {
    // A trode is titled by its range: trodality 4 with first channel 5 gives "Channels 5-8".
    if (t < 2) {
      text = QStringLiteral("%1 Channel %2 - %3").arg(SourceName()).arg(ch).arg(type);
    } else {
      const int first = m_geometry.GroupFirstChannel(ch);
      text = QStringLiteral("%1 Channels %2-%3 - %4").arg(SourceName()).arg(first).arg(first + t - 1).arg(type);
    }
  } else {
    text = QStringLiteral("%1 - %2").arg(SourceName(), type);
  }
  if (m_options->m_bShowsSnapshot && TitleShowsSnapshot() && ShowsSnapshotFlag()) text += QStringLiteral(" (Snapshot)");
  WriteTitle(text);
}

// --- Drawing -----------------------------------------------------------------------------

void CVornGridWnd::DrawAll(COverdrawMemDC& dc, bool full) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  CMainFrame* frame = CVornControlPane::ClientFrame();
  // Returning before the first-time setup leaves the drawn flag off, so the setup runs on the
  // first paint that finds data.
  if (!app || !frame || !app->IsDataReady()) return;
  if (!IsDrawnOnce() || full) RecreateLabelFont();
  if (!IsDrawnOnce()) {
    const int t = m_geometry.Trodality();
    const int x = m_options->GetDisplayedCellsX(t);
    const int y = m_options->GetDisplayedCellsY(t);
    if (x >= 1) m_geometry.SetColumns(x, false);
    if (y >= 1) m_geometry.SetRows(y, false);
    ResetCellMap();
    if (m_options->m_uiEraseIntervalSecs != 0) StartEraseTimer(m_options->m_uiEraseIntervalSecs);
    const std::uint8_t source =
        m_options->m_bSelectedSrcFollowsCurrent ? app->GetCurrentSourceOfKind(Pane()->GetSourceKind()) : Source();
    // Set before SetSource and InvalidateBackBuffer, which ask for a repaint only when this flag
    // is on.
    SetDrawnOnce();
    if (source != 0) {
      // Clearing the stored id makes SetSource see a change even if the same source is chosen, so
      // layout and chain are fully set up. If SetSource refuses it and the id is still 0, it is
      // put back afterwards.
      m_options->m_idSrc = 0;
      SetSource(source);
      if (m_options->m_idSrc == 0) m_options->m_idSrc = source;
    }
    if (ShowsSnapshotFlag() && CanEditUnits()) {
      BeginUnitEditing(false);
      m_bSnapshotStale = true;
    }
    // The next paint draws everything on the source.
    InvalidateBackBuffer();
    return;
  }
  // An interval changed in the options takes effect at the next paint, by comparison with the one
  // the timer runs on.
  if (m_options->m_uiEraseIntervalSecs != m_eraseIntervalInForce) {
    if (m_options->m_uiEraseIntervalSecs != 0)
      StartEraseTimer(m_options->m_uiEraseIntervalSecs);
    else
      StopEraseTimer();
  }
  QPainter& p = dc.Painter();
  // A zoom step draws only its frame, on top of the picture already in the buffer, and does so
  // even while the display is paused.
  if (m_viewMode == kZoomingIn || m_viewMode == kZoomingOut) {
    DrawZoomFrame(p);
    return;
  }
  if (frame->IsDisplayPaused()) return;
  if (full && !m_bKeepBackground) {
    p.fillRect(QRect(0, 0, m_geometry.ClientWidth(), m_geometry.ClientHeight()), ToQColor(Colors().m_BkColor));
    if (!DrawBackground(p)) {
      // Marks the picture as unfinished; the flag is cleared once a later paint gets past the
      // background.
      m_bDrawingIncomplete = true;
      return;
    }
  }
  m_bDrawingIncomplete = false;
  // A full redraw draws the cells too: only a kept picture takes the frames alone.
  if (full) m_previousChannel = 0;
  if (m_previousChannel != 0 && IsGridView()) {
    // The old frame is painted over in the background colour and the new one drawn, with no cell
    // redrawn. The disabled marks follow because the frames may have cut through them.
    DrawCellFrame(p, m_previousChannel, true);
    DrawCellFrame(p, CurrentChannelOfSource(), false);
    m_previousChannel = 0;
    DrawDisabledCells(p);
  } else if (!DrawCells(p, full) || !dc.IsPainting()) {
    return;
  }
  DrawLabels(p, full);
}

void CVornGridWnd::DrawZoomFrame(QPainter& p) {
  // The rectangle lies between start and end according to the current step, so successive paints
  // show it moving.
  const GridRect r = ZoomFrameRect(m_zoomStart, m_zoomEnd, m_zoomStep);
  p.setPen(Pen(Colors().m_SelColor));
  p.drawLine(r.left, r.top, r.right, r.top);
  p.drawLine(r.right, r.top, r.right, r.bottom);
  p.drawLine(r.right, r.bottom, r.left, r.bottom);
  p.drawLine(r.left, r.bottom, r.left, r.top);
}

bool CVornGridWnd::DrawBackground(QPainter& p) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  for (int r = 0; r < m_geometry.Rows(); ++r) {
    for (int c = 0; c < m_geometry.Columns(); ++c) {
      const int ch = CellToChannel(c, r);
      QRect cell;
      if (ch == 0 || !GetCellRect(c, r, cell)) continue;
      // Only locked cells are filled, since the whole area already has the background colour. The
      // grid lines come afterwards so that the fills don't cover them.
      if (app && app->IsChannelLocked(Source(), std::uint16_t(ch))) p.fillRect(cell, ToQColor(GetChannelColor(std::uint16_t(ch))));
    }
  }
  DrawGridLines(p);
  DrawDisabledCells(p);
  return true;
}

bool CVornGridWnd::DrawCells(QPainter&, bool) { return true; }

void CVornGridWnd::DrawGridLines(QPainter& p) {
  const int w = m_geometry.ClientWidth();
  const int h = m_geometry.ClientHeight();
  const int columns = m_geometry.Columns();
  const int rows = m_geometry.Rows();
  p.setPen(Pen(Colors().m_ChanGridColor));
  // Runs up to and including the count to draw the closing edge too: 3 columns need 4 lines.
  for (int i = 0; i <= columns; ++i) p.drawLine(m_geometry.CellEdgeX(i), 0, m_geometry.CellEdgeX(i), h);
  for (int i = 0; i <= rows; ++i) p.drawLine(0, m_geometry.CellEdgeY(i), w, m_geometry.CellEdgeY(i));
  const int t = m_geometry.Trodality();
  if (m_geometry.oneCellPerTrode || t < 2) return;
  p.setPen(Pen(Colors().m_TrodalSepColor));
  // Separators lie one pixel beside the grid lines, at group borders only: 8 columns with
  // trodality 4 give them at edges 0, 4 and 8.
  for (int i = 0; i <= columns / t; ++i) {
    const int x = m_geometry.CellEdgeX(i * t) + 1;
    p.drawLine(x, 0, x, h);
  }
  for (int i = 0; i <= rows; ++i) {
    const int y = m_geometry.CellEdgeY(i) + 1;
    p.drawLine(0, y, w, y);
  }
}

void CVornGridWnd::DrawDisabledCells(QPainter& p) {
  p.setPen(Pen(Colors().m_InvalidColor));
  for (int r = 0; r < m_geometry.Rows(); ++r) {
    for (int c = 0; c < m_geometry.Columns(); ++c) {
      QRect cell;
      if (!IsCellDisabled(c, r, false) || !GetCellRect(c, r, cell)) continue;
      // A diagonal from bottom left to top right marks the cell as disabled.
      p.drawLine(cell.left(), cell.bottom(), cell.right(), cell.top());
    }
  }
}

void CVornGridWnd::DrawCellFrame(QPainter& p, int channel, bool erase) {
  GridRect r;
  if (!m_geometry.GetChannelRect(channel, r)) return;
  p.setPen(Pen(erase ? Colors().m_BkColor : Colors().m_SelColor));
  // Drawn one pixel inside the cell, so that erasing a frame leaves the grid lines intact. A
  // channel scrolled out of sight has no rectangle and gets no frame.
  Outline(p, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
}

void CVornGridWnd::DrawLabels(QPainter& p, bool full) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  if (!app) return;
  const bool grid = IsGridView();
  const int t = m_geometry.Trodality();
  // Grid labels are drawn at each paint that gets here, since new data may have covered them; in
  // single-channel view a full redraw is enough.
  if (m_bLabelsAndTips && m_options->m_bLabelChans && (full || grid)) {
    const bool userNames = CVornControlPane::ClientFrame()->Options().m_bDisplayUserDefinedChanNames;
    const QFont oldFont = p.font();
    p.setFont(LabelFont());
    const QFontMetrics metrics(LabelFont());
    int xOffset = 3;
    int yOffset = 1;
    bool centred = false;
    // With one column, plain numbers are centred vertically: cell height 40 and font height 14
    // give int(20 - 7) = 13 pixels above the bottom. With one row they are centred horizontally,
    // where half the text width is taken off below.
    if (grid && m_geometry.Columns() == 1) {
      yOffset = userNames ? 2
                          : int(m_geometry.CellHeight() * 0.5f -
                                float(metrics.height() / 2));
    } else if (grid && m_geometry.Rows() == 1 && m_geometry.Columns() > 1) {
      centred = true;
      xOffset = 1 + int(m_geometry.CellWidth() * 0.5f);
    }
    const bool snapshot = ShowsSnapshotFlag();
    for (int r = 0; r < m_geometry.Rows(); ++r) {
      for (int c = 0; c < m_geometry.Columns(); ++c) {
        const int k = CellToChannel(c, r);
        QRect cell;
        if (k == 0 || !GetCellRect(c, r, cell)) continue;
        const auto ch = std::uint16_t(k);
        const std::string name = userNames ? app->GetStateMachine().GetChannelName(Source(), ch) : std::string();
        const bool locked = app->IsChannelLocked(Source(), ch);
        QString text;
        if (t == 1) {
          if (grid) {
            text = userNames ? QString::fromStdString(name) : QString::number(k);
          } else {
            text = userNames ? QString::fromStdString(name) : QStringLiteral("Channel %1").arg(k);
            if (snapshot) text += QStringLiteral(" (Snapshot) ");
            if (locked) text += QStringLiteral(" (READONLY)");
            text += m_strLabelSuffix;
          }
        } else {
          // Only the first channel of a group carries the label: with trodality 4, channel 5 gives
          // "5-8" and channels 6 to 8 are skipped.
          if ((k - 1) % t != 0) continue;
          if (grid) {
            text = userNames ? QString::fromStdString(name) : QStringLiteral("%1-%2").arg(k).arg(k + t - 1);
          } else {
            text = userNames ? QString::fromStdString(name) : QStringLiteral("Channels %1-%2").arg(k).arg(k + t - 1);
            if (snapshot) text += QStringLiteral(" (Snapshot) ");
            if (locked) text += QStringLiteral(" (READONLY) ");
            text += m_strLabelSuffix;
          }
        }
        // A trode's label turns grey by the state of the whole trode, a single channel's by its
        // own.
        const bool disabled = IsCellDisabled(c, r, t > 1);
        p.setPen(disabled ? QColor(127, 127, 127) : ToQColor(Colors().m_TextColor));
        // Bottom-aligned: the text's lowest pixel row sits above the point.
        const int baseline = cell.top() + cell.height() - yOffset - metrics.descent();
        int x = cell.left() + xOffset;
        if (centred) x -= metrics.horizontalAdvance(text) / 2;
        p.drawText(QPoint(x, baseline), text);
      }
    }
    p.setFont(oldFont);
  }
  if (m_bDrawsThresholdLines && m_options->m_bShowThresh && IsSingleChannelMode() && Pane()->Chain().thresholder != 0)
    DrawThresholdLines(p);
  // A full redraw has wiped the selection frame, so it is drawn again last, over the cells.
  if (full && grid) {
    const int current = CurrentChannelOfSource();
    if (current != 0) DrawCellFrame(p, current, false);
  }
}

void CVornGridWnd::DrawThresholdLines(QPainter& p) {
  p.setPen(Pen(Colors().m_ThrColor));
  for (int r = 0; r < m_geometry.Rows(); ++r) {
    for (int c = 0; c < m_geometry.Columns(); ++c) {
      const int ch = CellToChannel(c, r);
      GridRect cell;
      if (ch == 0 || IsCellDisabled(c, r, false) || !m_geometry.GetCellRect(c, r, cell)) continue;
      // The position depends on the channel's own threshold and magnification, so channels of one
      // trode can show lines at different places. The cell's right and bottom edges are exclusive,
      // hence the - 1 at the line ends.
      const int pos = m_geometry.ThresholdLineInCell(cell, GetThreshold(ch), GetMagnification(ch));
      if (m_geometry.valueAxisHorizontal)
        p.drawLine(pos, cell.top, pos, cell.bottom - 1);
      else
        p.drawLine(cell.left, pos, cell.right - 1, pos);
    }
  }
}

// --- Erase ---------------------------------------------------------------------------------

void CVornGridWnd::StartEraseTimer(unsigned intervalSecs) {
  // The id is drawn once from a counter and kept over stops and restarts. Callers check for
  // interval 0 first, because a QTimer started with 0 would fire continuously.
  if (m_iEraseTimerId == 0) m_iEraseTimerId = s_nextEraseTimerId++;
  // A hostile interval from a layout saturates rather than wrapping.
  const auto ms = std::min<unsigned long long>(static_cast<unsigned long long>(intervalSecs) * 1000ull, INT_MAX);
  // The product is formed in 64 bits and capped: 3000000 seconds would be 3000000000 ms, more than
  // an int holds, and becomes INT_MAX.
  m_eraseTimer->start(int(ms));
  m_eraseIntervalInForce = intervalSecs;
}

void CVornGridWnd::StopEraseTimer() {
  m_eraseTimer->stop();
  // With 0 in force, DrawAll restarts the timer as soon as the option is nonzero again.
  m_eraseIntervalInForce = 0;
}

bool CVornGridWnd::IsEraseTimerRunning() const { return m_eraseTimer->isActive(); }

void CVornGridWnd::Erase() { Erase(true); }

void CVornGridWnd::Erase(bool timed) {
  if (timed) {
    CMainFrame* frame = CVornControlPane::ClientFrame();
    // A timed erase applies only in erase mode, and a slave waits for its master's hint instead.
    // It also holds off during a pause, a drag, snapshot display or single-channel view. An erase
    // with timed false skips these tests.
    if (m_options->m_iUpdateMode != 2 || m_options->m_iEraseMode == 2) return;
    if ((frame && frame->IsDisplayPaused()) || m_dragState != kNoDrag || ShowsSnapshotFlag() || IsSingleChannelMode())
      return;
  }
  InvalidateBackBufferQuietly();
  // The spike total at this moment is kept as the mark of the erase.
  if (CVornControlApp* app = CVornControlPane::ClientApp())
    if (SpikeSampleSet* set = app->FindSpikeSampleSet(Source())) m_eraseMark = set->GetTotalCount(Pane()->GetChannel());
  // Only a master passes the erase on; as slaves don't, the hint can't bounce between windows.
  if (m_options->m_iEraseMode == 1)
    if (CMainFrame* frame = CVornControlPane::ClientFrame()) static_cast<CVornMainFrame*>(frame)->NotifyPanes(kHintEraseSource, Source(), 0);
  // Restarting gives the cleared picture a full interval even after an erase between two ticks.
  if (m_options->m_uiEraseIntervalSecs != 0) {
    m_eraseTimer->stop();
    StartEraseTimer(m_options->m_uiEraseIntervalSecs);
  }
}
