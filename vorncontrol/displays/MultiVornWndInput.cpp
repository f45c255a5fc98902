// The window's mouse, wheel, scroll bar, context menu and host messages.
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/RequestBuilders.h"
#include "vorncontrol/displays/MultiVornPane.h"
#include "vorncontrol/displays/MultiVornWnd.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornui/controls/ViewMenus.h"
#include "vornui/core/HostMessageEvent.h"

#include <QAction>
#include <QCursor>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {

// Values of m_dragMode. DrawAll compares against the plain number 7 to recognise a divider drag,
// so kDragSplit cannot change without changing it there.
constexpr int kDragNone = 0, kDragRow = 5, kDragSplit = 7;
// Server states below this one permit dragging the divider. It equals kDragSplit by value only;
// the two are unrelated.
constexpr std::int32_t kDataFlowing = 7;

// The context menu holds the command table in order; texts the frame
// already knows from other views stay theirs.
void RegisterMenu(CVornMainFrame& frame) {
  CVornMainFrame::MenuResource::SubMenu menu{QStringLiteral("MultiVorn"), MultiVornWnd::CommandTable()};
  for (int id : menu.commands)
    if (!frame.Commands().Action(id)) frame.Commands().Add(id, QString::fromUtf8(MultiVornWnd::CommandText(id)));
  // This runs at every right click. From the second time on the actions already exist, so only the
  // menu resource is set again.
  frame.SetMenuResource(MultiVornWnd::kMenuResource, {{menu}});
}

}  // namespace

// Receives the frame's messages. A kUpdateCommandUi message carries the command id in m_wParam and
// the menu action in m_lParam; for other messages the message id is itself the command. Ids
// outside the command table go to QWidget.
bool MultiVornWnd::event(QEvent* e) {
  if (auto* m = HostMessageEvent::Received(e)) {
    const bool update = m->m_id == HostMessageEvent::kUpdateCommandUi;
    const int id = update ? int(m->m_wParam) : m->m_id;
    const std::vector<int>& table = CommandTable();
    if (std::find(table.begin(), table.end(), id) == table.end()) return QWidget::event(e);
    e->setAccepted(true);
    if (update) {
      if (auto* item = reinterpret_cast<QAction*>(m->m_lParam)) {
        const MultiVornCommandState state = UpdateCommand(id);
        item->setEnabled(state.enabled);
        // Must come before setChecked, because Qt ignores a check on an action that is not
        // checkable.
        item->setCheckable(state.checked.has_value());
        if (state.checked) item->setChecked(*state.checked);
      }
    } else {
      OnCommand(id);
      // A command may have changed what is enabled or checked, so the buttons are brought up to
      // date straight after it.
      m_pane.UpdateToolBar();
    }
    return true;
  }
  return QWidget::event(e);
}

// The divider can be moved only while no data is being drawn: before the server reaches
// kDataFlowing, or while the display is paused.
bool MultiVornWnd::SplitDragAllowed() const {
  CVornControlApp* app = App();
  const CMainFrame* frame = Frame();
  return (app && app->GetServerState() < kDataFlowing) || (frame && frame->IsDisplayPaused());
}

// A running drag keeps its own cursor wherever the pointer goes; otherwise the resize cursor
// appears only where a press would really start a divider drag.
void MultiVornWnd::UpdateCursor(int x) {
  switch (m_dragMode) {
    case kDragRow: setCursor(Qt::SizeVerCursor); return;
    case kDragSplit: setCursor(Qt::SizeHorCursor); return;
    default:
      setCursor(m_layout.NearSplit(x) && SplitDragAllowed() ? Qt::SizeHorCursor : Qt::ArrowCursor);
  }
}

// Keeps the choice in the window, where kSpectrogramOne reads it, and passes it to the
// application, where the outlines get the current channel.
void MultiVornWnd::SelectRow(const MultiVornRow& row) {
  m_selSource = row.source;
  m_selChannel = row.channel;
  if (CVornControlApp* app = App()) app->SelectSourceChannel(row.source, row.channel);
}

void MultiVornWnd::mousePressEvent(QMouseEvent* e) {
  const int x = int(e->position().x()), y = int(e->position().y());
  setFocus();
  if (e->button() == Qt::RightButton) {
    OnRightClick(e->position().toPoint());
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // Grabbed on every left press, even one that hits no row, and given back on release, so a drag
  // still ends here if the button is let go outside the window.
  grabMouse();
  // The divider is tested before the rows, so it wins where the two lie close together.
  if (m_layout.NearSplit(x) && SplitDragAllowed()) {
    m_dragMode = kDragSplit;
    setCursor(Qt::SizeHorCursor);
    return;
  }
  MultiVornRow* row = m_layout.HitTest(x, y, false);
  if (!row) return;
  SelectRow(*row);
  m_dragMode = kDragRow;
  m_dragRow = row;
  // In this mode the layout depends on which channel is current, so a new selection needs a
  // refresh.
  if (m_layout.settings.m_bFeatureCurrentChannel && !m_layout.settings.m_bFitChansInWindow) Refresh();
}

void MultiVornWnd::mouseMoveEvent(QMouseEvent* e) {
  const int x = int(e->position().x()), y = int(e->position().y());
  if (m_dragMode == kDragSplit) {
    {
      std::lock_guard lock(m_lock);
      m_layout.SetSplitFromX(x);
    }
    Refresh();
    return;
  }
  if (m_dragMode == kDragRow && m_dragRow) {
    setCursor(Qt::SizeVerCursor);
    bool swapped;
    {
      std::lock_guard lock(m_lock);
      swapped = m_layout.DragOver(m_dragRow, x, y);
    }
    // Most moves stay within the same row, and then nothing is laid out again.
    if (!swapped) return;
    Refresh();
    // Asked after the refresh, so the answer reflects the swapped rows' new places. A negative
    // value means the pointer stays put.
    const int warp = m_layout.DragWarpY(m_dragRow, x, y);
    // Where the platform lets a program move the pointer.
    if (warp >= 0) QCursor::setPos(mapToGlobal(QPoint(x, warp)));
    return;
  }
  UpdateCursor(x);
}

void MultiVornWnd::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (m_dragMode == kDragSplit) {
    {
      std::lock_guard lock(m_lock);
      m_layout.SetSplitFromX(int(e->position().x()));
    }
    Refresh();
    // Moving only lays out the window; the sweep is restarted once, at the final position.
    ResetSweep();
    // Painted at once, while m_dragMode still marks a divider drag, because a paused DrawAll draws
    // the frames only in that mode. Clearing the mode first would lose this last picture.
    repaint();
  }
  m_dragMode = kDragNone;
  m_dragRow = nullptr;
  releaseMouse();
  setCursor(Qt::ArrowCursor);
}

