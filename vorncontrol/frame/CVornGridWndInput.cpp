// The user's side of the grid window: zoom and its animation, the mouse
// with its four drags, tips, wheel, scroll bar, and the grid's commands.

#include "vorncontrol/frame/CVornGridWnd.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/VornControlColorOptions.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vorncontrol/frame/CVornTipWindow.h"
#include "vornui/controls/ColorRef.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Commands of the grid window with their menu texts, known to the frame
// once the first grid window routes them.
void RegisterCommandTexts(CMainFrame& frame) {
  // The QPointer empties itself when the frame is destroyed, so a later frame registers the texts
  // again even if it gets the same address. While one frame lives, repeated calls end at the
  // comparison below.
  static QPointer<CMainFrame> registered;
  if (registered == &frame) return;
  registered = &frame;
  frame.Commands().Add(CVornControlWnd::kErase, QStringLiteral("Erase"));
  frame.Commands().Add(CVornGridWnd::kResetMagnification, QStringLiteral("Reset Magnification"));
  frame.Commands().Add(CVornGridWnd::kShowThreshold, QStringLiteral("Show Threshold"));
  frame.Commands().Add(CVornGridWnd::kUninvalidateAll, QStringLiteral("Un-invalidate All Waveforms"));
  frame.Commands().Add(CVornGridWnd::kDisableChannel, QStringLiteral("Disable Channel"));
  frame.Commands().Add(CVornGridWnd::kEditUnits, QStringLiteral("Edit Units"));
}

}  // namespace

// --- Zoom --------------------------------------------------------------------------

void CVornGridWnd::SetViewMode(int mode) {
  // A request for the mode already in force returns here, so it can't restart a running animation.
  // Displays that forbid zooming stay in the mode they have.
  if (mode == m_viewMode || !m_bZoomAllowed) return;
  m_viewMode = mode;
  const int channel = Pane()->GetChannel();
  switch (mode) {
    case kZoomingIn: {
      // The channel's cell and the first row must be read before ShowSingleTrode changes the
      // geometry. Afterwards the cell's place in the grid, where the animation starts, and the row
      // to return to could no longer be asked for.
      GridRect cell;
      if (m_geometry.GetChannelRect(channel, cell)) m_zoomStart = cell;
      m_savedFirstRow = m_geometry.FirstRow();
      m_geometry.ShowSingleTrode(channel);
      // Hidden first: the bar's strip belongs to the zoomed cell.
      UpdateScrollBar();
      // The frame grows to the whole client area, measured after the scroll bar has been updated.
      // The zoom-in branch already has the single layout in the geometry while the animation still
      // runs.
      m_zoomEnd = {0, 0, m_geometry.ClientWidth(), m_geometry.ClientHeight()};
      m_zoomStep = 0;
      m_zoomTimer->start(kZoomPeriodMs);
      break;
    }
    case kZoomingOut: {
      // Reverse order of zooming in: the full client area is the start and is taken while the
      // single layout still holds. The cell to shrink to exists only after the stored layout and
      // the saved first row are back.
      m_zoomStart = {0, 0, m_geometry.ClientWidth(), m_geometry.ClientHeight()};
      m_geometry.RestoreStoredLayout(m_savedFirstRow);
      UpdateScrollBar();
      GridRect cell;
      if (m_geometry.GetChannelRect(channel, cell)) m_zoomEnd = cell;
      m_zoomStep = 0;
      m_zoomTimer->start(kZoomPeriodMs);
      break;
    }
    default:
      // Reached for kGrid and kSingle, the two resting modes. The timer is stopped here, so ending
      // a zoom-out through SetViewMode(kGrid) needs no stop of its own.
      m_zoomTimer->stop();
      UpdateTitle();
      // Unit editing follows the mode: it starts only when the frame's snapshot flag is on and the
      // display can edit units, and otherwise any editing in progress is ended.
      if (ShowsSnapshotFlag() && CanEditUnits()) {
        BeginUnitEditing(false);
        m_bSnapshotStale = true;
      } else {
        EndUnitEditing();
      }
      UpdateScrollBar();
      break;
  }
  InvalidateBackBuffer();
}

