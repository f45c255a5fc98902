/*
 * Runs a pane of stacked, sweeping channel rows: building it, keeping its channel list, laying it
 * out, reacting to hints and painting through a back buffer. OnNotify is the entry for changes: it
 * initialises the window at the first hint, loads saved channels, then turns each hint into a
 * layout, a sweep reset or a repaint request. m_layout holds the rows and their geometry, and
 * SyncScan copies that into m_scan, so it has to follow a change of rows or rectangles. The sweep
 * needs the traces' width, hence layout comes before ResetSweep. m_lock is recursive because these
 * methods call one another while holding it.
 */
#include "vorncontrol/displays/MultiVornWnd.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/displays/MultiVornPane.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/prompts/Prompts.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kDataTick = vorn_notify::kNewMainData;
constexpr int kServerStateChanged = vorn_notify::kRecordingStateChanged;
constexpr int kRedrawAll = 19;
constexpr int kChannelNamesChanged = 20;
constexpr int kMagnificationChanged = 104;
// A threshold, not one state: the code compares with < and >=, so 7 and anything higher count as
// flowing.
constexpr std::int32_t kDataFlowing = 7;

}  // namespace

MultiVornWnd::MultiVornWnd(MultiVornPane& pane, QWidget* parent) : QWidget(parent), m_pane(pane) {
  // Qt no longer clears the background before a paint, so paintEvent has to cover the area itself;
  // it does so by copying the back buffer.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  m_scrollBar = new QScrollBar(Qt::Vertical, this);
  m_scrollBar->setObjectName(QStringLiteral("MultiVornScroll"));
  // actionTriggered comes from the user's scrolling and not from setValue, so UpdateScrollBar can
  // move the bar without coming back into OnScroll.
  connect(m_scrollBar, &QScrollBar::actionTriggered, this, [this](int action) { OnScroll(action); });
  if (CVornControlApp* app = App()) m_bSavedList = app->HasSavedMultiVornChannels();
}

MultiVornWnd::~MultiVornWnd() {
  std::lock_guard lock(m_lock);
  // The rows go back to the client core, so that a later window restores
  // them while the program runs.
  const std::vector<MultiVornSavedChannel> rows = Channels();
  CVornControlApp* app = App();
  // An empty set, or one above kMaxSavedChannels, is not handed over at all; it is not cut down to
  // fit, and the app is not called.
  if (app && !rows.empty() && int(rows.size()) <= MultiVornOptions::kMaxSavedChannels) {
    std::vector<std::uint8_t> sources;
    std::vector<std::uint16_t> channels;
    for (const MultiVornSavedChannel& c : rows) {
      sources.push_back(c.source);
      channels.push_back(c.channel);
    }
    app->SaveMultiVornChannels(sources.data(), channels.data(), int(rows.size()));
  }
  m_layout.RemoveAllChannels();
  m_scan.RemoveAllRows();
}

// Null when there is no main frame or it is not a CMainFrame, so callers have to test the result.
CVornControlApp* MultiVornWnd::App() {
  CMainFrame* frame = Frame();
  return frame ? frame->GetApp() : nullptr;
}

CMainFrame* MultiVornWnd::Frame() { return dynamic_cast<CMainFrame*>(CVornMainFrame::Instance()); }

// ---- lifecycle ----

