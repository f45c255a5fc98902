// The window's drawing pass into its back buffer: the tick's new data, the
// frames and labels, the time axis, the status text and the empty hint.
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/displays/MultiVornWnd.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/state/VDPStateMachine.h"

#include <QPainter>

namespace {

// Seconds to wait after a unit change before the counts are read again. A change noted at 10.00 is
// picked up by the first drawing pass at or after 10.25.
constexpr double kUnitRefreshDelay = 0.25;

// Red sits in the lowest byte and blue in the third, so 0xFF0000 is pure blue here, the reverse of
// the usual web order.
QColor Colour(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
QRect ToQRect(const MultiVornRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

// Gathers what the row painter needs into one value. Scopes count as shown only if the layout also
// has a divider, which a negative SplitX rules out.
MultiVornDrawSettings MultiVornWnd::DrawSettings() const {
  const MultiVornSettings& o = m_layout.settings;
  MultiVornDrawSettings d;
  d.showScopes = o.m_bShowScopes && m_layout.SplitX() >= 0;
  d.perUnitScopes = o.m_bShowIndividualUnitScopes;
  d.scopeRapidUpdate = o.m_bScopeRapidUpdate;
  d.scopeEraseInterval = o.m_scopeEraseInterval;
  d.showUnitVariance = o.m_bShowUnitVariance;
  d.varianceSigmas = o.m_varianceEnvelopeSigmas;
  d.unitTimelines = o.m_bShowIndividualUnitTimelines;
  d.tickMode = o.m_tickMode;
  d.overlayBottom = m_layout.LastRowBottom();
  d.clientLeft = m_layout.Client().left;
  return d;
}

// Runs one drawing pass under the layout lock. It deals first with the cases that end early,
// namely no server data, no rows and a paused display, then refreshes unit counts, clears on a
// full pass, draws new data if some is pending and finishes with frames and labels.
void MultiVornWnd::DrawAll(QPainter& dc, bool full) {
  std::lock_guard lock(m_lock);
  CVornControlApp* app = App();
  // Nothing before the server's state is known.
  if (!app || !app->IsDataReady()) {
    // The pending mark is dropped because there is nothing to draw the data into yet.
    m_bDataPending = false;
    dc.fillRect(rect(), Colour(m_colors.background));
    return;
  }
  // Set-up waits for the first pass with server data, and that pass has to be a full one since the
  // buffer holds no valid picture.
  if (!m_bInitialised) {
    Initialise();
    full = true;
  }
  if (m_layout.RowCount() == 0) {
    DrawEmptyHint(dc);
    m_bDataPending = false;
    return;
  }
  const CMainFrame* frame = Frame();
  const bool paused = frame && frame->IsDisplayPaused();
  // While paused the picture stays frozen, except during a divider drag (mode 7), when the frames
  // must follow the divider. m_bDataPending is left set, so the first pass after the pause draws
  // the data.
  if (paused) {
    if (m_dragMode == 7) {
      dc.fillRect(rect(), Colour(m_colors.background));
      DrawFramesAndLabels(dc);
    }
    return;
  }
  const double now = GetSeconds();
  // A negative m_lastUnitChange means that no change is waiting.
  if (m_lastUnitChange >= 0 && now - m_lastUnitChange >= kUnitRefreshDelay) RefreshUnitCounts();
  if (full) {
    dc.fillRect(rect(), Colour(m_colors.background));
    // The fill has wiped the waveform windows too, so both copies of the erase flag are set to
    // have them drawn from scratch.
    for (const auto& row : m_layout.Rows()) row->scopeErase = true;
    m_scan.ForEachRow([](MultiVornRowData& r) { r.scopeErase = true; });
    m_scan.AlignSweepStarts();
  }
  if (m_bDataPending) {
    DrawNewData(dc);
    m_bDataPending = false;
  }
  // Frames and labels come last, so that traces drawn in this pass do not cover them.
  DrawFramesAndLabels(dc);
}

// Reads the new data, finishes any auto-magnification that is due, then paints the axis, rows and
// status. Rows of disabled channels go only after painting, so the row order used by the painter
// stays valid during the pass.
void MultiVornWnd::DrawNewData(QPainter& dc) {
  CVornControlApp* app = App();
  PoolReader* reader = app ? app->GetMainPoolReader() : nullptr;
  bool updated = false;
  // Without a reader or a valid sweep nothing is scanned, and updated stays false.
  if (reader && m_scan.Sweep().Valid()) {
    BatchWalk walk;
    walk.Reset(*reader);
    updated = m_scan.Scan(walk);
  }
  const double now = GetSeconds();
  // Checked after the scan, so the factors can take in this pass's data. Each type has its own
  // start time and may finish in a different pass.
  for (int type : {40, 63})
    if (m_scan.Collecting(type) && now - m_scan.CollectStart(type) > m_layout.settings.m_autoMagInitialUpdateTime)
      AutoMagnify(type);
  DrawAxis(dc);
  if (m_scan.Sweep().Valid()) {
    MultiVornDrawSettings settings = DrawSettings();
    // With no new data the sweep still moves on to the latest timestamp, so the display does not
    // stall when the channels are quiet.
    if (updated) m_painter.DrawRows(dc, m_scan, m_order, settings, now);
    else m_painter.AdvanceWithoutData(dc, m_scan, m_order, app ? app->GetLatestTimestamp() : 0);
    // The painter works on a copy of the settings, so the unit timeline flag is copied back to
    // keep the layout in step with what was drawn.
    m_layout.settings.m_bShowIndividualUnitTimelines = settings.unitTimelines;
  }
  m_scan.ClearUpdated();
  DrawStatus(dc);
  // Removed rows leave their old picture behind, so the back buffer is invalidated.
  if (RemoveDisabledRows()) InvalidateBack();
  m_scan.AlignSweepStarts();
}

// Finds rows whose channel the server has disabled and removes them; returns true if any went. The
// flag stops a nested call from starting a second removal.
bool MultiVornWnd::RemoveDisabledRows() {
  CVornControlApp* app = App();
  if (!app || m_bRemovingDisabled) return false;
  m_bRemovingDisabled = true;
  // The channels are listed under the state lock and removed after it is released, so
  // RemoveChannel neither runs with that lock held nor alters the rows being walked.
  std::vector<std::pair<std::uint8_t, std::uint16_t>> gone;
  {
    VDPStateMachine& state = app->GetStateMachine();
    auto lock = state.Acquire();
    for (const auto& row : m_layout.Rows())
      if (!state.IsChannelEnabledSimple(row->source, row->channel)) gone.emplace_back(row->source, row->channel);
  }
  for (const auto& [s, c] : gone) RemoveChannel(s, c);
  if (!gone.empty()) DoLayout();
  m_bRemovingDisabled = false;
  return !gone.empty();
}

void MultiVornWnd::RefreshUnitCounts() {
  // Cleared at once, so one change leads to one refresh.
  m_lastUnitChange = -1;
  CVornControlApp* app = App();
  if (!app) return;
  {
    VDPStateMachine& state = app->GetStateMachine();
    auto lock = state.Acquire();
    // Limited to 0 to 255 before narrowing to a byte; a count of 300 becomes 255 instead of
    // wrapping to 44.
    for (const auto& row : m_layout.Rows())
      if (row->IsSpike()) row->unitCount = std::uint8_t(std::clamp(state.GetUnitCountSimple(row->source, row->channel), 0, 255));
  }
  // The boxes depend on the new counts, so they are laid out only after the loop above has stored
  // them.
  for (const auto& row : m_layout.Rows())
    if (row->IsSpike()) m_layout.LayoutUnitBoxes(*row);
  SyncScan();
  InvalidateBack();
}

// Places each text by its alignment and draws it with the painter's current pen. The caller must
// have set m_labelFont on the painter, because widths and heights are measured with that font.
void MultiVornWnd::DrawTexts(QPainter& dc, const std::vector<MultiVornText>& texts) {
  const QFontMetrics metrics(m_labelFont);
  const bool transparent = m_layout.settings.m_bTransparentLabels;
  for (const MultiVornText& t : texts) {
    const QString text = QString::fromUtf8(t.text.c_str());
    const int w = metrics.horizontalAdvance(text);
    int x = t.x, y = t.y;  // y becomes the baseline
    switch (t.align) {
      case MultiVornAlign::kTopLeft: y += metrics.ascent(); break;
      // For a right-aligned text at x 100 and y 5, 30 wide with an ascent of 12, drawing starts at
      // x 70 with the baseline at 17.
      case MultiVornAlign::kTopRight: x -= w; y += metrics.ascent(); break;
      case MultiVornAlign::kBaselineLeft: break;
      case MultiVornAlign::kBaselineRight: x -= w; break;
      case MultiVornAlign::kBaselineCentre: x -= w / 2; break;
      // Raised by the descent, so that letters reaching below the baseline still end at the given
      // y.
      case MultiVornAlign::kBottomCentre: x -= w / 2; y -= metrics.descent(); break;
    }
    // The box behind the text is cleared first, or a label redrawn over traces or an older label
    // would be hard to read.
    if (!transparent) dc.fillRect(QRect(x, y - metrics.ascent(), w, metrics.height()), Colour(m_colors.background));
    dc.drawText(x, y, text);
  }
}

void MultiVornWnd::DrawFramesAndLabels(QPainter& dc) {
  CMainFrame* frame = Frame();
  CVornControlApp* app = App();
  const std::uint32_t textColour = frame ? frame->ColorOptions().m_TextColor : 0xFFFFFF;
  const MultiVornRect& traces = m_layout.Traces();
  dc.setFont(m_labelFont);
  dc.setBrush(Qt::NoBrush);
  dc.setPen(Colour(m_colors.grid));
  dc.drawLine(traces.left, 0, traces.left, traces.bottom - 1);
  dc.drawLine(traces.right - 1, 0, traces.right - 1, traces.bottom - 1);
  const std::uint8_t s = app ? app->GetCurrentSource() : 0;
  const std::uint16_t c = app ? app->GetCurrentChannel(s) : 0;
  auto outline = [&](const MultiVornRect& r, bool current) {
    dc.setPen(Colour(current ? m_colors.sel : m_colors.grid));
    // Qt outlines a rectangle one pixel wider and taller than its size, so 1 is taken off to keep
    // the line inside: a width of 100 covers exactly 100 pixels.
    dc.drawRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
  };
  // Scope boxes get a pass of their own after all the rows, and that pass is skipped when no drawn
  // row has one.
  bool anyScope = false;
  for (const auto& row : m_layout.Rows()) {
    if (row->rect.IsEmpty()) continue;
    outline(row->rect, row->source == s && row->channel == c);
    dc.setPen(Colour(textColour));
    DrawTexts(dc, MultiVornRowLabels(*row, m_layout.settings, false));
    anyScope = anyScope || !row->scopeBox.IsEmpty();
  }
  if (!anyScope) return;
  for (const auto& row : m_layout.Rows()) {
    if (row->scopeBox.IsEmpty()) continue;
    outline(row->scopeBox, row->source == s && row->channel == c);
    dc.setPen(Colour(textColour));
    DrawTexts(dc, MultiVornRowLabels(*row, m_layout.settings, true));
  }
}

// Clears the axis strip before drawing, since it is redrawn with each batch of data and new labels
// would pile up on the old ones.
void MultiVornWnd::DrawAxis(QPainter& dc) {
  const MultiVornAxis axis = MultiVornAxisLabels(m_layout.Traces(), m_layout.settings.m_sweepWidthSecs);
  dc.fillRect(ToQRect(axis.fill), Colour(m_colors.background));
  dc.setFont(m_labelFont);
  dc.setPen(Colour(m_colors.grid));
  for (const MultiVornAxisTick& t : axis.ticks) dc.drawLine(t.x, 24, t.x, 12);
  CMainFrame* frame = Frame();
  dc.setPen(Colour(frame ? frame->ColorOptions().m_TextColor : 0xFFFFFF));
  DrawTexts(dc, axis.labels);
}

void MultiVornWnd::DrawStatus(QPainter& dc) {
  // The status text sits beside the divider, so it needs both a divider and at least one scope
  // row.
  if (m_layout.SplitX() < 0 || m_layout.ScopeRowCount() == 0) return;
  const std::string text =
      MultiVornStatusText(m_layout.CountOfKind(kMvKindSpike), m_layout.CountOfKind(kMvKindContinuous),
                          m_layout.CountOfKind(kMvKindEvent), m_scan.Collecting(40) || m_scan.Collecting(63));
  dc.fillRect(ToQRect(MultiVornStatusFill(m_layout.SplitX(), m_layout.Traces().top)), Colour(m_colors.background));
  CMainFrame* frame = Frame();
  dc.setFont(m_labelFont);
  dc.setPen(Colour(frame ? frame->ColorOptions().m_TextColor : 0xFFFFFF));
  DrawTexts(dc, {MultiVornStatusLabel(m_layout.Client(), text)});
}

// Shown in place of rows when the layout is empty. It measures with m_hintFont and centres the
// text itself, as DrawTexts works with the label font.
void MultiVornWnd::DrawEmptyHint(QPainter& dc) {
  dc.fillRect(rect(), Colour(m_colors.background));
  CMainFrame* frame = Frame();
  dc.setFont(m_hintFont);
  dc.setPen(Colour(frame ? frame->ColorOptions().m_TextColor : 0xFFFFFF));
  const MultiVornText hint = MultiVornEmptyHintLabel(ClientRect());
  const QString text = QString::fromUtf8(hint.text.c_str());
  const QFontMetrics metrics(m_hintFont);
  dc.drawText(hint.x - metrics.horizontalAdvance(text) / 2, hint.y - metrics.descent(), text);
}