void CVornGridWnd::ZoomToCurrentChannel() {
  // Only a window at rest in the grid starts its own zoom, but the hint goes out in every mode, so
  // the other panes are told even when this one is already zoomed.
  if (m_viewMode == kGrid) SetViewMode(kZoomingIn);
  if (CMainFrame* frame = CVornControlPane::ClientFrame()) static_cast<CVornMainFrame*>(frame)->NotifyPanesExcept(kHintZoomIn, static_cast<CVornPane*>(nullptr), 0);
}

void CVornGridWnd::OnTimer(int id) {
  if (id == kZoomTimerId) {
    // The test uses the value before the increment: ticks 1 to 11 see 0 to 10 and repaint with
    // m_zoomStep at 1 to 11. The twelfth tick sees 11, fails the test and ends the animation,
    // about 120 ms after the start at 10 ms a tick.
    if (m_zoomStep++ <= kZoomSteps) {
      InvalidateBackBuffer();
      return;
    }
    EndZoomAnimation();
    return;
  }
  // An id of 0 means that no erase timer has been assigned, so it must not match. The call goes to
  // the virtual Erase, which a display can override, and not to the private overload with a flag.
  if (id == m_iEraseTimerId && id != 0) Erase();
}

void CVornGridWnd::EndZoomAnimation() {
  // The mode is set directly, since SetViewMode was already run for kZoomingIn and has prepared
  // layout and scroll bar. What remains is the title, the unit editing and a redraw in the final
  // mode.
  if (m_viewMode == kZoomingIn && m_bZoomAllowed) {
    m_viewMode = kSingle;
    m_zoomTimer->stop();
    UpdateTitle();
    if (ShowsSnapshotFlag() && CanEditUnits()) {
      BeginUnitEditing(false);
      m_bSnapshotStale = true;
    } else {
      EndUnitEditing();
    }
    InvalidateBackBuffer();
  } else if (m_viewMode == kZoomingOut) {
    // Layout and scroll bar were restored when the zoom-out began; this call settles the mode and
    // does the closing work of the default branch.
    SetViewMode(kGrid);
  } else {
    m_zoomTimer->stop();
  }
}

// --- Mouse -----------------------------------------------------------------------------

void CVornGridWnd::SelectChannelAt(QPoint point) {
  const int channel = HitTest(point);
  // HitTest gives 0 where no channel lies, so a click there leaves the selection as it is.
  if (channel == 0) return;
  if (CVornControlApp* app = CVornControlPane::ClientApp()) app->SelectSourceChannel(Source(), std::uint16_t(channel));
}

void CVornGridWnd::mouseDoubleClickEvent(QMouseEvent* e) {
  // Not passed on: Qt's default would take it as a second press, which
  // selects the channel under the zoomed-out grid.
  if (e->button() == Qt::LeftButton) OnLButtonDblClk(e);
  e->accept();
}

void CVornGridWnd::OnLButtonDblClk(QMouseEvent* e) {
  // A layout with a single trode has nothing to zoom into or out of, and a display can claim the
  // double click for itself through BlocksDoubleClickZoom.
  if (!m_bZoomAllowed || IsOneTrodeLayout() || BlocksDoubleClickZoom()) return;
  CMainFrame* frame = CVornControlPane::ClientFrame();
  if (m_viewMode == kGrid) {
    const int channel = HitTest(e->position().toPoint());
    if (channel == 0) return;
    SelectChannelAt(e->position().toPoint());
    // The mode is tested again because the selection runs code outside this window that may
    // already have started a zoom. During either animation a double click does nothing, as neither
    // branch matches.
    if (m_viewMode == kGrid) {
      SetViewMode(kZoomingIn);
      if (frame) static_cast<CVornMainFrame*>(frame)->NotifyPanes(kHintZoomIn, 0, 0);
    }
  } else if (m_viewMode == kSingle) {
    SetViewMode(kZoomingOut);
    if (frame) static_cast<CVornMainFrame*>(frame)->NotifyPanes(kHintZoomOut, 0, 0);
  }
}

void CVornGridWnd::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    OnLButtonDown(e);
    return;
  }
  if (e->button() == Qt::RightButton) {
    OnRButtonDown(e);
    return;
  }
  QWidget::mousePressEvent(e);
}