bool MultiVornWnd::Initialise() {
  CVornControlApp* app = App();
  // m_bInitialised stays false here, so the next hint tries again.
  if (!app) return false;
  std::lock_guard lock(m_lock);
  m_serverState = app->GetServerState();
  m_selSource = 0;
  m_selChannel = 0;
  m_pane.TransferOptions(false);
  m_scan.StopAutoMagnify(40);
  m_scan.StopAutoMagnify(63);
  m_lastUnitChange = -1;
  m_layout.RemoveAllChannels();
  m_scan.RemoveAllRows();
  // Point sizes are held to 4 .. 24: an option of 30 gives 24 and one of 2 gives 4. Without a
  // frame the size is 8.
  const int points = std::clamp(Frame() ? Frame()->Options().m_labelFontSizePoints : 8, 4, 24);
  m_labelFont = QFont(QStringLiteral("Arial"));
  m_labelFont.setPointSize(points);
  m_labelFont.setWeight(QFont::Normal);
  m_labelFont.setStyleStrategy(QFont::NoAntialias);
  m_hintFont = QFont(QStringLiteral("Arial"));
  m_hintFont.setPointSize(10);
  SetColors();
  m_layout.SetFirstVisible(0);
  m_layout.ResetHeights();
  m_bInitialised = true;
  // Layout first: ResetSweep reads the traces' width, which this call works out.
  DoLayout();
  ResetSweep();
  return true;
}

void MultiVornWnd::SetColors() {
  CMainFrame* frame = Frame();
  // Without a frame the painter keeps the colours and pens it had.
  if (!frame) return;
  const VornControlColorOptions& c = frame->ColorOptions();
  m_colors.background = c.m_BkColor;
  m_colors.signal = c.m_SignalColor;
  m_colors.sel = c.m_SelColor;
  m_colors.grid = c.m_GridColor;
  m_colors.invalid = c.m_InvalidColor;
  for (std::size_t i = 0; i < m_colors.units.size(); ++i) m_colors.units[i] = c.m_UnitColors[i];
  m_painter.SetColors(m_colors);
  m_painter.BuildUnitPens(m_layout.settings.m_envelopeShadePercent);
}

void MultiVornWnd::ApplySettings(const MultiVornSettings& settings) {
  std::lock_guard lock(m_lock);
  // A copy, because the comparisons below run after the new settings have replaced the old ones.
  const MultiVornSettings before = m_layout.settings;
  m_layout.settings = settings;
  if (before.m_envelopeShadePercent != settings.m_envelopeShadePercent)
    m_painter.BuildUnitPens(settings.m_envelopeShadePercent);
  MultiVornScanSettings scan;
  scan.showUnitVariance = settings.m_bShowUnitVariance;
  // Both options must be on: individual unit scopes have no use for counts while the scopes as a
  // whole are hidden.
  scan.countUnitSpikes = settings.m_bShowScopes && settings.m_bShowIndividualUnitScopes;
  scan.rollingWindow = settings.m_rollingVarianceWindowLength;
  m_scan.SetSettings(scan);
  MultiVornSpectrogramSettings spectrogram;
  spectrogram.fftSize = settings.m_FFTSize;
  spectrogram.oversample = settings.m_oversample;
  spectrogram.minFreq = settings.m_minFreq;
  spectrogram.maxFreq = settings.m_maxFreq;
  spectrogram.fillGraph = settings.m_bFillSpectralGraph;
  m_scan.Spectrogram().SetSettings(spectrogram);
  // Only a changed sweep width restarts the sweep. ResetSweep reads the width from
  // m_layout.settings, so the new settings must already be stored. Before initialisation nothing
  // is lost, as Initialise resets the sweep itself.
  if (before.m_sweepWidthSecs != settings.m_sweepWidthSecs && m_bInitialised) ResetSweep();
}

void MultiVornWnd::ResetSweep() {
  CVornControlApp* app = App();
  if (!app) return;
  double rate = 0;
  {
    // The frequency is copied out and the state machine released before m_lock is taken here.
    // Adding and rechecking rows take m_lock first and the state machine second; holding both the
    // other way round could deadlock.
    VDPStateMachine& state = app->GetStateMachine();
    auto lock = state.Acquire();
    rate = state.GetTimestampFreq(0, 0);
  }
  std::lock_guard lock(m_lock);
  // Taken at every reset: a layout's pane may come before the state dump.
  m_layout.SetTimestampFrequency(rate);
  m_scan.Sweep().seconds = m_layout.settings.m_sweepWidthSecs;
  m_scan.ResetSweep(rate, std::int64_t(app->GetLatestTimestamp()), m_layout.Traces().Width());
  SyncScan();
}

