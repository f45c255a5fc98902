// The window's commands, their enable rules, its keys and its magnification.
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/displays/MultiVornPane.h"
#include "vorncontrol/displays/MultiVornWnd.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornlib/base/VornClock.h"
#include "vornui/prompts/Prompts.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>

namespace {

using W = MultiVornWnd;

// One row of the command table, an id and its text. The array built from it feeds CommandTable,
// which hands out the ids, and CommandText, which looks up the words, so a new command needs one
// entry here and a case in both UpdateCommand and OnCommand when the defaults do not fit.
struct CommandEntry {
  int id;
  const char* text;
};

// The menu's order is the table's.
constexpr CommandEntry kCommands[] = {
    {W::kErase, "Erase"},
    {W::kSweepFaster, "Sweep Faster"},
    {W::kSweepSlower, "Sweep Slower"},
    {W::kMagnification, "View Magnification Factor"},
    {W::kResetMagnification, "Reset Magnification"},
    {W::kAutoMagSpike, "Auto-Magnify Spike Channels"},
    {W::kAutoMagCont, "Auto-Magnify Continuous Channels"},
    {W::kFitChannels, "Fit Channels in Window"},
    {W::kSameHeight, "Make All Rows the Same Height"},
    {W::kShowLess, "Show Less Channels in Window"},
    {W::kShowMore, "Show More Channels in Window"},
    {W::kSpikeTaller, "Make spike channels taller"},
    {W::kSpikeShorter, "Make spike channels shorter"},
    {W::kContTaller, "Make continuous channels taller"},
    {W::kContShorter, "Make continuous channels shorter"},
    {W::kEventTaller, "Make event channels taller"},
    {W::kEventShorter, "Make event channels shorter"},
    {W::kChannelToTop, "Move Selected Channel to Top"},
    {W::kChannelToBottom, "Move Selected Channel to Bottom"},
    {W::kSourceToTop, "Move Selected Source to Top"},
    {W::kSourceToBottom, "Move Selected Source to Bottom"},
    {W::kGroupBySource, "Group Channels by Source"},
    {W::kGroupAssociated, "Group Associated Channels"},
    {W::kAddAssociated, "Add Associated Channels"},
    {W::kRemoveChannel, "Remove Selected Channel from Display"},
    {W::kRemoveSource, "Remove Selected Source from Display"},
    {W::kRemoveAll, "Remove All Channels from Display"},
    {W::kShowScopes, "Show Scope Windows"},
    {W::kUnitScopes, "Use Per-Unit Waveform Windows"},
    {W::kUnitRow, "Row layout for unit windows"},
    {W::kUnitColumn, "Column layout for unit windows"},
    {W::kRapidScopes, "High-Speed Updating of Waveform Windows"},
    {W::kVarianceEnvelopes, "Show Unit Variance Envelopes"},
    {W::kResetSpikeCounts, "Reset Spike Counts"},
    {W::kUnitTimelines, "Draw Spike Ticks on Separate Timelines"},
    {W::kBipolarTicks, "Draw Spike Ticks Using Bipolar Amplitudes"},
    {W::kOverlay, "Draw Selected Channel's Ticks as Overlay"},
    {W::kSpectrogramOne, "Show Selected Slow Continuous Channel as Spectrogram"},
    {W::kSpectrogramAll, "Show All Slow Continuous Channels as Spectrograms"},
    {W::kSpectrogramHotter, "Increase spectrogram amplitudes (more red)"},
    {W::kSpectrogramColder, "Decrease spectrogram amplitudes (more blue)"},
    {W::kOptions, "Options..."},
};

// Step for menu and toolbar sizing commands: taller multiplies by 1.1 and shorter by 1 / 1.1,
// about 0.909, so one of each brings a size back to where it was.
constexpr double kStep = 1.1;
// Finer step for the Ctrl key shortcuts in OnKey, 1.05 up and about 0.952 down.
constexpr double kKeyStep = 1.05;

// Asks for the live keyboard state, because commands arrive from menus and buttons without a key
// event that would carry the modifiers.
bool CtrlHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier; }
bool ShiftHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

