/*
 * Gives a channel display its shared behaviour: it binds a QWidget to a pane, whose option record
 * holds the source, and turns host notifications, keys and menu commands into changes of that
 * state. Notifications pass through OnNotify to the virtual SetSource and SetChannel, so a derived
 * window takes part in the same changes. Painting goes through a back buffer kept between paints;
 * code that makes the picture stale frees it, and the next paintEvent rebuilds it through DrawAll.
 * The snapshot commands work on the sample set of the pane's source. App() and Frame() throw
 * outside the client, so HasApp() has to be tested first.
 */
#include "vorncontrol/frame/CVornControlWnd.h"

#include "vorncontrol/analysis/SampleSet.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vorncontrol/frame/CVornControlPane.h"
#include "vornlib/packets/Vdp.h"
#include "vornui/controls/CVornHint.h"
#include "vornui/controls/ColorRef.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/VornDockingPane.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

#include <algorithm>
#include <stdexcept>

namespace {

// Compared with > below, so state 6 itself leaves the snapshot commands disabled and 7 is the
// first that enables them.
constexpr int kServerStateRunning = 6;

// The window's commands with their prompts and its context menu as the
// frame's resource, once per frame, on first use.
void RegisterCommands(CMainFrame& frame) {
  // The QPointer turns null when its frame is destroyed, so a later frame is registered again even
  // if it lands at the same address; a raw pointer would miss that.
  static QPointer<CMainFrame> registeredWith;
  if (registeredWith == &frame) return;
  registeredWith = &frame;
  using W = CVornControlWnd;
  CommandRouter& c = frame.Commands();
  c.Add(W::kErase, QStringLiteral("Erase"));
  c.Add(W::kShowOptions, QStringLiteral("Show Options..."), QStringLiteral("Show the Options dialog for this view"));
  c.Add(W::kShowSnapshotData, {}, QStringLiteral("Show the current Snapshot data"));
  c.Add(W::kViewLiveData, {}, QStringLiteral("View the incoming live data"));
  c.Add(W::kTakeSnapshot, {}, QStringLiteral("Take Snapshot of Previous Waveforms"));
  c.Add(W::kForwardSnapshot, {}, QStringLiteral("Take Snapshot of Next Waveforms"));
  c.Add(W::kStopSnapshot, {}, QStringLiteral("Stop collecting the Snapshot"));
  c.Add(W::kPerformPca, {}, QStringLiteral("Perform PCA on the Current Snapshot"));
  c.Add(W::kPerformLda, {}, QStringLiteral("Perform LDA on the Current Snapshot"));
  CVornMainFrame::MenuResource::SubMenu menu{QStringLiteral("Control"), {W::kErase, W::kShowOptions}};
  frame.SetMenuResource(W::kContextMenu, {{menu}});
}

}  // namespace

// The hint is created before the pane is attached because resizeEvent and ShowHint use it without
// a null test; as a child widget it is deleted by Qt. The pane may be null, and the commands are
// registered only if a client frame exists by now.
CVornControlWnd::CVornControlWnd(CVornControlPane* pane, QWidget* parent) : QWidget(parent) {
  // Painted whole from the back buffer: no erasing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  m_labelFont = QFont(QStringLiteral("Arial"));
  m_labelFont.setPointSize(8);
  m_labelFont.setStyleStrategy(QFont::NoAntialias);
  m_hint = new CVornHint(this);
  m_hint->hide();
  SetPane(pane);
  if (CMainFrame* frame = CVornControlPane::ClientFrame()) RegisterCommands(*frame);
}

// m_pane is a raw pointer, so the pane has to outlive the window or be replaced through SetPane
// first. The pane is detached only if it still names this window, which leaves a successor's
// attachment alone.
CVornControlWnd::~CVornControlWnd() {
  m_backBuffer.Invalidate();
  if (m_pane && m_pane->GetWnd() == this) m_pane->AttachWnd(nullptr);
}