void MultiVornWnd::ConsumeSavedList() {
  // Two lists can be waiting: the pane's options record goes first, and the app's list is looked
  // at only when that record is empty. Both are used up when read, since this runs at every hint
  // and would otherwise bring back channels the user has removed.
  MultiVornOptions& o = m_pane.MultiVornOptionsRecord();
  std::vector<MultiVornSavedChannel> list;
  if (o.m_numItems != 0) {
    list = o.SavedChannels();
    o.m_numItems = 0;
  } else if (m_bSavedList) {
    // Cleared before the checks, so a missing list is not looked for again at later hints.
    m_bSavedList = false;
    CVornControlApp* app = App();
    if (!app || !app->HasSavedMultiVornChannels()) return;
    std::vector<std::uint8_t> sources(MultiVornOptions::kMaxSavedChannels);
    std::vector<std::uint16_t> channels(MultiVornOptions::kMaxSavedChannels);
    // The arrays hold kMaxSavedChannels entries, so a larger count from the app is cut to that;
    // zero or less adds no channels.
    const int n = std::min(app->GetSavedMultiVornChannels(sources.data(), channels.data()),
                           MultiVornOptions::kMaxSavedChannels);
    for (int i = 0; i < n; ++i) list.push_back({sources[std::size_t(i)], channels[std::size_t(i)]});
    app->SaveMultiVornChannels(nullptr, nullptr, 0);
  } else {
    return;
  }
  {
    std::lock_guard lock(m_lock);
    for (const MultiVornSavedChannel& c : list) AddChannel(c.source, c.channel, nullptr);
    m_layout.ResetHeights();
  }
  // Refresh lays out the new rows, which gives ResetSweep a traces' width to work with.
  Refresh();
  ResetSweep();
}

// ---- rows ----

bool MultiVornWnd::AddChannel(std::uint8_t source, std::uint16_t channel, const MultiVornRow* before) {
  CVornControlApp* app = App();
  if (!app) return false;
  MultiVornAddResult result;
  {
    // The state machine is held for the add alone and released before the prompt below, which
    // waits for the user.
    VDPStateMachine& state = app->GetStateMachine();
    auto lock = state.Acquire();
    result = m_layout.AddChannel(state, source, channel, before, GetSeconds(), app->GetLatestTimestamp());
  }
  if (result == MultiVornAddResult::kTrodeRefused) {
    vornui::Prompts::Show(kMultiVornTrodeMessage, vornui::PromptButtons::Ok, vornui::PromptIcon::Warning);
    return false;
  }
  // Nothing changed in the layout, so the scan needs no sync; MultiVornAccepted decides whether
  // the result still counts as success, as for a channel already shown.
  if (result != MultiVornAddResult::kAdded) return MultiVornAccepted(result);
  const MultiVornRow* row = m_layout.Find(source, channel);
  // Type 63 is started for a continuous row and 40 for a spike row; rows of other kinds start
  // none.
  if (row && m_layout.settings.m_bRedoAutoMagWhenChanAdded) {
    if (row->IsContinuous()) StartAutoMagnify(63);
    else if (row->IsSpike()) StartAutoMagnify(40);
  }
  // The scan learns of the new row here, but its rectangles are not final until the caller runs a
  // layout.
  SyncScan();
  return true;
}

bool MultiVornWnd::RemoveChannel(std::uint8_t source, std::uint16_t channel) {
  if (!m_layout.RemoveChannel(source, channel)) return false;
  // The layout and the scan hold separate records under the same key, so both must drop the row.
  m_scan.RemoveRow(MultiVornKey(source, channel));
  SyncScan();
  return true;
}

bool MultiVornWnd::RemoveChannelAndRelayout(std::uint8_t source, std::uint16_t channel) {
  bool removed;
  {
    std::lock_guard lock(m_lock);
    removed = RemoveChannel(source, channel);
  }
  // Runs even when the channel was not found; only the return value tells the difference.
  Refresh();
  return removed;
}

