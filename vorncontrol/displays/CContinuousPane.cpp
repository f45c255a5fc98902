/*
 * Keeps the options of the continuous display and builds its window, options sheet and toolbar.
 * The sweep speed in timestamps per pixel depends on the timestamp rate, so a new or loaded record
 * takes it at once when the rate is known, and otherwise marks it pending for OnTimestampRate to
 * settle. Toolbar clicks travel to the view as host messages, and UpdateToolBar then asks the
 * window for each button's state. The window may be missing, so the code that uses it checks for
 * null first.
 */
#include "vorncontrol/displays/CContinuousPane.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/displays/CContGridWnd.h"
#include "vorncontrol/displays/CDisplayContPage.h"
#include "vorncontrol/displays/ContScales.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornui/controls/CSaveSelPropertySheet.h"
#include "vornui/controls/CVornFloatSpinEdit.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/VornDockingPane.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>
#include <QToolBar>

#include <cmath>
#include <limits>

namespace {

// The toolbar's buttons in order; 0 is a separator.
constexpr int kToolBarButtons[] = {
    CVornControlWnd::kErase,         0,
    CContGridWnd::kCollectAll,       CContGridWnd::kStopCollection, 0,
    CContGridWnd::kSetGain,          CContGridWnd::kThresholding,   0,
    CVornControlWnd::kShowOptions,   CContGridWnd::kSnapshotOptions, 0,
    CContinuousPane::kMagnificationEdit, CVornGridWnd::kResetMagnification, 0,
    CContGridWnd::kSweepFaster,      CContGridWnd::kSweepSlower,
    CContGridWnd::kMoreChannels,     CContGridWnd::kFewerChannels,
};

// An id without a case here gets an empty caption, so a command added to kToolBarButtons needs one
// too. kMagnificationEdit has none because LoadToolBar adds a widget for it instead of a button.
const char* ButtonText(int id) {
  switch (id) {
    case CVornControlWnd::kErase: return "Erase";
    case CContGridWnd::kCollectAll: return "Take Snapshot";
    case CContGridWnd::kStopCollection: return "Stop";
    case CContGridWnd::kSetGain: return "Set Gain";
    case CContGridWnd::kThresholding: return "Thresholding";
    case CVornControlWnd::kShowOptions: return "Options";
    case CContGridWnd::kSnapshotOptions: return "Snapshot Options";
    case CVornGridWnd::kResetMagnification: return "Reset Magnification";
    case CContGridWnd::kSweepFaster: return "Sweep Faster";
    case CContGridWnd::kSweepSlower: return "Sweep Slower";
    case CContGridWnd::kMoreChannels: return "More Channels";
    case CContGridWnd::kFewerChannels: return "Fewer Channels";
    default: return "";
  }
}

}  // namespace

// ---- options ----

CContinuousPane::Options::Options() {
  // These fields are inherited, so they are assigned in the body, after the grid record's
  // constructor has run, and replace what it set.
  m_bShowsSnapshot = false;
  m_bShowsSnapshotDefault = false;
  m_bShowTopScale = true;
  m_bShowTopScaleDefault = true;
  m_bUsePerChMagnification = false;
  m_bControlChainMag2 = false;
  m_bRespondToChainMag = false;
  m_bShowThresh = true;
  m_uiEraseIntervalSecs = 0;
  if (const std::optional<double> rate = KnownTimestampRate()) {
    m_tsPerPixel = sweep_speed::NewPaneValue(*rate);
  } else {
    // The marker stays until OnTimestampRate replaces it; Pending::NewPane records that the
    // new-pane value is due, not the default of a missing key.
    m_tsPerPixel = SweepSpeedSetting::kUnresolved;
    m_tsPerPixelPending = Pending::NewPane;
  }
}