// Detaches the old pane before attaching the new one, so that it does not keep a pointer to a
// window that has left it. Null is accepted and leaves the window without a pane.
void CVornControlWnd::SetPane(CVornControlPane* pane) {
  if (m_pane && m_pane != pane && m_pane->GetWnd() == this) m_pane->AttachWnd(nullptr);
  m_pane = pane;
  if (m_pane) m_pane->AttachWnd(this);
}

CVornControlApp& CVornControlWnd::App() const {
  CVornControlApp* app = CVornControlPane::ClientApp();
  if (!app) throw std::logic_error("a channel window outside the client");
  return *app;
}

CMainFrame& CVornControlWnd::Frame() const {
  CMainFrame* frame = CVornControlPane::ClientFrame();
  if (!frame) throw std::logic_error("a channel window outside the client");
  return *frame;
}

bool CVornControlWnd::HasApp() const { return CVornControlPane::ClientApp() != nullptr; }

const VornControlColorOptions& CVornControlWnd::Colors() const { return Frame().ColorOptions(); }

std::uint16_t CVornControlWnd::GetChannel() const { return m_pane ? m_pane->GetChannel() : 0; }

void CVornControlWnd::PrepareAutoSort(SpikeSampleSet*) {}

void CVornControlWnd::DrawAll(COverdrawMemDC&, bool) {}

// Definition changes resolve the source chain again and then share the repaint and title update of
// the other configuration codes. A change of current source goes on into the channel case, because
// the new source brings its own current channel.
void CVornControlWnd::OnNotify(int code, std::uintptr_t) {
  if (!m_pane || !HasApp()) return;
  switch (code) {
    case vorn_notify::kDefinitionsChanged:
      m_pane->ResolveSourceChain();
      [[fallthrough]];
    case vorn_notify::kConfigChanged:
    case vorn_notify::kEnablesChanged:
      InvalidateBackBuffer();
      UpdateTitle();
      return;
    case vorn_notify::kCurrentSource: {
      const std::uint8_t current = App().GetCurrentSourceOfKind(m_pane->GetSourceKind());
      // Current source 0 means there is none of this pane's kind; a pane that doesn't follow the
      // selection stays where it is.
      if (current == 0 || !m_pane->ControlOptions().m_bSelectedSrcFollowsCurrent) return;
      if (!SetSource(current)) return;
      // SetSource has already stored the new source's current channel in the pane. Clearing it
      // makes the SetChannel call below see a difference; otherwise it would return early and skip
      // the title and whatever an override adds.
      m_pane->SetChannel(0);
      [[fallthrough]];
    }
    case vorn_notify::kCurrentChannel: {
      const std::uint16_t channel = App().GetCurrentChannel(m_pane->ControlOptions().m_idSrc);
      if (channel != 0) SetChannel(channel);
      return;
    }
    default:
      return;
  }
}

// Returns true only when the id differs from the old one, but the trodality, kind and chain are
// read again even for the same source. Callers can therefore use it to refresh after a definition
// change. An unknown source is refused before anything is modified.
bool CVornControlWnd::SetSource(std::uint8_t source) {
  if (!m_pane || !HasApp()) return false;
  CVornControlApp& app = App();
  { auto barrier = app.GetStateMachine().Acquire(); }
  if (!app.GetTopology().FindSource(source)) return false;
  CVornControlPane::Options& o = m_pane->ControlOptions();
  // Has to be read before SetSourceId, as the comparison further down needs the previous id.
  const std::uint8_t old = o.m_idSrc;
  // A new source is resolved afresh: ids of another chain never carry over.
  m_pane->SetSourceId(source);
  m_iTrodality = app.GetTrodality(source);
  m_pane->SetSourceKind(app.GetSourceKind(source));
  m_pane->ResolveSourceChain();
  if (source == old) return false;
  m_pane->SetChannel(app.GetCurrentChannel(source));
  // Without a docking pane there is no title to show yet, so the title and the repaint are left
  // out.
  if (m_pane->GetDockingPane()) {
    UpdateTitle();
    InvalidateBackBuffer();
  }
  return true;
}