void CVornGridWnd::OnLButtonDown(QMouseEvent* e) {
  // Presses are ignored while the picture is only partly drawn, so neither a selection nor a drag
  // starts from it.
  if (m_bDrawingIncomplete) return;
  setFocus(Qt::MouseFocusReason);
  const QPoint point = e->position().toPoint();
  if (IsSingleChannelMode()) {
    // The selection comes before the threshold test because the release sends the threshold for
    // the pane's current channel. With several channels of a trode on view, that must be the one
    // under the pointer.
    SelectChannelAt(point);
    if (m_options->m_bShowThresh && Pane()->Chain().thresholder != 0 && IsOnThresholdLine(point)) {
      m_dragState = kDragThreshold;
      SetDragCursor();
      // The grab brings moves and the release here even when the pointer leaves the window;
      // OnLButtonUp gives it back.
      grabMouse();
    }
  } else if (e->modifiers() & Qt::ShiftModifier) {
    // Shift with the left button scrolls the grid and leaves the selection alone. It has no effect
    // in single-channel mode, where the branch above is taken.
    m_dragState = kDragScroll;
    m_dragStart = point;
    SetDragCursor();
    grabMouse();
  } else {
    SelectChannelAt(point);
  }
  QWidget::mousePressEvent(e);
}

void CVornGridWnd::OnRButtonDown(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (CMainFrame* frame = CVornControlPane::ClientFrame()) frame->SetActivePane(Pane());
  const QPoint point = e->position().toPoint();
  // Selecting first lets all that follows work on the channel under the pointer: the magnification
  // drag and the menu commands read the pane's current channel.
  SelectChannelAt(point);
  if (e->modifiers() & Qt::AltModifier) {
    // Alt is tested first, so Alt and Shift together size the grid. Shift alone on a display that
    // forbids magnification drags falls through to the menu.
    m_dragState = kDragGridSize;
    m_dragStart = point;
    ShowHint(QStringLiteral("%1 by %2 Channels").arg(m_geometry.Columns()).arg(m_geometry.Rows()));
    grabMouse();
  } else if ((e->modifiers() & Qt::ShiftModifier) && m_bMagnificationDragAllowed) {
    m_dragState = kDragMagnification;
    m_dragStart = point;
    // The drag starts from the magnification in force under the pointer, and later moves are
    // measured from this height, so the press itself changes nothing.
    m_magDrag.Begin(point.y(), GetMagnification(HitTest(point)));
    ShowHint(QStringLiteral("Magnification = %1").arg(double(m_magDrag.value), 0, 'f', 3));
    grabMouse();
  } else {
    ShowContextMenu(point);
  }
}

void CVornGridWnd::contextMenuEvent(QContextMenuEvent* e) {
  // The right button opens the menu itself (its drags come first).
  if (e->reason() == QContextMenuEvent::Mouse) {
    e->accept();
    return;
  }
  // Menu requests from the keyboard go straight to the base, without the offset or the
  // registration of command texts done in ShowContextMenu.
  CVornControlWnd::contextMenuEvent(e);
}

void CVornGridWnd::ShowContextMenu(QPoint point) {
  CMainFrame* frame = CVornControlPane::ClientFrame();
  if (!frame) return;
  // The texts must be known to the frame before the base opens the menu.
  RegisterCommandTexts(*frame);
  const QPoint at = point + QPoint(5, 5);
  // The event is built with the reason Other and handed directly to the base's handler, since this
  // class's own handler swallows events whose reason is Mouse.
  QContextMenuEvent menu(QContextMenuEvent::Other, at, mapToGlobal(at));
  CVornControlWnd::contextMenuEvent(&menu);
}

void CVornGridWnd::SetDragCursor() {
  // Only the two left-button drags change the cursor. Sizing and magnification show a hint
  // instead, which is why OnRButtonUp has no cursor to restore.
  if (m_dragState == kDragThreshold)
    setCursor(m_geometry.valueAxisHorizontal ? m_resizeHorizontal : m_resizeVertical);
  else if (m_dragState == kDragScroll)
    setCursor(m_scrollDrag);
}