// A state without a check value marks a plain command; event() then makes the menu item
// uncheckable.
MultiVornCommandState Enabled(bool on) { return {on, std::nullopt}; }
// A state with a check value marks a toggle, even when that value is false.
MultiVornCommandState Checked(bool enabled, bool on) { return {enabled, on}; }

}  // namespace

// The ids in table order. event() handles only ids found here and passes other messages on to
// QWidget, so a command left out of kCommands never reaches OnCommand by that route.
const std::vector<int>& MultiVornWnd::CommandTable() {
  // Filled by the lambda on the first call and kept for the program's life, so the returned
  // reference stays valid.
  static const std::vector<int> ids = [] {
    std::vector<int> v;
    for (const CommandEntry& c : kCommands) v.push_back(c.id);
    return v;
  }();
  return ids;
}

// The tool bar has its own order and its own choice of commands, with 0 between groups. Some table
// entries, such as kSpectrogramOne, kOverlay and the source moves, are not in it.
const std::vector<int>& MultiVornWnd::ToolBarButtons() {
  static const std::vector<int> ids = {
      kErase, 0, kSweepFaster, kSweepSlower, 0, kMagnification, kResetMagnification, kAutoMagSpike, kAutoMagCont, 0,
      kFitChannels, kSameHeight, kShowLess, kShowMore, kSpikeTaller, kSpikeShorter, kContTaller, kContShorter,
      kEventTaller, kEventShorter, 0, kChannelToTop, kChannelToBottom, kRemoveChannel, 0, kShowScopes, kUnitScopes,
      kUnitRow, kUnitColumn, kRapidScopes, kVarianceEnvelopes, 0, kUnitTimelines, kBipolarTicks, 0, kSpectrogramAll,
      kSpectrogramHotter, kSpectrogramColder, 0, kOptions};
  return ids;
}

// Linear search of the table. An unknown id gives an empty string, not null, so the result can go
// straight into a QString.
const char* MultiVornWnd::CommandText(int id) {
  for (const CommandEntry& c : kCommands)
    if (c.id == id) return c.text;
  return "";
}