void MultiVornWnd::RemoveAllChannels() {
  {
    std::lock_guard lock(m_lock);
    m_layout.RemoveAllChannels();
    m_scan.RemoveAllRows();
    m_order.clear();
  }
  Refresh();
}

bool MultiVornWnd::HasChannel(std::uint8_t source, std::uint16_t channel) const {
  std::lock_guard lock(m_lock);
  return m_layout.Find(source, channel) != nullptr;
}

std::vector<MultiVornSavedChannel> MultiVornWnd::Channels() const {
  std::lock_guard lock(m_lock);
  std::vector<MultiVornSavedChannel> list;
  for (const auto& row : m_layout.Rows()) list.push_back({row->source, row->channel});
  return list;
}

MultiVornRect MultiVornWnd::ClientRect() const {
  // A visible scroll bar takes its width off the rows: 800 pixels with a 16 pixel bar leave 784.
  // The result never goes below 0.
  const int bar = m_scrollBar && m_scrollBar->isVisible() ? m_scrollBar->width() : 0;
  return {0, 0, std::max(0, width() - bar), height()};
}

void MultiVornWnd::DoLayout() {
  std::lock_guard lock(m_lock);
  CVornControlApp* app = App();
  const std::uint8_t s = app ? app->GetCurrentSource() : 0;
  const std::uint16_t c = app ? app->GetCurrentChannel(s) : 0;
  // The current channel goes in because the layout can depend on the selection; source 0, channel
  // 0 stands in without an app.
  m_layout.Layout(ClientRect(), s, c);
  // Every layout gives the sweep its pixels: the traces' width may have
  // changed since the sweep was reset (none while there were no rows).
  MultiVornSweep& sweep = m_scan.Sweep();
  const int width = m_layout.Traces().Width();
  // Either value at zero would mean a division by zero, so the old scale stays until both are
  // known. As an example, 400000 ticks over 1000 pixels make 400 ticks per pixel.
  if (width > 0 && sweep.ticks > 0) {
    sweep.ticksPerPixel = sweep.ticks / width;
    sweep.pixelsPerTick = width / sweep.ticks;
  }
  SyncScan();
  UpdateScrollBar();
}

// The scan keeps its own record of each row's geometry.
void MultiVornWnd::SyncScan() {
  // Rebuilt from scratch each time, so m_order follows the layout's row order and keeps no key of
  // a removed row.
  m_order.clear();
  for (const auto& row : m_layout.Rows()) {
    MultiVornRowView v;
    v.key = row->Key();
    v.source = row->source;
    v.channel = row->channel;
    v.vdpType = row->dataType;
    v.overlay = row->overlay;
    v.rect = {row->rect.left, row->rect.top, row->rect.right, row->rect.bottom};
    v.scopeBox = {row->scopeBox.left, row->scopeBox.top, row->scopeBox.right, row->scopeBox.bottom};
    for (int u = 0; u < kMultiVornUnits; ++u) {
      const MultiVornRow::Cell cell = row->unitCell[std::size_t(u)];
      // A negative row or column marks a unit without a cell. Skipping it leaves the view's
      // default rectangle and keeps the negative value from being used as an index.
      if (cell.row < 0 || cell.col < 0) continue;
      const MultiVornRect& r = row->unitGrid[std::size_t(cell.row)][std::size_t(cell.col)];
      v.unitCells[std::size_t(u)] = {r.left, r.top, r.right, r.bottom};
    }
    v.unitCount = row->unitCount;
    v.magnification = row->magnification;
    v.rate = row->rate;
    v.spectrogram = row->ShowsSpectrogram();
    // Has to be asked before SyncRow, after which a new row would look known too. Rows already
    // known keep their sweep start, so a sync in mid-sweep does not throw them back.
    const bool known = m_scan.Find(v.key) != nullptr;
    MultiVornRowData& data = m_scan.SyncRow(v);
    // A new row's sweep starts where the row record says: the first row's,
    // or the client's latest time for the first row of all.
    if (!known) data.sweepStart = std::int64_t(row->sweepStart);
    m_scan.UpdateRowScale(data);
    m_order.push_back(v.key);
  }
}

