/*
 * Gives the client's 3-D views their source and channel selection, pane title, hint strip, keys
 * and snapshot commands. The selected source and channel live in the pane, while the view keeps
 * only the trodality and channel count derived from them. Hints arrive through OnNotify and lead
 * to CheckSource, SetSource and SetChannel, which store the selection and refresh the title. Menu
 * commands arrive as host messages in event, which asks OnUpdateCommand for an action's state or
 * OnCommand to run it. The snapshot handlers work on the application's sample set for the pane's
 * source and expect OnCommand to have checked that a frame and application exist.
 */
#include "vorncontrol/frame/CVornControlOGLView.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/RequestBuilders.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vorncontrol/frame/CVornControlOGLPane.h"
#include "vornlib/packets/Vdp.h"
#include "vornui/controls/CVornHint.h"
#include "vornui/controls/ViewMenus.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/prompts/Prompts.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

namespace {

// The menu resource on first use: "Erase" and "Show Options...", as every
// channel window has it.
void RegisterMenu(CVornMainFrame& frame, int menuId) {
  // OnContextMenu calls this before each popup, so the resource exists under whatever id
  // SetContextMenuId has chosen.
  frame.Commands().Add(CVornControlOGLView::kErase, QStringLiteral("Erase"));
  frame.Commands().Add(CVornControlOGLView::kShowOptions, QStringLiteral("Show Options..."),
                       QStringLiteral("Show the Options dialog for this view"));
  CVornMainFrame::MenuResource::SubMenu menu{QStringLiteral("Control"), {}};
  menu.commands = {CVornControlOGLView::kErase, CVornControlOGLView::kShowOptions};
  frame.SetMenuResource(menuId, {{menu}});
}

}  // namespace

CVornControlOGLView::CVornControlOGLView(CVornControlOGLPane* pane, QWidget* parent) : CVornOGLView(parent) {
  m_hint = new CVornHint(this);
  m_hint->hide();
  SetPane(pane);
}

CVornControlOGLView::~CVornControlOGLView() {
  // The hint is a child widget that Qt would delete later with the view. Deleting it here removes
  // it from the child list, so it is not deleted twice, and the null pointer keeps the base
  // destructors from seeing a dead one.
  delete m_hint;
  m_hint = nullptr;
}

void CVornControlOGLView::SetPane(CVornControlOGLPane* pane) { m_pane = pane; }

CMainFrame* CVornControlOGLView::Frame() { return CVornControlOGLPane::ClientFrame(); }

CVornControlApp* CVornControlOGLView::App() { return CVornControlOGLPane::ClientApp(); }

// Without a pane the source is 0, the same value CheckSource treats as no source.
std::uint8_t CVornControlOGLView::SourceId() const { return m_pane ? m_pane->ControlOptions().m_idSrc : 0; }

std::uint16_t CVornControlOGLView::GetChannel() const { return m_pane ? m_pane->GetChannel() : 0; }

// A hook for derived views: OnPerformSorting calls it with the existing sample set just before the
// sort starts. The base has nothing to prepare.
void CVornControlOGLView::PrepareAutoSort(SpikeSampleSet*) {}

// --- selection ---

void CVornControlOGLView::OnNotify(int code, std::uintptr_t) {
  CVornControlApp* app = App();
  if (!app || !m_pane) return;
  switch (code) {
    case vorn_notify::kCurrentChannel:
      // The channel is looked up for the pane's own source, which need not be the client's current
      // one.
      SetChannel(app->GetCurrentChannel(SourceId()));
      return;
    case vorn_notify::kDefinitionsChanged:
      m_pane->ResolveSourceChain();
      [[fallthrough]];
    case vorn_notify::kEnablesChanged:
      // The title is refreshed separately because SetSource returns before its own title update
      // when the source id is unchanged, so a changed name would otherwise not show.
      UpdateTitle();
      CheckSource();
      return;
    case vorn_notify::kConfigChanged:
    case vorn_notify::kCurrentSource:
      CheckSource();
      return;
    default:
      return;
  }
}