// Updates only the pane and the title; it doesn't free the back buffer. A display whose picture
// depends on the channel has to see to its own repaint, as the grid window's override does.
void CVornControlWnd::SetChannel(std::uint16_t channel) {
  if (!m_pane || channel == m_pane->GetChannel()) return;
  m_pane->SetChannel(channel);
  UpdateTitle();
}

void CVornControlWnd::UpdateTitle() {
  if (!m_pane || !HasApp()) return;
  const std::uint8_t source = m_pane->ControlOptions().m_idSrc;
  const char* name = App().GetSourceName(source);
  QString title = QStringLiteral("'%1' Channel %2").arg(QString::fromUtf8(name ? name : "")).arg(m_pane->GetChannel());
  // The suffix needs three consents: the pane's option, the window's own flag and the frame's
  // snapshot mode.
  if (m_pane->ControlOptions().m_bShowsSnapshot && m_bTitleShowsSnapshot && Frame().IsShowSnapshot())
    title += QStringLiteral(" (Snapshot)");
  WriteTitle(title);
}

// The title is kept even when no docking pane exists, so Title() holds the last text written in
// either case.
void CVornControlWnd::WriteTitle(const QString& title) {
  m_title = title;
  if (CVornDockingPane* dock = m_pane ? m_pane->GetDockingPane() : nullptr) dock->setWindowTitle(title);
}

std::uint32_t CVornControlWnd::GetChannelColor(std::uint16_t channel) const {
  const VornControlColorOptions& c = Colors();
  const std::uint8_t source = m_pane ? m_pane->ControlOptions().m_idSrc : 0;
  // Halves the red, green and blue bytes in one step. The mask drops the bit that each byte's
  // shift pushes into its lower neighbour: 0x0001FF shifted is 0x0000FF, and masked 0x00007F,
  // which is half of 0xFF with nothing left over from the 0x01.
  if (HasApp() && App().IsChannelLocked(source, channel)) return (c.m_InvalidColor >> 1) & 0x7F7F7F;
  return c.m_BkColor;
}

// Before the first drawing only the buffer is freed, since the first paint comes anyway. DrawAll
// implementations have to call SetDrawnOnce, or later invalidations never ask for a repaint.
void CVornControlWnd::InvalidateBackBuffer() {
  m_backBuffer.Invalidate();
  if (m_bDrawnOnce) update();
}

void CVornControlWnd::DrawCenteredText(QPainter& painter, const QRect& rect, const QString& text) const {
  // Font and pen are put back at the end because callers go on drawing with the same painter.
  const QFont previous = painter.font();
  const QPen previousPen = painter.pen();
  painter.setFont(m_labelFont);
  painter.setPen(ToQColor(Colors().m_TextColor));
  const QPoint centre = rect.center();
  const int width = QFontMetrics(m_labelFont).horizontalAdvance(text);
  // The baseline on the centre line, the text centred on the centre point.
  painter.drawText(QPoint(centre.x() - width / 2, centre.y()), text);
  painter.setFont(previous);
  painter.setPen(previousPen);
}

void CVornControlWnd::RecreateLabelFont() {
  // Limits the frame's option to a usable size: 2 becomes 4 and 40 becomes 24. The font is built
  // anew, so the antialiasing setting has to be given again.
  const int points = std::clamp<int>(Frame().Options().m_labelFontSizePoints, 4, 24);
  m_labelFont = QFont(QStringLiteral("Arial"), points, QFont::Normal);
  m_labelFont.setStyleStrategy(QFont::NoAntialias);
}

void CVornControlWnd::ShowHint(const QString& text) {
  m_hint->ShowText(text, this);
  m_hint->show();
  m_hint->raise();
}

void CVornControlWnd::HideHint() { m_hint->hide(); }

