/*
 * Joins the overview window to the pane frame, its stored option record and its toolbar. While an
 * initialised window lives, its settings are the current ones: they are copied to the record
 * before a save and taken from it after a load. The window and the magnification edit are held
 * through QPointer, which turns null when Qt destroys the object, so methods test them before use.
 * The options sheet edits a copy of the window's settings, which reaches the window on OK.
 */
#include "vorncontrol/displays/MultiVornPane.h"

#include "vorncontrol/displays/CDisplayMultiVornPage.h"
#include "vorncontrol/displays/MultiVornWnd.h"
#include "vornui/controls/CSaveSelPropertySheet.h"
#include "vornui/controls/CVornFloatSpinEdit.h"

#include <QAction>
#include <QToolBar>

#include <cmath>

namespace {

// Set by the constructor. The destructor clears it only if it still points at the pane being
// destroyed, so a pane made later stays registered.
MultiVornPane* s_instance = nullptr;

// The sheet refuses OK while a field is outside its limits.
class MultiVornOptionsSheet : public CSaveSelPropertySheet {
 public:
  // The page reference is filled in here, so the caller can load values into the page before it
  // runs the sheet.
  MultiVornOptionsSheet(CDisplayMultiVornPage*& page, QWidget* parent)
      : CSaveSelPropertySheet(QStringLiteral("MultiVorn View Options"), parent) {
    page = m_page = new CDisplayMultiVornPage(this);
    AddPage(m_page, QStringLiteral("MultiVorn Options"));
  }
  // When validation fails the base accept is not reached, so the sheet stays open and exec does
  // not return.
  void accept() override {
    if (m_page->Validate()) CSaveSelPropertySheet::accept();
  }

 private:
  CDisplayMultiVornPage* m_page;
};

}  // namespace

MultiVornPane::MultiVornPane() : CVornPane(kViewCommand) {
  s_instance = this;
  // MultiVornOptionsRecord casts the options to this type without a check, so the pane must hold
  // an Options object and no other kind.
  m_pOptions = std::make_unique<Options>();
  SetToolBar(kToolBar, QStringLiteral("MultiVorn View"));
}

MultiVornPane::~MultiVornPane() {
  // The settings must be read out while the window still exists, hence before the delete below.
  if (m_wnd && m_wnd->IsInitialised()) TransferOptions(true);
  // The callback captures this pane, so it is dropped before the pane goes.
  MultiVornOptionsRecord().m_windowChannels = nullptr;
  if (s_instance == this) s_instance = nullptr;
  // The window hands its rows to the client core as it goes.
  delete m_wnd.data();
}

MultiVornPane* MultiVornPane::Instance() { return s_instance; }

MultiVornWnd* MultiVornPane::GetWnd() const { return m_wnd; }

CVornFloatSpinEdit* MultiVornPane::MagnificationEdit() const { return m_magEdit; }

void MultiVornPane::OnNotify(CVornPane*, int code, std::uintptr_t argument) {
  if (m_wnd) m_wnd->OnNotify(code, argument);
}

QWidget* MultiVornPane::CreateView(QWidget* parent) {
  auto* wnd = new MultiVornWnd(*this, parent);
  wnd->setObjectName(QStringLiteral("MultiVorn"));
  wnd->setProperty("controlId", kControlId);
  m_wnd = wnd;
  // Stored options carry the rows in display order while the window lives.
  MultiVornOptionsRecord().m_windowChannels = [this] {
    return m_wnd ? m_wnd->Channels() : std::vector<MultiVornSavedChannel>{};
  };
  wnd->show();
  return wnd;
}

// The order matters: a save first refreshes the record from the window and then writes it, while a
// load first reads the record and then applies it. Without an initialised window the record is
// exchanged as it stands.
void MultiVornPane::ExchangeOptions(SettingsExchange& px) {
  const bool live = m_wnd && m_wnd->IsInitialised();
  if (live && !px.IsLoading()) TransferOptions(true);
  CVornPane::ExchangeOptions(px);
  if (live && px.IsLoading()) TransferOptions(false);
}

bool MultiVornPane::AddChannel(std::uint8_t source, std::uint16_t channel) {
  if (!m_wnd) return false;
  bool added;
  {
    // The lock covers the insertion alone. The inner block ends before Refresh, which therefore
    // runs with this lock released.
    std::lock_guard lock(m_wnd->Lock());
    added = m_wnd->AddChannel(source, channel, nullptr);
  }
  m_wnd->Refresh();
  return added;
}