void CVornControlOGLView::CheckSource() {
  CVornControlApp* app = App();
  if (!app || !m_pane) return;
  const std::uint8_t s = app->GetCurrentSourceOfKind(m_pane->GetSourceKind());
  // With no current source of the pane's kind, the view keeps the selection it has.
  if (s == 0) return;
  const bool follows = m_pane->ControlOptions().m_bSelectedSrcFollowsCurrent;
  // A stored trodality below 1 is one electrode.
  const int trodality = std::max<int>(app->GetStateMachine().GetTrodality(s, 0), 1);
  // SetSource returns false for the source already shown, so the channel steps are then skipped,
  // although the trodality and channel count have been refreshed.
  if ((follows || trodality != m_iTrodality) && SetSource(s)) {
    // SetSource has already stored the new channel in the pane, and SetChannel ignores a channel
    // equal to the stored one. Resetting to 0 first makes a current channel of 5 count as a change
    // and refresh the title; a current channel of 0 still returns early.
    m_pane->SetChannel(0);
    SetChannel(app->GetCurrentChannel(SourceId()));
  }
}

bool CVornControlOGLView::SetSource(std::uint8_t source) {
  CVornControlApp* app = App();
  if (!app || !m_pane) return false;
  { auto barrier = app->GetStateMachine().Acquire(); }
  // An undefined source is refused before anything is stored, so the old selection stays whole.
  if (!app->GetTopology().FindSource(source)) return false;
  // Read before SetSourceId overwrites it, since the return value depends on the comparison
  // further down.
  const std::uint8_t old = SourceId();
  m_pane->SetSourceId(source);
  m_iTrodality = std::max<int>(app->GetStateMachine().GetTrodality(source, 0), 1);
  m_iChannelCount = app->GetSourceChannelCount(source);
  // The channel goes into the pane before the chain is resolved, because the pane passes its
  // stored channel to the resolver.
  m_pane->SetChannel(app->GetCurrentChannel(source));
  m_pane->ResolveSourceChain();
  // False means the same source, not that nothing happened: trodality, channel count, channel and
  // chain were all read again, which matters when a source is redefined under the same id.
  if (source == old) return false;
  if (m_pane->GetDockingPane()) UpdateTitle();
  return true;
}

void CVornControlOGLView::SetChannel(std::uint16_t channel) {
  if (!m_pane || channel == m_pane->GetChannel()) return;
  m_pane->SetChannel(channel);
  UpdateTitle();
}

void CVornControlOGLView::UpdateTitle() {
  CVornControlApp* app = App();
  if (!app || !m_pane) return;
  const char* name = app->GetSourceName(SourceId());
  const QString source = QString::fromUtf8(name ? name : "");
  const int channel = m_pane->GetChannel();
  const int t = m_iTrodality;
  QString title;
  if (t < 2) {
    title = QStringLiteral("%1 Channel %2 - %3").arg(source).arg(channel).arg(m_pane->TypeName());
  } else {
    // The title names the whole electrode group. With a trodality of 4 and a first channel of 5,
    // the range reads "Channels 5-8", since 5 + 4 - 1 is 8.
    const int first = FirstChannelOfTrode(std::uint16_t(channel), t);
    title = QStringLiteral("%1 Channels %2-%3 - %4").arg(source).arg(first).arg(first + t - 1).arg(m_pane->TypeName());
  }
  CMainFrame* frame = Frame();
  // The suffix needs the pane's option, the view's own flag and the frame's snapshot display
  // together; any one of them off leaves the plain title.
  if (m_pane->ControlOptions().m_bShowsSnapshot && m_bTitleShowsSnapshot && frame && frame->IsShowSnapshot())
    title += QStringLiteral(" (Snapshot)");
  // The text is kept even when there is no docking pane to receive it.
  m_title = title;
  if (CVornDockingPane* dock = m_pane->GetDockingPane()) dock->setWindowTitle(title);
}

// --- hint strip, menu, keys ---

void CVornControlOGLView::ShowHint(const QString& text) {
  m_hint->ShowText(text, this);
  m_hint->show();
  // Raised so that sibling widgets inside the view do not cover the strip.
  m_hint->raise();
}

void CVornControlOGLView::HideHint() { m_hint->hide(); }

void CVornControlOGLView::resizeEvent(QResizeEvent* e) {
  CVornOGLView::resizeEvent(e);
  if (m_hint->isVisible()) m_hint->Reposition();
}

void CVornControlOGLView::OnContextMenu(const QPoint& globalPos) {
  CMainFrame* frame = Frame();
  if (!frame) return;
  RegisterMenu(*frame, m_iContextMenuId);
  PopupViewMenu(*frame, m_iContextMenuId, *this, globalPos + QPoint(5, 5));
}

// The derived views open the menu from their right-button handlers; the
// menu key opens it here, and no click's menu event goes on to the pane.
void CVornControlOGLView::contextMenuEvent(QContextMenuEvent* e) {
  if (e->reason() == QContextMenuEvent::Keyboard) OnContextMenu(e->globalPos());
  e->accept();
}