// DrawAll gets full = true when Begin had to make the buffer; otherwise the earlier picture is
// still there and may just be added to. The buffer is ended before it is copied to the widget.
// Until the first resizeEvent m_clientRect is invalid and the widget's own rectangle is used.
void CVornControlWnd::paintEvent(QPaintEvent*) {
  const bool full = m_backBuffer.Begin(m_clientRect.isValid() ? m_clientRect : rect());
  DrawAll(m_backBuffer, full);
  m_backBuffer.End();
  QPainter target(this);
  m_backBuffer.CopyTo(target);
}

void CVornControlWnd::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_clientRect = QRect(QPoint(0, 0), e->size());
  if (m_hint->isVisible()) m_hint->Reposition();
  // No update() is needed here, as Qt repaints a resized widget by itself.
  m_backBuffer.Invalidate();
}

void CVornControlWnd::keyPressEvent(QKeyEvent* e) {
  if (!HasApp()) return QWidget::keyPressEvent(e);
  const QString text = e->text().toUpper();
  // Modifier and function keys give empty text; they become a null QChar, match no case and go on
  // to QWidget.
  const QChar key = text.size() == 1 ? text[0] : QChar();
  // Space only drops the buffer, which forces a full redraw.
  if (key == u' ') {
    InvalidateBackBuffer();
  } else if (key == u'N') {
    App().StepChannel(1);
  } else if (key == u'P') {
    App().StepChannel(-1);
  } else if (key == u'O') {
    Frame().OnViewOptions();
  } else if (key == u'S') {
    Frame().OnShowSnapshot();
  } else if (key == u'T') {
    Frame().ToggleActivePaneToolbar();
  } else {
    return QWidget::keyPressEvent(e);
  }
  // Taken: it must not come back through the pane's frame window.
  e->accept();
}

void CVornControlWnd::contextMenuEvent(QContextMenuEvent* e) {
  if (CMainFrame* frame = CVornControlPane::ClientFrame()) {
    // A false result means no menu was shown, and the event then takes QWidget's default course.
    if (PopupViewMenu(*frame, m_iContextMenuId, *this, e->globalPos())) return;
  }
  QWidget::contextMenuEvent(e);
}

// Host messages arrive as Qt events. An update request is answered by OnUpdateCommand and any
// other id is tried as a command; what neither takes goes on to QWidget. The HasApp test covers
// App() and Frame() in both handlers.
bool CVornControlWnd::event(QEvent* e) {
  if (auto* m = HostMessageEvent::Received(e); m && HasApp()) {
    if (m->m_id == HostMessageEvent::kUpdateCommandUi) {
      // The message carries the action as an integer in m_lParam, so the action has to stay alive
      // until the message is handled.
      auto* action = reinterpret_cast<QAction*>(m->m_lParam);
      if (action && OnUpdateCommand(int(m->m_wParam), *action)) {
        e->setAccepted(true);
        return true;
      }
    } else if (OnCommand(m->m_id)) {
      e->setAccepted(true);
      return true;
    }
  }
  return QWidget::event(e);
}

// ---- commands ----

void CVornControlWnd::Message(const char* text) const {
  Frame().Ask({text, vornui::PromptButtons::Ok, vornui::PromptIcon::Information, vornui::PromptAnswer::Ok});
}

bool CVornControlWnd::OnCommand(int command) {
  switch (command) {
    case kShowOptions:
      // The pane is made active before the options are opened, so that they are asked for with
      // this view as the frame's active pane.
      if (m_pane) Frame().SetActivePane(m_pane);
      Frame().OnViewOptions();
      return true;
    case kShowSnapshotData:
    case kViewLiveData:
      Frame().OnShowSnapshot();
      return true;
    case kTakeSnapshot:
      OnTakeSnapshot();
      return true;
    case kForwardSnapshot:
      OnForwardSnapshot();
      return true;
    case kStopSnapshot:
      OnStopSnapshot();
      return true;
    case kPerformPca:
      OnPerformPca();
      return true;
    case kPerformLda:
      OnPerformLda();
      return true;
    default:
      return false;
  }
}