void CContinuousPane::Options::DoPropExchange(SettingsExchange& px) {
  const std::optional<double> rate = KnownTimestampRate();
  px.ExchangeBool("m_bShowAssocSpikeTicks", m_bShowAssocSpikeTicks, true);
  px.ExchangeDouble("m_dTickHeightFraction", m_dTickHeightFraction, 0.1);
  px.ExchangeI32("m_eSweepMode", m_eSweepMode, kMaster);
  px.ExchangeBool("m_bShowVoltageScale", m_bShowVoltageScale, true);
  if (px.IsLoading()) {
    // A missing key means the default, which needs the rate: taken at once
    // when it is known, else when it arrives.
    double loaded = std::numeric_limits<double>::quiet_NaN();
    // NaN serves as the default because no usable stored speed equals it, so a missing key can be
    // told from a stored number.
    px.ExchangeDouble("m_tsPerPixel", loaded, loaded);
    if (std::isnan(loaded)) {
      m_tsPerPixel = rate ? sweep_speed::DefaultFor(*rate) : SweepSpeedSetting::kUnresolved;
      m_tsPerPixelPending = rate ? Pending::None : Pending::LoadedDefault;
    } else {
      m_tsPerPixel = loaded;
      m_tsPerPixelPending = Pending::None;
    }
    // Without a rate the loaded number stays as read, and OnTimestampRate clamps it later.
    if (rate) m_tsPerPixel = sweep_speed::Clamp(m_tsPerPixel, *rate);
  } else {
    // Saving needs a default to pass along even when no rate is known, so the standard timestamp
    // rate stands in.
    const double rateNow = rate.value_or(ContRates::kDefaultTimestampRate);
    px.ExchangeDouble("m_tsPerPixel", m_tsPerPixel, sweep_speed::DefaultFor(rateNow));
  }
  CVornGridPane::Options::DoPropExchange(px);
  // Whatever the exchange read, the fraction ends at 0.1.
  m_dTickHeightFraction = 0.1;
  // A stored mode outside 0 to 2, such as 7, becomes standalone, whereas a missing key gives
  // master.
  if (m_eSweepMode < kStandalone || m_eSweepMode > kSlave) m_eSweepMode = kStandalone;
}

// The pending choice is settled only once: a second call finds None and just clamps the current
// speed to the new rate.
void CContinuousPane::Options::OnTimestampRate(double rate) {
  switch (m_tsPerPixelPending) {
    case Pending::NewPane: m_tsPerPixel = sweep_speed::NewPaneValue(rate); break;
    case Pending::LoadedDefault: m_tsPerPixel = sweep_speed::DefaultFor(rate); break;
    case Pending::None: break;
  }
  m_tsPerPixelPending = Pending::None;
  m_tsPerPixel = sweep_speed::Clamp(m_tsPerPixel, rate);
}

std::optional<double> CContinuousPane::KnownTimestampRate() {
  CVornControlApp* app = ClientApp();
  if (!app) return std::nullopt;
  VDPStateMachine& state = app->GetStateMachine();
  // The lock lives until the function returns, so the check for the parameter and the reading of
  // the rate see the same state.
  auto lock = state.Acquire();
  // Without this check the caller could not tell a rate the client really holds from a fallback.
  if (state.GetCollector().GetCfg(0, vdp_param::TIMESTAMP_FREQ) == nullptr) return std::nullopt;
  return ContRates::From(std::nullopt, state.GetCollector().GetRate(0)).timestampRate;
}

// ---- pane ----

CContinuousPane::CContinuousPane() : CVornGridPane(kViewCommand, kSourceKind) {
  // ContOptions casts the record to this class without a check, so the object stored here must be
  // this Options.
  m_pOptions = std::make_unique<Options>();
  SetToolBar(kToolBar, QStringLiteral("Continuous View"));
}

CContinuousPane::~CContinuousPane() = default;

// Gives null both when there is no view yet and when the view is of another class.
CContGridWnd* CContinuousPane::GetContWnd() const { return dynamic_cast<CContGridWnd*>(GetView()); }

QWidget* CContinuousPane::CreateView(QWidget* parent) {
  auto* wnd = new CContGridWnd(this, parent);
  wnd->setObjectName(QStringLiteral("ContGrid"));
  wnd->setProperty("controlId", CContGridWnd::kControlId);
  // After the docking pane holds its window: the options rebuild its title
  // bar, which shows it again and would make a second view now.
  QTimer::singleShot(0, wnd, [this] {
    // The window is the timer's context object, so the call is dropped if the window is destroyed
    // before the event loop runs it.
    if (CVornDockingPane* dock = GetDockingPane()) dock->SetOptions(kDockingOptions);
  });
  wnd->show();
  return wnd;
}