// Works out whether a command is available and, for toggles, whether it is on. event() copies the
// result into the menu action, and several OnCommand cases ask the same question before acting, so
// that menu and command agree.
MultiVornCommandState MultiVornWnd::UpdateCommand(int id) {
  std::lock_guard lock(m_lock);
  const MultiVornSettings& o = m_layout.settings;
  const int rows = m_layout.RowCount();
  const MultiVornRow* current = CurrentRow();
  switch (id) {
    // Faster halves the width and may land exactly on the minimum, while slower must stay strictly
    // below the maximum after doubling. OnCommand applies the same 0.5 and 2 factors, so both
    // places have to change together.
    case kSweepFaster: return Enabled(o.m_sweepWidthSecs * 0.5 >= MultiVornSettings::kMinSweepSecs);
    case kSweepSlower: return Enabled(o.m_sweepWidthSecs * 2 < MultiVornSettings::kMaxSweepSecs);
    // The check mark shows that collection is still running; it clears once AutoMagnify or a reset
    // stops it. Types 40 and 63 are the values used for the spike and the continuous command
    // throughout.
    case kAutoMagSpike: return Checked(true, m_scan.Collecting(40));
    case kAutoMagCont: return Checked(true, m_scan.Collecting(63));
    case kFitChannels: return Checked(true, o.m_bFitChansInWindow);
    case kShowLess:
    // Row heights can only be scaled by hand while the rows are not being fitted to the window.
    case kShowMore: return Enabled(rows >= 2 && !o.m_bFitChansInWindow);
    case kSameHeight:
    case kSpikeTaller:
    case kSpikeShorter:
    case kContTaller:
    case kContShorter:
    case kEventTaller:
    case kEventShorter:
    case kChannelToTop:
    case kChannelToBottom:
    case kSourceToTop:
    case kSourceToBottom:
    case kGroupBySource:
    case kGroupAssociated: return Enabled(rows >= 2);
    case kAddAssociated:
    case kRemoveChannel:
    case kRemoveSource:
    case kRemoveAll: return Enabled(rows >= 1);
    case kShowScopes: return Checked(true, o.m_bShowScopes);
    // The scope options form a chain: per-unit scopes need scopes to be shown, and the row and
    // column layouts need both. The check mark still shows the stored setting while the item is
    // disabled.
    case kUnitScopes: return Checked(o.m_bShowScopes, o.m_bShowIndividualUnitScopes);
    case kUnitRow: return Checked(o.m_bShowScopes && o.m_bShowIndividualUnitScopes, o.m_bShowUnitRow);
    case kUnitColumn: return Checked(o.m_bShowScopes && o.m_bShowIndividualUnitScopes, o.m_bShowUnitCol);
    case kRapidScopes: return Checked(o.m_bShowScopes, o.m_bScopeRapidUpdate);
    case kVarianceEnvelopes: return Checked(o.m_bShowScopes, o.m_bShowUnitVariance);
    case kResetSpikeCounts: return Enabled(o.m_bShowScopes);
    case kUnitTimelines: return Checked(true, o.m_bShowIndividualUnitTimelines);
    case kBipolarTicks: return Checked(true, o.m_tickMode == 1);
    // Without a current event row the command is both disabled and unchecked, and the tests on
    // current keep a null pointer from being read.
    case kOverlay: return Checked(current && current->IsEvent(), current && current->IsEvent() && current->overlay);
    // This query also changes state, since it overwrites m_selSource. OnCommand relies on that: it
    // calls UpdateCommand first and then looks the row up by m_selSource and m_selChannel.
    case kSpectrogramOne: {
      // The rule takes the client's current source as the remembered one.
      if (CVornControlApp* app = App()) m_selSource = app->GetCurrentSource();
      const MultiVornRow* row = m_layout.Find(m_selSource, m_selChannel);
      const bool can = row && row->CanShowSpectrogram();
      return Checked(can, can && row->spectrogram);
    }
    case kSpectrogramAll: return Checked(true, o.m_bShowSlowContAsSpectrogram);
    // Commands without a rule are always enabled, among them kErase, kMagnification and kOptions.
    default: return Enabled(true);
  }
}