void MultiVornWnd::UpdateScrollBar() {
  if (!m_scrollBar) return;
  const int rows = m_layout.RowCount();
  // With rows 3 to 7 of 12 visible the page is 5 and the range 0 .. 7, so at the bar's end the
  // last row is still the bottom one. The minimum of 1 covers a window with no visible rows.
  const int page = std::max(1, m_layout.LastVisible() - m_layout.FirstVisible() + 1);
  const QSignalBlocker block(m_scrollBar);
  m_scrollBar->setRange(0, std::max(0, rows - page));
  m_scrollBar->setPageStep(page);
  m_scrollBar->setValue(m_layout.FirstVisible());
  m_scrollBar->setEnabled(rows > page);
  m_scrollBar->setGeometry(width() - m_scrollBar->sizeHint().width(), 0, m_scrollBar->sizeHint().width(),
                           height());
}

void MultiVornWnd::Refresh() {
  {
    std::lock_guard lock(m_lock);
    // Must precede DoLayout, which then works out the last visible row anew.
    m_layout.InvalidateLastVisible();
  }
  DoLayout();
  InvalidateBack();
  if (m_bInitialised) update();
}

MultiVornRow* MultiVornWnd::CurrentRow() const {
  CVornControlApp* app = App();
  if (!app) return nullptr;
  const std::uint8_t s = app->GetCurrentSource();
  return m_layout.FindCurrentRow(s, app->GetCurrentChannel(s));
}

MultiVornSourceNames MultiVornWnd::SourceNames() const {
  // Captures nothing and looks up the app at each call, so it does not depend on this window
  // staying alive. The view points at the app's own text without copying it; a missing name gives
  // an empty view.
  return [](std::uint8_t source) -> std::string_view {
    CVornControlApp* app = App();
    const char* name = app ? app->GetSourceName(source) : nullptr;
    return name ? std::string_view(name) : std::string_view();
  };
}

// ---- hints ----

