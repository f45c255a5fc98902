#pragma once
// The continuous display's window: one column of channel bands, each tick
// adding the new samples of the shared batch to the sweeps kept in the back
// buffer, with spike ticks, the time and voltage scales, the cursor
// readouts, master and slave sweeps and the continuous snapshot.

#include "vorncontrol/displays/BatchWalk.h"
#include "vorncontrol/displays/CContinuousPane.h"
#include "vorncontrol/displays/ContChannelSweep.h"
#include "vorncontrol/displays/ContScales.h"
#include "vorncontrol/displays/ContSweepPainter.h"
#include "vorncontrol/frame/CVornGridWnd.h"

#include <cstdint>

class QScrollBar;

class CContGridWnd : public CVornGridWnd {
 public:
  static constexpr int kContextMenu = 158;
  static constexpr int kControlId = 0xE900;
  // Commands of the window.
  enum : int {
    kSweepFaster = 32974,
    kSweepSlower = 32975,
    kMoreChannels = 33036,
    kFewerChannels = 33037,
    kAddToMultiVorn = 33224,
    kCollectSelected = 32875,
    kCollectAll = 33093,
    kStopCollection = 33094,
    kAutoGainAll = 33099,
    kSetGain = 33123,
    kAutoGainSelected = 33116,
    kAutoThresholdAll = 33100,
    kThresholding = 33124,
    kAutoThresholdSelected = 33117,
    kSnapshotOptions = 32962,
  };
  static constexpr int kHintChannelNames = 20;

  CContGridWnd(CContinuousPane* pane, QWidget* parent);
  ~CContGridWnd() override;

  CContinuousPane* ContPane() const { return static_cast<CContinuousPane*>(Pane()); }
  CContinuousPane::Options& ContOptions() const { return ContPane()->ContOptions(); }

  // Grid window operations.
  void OnNotify(int code, std::uintptr_t argument) override;
  void AutoLayout(int channelCount) override;
  void ResetMagnification(bool alsoSource) override;
  void OnThresholdDragged() override;
  bool DrawBackground(QPainter& dc) override;
  bool DrawCells(QPainter& dc, bool full) override;
  void DrawLabels(QPainter& dc, bool full) override;
  void DrawGridLines(QPainter& dc) override;
  bool OnCommand(int command) override;
  bool OnUpdateCommand(int command, QAction& action) override;

  // The display's own.
  void UpdateRates();
  void ResetSweeps();
  bool GetTraceRect(int column, int row, QRect& rect);
  int GetLabelStripWidth() const { return Trodality() < 2 ? 15 : 35; }
  void DrawTimeScale(QPainter& dc);
  void DrawVoltageScale(QPainter& dc);
  // The channel's full scale, also kept as the window's.
  FullScale ComputeFullScale(int channel);
  void OnHScroll(int code, int position);
  // More and Fewer Channels with these keys held.
  void MoreChannels(Qt::KeyboardModifiers modifiers);
  void FewerChannels(Qt::KeyboardModifiers modifiers);

  // State the tests read.
  const ContRates& Rates() const { return m_rates; }
  const FullScale& LastFullScale() const { return m_fullScale; }
  const ContSweepSet& Sweeps() const { return m_sweeps; }
  const SnapshotScroll& SnapshotView() const { return m_snapshot; }
  QScrollBar* HScrollBar() const { return m_hScroll; }
  int TickHeight() const { return m_tickHeight; }

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // In grid view with labels and no user-defined names: the label strip's width, else 0.
  int TraceLeftInset() const;
  bool UserNamesShown() const;
  double TicksPerPixel() const;
  ContSweepView SweepView();
  ContSweepColors SweepColors() const;
  void DrawLive(QPainter& dc, bool full);
  bool DrawSnapshot(QPainter& dc);
  void LayoutHScroll();
  void ChangeSweepSpeed(bool faster);
  void ShowEditMagnification();
  void NoSnapshotMessage() const;
  bool AutoCommandEnabled(int channel, bool gain);
  std::uint16_t CurrentChannelOfSource() const;
  void OnMagnificationEdited();

  friend class CContinuousPane;

  ContRates m_rates;
  double m_ratio = -1;
  float m_inputMin = 0;
  float m_inputMax = 0;
  float m_inputRange = 0;
  FullScale m_fullScale;
  int m_tickHeight = 0;
  SnapshotScroll m_snapshot;
  bool m_bInitialised = false;
  int m_lastGatheredTick = -1;
  ContSweepSet m_sweeps;
  ContSweepPainter m_painter;
  BatchWalk m_walk;
  QScrollBar* m_hScroll = nullptr;
};