bool CContinuousPane::ShowOptionsSheet(QWidget* parent) {
  CSaveSelPropertySheet sheet(QStringLiteral("Continuous View Options"), parent);
  auto* page = new CDisplayContPage(*this, &sheet);
  sheet.AddPage(page, QStringLiteral("Display"));
  // Cancelling leaves before Apply, so neither the record nor the window changes.
  if (sheet.exec() != QDialog::Accepted) return false;
  page->Apply();
  if (CContGridWnd* wnd = GetContWnd()) {
    CVornControlApp* app = ClientApp();
    const Options& o = ContOptions();
    // The source is set again after Apply: the current one of this kind if the pane follows it,
    // else the one stored in the record. The title is updated last, once the source is set.
    if (o.m_bSelectedSrcFollowsCurrent && app)
      wnd->SetSource(app->GetCurrentSourceOfKind(kSourceKind));
    else
      wnd->SetSource(o.m_idSrc);
    wnd->UpdateTitle();
  }
  return true;
}

bool CContinuousPane::LoadToolBar(QToolBar& bar) {
  for (int id : kToolBarButtons) {
    if (id == 0) {
      bar.addSeparator();
    } else if (id == kMagnificationEdit) {
      // Does nothing if the edit already exists; the existing one is then added to this bar.
      OnControlCreated(id, &bar);
      if (m_magEdit) bar.addWidget(m_magEdit);
    } else {
      QAction* action = bar.addAction(QString::fromUtf8(ButtonText(id)));
      // UpdateToolBar reads the id back from here. Separators and the magnification edit carry no
      // data, so they read as 0 and are skipped there.
      action->setData(id);
      action->setObjectName(QString::number(id));
      QObject::connect(action, &QAction::triggered, &bar, [this, id] {
        // The window takes its commands as host messages, as from its menu.
        if (QWidget* view = GetView()) {
          HostMessageEvent message(id, 0, 0);
          message.setAccepted(false);
          // sendEvent delivers before it returns, so the update below sees the state the command
          // left.
          QCoreApplication::sendEvent(view, &message);
        }
        UpdateToolBar();
      });
    }
  }
  return true;
}

void CContinuousPane::OnControlCreated(int controlId, QWidget* parent) {
  // m_magEdit is a QPointer and turns null when the edit is destroyed with its parent, so a
  // rebuilt toolbar gets a new one.
  if (controlId != kMagnificationEdit || m_magEdit) return;
  m_magEdit = new CVornFloatSpinEdit(80, QStringLiteral("Mag:"), 2.0f, 0.1f, 0.25f, parent);
  m_magEdit->setObjectName(QString::number(kMagnificationEdit));
  // Set before the signal is connected, so the starting value cannot reach the window as an edit
  // by the user.
  m_magEdit->SetValue(1.0f);
  QObject::connect(m_magEdit, &CVornFloatSpinEdit::Executed, m_magEdit, [this] {
    if (CContGridWnd* wnd = GetContWnd()) wnd->OnMagnificationEdited();
  });
}

CVornFloatSpinEdit* CContinuousPane::MagnificationEdit() const { return m_magEdit; }

void CContinuousPane::ShowMagnification(float value) {
  // Without an edit the value is dropped, not kept for one made later.
  if (m_magEdit) m_magEdit->SetValue(value);
}

void CContinuousPane::UpdateToolBar() {
  QToolBar* bar = GetToolBar();
  CContGridWnd* wnd = GetContWnd();
  if (!bar || !wnd) return;
  for (QAction* action : bar->actions()) {
    const int id = action->data().toInt();
    if (id == 0) continue;
    // These four write their texts into the button; the others keep theirs.
    const bool texts = id == CContGridWnd::kSetGain || id == CContGridWnd::kThresholding ||
                       id == CContGridWnd::kCollectAll || id == CContGridWnd::kStopCollection;
    // OnUpdateCommand may change the text along with the state, so it is saved first and put back,
    // and "Sweep Faster" keeps its caption.
    const QString text = action->text();
    wnd->OnUpdateCommand(id, *action);
    if (!texts) action->setText(text);
  }
}
