#pragma once
// "Sorter Device Settings": the adaptive-sorting intervals and the handling
// of overlapping polygon contours. The rules live in SortivaSettings.h.

#include "DeviceClients/Sortiva/SortivaSettings.h"

#include <QDialog>

class QLineEdit;
class QRadioButton;

class CConfigDlg : public QDialog {
 public:
  CConfigDlg(QWidget* parent, const SortivaDialogValues& values);

  const SortivaDialogValues& Values() const { return m_values; }
  // The dialog's standard check: refuses values outside the ranges and
  // stays open.
  void accept() override;

 private:
  SortivaDialogValues m_values;
  QLineEdit* m_global;
  QLineEdit* m_perChan;
  QRadioButton* m_firstHit;
  QRadioButton* m_nearest;
};

// Shows the dialog modally: true with the values taken when OK was pressed.
// False without a widget application (a headless server) or on Cancel.
bool RunSortivaConfigDialog(void* parentWindow, SortivaDialogValues& values);