void CVornGridWnd::mouseMoveEvent(QMouseEvent* e) {
  // Leave notification comes with Qt's hover tracking; recorded for the readouts.
  m_bMouseTracked = true;
  const QPoint point = e->position().toPoint();
  switch (m_dragState) {
    case kDragGridSize: {
      // The geometry works on a copy of the start point, which is stored back only when the layout
      // changed. Moves too small for a change therefore add up against the old start instead of
      // being lost.
      GridPoint start{m_dragStart.x(), m_dragStart.y()};
      if (m_geometry.DragGridSize(start, {point.x(), point.y()}, true)) {
        m_dragStart = QPoint(start.x, start.y);
        UpdateScrollBar();
        InvalidateBackBuffer();
        ShowHint(QStringLiteral("%1 by %2 Channels").arg(m_geometry.Columns()).arg(m_geometry.Rows()));
      }
      break;
    }
    case kDragScroll: {
      // As with sizing, the start moves on only after a real scroll, so slow drags still reach the
      // next row.
      GridPoint start{m_dragStart.x(), m_dragStart.y()};
      if (m_geometry.DragScroll(start, {point.x(), point.y()})) {
        m_dragStart = QPoint(start.x, start.y);
        UpdateScrollBar();
        InvalidateBackBuffer();
      }
      break;
    }
    case kDragThreshold: {
      // The line is drawn into the back buffer's image, so without a valid one this move is
      // skipped.
      if (!BackBuffer().IsValid()) break;
      DrawThresholdDragLine(m_geometry.valueAxisHorizontal ? point.x() : point.y());
      ShowHint(QStringLiteral("Threshold = %1").arg(double(ThresholdFromPoint(point)), 0, 'f', 3));
      update();
      break;
    }
    case kDragMagnification: {
      const float value = m_magDrag.Move(point.y());
      ShowHint(QStringLiteral("Magnification = %1").arg(double(value), 0, 'f', 3));
      // The value goes to the channel selected at the press, even when the pointer has since moved
      // over another cell.
      SetMagnification(Pane()->GetChannel(), value, true);
      m_dragStart = point;
      break;
    }
    default: {
      if (IsSingleChannelMode() && !ShowsSnapshotFlag()) {
        // The same conditions as for starting a threshold drag in OnLButtonDown, so the resize
        // cursor appears just where a press would take hold of the line.
        if (m_options->m_bShowThresh && !m_bDrawingIncomplete && Pane()->Chain().thresholder != 0 &&
            IsOnThresholdLine(point))
          setCursor(m_geometry.valueAxisHorizontal ? m_resizeHorizontal : m_resizeVertical);
        else
          setCursor(m_initialCursor);
      } else if (m_bLabelsAndTips) {
        const int c = HitTest(point);
        // The last tipped channel is shared by all grid windows, so moving within one cell does
        // not restart the tip's delay. It is updated only when the channel has a cell on view.
        if (c != s_lastTippedChannel) {
          m_tip->SetTipText(QStringLiteral("Channel %1").arg(c));
          m_tip->SetMargin(QSize(2, 2));
          QRect cell;
          if (GetChannelRect(c, cell)) {
            m_tip->ShowTipWindow(cell, point, kTipDelayMs);
            s_lastTippedChannel = c;
          }
        }
      }
      break;
    }
  }
  QWidget::mouseMoveEvent(e);
}

// The drag's line drawn twice restores the picture (exclusive or).
void CVornGridWnd::DrawThresholdDragLine(int pos) {
  QPainter p(&BackBuffer().Image());
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  p.setPen(QPen(ToQColor(Colors().m_ThrColor), 1));
  const int w = m_geometry.ClientWidth();
  const int h = m_geometry.ClientHeight();
  auto line = [&](int at) {
    if (m_geometry.valueAxisHorizontal) {
      p.drawLine(at, 0, at, h - 1);
      return;
    }
    // The line spans the full width unless the trodes have several channels and m_bGangTrodes is
    // off. Then it keeps to the current channel's cell, because the threshold being dragged is
    // that channel's alone.
    int left = 0;
    int right = w - 1;
    CMainFrame* frame = CVornControlPane::ClientFrame();
    if (m_geometry.Trodality() != 1 && frame && !frame->Options().m_bGangTrodes) {
      QRect cell;
      if (GetChannelRect(CurrentChannelOfSource(), cell)) {
        left = cell.left();
        right = cell.right();
      }
    }
    p.drawLine(left, at, right, at);
  };
  if (m_lastThresholdPos > 0) line(m_lastThresholdPos);
  line(pos);
  m_lastThresholdPos = pos;
}

void CVornGridWnd::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    OnLButtonUp(e);
  else if (e->button() == Qt::RightButton)
    OnRButtonUp(e);
  QWidget::mouseReleaseEvent(e);
}