// Carries out a command from the menu, the tool bar or a key. Cases that change settings or layout
// leave by break and share the tail, which applies the settings, transfers the options and
// refreshes. Cases that return have either changed nothing or need none of that tail. Keys come
// here without asking UpdateCommand, so cases that depend on a row check for one themselves.
void MultiVornWnd::OnCommand(int id) {
  MultiVornSettings& o = m_layout.settings;
  // Ctrl held at the moment of the command makes the step coarse: heights double or halve instead
  // of changing by a tenth.
  const double big = CtrlHeld() ? 2.0 : kStep;
  auto kind = [&](int k, bool taller) {
    std::lock_guard lock(m_lock);
    m_layout.ScaleKind(k, taller ? big : 1.0 / big);
  };
  // The erase request is kept twice, once on the layout's row and once in the scan's data for that
  // row, so both have to be set for the waveform windows to start afresh.
  auto forceScopeErase = [this] {
    const double now = GetSeconds();
    for (const auto& row : m_layout.Rows()) row->scopeErase = true;
    m_scan.ForEachRow([&](MultiVornRowData& r) {
      MultiVornScan::ForceScopeErase(r, now, m_layout.settings.m_scopeEraseInterval);
    });
  };
  CVornControlApp* app = App();
  // May be null when no row is current; each case that uses it tests it first.
  MultiVornRow* current = CurrentRow();
  switch (id) {
    case kErase: InvalidateBack(); update(); return;
    case kSweepFaster:
    case kSweepSlower:
      if (UpdateCommand(id).enabled) {
        // A width of 4 seconds becomes 2 or 8. The sweep is reset and the back buffer invalidated
        // because traces already drawn were scaled to the old width.
        o.m_sweepWidthSecs *= id == kSweepFaster ? 0.5 : 2.0;
        ResetSweep();
        InvalidateBack();
        update();
      }
      return;
    case kResetMagnification:
      // Both collections stop first; otherwise one still running would end in AutoMagnify and
      // replace the factor of 1.0 set here.
      m_scan.StopAutoMagnify(40);
      m_scan.StopAutoMagnify(63);
      SetMagnification(0, 0, 1.0, false);
      m_pane.ShowMagnification(1.0f);
      update();
      return;
    case kAutoMagSpike: StartAutoMagnify(40); return;
    case kAutoMagCont: StartAutoMagnify(63); return;
    case kFitChannels: o.m_bFitChansInWindow = !o.m_bFitChansInWindow; break;
    case kSameHeight:
      if (m_layout.RowCount() < 2) return;
      {
        std::lock_guard lock(m_lock);
        m_layout.EqualiseHeights();
      }
      break;
    case kShowLess:
    case kShowMore:
      if (!UpdateCommand(id).enabled) return;
      {
        std::lock_guard lock(m_lock);
        // Showing less means taller rows, hence the factor above 1 for kShowLess and its inverse
        // for kShowMore.
        m_layout.ScaleFreeHeights(id == kShowLess ? big : 1.0 / big);
      }
      break;
    case kSpikeTaller: kind(kMvKindSpike, true); break;
    case kSpikeShorter: kind(kMvKindSpike, false); break;
    case kContTaller: kind(kMvKindContinuous, true); break;
    case kContShorter: kind(kMvKindContinuous, false); break;
    case kEventTaller: kind(kMvKindEvent, true); break;
    case kEventShorter: kind(kMvKindEvent, false); break;
    case kChannelToTop:
    case kChannelToBottom:
      if (!current) return;
      {
        std::lock_guard lock(m_lock);
        id == kChannelToTop ? m_layout.MoveToTop(current) : m_layout.MoveToBottom(current);
      }
      break;
    case kSourceToTop:
    case kSourceToBottom:
      if (!current) return;
      {
        std::lock_guard lock(m_lock);
        id == kSourceToTop ? m_layout.MoveSourceToTop(current->source, SourceNames())
                           : m_layout.MoveSourceToBottom(current->source, SourceNames());
      }
      break;
    case kGroupBySource: {
      std::lock_guard lock(m_lock);
      m_layout.GroupBySource(SourceNames());
      break;
    }
    case kGroupAssociated: {
      std::lock_guard lock(m_lock);
      m_layout.GroupAssociatedChannels(app ? app->GetAcquisitionChannelCount() : 0);
      break;
    }
    case kAddAssociated:
      if (!current || !app) return;
      {
        std::lock_guard lock(m_lock);
        // The channel is copied before rows are added, and the list of sources is worked out once
        // from the current row before the first AddChannel, so the loop does not depend on the row
        // while the layout grows.
        const std::uint16_t channel = current->channel;
        for (std::uint8_t s : MultiVornLayout::AssociatedSources(*current, app->GetPoolSources(), SourceNames()))
          AddChannel(s, channel, nullptr);
      }
      // The new rows go through a refresh before grouping reorders them; the shared tail then
      // refreshes again for the final order.
      Refresh();
      {
        std::lock_guard lock(m_lock);
        m_layout.GroupAssociatedChannels(app->GetAcquisitionChannelCount());
      }
      break;
    case kRemoveChannel:
      if (!current) return;
      {
        std::lock_guard lock(m_lock);
        RemoveChannel(current->source, current->channel);
      }
      break;
    case kRemoveSource:
      if (!current) return;
      {
        std::lock_guard lock(m_lock);
        // The current row is itself among those to be removed, so its source is copied out first.
        // The channels are gathered before any removal because RemoveChannel changes the very list
        // being walked.
        const std::uint8_t source = current->source;
        std::vector<std::uint16_t> channels;
        for (const auto& row : m_layout.Rows())
          if (row->source == source) channels.push_back(row->channel);
        for (std::uint16_t c : channels) RemoveChannel(source, c);
      }
      break;
    case kRemoveAll:
      if (m_layout.RowCount() == 0) return;
      // Anything but an explicit Ok leaves the display as it is. The lock is not held while the
      // prompt waits for an answer.
      if (vornui::Prompts::Show("Are you sure you want to remove all channels from this display?",
                                vornui::PromptButtons::OkCancel, vornui::PromptIcon::Question,
                                vornui::PromptAnswer::Cancel) != vornui::PromptAnswer::Ok)
        return;
      RemoveAllChannels();
      return;
    case kShowScopes:
      o.m_bShowScopes = !o.m_bShowScopes;
      // Hiding the scopes needs no erase; showing them again does, as their content dates from
      // before they were hidden.
      if (o.m_bShowScopes) forceScopeErase();
      break;
    case kUnitScopes:
      o.m_bShowIndividualUnitScopes = !o.m_bShowIndividualUnitScopes;
      forceScopeErase();
      break;
    case kUnitRow:
    case kUnitColumn: {
      // Row and column layout exclude each other, but both may be off. With column on, kUnitRow
      // sets row and clears column; a second kUnitRow leaves both off.
      bool& flag = id == kUnitRow ? o.m_bShowUnitRow : o.m_bShowUnitCol;
      flag = !flag;
      if (flag) (id == kUnitRow ? o.m_bShowUnitCol : o.m_bShowUnitRow) = false;
      std::lock_guard lock(m_lock);
      // The unit boxes of each spike row depend on these flags, so they are laid out anew before
      // the erase is requested.
      for (const auto& row : m_layout.Rows())
        if (row->IsSpike()) m_layout.LayoutUnitBoxes(*row);
      forceScopeErase();
      break;
    }
    case kRapidScopes:
      o.m_bScopeRapidUpdate = !o.m_bScopeRapidUpdate;
      // Leaving rapid mode forces an erase; entering it does not.
      if (!o.m_bScopeRapidUpdate) forceScopeErase();
      break;
    case kVarianceEnvelopes: o.m_bShowUnitVariance = !o.m_bShowUnitVariance; break;
    case kResetSpikeCounts:
      // The counts live in the scan and, for the labels' rows, in the layout, and both have to
      // return to zero together.
      m_scan.ResetSpikeCounts();
      for (const auto& row : m_layout.Rows()) row->unitSpikeCounts.fill(0);
      break;
    case kUnitTimelines: o.m_bShowIndividualUnitTimelines = !o.m_bShowIndividualUnitTimelines; break;
    case kBipolarTicks:
      // Swaps modes 0 and 1 as 1 - mode. Any other mode is left alone, because the subtraction
      // would give a meaningless value: mode 2 would become -1.
      if (o.m_tickMode == 0 || o.m_tickMode == 1) o.m_tickMode = 1 - o.m_tickMode;
      break;
    case kOverlay:
      if (!current || !current->IsEvent()) return;
      current->overlay = !current->overlay;
      break;
    case kSpectrogramOne: {
      // Must come before the lookup, as UpdateCommand brings m_selSource up to date.
      if (!UpdateCommand(id).enabled) return;
      MultiVornRow* row = m_layout.Find(m_selSource, m_selChannel);
      if (!row || !row->CanShowSpectrogram()) return;
      row->spectrogram = !row->spectrogram;
      break;
    }
    case kSpectrogramAll:
      ApplySpectrogramAll(!o.m_bShowSlowContAsSpectrogram);
      break;
    // A smaller full scale makes the same amplitude look stronger. The two factors are inverses,
    // 0.8 and 1.25, so one step each way cancels out.
    case kSpectrogramHotter: m_scan.Spectrogram().ScaleFullScale(0.8f); return;
    case kSpectrogramColder: m_scan.Spectrogram().ScaleFullScale(1.25f); return;
    case kOptions:
      if (CMainFrame* frame = Frame()) {
        frame->SetActivePane(&m_pane);
        frame->OnViewOptions();
      }
      return;
    default: return;
  }
  // Here o still refers to m_layout.settings, so the changed values are already in the layout when
  // they are applied.
  ApplySettings(o);
  m_pane.TransferOptions(true);
  Refresh();
}