// Sets the state of one action from the current source and channel and changes nothing else.
// GetChannel is virtual: the grid window gives 0 while it shows several channels, and texts and
// tests then use 0.
bool CVornControlWnd::OnUpdateCommand(int command, QAction& action) {
  const std::uint8_t source = m_pane ? m_pane->ControlOptions().m_idSrc : 0;
  const std::uint16_t channel = GetChannel();
  switch (command) {
    case kShowOptions:
      action.setEnabled(m_pane != nullptr);
      return true;
    case kShowSnapshotData:
    case kViewLiveData: {
      const bool on = Frame().IsShowSnapshot();
      action.setCheckable(true);
      // The two entries act as a pair showing one flag: with the snapshot on, the first is checked
      // and the second is not.
      action.setChecked(command == kShowSnapshotData ? on : !on);
      if (command == kShowSnapshotData) {
        SpikeSampleSet* set = App().FindSpikeSampleSet(source);
        action.setEnabled(set != nullptr && set->HasPCA(channel));
      } else {
        action.setEnabled(true);
      }
      return true;
    }
    case kTakeSnapshot:
    case kForwardSnapshot: {
      CVornControlApp& app = App();
      action.setText(command == kTakeSnapshot ? kTakeSnapshotText.For(channel) : kForwardSnapshotText.For(channel));
      const bool running = app.GetServerState() > kServerStateRunning;
      // Only found here: a missing set is made by the command itself.
      if (SampleSet* set = app.FindSampleSet(source))
        action.setEnabled(set->GetCollectionState(0) == 1 && running);
      else
        action.setEnabled(CanHaveSampleSet(source) && running);
      return true;
    }
    case kStopSnapshot: {
      CVornControlApp& app = App();
      action.setText(kStopSnapshotText.For(channel));
      // Looked up without creating it, so merely opening a menu never makes a sample set.
      SpikeSampleSet* set = app.FindSpikeSampleSet(source);
      action.setEnabled(set != nullptr && set->IsTrodeCollecting(channel) &&
                        app.GetServerState() > kServerStateRunning);
      return true;
    }
    case kPerformPca:
    case kPerformLda: {
      CVornControlApp& app = App();
      if (command == kPerformPca) {
        action.setText(kPerformPcaText.For(channel));
        SpikeSampleSet* set = app.FindSpikeSampleSet(source);
        // PCA needs a set that has left collection state 0 on this channel, and a channel that is
        // not locked.
        action.setEnabled(set != nullptr && set->GetCollectionState(channel) != 0 &&
                          !app.IsChannelLocked(source, channel));
      } else {
        action.setEnabled(false);
      }
      return true;
    }
    default:
      return false;
  }
}

bool CVornControlWnd::CanHaveSampleSet(std::uint8_t source) const {
  const int kind = App().GetSourceKind(source);
  return kind == VDPCATEGORY_SPIKE || kind == VDPCATEGORY_ANALOG;
}

void CVornControlWnd::OnTakeSnapshot() {
  if (!m_pane) return;
  CVornControlApp& app = App();
  SampleSet* set = app.GetOrCreateSampleSet(m_pane->ControlOptions().m_idSrc, false);
  // The cast gives null both for a missing set and for one of another kind, so one test covers
  // both cases.
  auto* spikes = dynamic_cast<SpikeSampleSet*>(set);
  if (!spikes) return;
  spikes->TakeSnapshot(GetChannel(), true);
  // OnShowSnapshot toggles, hence the test first; without it a second snapshot would switch the
  // display back to live data.
  if (!Frame().IsShowSnapshot()) Frame().OnShowSnapshot();
}

