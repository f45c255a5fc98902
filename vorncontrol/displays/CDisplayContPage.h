#pragma once
// The "Display" page of the continuous pane's options sheet: rows, labels,
// threshold, spike ticks, zoom with chain, snapshot, scales, sweep mode and
// how magnification is shared. Apply writes the pane's record and shows the
// change in its window at once.

#include <QWidget>

class CContinuousPane;
class QButtonGroup;
class QCheckBox;
class QSpinBox;

class CDisplayContPage : public QWidget {
 public:
  static constexpr int kTemplate = 167;
  static constexpr int kMaxRows = 512;

  CDisplayContPage(CContinuousPane& pane, QWidget* parent = nullptr);

  // The controls from the pane's record.
  void Load();
  // The record from the controls, then the window.
  void Apply();

  QSpinBox* Rows() const { return m_rows; }
  QCheckBox* LabelChannels() const { return m_labelChans; }
  QCheckBox* ShowThreshold() const { return m_showThresh; }
  QCheckBox* ShowTicks() const { return m_showTicks; }
  QCheckBox* ZoomWithChain() const { return m_zoomWithChain; }
  QCheckBox* ShowsSnapshot() const { return m_showsSnapshot; }
  QCheckBox* ShowVoltageScale() const { return m_voltageScale; }
  QCheckBox* ShowTimeScale() const { return m_timeScale; }
  QButtonGroup* SweepMode() const { return m_sweepMode; }
  QCheckBox* SameMagnification() const { return m_sameMag; }
  QCheckBox* ChainControl() const { return m_chainControl; }

 private:
  CContinuousPane& m_pane;
  QSpinBox* m_rows;
  QCheckBox* m_labelChans;
  QCheckBox* m_showThresh;
  QCheckBox* m_showTicks;
  QCheckBox* m_zoomWithChain;
  QCheckBox* m_showsSnapshot;
  QCheckBox* m_voltageScale;
  QCheckBox* m_timeScale;
  QButtonGroup* m_sweepMode;
  QCheckBox* m_sameMag;
  QCheckBox* m_chainControl;
};