// Sets the spectrogram flag on every row able to show one, overriding choices made row by row.
void MultiVornWnd::ApplySpectrogramAll(bool on) {
  MultiVornSettings& o = m_layout.settings;
  o.m_bShowSlowContAsSpectrogram = on;
  std::lock_guard lock(m_lock);
  for (const auto& row : m_layout.Rows())
    if (row->CanShowSpectrogram()) row->spectrogram = on;
  // Spectrograms get a sweep of at least 2.5 seconds: a 1-second sweep is widened to 2.5, a
  // 5-second one stays. Switching off does not bring the earlier width back.
  if (on && o.m_sweepWidthSecs < 2.5) {
    o.m_sweepWidthSecs = 2.5;
    ResetSweep();
  }
}

// Passes the factor to the layout, which returns the rows it touched; an empty list means no
// repaint. Shift alone and Ctrl alone are passed on as two separate options, and holding both
// counts as neither.
void MultiVornWnd::SetMagnification(std::uint8_t source, std::uint16_t channel, double factor, bool sourceOnly) {
  std::vector<MultiVornRow*> rows;
  {
    std::lock_guard lock(m_lock);
    rows = m_layout.SetMagnification(source, channel, factor, sourceOnly, ShiftHeld() && !CtrlHeld(),
                                     CtrlHeld() && !ShiftHeld(), GetSeconds());
    // The scan keeps its own data per row, so it is brought in step before the lock is released.
    SyncScan();
  }
  if (!rows.empty()) update();
}