void CVornControlWnd::OnForwardSnapshot() {
  if (!m_pane) return;
  CVornControlApp& app = App();
  SampleSet* set = app.GetOrCreateSampleSet(m_pane->ControlOptions().m_idSrc, false);
  if (!set) return;
  // The reverse of OnTakeSnapshot: collecting looks forward, so the display returns to live data
  // before it starts.
  if (Frame().IsShowSnapshot()) Frame().OnShowSnapshot();
  set->StartCollection(GetChannel(), false);
  // Other sample sets are collected as well; only spike sets get a time stamp.
  if (auto* spikes = dynamic_cast<SpikeSampleSet*>(set)) spikes->StampTime();
  InvalidateBackBuffer();
}

void CVornControlWnd::OnStopSnapshot() {
  if (!m_pane) return;
  SpikeSampleSet* set = App().FindSpikeSampleSet(m_pane->ControlOptions().m_idSrc);
  // Whether there is something to stop is asked of entry 0, while the update goes to the window's
  // channel. If nothing is running, only the repaint below takes place.
  if (set && (set->GetCollectionState(0) == 1 || set->GetAnalysisState(0) == 1 || set->GetAnalysisState(0) == 2)) {
    set->UpdateCollectionStates(GetChannel(), true, true);
    Frame().PostToFrame(kMsgSnapshotStateChanged);
    if (!Frame().IsShowSnapshot()) Frame().OnShowSnapshot();
  }
  InvalidateBackBuffer();
}

// A single channel is calculated directly and needs stored spikes of its own. With channel 0, one
// channel with spikes is enough to start the threads for the source.
void CVornControlWnd::OnPerformPca() {
  if (!m_pane) return;
  CVornControlApp& app = App();
  SpikeSampleSet* set = app.FindSpikeSampleSet(m_pane->ControlOptions().m_idSrc);
  if (!set) {
    Message("No Snapshot is defined for this Source");
    InvalidateBackBuffer();
    return;
  }
  const std::uint16_t channel = GetChannel();
  if (channel != 0) {
    if (set->GetStoreCount(channel, true) > 0)
      set->CalculatePCA(channel);
    else
      Message("You must take a spike snapshot of this channel before performing PCA.");
  } else if (FirstChannelWithSpikes(*set) != 0) {
    set->StartPCAThreads(true);
  } else {
    Message("You must take a spike snapshot before performing PCA.");
  }
  FeatureSpace space = app.CopyFeatureSpace();
  set->CalcFeatures(channel, space);
  InvalidateBackBuffer();
}

void CVornControlWnd::OnPerformLda() {
  if (!m_pane) return;
  CVornControlApp& app = App();
  SpikeSampleSet* set = app.FindSpikeSampleSet(m_pane->ControlOptions().m_idSrc);
  // The set is only looked up, not created, so a source without a snapshot gets a message here.
  if (!set) {
    Message("No Snapshot is defined for this source");
    InvalidateBackBuffer();
    return;
  }
  const std::uint16_t channel = GetChannel();
  if (channel != 0) {
    if (set->GetStoreCount(channel, true) > 0)
      set->CalculateLDA(channel);
    else
      Message("You must take a spike snapshot of this channel before performing LDA.");
  } else if (FirstChannelWithSpikes(*set) == 0) {
    Message("You must take a spike snapshot before performing LDA.");
  }
  FeatureSpace space = app.CopyFeatureSpace();
  set->CalcFeatures(channel, space);
  InvalidateBackBuffer();
}

// Channels count from 1, which leaves 0 free to mean none found; the loop therefore includes n.
// With spikes stored on channels 3 and 7 it stops at 3. Without a pane n is 0 and the loop doesn't
// run.
std::uint16_t CVornControlWnd::FirstChannelWithSpikes(SpikeSampleSet& set) const {
  const std::size_t n = m_pane ? App().GetSourceChannelCount(m_pane->ControlOptions().m_idSrc) : 0;
  for (std::size_t c = 1; c <= n; ++c)
    if (set.GetStoreCount(std::uint16_t(c), true) > 0) return std::uint16_t(c);
  return 0;
}