void MultiVornWnd::OnNotify(int code, std::uintptr_t argument) {
  if (!m_bInitialised) {
    // The hint that initialises the window is used up by that; saved channels are loaded from the
    // next hint on.
    if (Initialise()) return;
  }
  ConsumeSavedList();
  CVornControlApp* app = App();
  if (!app) return;
  switch (code) {
    case kDataTick: {
      const CMainFrame* frame = Frame();
      const bool paused = frame && frame->IsDisplayPaused();
      // In drag mode 7 data ticks are dropped, unless the display is paused.
      if (m_dragMode == 7 && !paused) return;
      // The work is left to the paint. Qt may merge several update() calls into one paint, so one
      // pending flag can stand for several ticks.
      m_bDataPending = true;
      update();
      return;
    }
    case vorn_notify::kConfigChanged:
    case vorn_notify::kDefinitionsChanged:
      update();
      if (CVornDockingPane* dock = m_pane.GetDockingPane()) dock->setWindowTitle(QStringLiteral("MultiVorn"));
      return;
    case kServerStateChanged: {
      const std::int32_t now = app->GetServerState();
      const std::int32_t was = m_serverState;
      m_serverState = now;
      // Only crossing the threshold counts: 6 to 7 starts a run, 7 to 6 ends one, and 7 to 8 does
      // neither.
      if (was < kDataFlowing && now >= kDataFlowing) {
        std::vector<std::uint32_t> recreated;
        {
          std::lock_guard lock(m_lock);
          VDPStateMachine& state = app->GetStateMachine();
          auto stateLock = state.Acquire();
          recreated = m_layout.RecheckRows(state, GetSeconds(), app->GetLatestTimestamp());
          // With its scan record gone, a recreated row counts as new in SyncScan and takes its
          // sweep start from the row record.
          for (std::uint32_t key : recreated) m_scan.RemoveRow(key);
        }
        if (!recreated.empty()) DoLayout();
        ResetSweep();
        m_scan.ResetSpikeCounts();
        for (const auto& row : m_layout.Rows()) row->unitSpikeCounts.fill(0);
        m_lastUnitChange = GetSeconds();
        InvalidateBack();
        update();
      } else if (was >= kDataFlowing && now < kDataFlowing) {
        // The back buffer needs no invalidating here, because paintEvent draws in full while the
        // state is below kDataFlowing.
        ResetSweep();
        m_scan.ResetSpikeCounts();
        for (const auto& row : m_layout.Rows()) row->unitSpikeCounts.fill(0);
        update();
      }
      return;
    }
    case kRedrawAll:
      InvalidateBack();
      update();
      return;
    case kChannelNamesChanged:
      // The argument is a pane's address, so a hint meant for another pane has no effect here.
      if (argument == reinterpret_cast<std::uintptr_t>(&m_pane)) {
        ResetSweep();
        m_scan.AlignSweepStarts();
        InvalidateBack();
      }
      return;
    case vorn_notify::kCurrentSource:
    case vorn_notify::kCurrentChannel: {
      const std::uint8_t s = app->GetCurrentSource();
      const std::uint16_t c = app->GetCurrentChannel(s);
      if (s == m_selSource && c == m_selChannel) return;
      const MultiVornSettings& o = m_layout.settings;
      if (MultiVornRow* row = m_layout.Find(s, c)) {
        // With neither option on, the selection does not move any row, so a repaint is enough.
        if (!o.m_bFeatureCurrentChannel && !o.m_bSelectedMovesToTop) {
          update();
        } else {
          if (o.m_bSelectedMovesToTop) {
            std::lock_guard lock(m_lock);
            m_layout.MoveToTop(row);
            m_layout.InvalidateLastVisible();
          }
          DoLayout();
          InvalidateBack();
          update();
        }
      } else if (o.m_bFeatureCurrentChannel && !o.m_bFitChansInWindow) {
        // The selected channel has no row here, yet the layout still runs, since a featured row
        // may have to give up its special place.
        DoLayout();
        InvalidateBack();
        update();
      }
      m_selSource = s;
      m_selChannel = c;
      return;
    }
    case kMagnificationChanged:
      // The argument packs the source above bit 16 and the channel in the low 16 bits: 0x00020005
      // is source 2, channel 5.
      if (m_layout.settings.m_bRespondToMagChanges)
        SetMagnification(std::uint8_t(argument >> 16), std::uint16_t(argument & 0xFFFF),
                         app->GetBroadcastMagnification(), true);
      return;
    case 128:
    case vorn_notify::kUnitsDeleted:
    case 133:
      m_lastUnitChange = GetSeconds();
      update();
      return;
    default:
      return;
  }
}

// ---- painting ----

void MultiVornWnd::paintEvent(QPaintEvent*) {
  std::lock_guard lock(m_lock);
  // At least 1 by 1, so the back buffer never gets an empty size.
  const QRect client(0, 0, std::max(1, ClientRect().right), std::max(1, height()));
  bool full = m_back.Begin(client);
  CVornControlApp* app = App();
  // Without flowing data there is no new batch to add to the old picture, so everything is drawn
  // again.
  if (!app || app->GetServerState() < kDataFlowing) full = true;
  DrawAll(m_back.Painter(), full);
  m_back.End();
  QPainter screen(this);
  m_back.CopyTo(screen);
  // An invalidation asked for during DrawAll is carried out only now, after the finished picture
  // has reached the screen; update() then queues the paint that redraws it.
  if (m_bInvalidateAfterPaint) {
    m_bInvalidateAfterPaint = false;
    m_back.Invalidate();
    update();
  }
}

void MultiVornWnd::InvalidateBack() {
  if (m_back.IsPainting()) m_bInvalidateAfterPaint = true;
  else m_back.Invalidate();
}

void MultiVornWnd::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Refresh();
  // The new width changes the sweep's scale, so the sweep restarts after Refresh has laid out the
  // rows.
  if (m_bInitialised) ResetSweep();
}
