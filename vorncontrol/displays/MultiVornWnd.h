#pragma once
// The MultiVorn pane's window: rows of any sources stacked and sweeping,
// a scope column on the left, the time axis above. It owns the rows'
// layout (MultiVornLayout), the scan of each tick's batch (MultiVornScan)
// and the painter, and takes the mouse, the wheel, keys, commands, its
// context menu and the update hints. GUI thread; the lock guards the rows,
// heights and scrolling against the painting code.

#include "vorncontrol/core/CommandRules.h"
#include "vorncontrol/displays/MultiVornLabels.h"
#include "vorncontrol/displays/MultiVornRows.h"
#include "vorncontrol/displays/MultiVornPainter.h"
#include "vorncontrol/displays/MultiVornScan.h"
#include "vorncontrol/frame/COverdrawMemDC.h"

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <mutex>
#include <vector>

class CVornControlApp;
class CMainFrame;
class MultiVornPane;
class QScrollBar;

using MultiVornCommandState = CommandState;

class MultiVornWnd : public QWidget {
 public:
  static constexpr int kMenuResource = 260;
  static constexpr int kHintChannelSelected = 33;

  // The command table's ids.
  enum Command : int {
    kErase = 32843,
    kSweepFaster = 33257,
    kSweepSlower = 33258,
    kMagnification = 32967,
    kResetMagnification = 32946,
    kAutoMagSpike = 33266,
    kAutoMagCont = 33265,
    kFitChannels = 33259,
    kSameHeight = 33313,
    kShowLess = 33272,
    kShowMore = 33271,
    kSpikeTaller = 33316,
    kSpikeShorter = 33325,
    kContTaller = 33323,
    kContShorter = 33321,
    kEventTaller = 33319,
    kEventShorter = 33324,
    kChannelToTop = 33237,
    kChannelToBottom = 33238,
    kSourceToTop = 33260,
    kSourceToBottom = 33261,
    kGroupBySource = 33240,
    kGroupAssociated = 33241,
    kAddAssociated = 33279,
    kRemoveChannel = 33239,
    kRemoveSource = 33262,
    kRemoveAll = 33277,
    kShowScopes = 33242,
    kUnitScopes = 33243,
    kUnitRow = 33312,
    kUnitColumn = 33311,
    kRapidScopes = 33244,
    kVarianceEnvelopes = 33299,
    kResetSpikeCounts = 33294,
    kUnitTimelines = 33245,
    kBipolarTicks = 33246,
    kOverlay = 33328,
    kSpectrogramOne = 33453,
    kSpectrogramAll = 33302,
    kSpectrogramHotter = 33305,
    kSpectrogramColder = 33307,
    kOptions = 32845,
  };

  MultiVornWnd(MultiVornPane& pane, QWidget* parent);
  ~MultiVornWnd() override;

  // The command table in order (menu 260), the toolbar's buttons (0 a
  // separator) and each command's text.
  static const std::vector<int>& CommandTable();
  static const std::vector<int>& ToolBarButtons();
  static const char* CommandText(int id);

  bool IsInitialised() const { return m_bInitialised; }
  bool Initialise();
  void OnNotify(int code, std::uintptr_t argument);

  // --- Rows -----------------------------------------------------------
  std::recursive_mutex& Lock() const { return m_lock; }
  // Caller holds the lock. True for a channel already shown.
  bool AddChannel(std::uint8_t source, std::uint16_t channel, const MultiVornRow* before);
  // Caller holds the lock; no layout.
  bool RemoveChannel(std::uint8_t source, std::uint16_t channel);
  bool RemoveChannelAndRelayout(std::uint8_t source, std::uint16_t channel);
  void RemoveAllChannels();
  bool HasChannel(std::uint8_t source, std::uint16_t channel) const;
  std::vector<MultiVornSavedChannel> Channels() const;
  // Last visible recomputed, layout, back buffer invalidated, window redrawn.
  void Refresh();
  MultiVornLayout& Layout() { return m_layout; }
  const MultiVornLayout& Layout() const { return m_layout; }
  MultiVornScan& Scan() { return m_scan; }

  // --- Settings -------------------------------------------------------
  const MultiVornSettings& Settings() const { return m_layout.settings; }
  void ApplySettings(const MultiVornSettings& settings);

  // --- Commands -------------------------------------------------------
  void OnCommand(int id);
  MultiVornCommandState UpdateCommand(int id);
  void SetMagnification(std::uint8_t source, std::uint16_t channel, double factor, bool sourceOnly);
  void OnMagnificationEdited(float value);

  // --- Drawing --------------------------------------------------------
  void DrawAll(QPainter& dc, bool full);
  const QImage& BackBuffer() const { return m_back.Image(); }
  void InvalidateBackBuffer() { InvalidateBack(); }
  // The selection the window remembers.
  std::uint8_t SelectedSource() const { return m_selSource; }
  std::uint16_t SelectedChannel() const { return m_selChannel; }
  int DragMode() const { return m_dragMode; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  static CVornControlApp* App();
  static CMainFrame* Frame();
  MultiVornRect ClientRect() const;
  void DoLayout();
  // While a pass paints into it, the buffer goes after the pass.
  void InvalidateBack();
  void SyncScan();
  void UpdateScrollBar();
  void ResetSweep();
  void ConsumeSavedList();
  MultiVornRow* CurrentRow() const;
  MultiVornSourceNames SourceNames() const;
  void SetColors();
  bool SplitDragAllowed() const;
  void UpdateCursor(int x);
  void SelectRow(const MultiVornRow& row);
  void OnRightClick(const QPoint& at);
  void OnKey(int key, bool ctrl, bool shift);
  void OnScroll(int action);
  void StartAutoMagnify(int vdpType);
  void AutoMagnify(int vdpType);
  bool RemoveDisabledRows();
  void RefreshUnitCounts();
  void ApplySpectrogramAll(bool on);

  void DrawNewData(QPainter& dc);
  void DrawFramesAndLabels(QPainter& dc);
  void DrawTexts(QPainter& dc, const std::vector<MultiVornText>& texts);
  void DrawAxis(QPainter& dc);
  void DrawStatus(QPainter& dc);
  void DrawEmptyHint(QPainter& dc);
  MultiVornDrawSettings DrawSettings() const;

  MultiVornPane& m_pane;
  mutable std::recursive_mutex m_lock;
  MultiVornLayout m_layout;
  MultiVornScan m_scan;
  MultiVornPainter m_painter;
  MultiVornColors m_colors;
  COverdrawMemDC m_back;
  QScrollBar* m_scrollBar = nullptr;
  QFont m_labelFont;
  QFont m_hintFont;
  std::vector<std::uint32_t> m_order;

  bool m_bInitialised = false;
  bool m_bDataPending = false;
  bool m_bSavedList = false;
  int m_dragMode = 0;
  const MultiVornRow* m_dragRow = nullptr;
  double m_lastUnitChange = -1;
  std::int32_t m_serverState = 0;
  std::uint8_t m_selSource = 0;
  std::uint16_t m_selChannel = 0;
  bool m_bRemovingDisabled = false;
  bool m_bInvalidateAfterPaint = false;
};