void MultiVornWnd::OnRightClick(const QPoint& at) {
  CMainFrame* frame = Frame();
  CVornControlApp* app = App();
  if (frame) frame->SetActivePane(&m_pane);
  if (MultiVornRow* row = m_layout.HitTest(at.x(), at.y(), true)) {
    SelectRow(*row);
    // Only a master tells the server about channel selections.
    if (app && app->IsMaster()) {
      // The request lock covers only the sending; the result is reported after it is released.
      int result;
      {
        std::lock_guard lock(app->GetRequestLock());
        result = app->GetConfigApi().SendCmdByte(vdp_param::SELECT_SRCCHAN, row->source, row->channel, 1, 0);
      }
      ReportSetResult(result, vdp_param::SELECT_SRCCHAN);
    }
    if (m_layout.settings.m_bFeatureCurrentChannel && !m_layout.settings.m_bFitChansInWindow) Refresh();
  }
  // The row is selected even without a frame; only the menu needs one.
  if (!frame) return;
  RegisterMenu(*frame);
  PopupViewMenu(*frame, kMenuResource, *this, mapToGlobal(at + QPoint(5, 5)));
}

// With Shift or Ctrl and a current row the wheel changes magnification; without modifiers it
// scrolls, unless the rows are fitted to the window.
void MultiVornWnd::wheelEvent(QWheelEvent* e) {
  e->accept();
  const int delta = e->angleDelta().y();
  if (delta == 0) return;
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  MultiVornRow* current = CurrentRow();
  if (current && (shift || ctrl)) {
    std::lock_guard lock(m_lock);
    // A usual wheel notch is 120, so it changes the factor by 0.1: at 2.0, a delta of 120 gives
    // 1.9 and -120 gives 2.1. It is worked out before any row changes, and all chosen rows get
    // this same value.
    const double magnification = current->magnification + double(-delta) / 1200.0;
    const float f = delta > 0 ? 1.1f : float(1 / 1.1);
    auto apply = [&](MultiVornRow& row) {
      m_layout.SetRowMagnification(row, magnification);
      // Set back by a full interval, so the row's scope counts as due for erasing now and does not
      // mix waveforms of two scales.
      row.lastScopeEraseTime = GetSeconds() - m_layout.settings.m_scopeEraseInterval;
      if (current->ShowsSpectrogram()) m_scan.Spectrogram().ScaleFullScale(f);
    };
    // Shift with Ctrl takes every spike and continuous row, Shift alone the rows of the current
    // source, and Ctrl alone just the current row.
    if (shift && ctrl) {
      for (const auto& row : m_layout.Rows())
        if (row->IsSpike() || row->IsContinuous()) apply(*row);
    } else if (shift) {
      for (const auto& row : m_layout.Rows())
        if (row->source == current->source) apply(*row);
    } else {
      apply(*current);
    }
    SyncScan();
    InvalidateBack();
    update();
    return;
  }
  if (shift || ctrl || m_layout.settings.m_bFitChansInWindow) return;
  bool moved;
  {
    std::lock_guard lock(m_lock);
    moved = m_layout.WheelScroll(delta);
  }
  if (moved) Refresh();
}

// Translates the slider's action into the layout's scroll codes. Unlisted actions return early, so
// code is always set when it is used.
void MultiVornWnd::OnScroll(int action) {
  MultiVornScroll code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = MultiVornScroll::kLineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: code = MultiVornScroll::kLineDown; break;
    case QAbstractSlider::SliderPageStepSub: code = MultiVornScroll::kPageUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = MultiVornScroll::kPageDown; break;
    case QAbstractSlider::SliderMove: code = MultiVornScroll::kThumbTrack; break;
    case QAbstractSlider::SliderToMinimum: code = MultiVornScroll::kTop; break;
    case QAbstractSlider::SliderToMaximum: code = MultiVornScroll::kBottom; break;
    default: return;
  }
  {
    std::lock_guard lock(m_lock);
    // The slider position is used, not its value, because Qt updates the value only after it has
    // announced the action.
    m_layout.Scroll(code, m_scrollBar->sliderPosition());
  }
  DoLayout();
  InvalidateBack();
  update();
}