void CVornGridWnd::OnLButtonUp(QMouseEvent* e) {
  if (m_dragState == kDragScroll) {
    releaseMouse();
    setCursor(m_initialCursor);
  } else if (m_dragState == kDragThreshold) {
    releaseMouse();
    setCursor(m_initialCursor);
    HideHint();
    const float v = ThresholdFromPoint(e->position().toPoint());
    // Sent without waiting: a wait here would pump the loop in which a
    // layout load or a re-definition may delete this window. The display
    // hears of it at the next data tick instead.
    if (CVornControlApp* app = CVornControlPane::ClientApp())
      app->SetThreshold(Pane()->Chain().thresholder, Pane()->GetChannel(), v, false);
    // With -1 no line counts as drawn, so the first move of the next drag draws its line without
    // trying to remove an old one.
    m_lastThresholdPos = -1;
    m_bThresholdDragPending = true;
  }
  // Only the left button's drags end here. A left release during a right-button drag leaves that
  // drag and its mouse grab in place.
  if (m_dragState == kDragScroll || m_dragState == kDragThreshold) m_dragState = kNoDrag;
}

void CVornGridWnd::CommitPendingThreshold() {
  if (!m_bThresholdDragPending) return;
  // Cleared before the call, so one release leads to one OnThresholdDragged, even if the display's
  // handler comes back here.
  m_bThresholdDragPending = false;
  OnThresholdDragged();
}

void CVornGridWnd::OnRButtonUp(QMouseEvent* e) {
  if (m_dragState == kDragGridSize) {
    releaseMouse();
    HideHint();
  } else if (m_dragState == kDragMagnification) {
    releaseMouse();
    // The final value is taken from the release point, which may differ from the last move, and is
    // sent like the values during the drag.
    const float value = m_magDrag.Release(e->position().toPoint().y());
    SetMagnification(Pane()->GetChannel(), value, true);
    HideHint();
    InvalidateBackBufferQuietly();
  }
  if (m_dragState == kDragGridSize || m_dragState == kDragMagnification) m_dragState = kNoDrag;
}

void CVornGridWnd::leaveEvent(QEvent* e) {
  // The readouts belong to the frame, so they are overwritten when the pointer leaves; otherwise
  // they would keep the last values set from this window.
  if (CMainFrame* frame = CVornControlPane::ClientFrame()) {
    frame->SetCursorReadout(-1e100, 0, -1e100, 0);
    frame->SetFrequencyReadout(-1e100);
  }
  m_bMouseTracked = false;
  CVornControlWnd::leaveEvent(e);
}

void CVornGridWnd::wheelEvent(QWheelEvent* e) {
  // Accepted even when nothing scrolls, so that the wheel is not passed on to a parent widget.
  e->accept();
  if (IsSingleChannelMode()) return;
  const bool changed = m_geometry.ScrollByWheel(e->angleDelta().y());
  UpdateScrollBar();
  // The bar is brought in line on every turn, but the costly redraw happens only when the first
  // row really moved.
  if (changed) InvalidateBackBuffer();
}

void CVornGridWnd::OnVScroll(int action) {
  int first = m_geometry.FirstRow();
  const int rows = m_geometry.Rows();
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: first -= 1; break;
    case QAbstractSlider::SliderSingleStepAdd: first += 1; break;
    // A page is the number of rows on view: with 4 rows and first row 8, a page down asks for row
    // 12 and a page up for row 4.
    case QAbstractSlider::SliderPageStepSub: first -= rows; break;
    case QAbstractSlider::SliderPageStepAdd: first += rows; break;
    // Qt reports the action before the bar's value has changed; during a drag only sliderPosition
    // already holds the new place.
    case QAbstractSlider::SliderMove: first = m_scrollBar->sliderPosition(); break;
    case QAbstractSlider::SliderToMinimum:
    case QAbstractSlider::SliderToMaximum:
      break;
    default:
      return;
  }
  m_geometry.SetFirstRow(first);
  UpdateScrollBar();
  InvalidateBackBuffer();
}

// --- Commands ------------------------------------------------------------------------------