// Applies the typed factor to the client's current source and channel, or to source 0 and channel
// 0 when there is no application object.
void MultiVornWnd::OnMagnificationEdited(float value) {
  CVornControlApp* app = App();
  const std::uint8_t s = app ? app->GetCurrentSource() : 0;
  SetMagnification(s, app ? app->GetCurrentChannel(s) : 0, value, false);
}

// Only starts a collection; the result comes later, when DrawNewData finds that
// m_autoMagInitialUpdateTime has passed and calls AutoMagnify. Asking again during a collection is
// ignored, so the start time is not pushed back.
void MultiVornWnd::StartAutoMagnify(int vdpType) {
  if (m_scan.Collecting(vdpType)) return;
  m_scan.StartAutoMagnify(vdpType, GetSeconds());
  update();
}

void MultiVornWnd::AutoMagnify(int vdpType) {
  // DrawNewData calls this while DrawAll already holds m_lock, so the lock has to be one that the
  // same thread can take twice.
  std::lock_guard lock(m_lock);
  for (const auto& row : m_layout.Rows()) {
    if (row->dataType != vdpType) continue;
    // Rows the scan does not know yet are skipped, and a factor of zero or less leaves the row's
    // magnification unchanged.
    MultiVornRowData* data = m_scan.Find(row->Key());
    if (!data) continue;
    const double factor = m_scan.AutoMagnifyFactor(*data, m_layout.settings.m_autoMagFrac);
    if (factor > 0) m_layout.SetRowMagnification(*row, factor);
  }
  // The collection ends after the loop, once every row has had its factor worked out.
  m_scan.StopAutoMagnify(vdpType);
  SyncScan();
  InvalidateBack();
}

// ---- keys ----

void MultiVornWnd::keyPressEvent(QKeyEvent* e) {
  // A held key acts once. Its repeats are accepted all the same, so they do not travel on to the
  // parent widget.
  if (e->isAutoRepeat()) {
    e->accept();
    return;
  }
  OnKey(e->key(), e->modifiers() & Qt::ControlModifier, e->modifiers() & Qt::ShiftModifier);
  e->accept();
}