bool MultiVornPane::RemoveChannel(std::uint8_t source, std::uint16_t channel) {
  if (!m_wnd) return false;
  // Source 0 with channel 0 stands for every row, and the answer is true even if there were none.
  // Source 0 with another channel takes the ordinary path.
  if (source == 0 && channel == 0) {
    m_wnd->RemoveAllChannels();
    return true;
  }
  return m_wnd->RemoveChannelAndRelayout(source, channel);
}

bool MultiVornPane::HasChannel(std::uint8_t source, std::uint16_t channel) const {
  return m_wnd && m_wnd->HasChannel(source, channel);
}

void MultiVornPane::ClearSavedChannelList() { MultiVornOptionsRecord().ClearSavedChannelList(); }

void MultiVornPane::TransferOptions(bool toOptions) {
  if (!m_wnd) return;
  MultiVornSettings& record = MultiVornOptionsRecord().m_settings;
  if (toOptions) {
    record = m_wnd->Settings();
  } else {
    // A loaded record is sanitised in a copy, so the window gets the corrected values while the
    // record itself is not altered here.
    MultiVornSettings settings = record;
    settings.Sanitise();
    m_wnd->ApplySettings(settings);
  }
}

bool MultiVornPane::ShowOptionsSheet(QWidget* parent) {
  if (!m_wnd) return false;
  CDisplayMultiVornPage* page = nullptr;
  MultiVornOptionsSheet sheet(page, parent);
  const MultiVornSettings before = m_wnd->Settings();
  page->Load(SheetValues(before));
  if (sheet.exec() != QDialog::Accepted) return false;
  // Starting from the old settings keeps the fields that the sheet does not show. Cancel returns
  // earlier, with the window untouched.
  MultiVornSettings after = before;
  ApplySheetValues(page->Values(), after);
  after.Sanitise();
  m_wnd->ApplySettings(after);
  TransferOptions(true);
  m_wnd->Refresh();
  return true;
}

MultiVornSheetValues MultiVornPane::SheetValues(const MultiVornSettings& s) {
  MultiVornSheetValues v;
  v.autoMagSeconds = s.m_autoMagInitialUpdateTime;
  // Adding 0.5 before the cut rounds to the nearest percent: a product of 28.9999 gives 29, where
  // a plain cast would give 28.
  v.autoMagPercent = int(s.m_autoMagFrac * 100 + 0.5);
  v.redoAutoMag = s.m_bRedoAutoMagWhenChanAdded;
  v.bipolarTicks = s.m_tickMode == 1;
  v.featureCurrent = s.m_bFeatureCurrentChannel;
  v.selectedToTop = s.m_bSelectedMovesToTop;
  v.fitChannels = s.m_bFitChansInWindow;
  v.rapidScopes = s.m_bScopeRapidUpdate;
  v.scopesFillColumn = s.m_bScopesFillColumn;
  v.unitScopes = s.m_bShowIndividualUnitScopes;
  v.unitTimelines = s.m_bShowIndividualUnitTimelines;
  v.showScopes = s.m_bShowScopes;
  v.spikeCounts = s.m_bShowUnitSpikeCounts;
  v.countsAsPercent = s.m_bShowUnitCountsAsPercent;
  v.varianceEnvelopes = s.m_bShowUnitVariance;
  v.transparentLabels = s.m_bTransparentLabels;
  v.featuredPercent = int(std::lround(s.m_featuredHMult * 100));
  v.fftSize = s.m_FFTSize;
  v.oversample = s.m_oversample;
  v.minFreq = s.m_minFreq;
  v.maxFreq = s.m_maxFreq;
  v.varianceWindow = s.m_rollingVarianceWindowLength;
  v.eraseInterval = s.m_scopeEraseInterval;
  // Two flags become one choice: 1 for the row, 2 for the column, 0 for neither. If both are set,
  // the row wins.
  v.unitArrangement = s.m_bShowUnitRow ? 1 : s.m_bShowUnitCol ? 2 : 0;
  v.envelopeSigmas = s.m_varianceEnvelopeSigmas;
  v.fillSpectralGraph = s.m_bFillSpectralGraph;
  v.shadePercent = s.m_envelopeShadePercent;
  v.followMagHints = s.m_bRespondToMagChanges;
  return v;
}