bool CVornGridWnd::OnCommand(int command) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  CMainFrame* frame = CVornControlPane::ClientFrame();
  switch (command) {
    case kErase:
      Erase(false);
      return true;
    case kResetMagnification:
      // The source's stored magnification is set back together with those of the channel groups,
      // and the current channel's value is then broadcast.
      m_options->m_fMagnificationForSrc = 1.0f;
      ResetMagnification(true);
      SetMagnification(Pane()->GetChannel(), 1.0f, true);
      update();
      return true;
    case kShowThreshold:
      m_options->m_bShowThresh = !m_options->m_bShowThresh;
      InvalidateBackBufferQuietly();
      return true;
    case kShowSnapshot:
      if (frame) frame->OnShowSnapshot();
      return true;
    case kUninvalidateAll:
      // Only an existing sample set is changed; none is created for this. Spikes are kept under
      // the first channel of the group, so the current channel is mapped to it before the call.
      if (app)
        if (SpikeSampleSet* set = app->FindSpikeSampleSet(Pane()->Chain().sorter))
          set->RestoreExcludedSpikes(std::uint16_t(m_geometry.GroupFirstChannel(CurrentChannelOfSource())));
      return true;
    case kDisableChannel:
      if (app) {
        const std::uint8_t sorter = Pane()->Chain().sorter;
        const std::uint16_t channel = Pane()->GetChannel();
        bool enabled = false;
        {
          // The lock covers only the reading of the state. It is released at the end of this
          // block, so SetChannelEnable is not called while holding it.
          auto lock = app->GetStateMachine().Acquire();
          enabled = app->GetStateMachine().IsChannelEnabled(sorter, channel);
        }
        app->SetChannelEnable(!enabled, sorter, channel);
      }
      return true;
    case kEditUnits:
      // The flag is changed before the display's handler is called, so the handler already finds
      // the new state.
      if (m_bEditUnits) {
        m_bEditUnits = false;
        EndUnitEditing();
      } else {
        m_bEditUnits = true;
        BeginUnitEditing(false);
      }
      return true;
    default:
      return CVornControlWnd::OnCommand(command);
  }
}

bool CVornGridWnd::OnUpdateCommand(int command, QAction& action) {
  CVornControlApp* app = CVornControlPane::ClientApp();
  CMainFrame* frame = CVornControlPane::ClientFrame();
  switch (command) {
    case kErase:
      // Erase is greyed only when both hold: the frame is showing a snapshot and this display
      // takes part in it.
      action.setEnabled(!(ShowsSnapshotFlag() && m_options->m_bShowsSnapshot));
      return true;
    case kResetMagnification:
      action.setEnabled(true);
      return true;
    case kShowThreshold:
      action.setEnabled(IsSingleChannelMode());
      action.setCheckable(true);
      action.setChecked(m_options->m_bShowThresh);
      return true;
    case kShowSnapshot:
      action.setEnabled(m_options->m_bShowsSnapshot);
      action.setCheckable(true);
      action.setChecked(m_options->m_bShowsSnapshot && frame && frame->IsShowSnapshot());
      return true;
    case kUninvalidateAll: {
      bool enabled = false;
      if (app && ShowsSnapshotFlag() && IsSingleChannelMode()) {
        // Finding only: a menu shown never creates a set.
        if (SpikeSampleSet* set = app->FindSpikeSampleSet(Pane()->Chain().sorter)) {
          const auto first = std::uint16_t(m_geometry.GroupFirstChannel(CurrentChannelOfSource()));
          // The tests run from left to right, so the set is asked only for a real channel, and its
          // store count only once it has a PCA for that channel.
          enabled = first != 0 && set->HasPCA(first) && set->GetStoreCount(first, true) != 0;
        }
      }
      action.setEnabled(enabled);
      return true;
    }
    case kDisableChannel: {
      bool disabled = false;
      if (app) {
        auto lock = app->GetStateMachine().Acquire();
        // The check mark means disabled, the opposite of what the state machine returns. Without
        // an application it stays off.
        disabled = !app->GetStateMachine().IsChannelEnabled(Pane()->Chain().sorter, Pane()->GetChannel());
      }
      action.setEnabled(true);
      action.setCheckable(true);
      action.setChecked(disabled);
      return true;
    }
    case kEditUnits:
      action.setEnabled(IsSingleChannelMode() && CanEditUnits());
      action.setCheckable(true);
      // m_bEditUnits can stay set after zooming out, so the mark also depends on the mode and is
      // hidden in the grid.
      action.setChecked(m_bEditUnits && IsSingleChannelMode());
      return true;
    default:
      return CVornControlWnd::OnUpdateCommand(command, action);
  }
}