// Maps keys to commands. Most go through OnCommand, which keeps them in line with the menu; moving
// between rows, Ctrl scaling and the four-source setup are done here.
void MultiVornWnd::OnKey(int key, bool ctrl, bool shift) {
  CVornControlApp* app = App();
  MultiVornRow* current = CurrentRow();
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
      if (!current || !app) return;
      // Up looks at the row before and Down at the one after. From row 0, Up gives -1 and is
      // ignored, as is Down from the last row; the selection does not wrap.
      const int i = m_layout.IndexOf(current) + (key == Qt::Key_Up ? -1 : 1);
      if (i < 0 || i >= m_layout.RowCount()) return;
      const MultiVornRow* other = m_layout.Rows()[std::size_t(i)].get();
      // With Shift the two rows trade places and the selection stays on the same channel; without
      // it the selection moves.
      if (shift) {
        {
          std::lock_guard lock(m_lock);
          m_layout.SwapRows(current, other);
        }
        Refresh();
      } else {
        SelectRow(*other);
      }
      return;
    }
    case Qt::Key_Space: InvalidateBack(); update(); return;
    case Qt::Key_K:
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_M:
    case Qt::Key_Minus: {
      // These keys need Ctrl. Equal counts as up because it shares a key with plus on common
      // keyboards.
      if (!ctrl || !current) return;
      const bool up = key == Qt::Key_K || key == Qt::Key_Plus || key == Qt::Key_Equal;
      const double f = up ? kKeyStep : 1.0 / kKeyStep;
      {
        std::lock_guard lock(m_lock);
        // Shift changes the row heights, which has no effect while rows are fitted to the window;
        // otherwise all rows of the current row's type are magnified.
        if (shift) {
          if (!m_layout.settings.m_bFitChansInWindow) m_layout.ScaleFreeHeights(f);
        } else {
          m_layout.MagnifyKind(current->dataType, f);
        }
      }
      Refresh();
      return;
    }
    case Qt::Key_Delete: OnCommand(kRemoveChannel); return;
    case Qt::Key_A: OnCommand(kAutoMagCont); OnCommand(kAutoMagSpike); return;
    case Qt::Key_B: OnCommand(kBipolarTicks); return;
    case Qt::Key_D: {
      if (!app) return;
      const char* names[] = {"SPK", "SPKC", "WB", "FP"};
      // 0 means not found, which works because the search starts at source 1. The test for 0 also
      // makes the first source with a matching name win.
      std::uint8_t ids[4] = {};
      for (int s = 1; s <= 32; ++s)
        for (int k = 0; k < 4; ++k) {
          const char* name = app->GetSourceName(std::uint8_t(s));
          if (ids[k] == 0 && name && std::string_view(name) == names[k]) ids[k] = std::uint8_t(s);
        }
      // All four sources must exist; with one missing, nothing is added or changed.
      if (std::any_of(std::begin(ids), std::end(ids), [](std::uint8_t id) { return id == 0; })) return;
      {
        std::lock_guard lock(m_lock);
        // Channel is the outer loop, so the rows are requested as channel 1 of all four sources,
        // then channel 2, up to 4: 16 calls in all.
        for (std::uint16_t c = 1; c <= 4; ++c)
          for (std::uint8_t s : ids) AddChannel(s, c, nullptr);
        m_layout.ResetHeights();
        m_layout.settings.m_bFitChansInWindow = !m_layout.settings.m_bFitChansInWindow;
      }
      m_pane.TransferOptions(true);
      Refresh();
      ResetSweep();
      return;
    }
    case Qt::Key_F: OnCommand(kFitChannels); return;
    case Qt::Key_G: OnCommand(kSpectrogramAll); return;
    case Qt::Key_H: OnCommand(kSameHeight); return;
    case Qt::Key_I: OnCommand(kUnitTimelines); return;
    case Qt::Key_O:
      if (CMainFrame* frame = Frame()) frame->OnViewOptions();
      return;
    case Qt::Key_P: OnCommand(kGroupAssociated); return;
    case Qt::Key_S: OnCommand(kGroupBySource); return;
    case Qt::Key_T:
      if (CMainFrame* frame = Frame()) frame->ToggleActivePaneToolbar();
      return;
    case Qt::Key_V: OnCommand(kVarianceEnvelopes); return;
    case Qt::Key_W: OnCommand(kShowScopes); return;
    default: return;
  }
}