// The inverse of SheetValues. A field added to one must be added to the other, or an edit in the
// sheet is lost.
void MultiVornPane::ApplySheetValues(const MultiVornSheetValues& v, MultiVornSettings& s) {
  s.m_autoMagInitialUpdateTime = v.autoMagSeconds;
  s.m_autoMagFrac = v.autoMagPercent * 0.01;
  s.m_bRedoAutoMagWhenChanAdded = v.redoAutoMag;
  s.m_tickMode = v.bipolarTicks ? 1 : 0;
  s.m_bFeatureCurrentChannel = v.featureCurrent;
  s.m_bSelectedMovesToTop = v.selectedToTop;
  s.m_bFitChansInWindow = v.fitChannels;
  s.m_bScopeRapidUpdate = v.rapidScopes;
  s.m_bScopesFillColumn = v.scopesFillColumn;
  s.m_bShowIndividualUnitScopes = v.unitScopes;
  s.m_bShowIndividualUnitTimelines = v.unitTimelines;
  s.m_bShowScopes = v.showScopes;
  s.m_bShowUnitSpikeCounts = v.spikeCounts;
  s.m_bShowUnitCountsAsPercent = v.countsAsPercent;
  s.m_bShowUnitVariance = v.varianceEnvelopes;
  s.m_bTransparentLabels = v.transparentLabels;
  s.m_featuredHMult = float(v.featuredPercent * 0.01);
  s.m_FFTSize = v.fftSize;
  s.m_oversample = v.oversample;
  s.m_minFreq = float(v.minFreq);
  s.m_maxFreq = float(v.maxFreq);
  s.m_rollingVarianceWindowLength = v.varianceWindow;
  s.m_scopeEraseInterval = v.eraseInterval;
  // At most one of the two flags ends up set, and a value other than 1 or 2 clears both.
  s.m_bShowUnitRow = v.unitArrangement == 1;
  s.m_bShowUnitCol = v.unitArrangement == 2;
  s.m_varianceEnvelopeSigmas = float(v.envelopeSigmas);
  s.m_bFillSpectralGraph = v.fillSpectralGraph;
  s.m_envelopeShadePercent = v.shadePercent;
  s.m_bRespondToMagChanges = v.followMagHints;
}

bool MultiVornPane::LoadToolBar(QToolBar& bar) {
  for (int id : MultiVornWnd::ToolBarButtons()) {
    if (id == 0) {
      bar.addSeparator();
    } else if (id == kMagnificationEdit) {
      m_magEdit = new CVornFloatSpinEdit(80, QStringLiteral("Mag:"), 2.0f, 0.1f, 0.25f, &bar);
      m_magEdit->setObjectName(QString::number(kMagnificationEdit));
      // Set before the handler is connected, so a signal sent during this call does not reach the
      // window as an edit.
      m_magEdit->SetValue(1.0f);
      QObject::connect(m_magEdit, &CVornFloatSpinEdit::Executed, m_magEdit, [this] {
        if (m_wnd && m_magEdit) m_wnd->OnMagnificationEdited(m_magEdit->GetValue());
      });
      bar.addWidget(m_magEdit);
    } else {
      QAction* action = bar.addAction(QString::fromUtf8(MultiVornWnd::CommandText(id)));
      // UpdateToolBar reads the command back from this data.
      action->setData(id);
      action->setObjectName(QString::number(id));
      // Qt toggles a checkable action by itself on a click. The update after the command sets
      // every button to the state the window reports.
      QObject::connect(action, &QAction::triggered, &bar, [this, id] {
        if (m_wnd) m_wnd->OnCommand(id);
        UpdateToolBar();
      });
    }
  }
  // Docks top or bottom, or floats.
  bar.setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
  bar.setFloatable(true);
  return true;
}

void MultiVornPane::ShowMagnification(float value) {
  if (m_magEdit) m_magEdit->SetValue(value);
}

void MultiVornPane::UpdateToolBar() {
  QToolBar* bar = GetToolBar();
  if (!bar || !m_wnd) return;
  for (QAction* action : bar->actions()) {
    bool ok = false;
    const int id = action->data().toInt(&ok);
    // Separators and the magnification edit carry no id, so the conversion fails and they are
    // skipped.
    if (!ok || id == 0) continue;
    const MultiVornCommandState state = m_wnd->UpdateCommand(id);
    action->setEnabled(state.enabled);
    action->setCheckable(state.checked.has_value());
    // setChecked emits toggled but not triggered, so updating the buttons does not run their
    // commands again.
    if (state.checked) action->setChecked(*state.checked);
  }
}
