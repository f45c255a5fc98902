#pragma once
// The settings dialog "Thresholding Configuration". Its rules are the plain
// functions of CrestalSettings.h; the dialog only moves values.

#include "CrestalSettings.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLineEdit;

class ThreshDevSettingsDlg : public QDialog {
 public:
  explicit ThreshDevSettingsDlg(QWidget* parent = nullptr);
  void SetValues(const CrestalDialogValues& values);
  CrestalDialogValues Values() const;

  // For tests: the controls by their ids.
  QLineEdit* ThresholdEdit() const { return m_threshold; }
  QButtonGroup* ModeGroup() const { return m_mode; }
  QCheckBox* AlignmentCheck() const { return m_alignment; }
  QLineEdit* RateEdit() const { return m_rate; }
  QLineEdit* IntervalEdit() const { return m_interval; }

 private:
  QLineEdit* m_threshold;
  QButtonGroup* m_rtz;
  QButtonGroup* m_mode;
  QCheckBox* m_alignment;
  QCheckBox* m_throttling;
  QLineEdit* m_rate;
  QLineEdit* m_interval;
};

// Shows the dialog with the values (needs a widget application; without
// one nothing is shown and the result is false). While it shows, the
// presence "VornusIsDisplayingDevSettingsDlg" is held. True on OK, with the
// values taken back as the controls show them.
bool RunThreshDevSettingsDlg(void* parentWindow, CrestalDialogValues& values);