void CVornControlOGLView::keyPressEvent(QKeyEvent* e) {
  // OnKeyDown sees each key first, but its answer does not stop the handling below: a space still
  // redraws, and a letter still runs its frame command.
  bool taken = OnKeyDown(e->key());
  const QString text = e->text().toUpper();
  // Keys that give no text or several characters become a null QChar, which matches none of the
  // comparisons. Upper-casing makes "n" and "N" the same key.
  const QChar key = text.size() == 1 ? text[0] : QChar();
  if (key == QLatin1Char(' ')) {
    RequestRedraw();
    e->accept();
    return;
  }
  CMainFrame* frame = Frame();
  // Without a frame the letter keys are not taken here and go on to the parent unless OnKeyDown
  // claimed them.
  if (frame) {
    int command = 0;
    if (key == QLatin1Char('N')) command = CMainFrame::kNextChannel;
    if (key == QLatin1Char('P')) command = CMainFrame::kPrevChannel;
    if (key == QLatin1Char('O')) command = CMainFrame::kViewOptions;
    if (key == QLatin1Char('S')) command = CMainFrame::kShowSnapshot;
    if (command != 0) {
      frame->Commands().Execute(command);
      taken = true;
    } else if (key == QLatin1Char('T')) {
      // T moves the keyboard focus to the active pane's view, and counts as taken even when there
      // is no such view.
      if (CVornPane* active = frame->GetActivePane(); active && active->GetView()) active->GetView()->setFocus();
      taken = true;
    }
  }
  // A key passed on comes back from the pane's frame window: only the others go.
  if (taken)
    e->accept();
  else
    QOpenGLWidget::keyPressEvent(e);
}

// --- commands ---

bool CVornControlOGLView::event(QEvent* e) {
  if (auto* m = HostMessageEvent::Received(e)) {
    if (m->m_id == HostMessageEvent::kUpdateCommandUi) {
      // An update request brings the QAction as a pointer in m_lParam and the command in m_wParam.
      // A null action or an unknown command falls through to the base class.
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
  return CVornOGLView::event(e);
}

bool CVornControlOGLView::CanHaveSampleSet() const {
  CVornControlApp* app = App();
  if (!app) return false;
  const int kind = app->GetSourceKind(SourceId());
  return kind == VDPCATEGORY_SPIKE || kind == VDPCATEGORY_ANALOG;
}

void CVornControlOGLView::TurnShowSnapshot(bool on) {
  CMainFrame* frame = Frame();
  // OnShowSnapshot acts as a toggle, so it is called only when the state differs; an unconditional
  // call would turn off a display that is already on.
  if (frame && frame->IsShowSnapshot() != on) frame->OnShowSnapshot();
}

bool CVornControlOGLView::OnCommand(int command) {
  CMainFrame* frame = Frame();
  // The handlers called below use App() without testing it, so this check has to come first. A
  // false return lets the message go on to the base class.
  if (!frame || !App()) return false;
  switch (command) {
    case kShowOptions:
      // The pane becomes active first because the options sheet opens for the active pane.
      if (m_pane) frame->SetActivePane(m_pane);
      frame->OnViewOptions();
      return true;
    case kShowSnapshotData:
    case kViewLiveData:
      frame->OnShowSnapshot();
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
    case kPerformSorting:
      OnPerformSorting();
      return true;
    default:
      return false;
  }
}

bool CVornControlOGLView::OnUpdateCommand(int command, QAction& action) {
  CMainFrame* frame = Frame();
  CVornControlApp* app = App();
  if (!frame || !app) return false;
  const std::uint8_t source = SourceId();
  const std::uint16_t channel = GetChannel();
  switch (command) {
    case kShowOptions:
      action.setEnabled(m_pane != nullptr);
      return true;
    case kShowSnapshotData:
    case kViewLiveData: {
      const bool on = frame->IsShowSnapshot();
      action.setCheckable(true);
      // The two entries mirror each other: with the snapshot shown, "show snapshot" is checked and
      // "live data" is not.
      action.setChecked(command == kShowSnapshotData ? on : !on);
      if (command == kShowSnapshotData) {
        SpikeSampleSet* set = app->FindSpikeSampleSet(source);
        // Showing the snapshot needs a set with PCA results for this channel, while the live view
        // has no such condition.
        action.setEnabled(set != nullptr && set->HasPCA(channel));
      } else {
        action.setEnabled(true);
      }
      return true;
    }
    case kTakeSnapshot:
    case kForwardSnapshot: {
      action.setText(command == kTakeSnapshot ? kTakeSnapshotText.For(channel) : kForwardSnapshotText.For(channel));
      // Only found here: the handler makes a missing set.
      SampleSet* set = app->FindSampleSet(source);
      // With no set yet, the entry depends only on whether the source's kind can have one. An
      // existing set must report collection state 1 for index 0, whatever channel is shown.
      action.setEnabled(set ? set->GetCollectionState(0) == 1 : CanHaveSampleSet());
      return true;
    }
    case kStopSnapshot: {
      action.setText(kStopSnapshotText.For(channel));
      SpikeSampleSet* set = app->FindSpikeSampleSet(source);
      action.setEnabled(set != nullptr && set->IsTrodeCollecting(channel));
      return true;
    }
    case kPerformPca: {
      action.setText(kPerformPcaText.For(channel));
      SpikeSampleSet* set = app->FindSpikeSampleSet(source);
      // PCA also requires an unlocked channel; the sorting entry below tests only the set and its
      // collection state.
      action.setEnabled(set != nullptr && set->GetTrodeCollectionState(channel) != 0 &&
                        !app->IsChannelLocked(source, channel));
      return true;
    }
    case kPerformSorting: {
      action.setText(ChannelCommandText{"Sort the Current Snapshot (All Channels)", "Sort the Current Snapshot (Channel %1)"}
                         .For(channel));
      SpikeSampleSet* set = app->FindSpikeSampleSet(source);
      action.setEnabled(set != nullptr && set->GetTrodeCollectionState(channel) != 0);
      return true;
    }
    default:
      return false;
  }
}

void CVornControlOGLView::OnTakeSnapshot() {
  CVornControlApp* app = App();
  SampleSet* set = app->GetOrCreateSampleSet(SourceId(), false);
  // Only spike sets take a snapshot here. A set of another type still switches the display to the
  // snapshot, and a failed creation changes nothing.
  if (auto* spikes = dynamic_cast<SpikeSampleSet*>(set)) spikes->TakeSnapshot(GetChannel(), true);
  if (set) TurnShowSnapshot(true);
}

void CVornControlOGLView::OnForwardSnapshot() {
  CVornControlApp* app = App();
  SampleSet* set = app->GetOrCreateSampleSet(SourceId(), false);
  if (!set) return;
  // The display goes to live data before the collection starts.
  TurnShowSnapshot(false);
  set->StartCollection(GetChannel(), false);
  // Only spike sets carry the time stamp; other sets just start collecting.
  if (auto* spikes = dynamic_cast<SpikeSampleSet*>(set)) spikes->StampTime();
}

void CVornControlOGLView::OnStopSnapshot() {
  CVornControlApp* app = App();
  const std::uint8_t source = SourceId();
  // The set is looked up and never created, since without one there is nothing to stop.
  if (SpikeSampleSet* set = app->FindSpikeSampleSet(source)) {
    const int analysis = set->GetAnalysisState(0);
    // Recollection runs only in collection state 1 or analysis state 1 or 2; otherwise the command
    // comes down to the redraw at the end.
    if (set->GetCollectionState(0) == 1 || analysis == 1 || analysis == 2) {
      app->RecollectChannel(source, GetChannel(), false);
      TurnShowSnapshot(true);
    }
  }
  RequestRedraw();
}

void CVornControlOGLView::OnPerformPca() {
  CVornControlApp* app = App();
  SpikeSampleSet* set = app->FindSpikeSampleSet(SourceId());
  // The menu disables this entry without a set, but the command can also arrive as a plain host
  // message, so the handler tests again and tells the user.
  if (!set) {
    vornui::Prompts::Show(kNoSnapshotText);
    RequestRedraw();
    return;
  }
  const std::uint16_t channel = GetChannel();
  // The channel's PCA is calculated before its features. The features are computed with a local
  // FeatureSpace obtained from the application, and this handler does not hand it back.
  set->CalculatePCA(channel);
  FeatureSpace space = app->CopyFeatureSpace();
  set->CalcFeatures(channel, space);
  RequestRedraw();
}

void CVornControlOGLView::OnPerformSorting() {
  CVornControlApp* app = App();
  SpikeSampleSet* set = app->FindSpikeSampleSet(SourceId());
  if (!set) {
    vornui::Prompts::Show(kNoSnapshotText);
    RequestRedraw();
    return;
  }
  // The hook must run before AutoSort, so that what a derived view prepares on the set is in place
  // when the sort begins.
  PrepareAutoSort(set);
  app->AutoSort(SourceId(), GetChannel());
  RequestRedraw();
}
