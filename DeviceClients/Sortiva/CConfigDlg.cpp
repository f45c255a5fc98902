/*
 * Builds the modal settings dialog and returns its values only once they have passed the shared
 * check. The constructor fills the fields from the values given, accept parses and checks what was
 * typed, and RunSortivaConfigDialog copies the result to the caller after OK. A refused entry
 * keeps the dialog open with the earlier values still in place.
 */
#include "DeviceClients/Sortiva/CConfigDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QVBoxLayout>

CConfigDlg::CConfigDlg(QWidget* parent, const SortivaDialogValues& values) : QDialog(parent), m_values(values) {
  setWindowTitle("Sorter Device Settings");
  auto* layout = new QVBoxLayout(this);

  auto* adaptive = new QGroupBox(" Adaptive Sorting ", this);
  auto* grid = new QGridLayout(adaptive);
  m_global = new QLineEdit(QString::number(double(values.minIntervalGlobal)), adaptive);
  m_global->setObjectName("edit1002");
  m_perChan = new QLineEdit(QString::number(double(values.minIntervalPerChan)), adaptive);
  m_perChan->setObjectName("edit1003");
  grid->addWidget(new QLabel("Min update interval (global)", adaptive), 0, 0);
  grid->addWidget(m_global, 0, 1);
  grid->addWidget(new QLabel("secs", adaptive), 0, 2);
  grid->addWidget(new QLabel("Min update interval (per chan)", adaptive), 1, 0);
  grid->addWidget(m_perChan, 1, 1);
  grid->addWidget(new QLabel("secs", adaptive), 1, 2);
  layout->addWidget(adaptive);

  auto* overlap = new QGroupBox(" Handling of Overlapping 2D Polygon Contours ", this);
  auto* radios = new QVBoxLayout(overlap);
  // Mode 0 checks this button and any other value the second; accept turns the choice back into 0
  // or 1. Sharing a parent makes the two exclude each other.
  m_firstHit = new QRadioButton("First hit wins (in order of unit definitions)", overlap);
  m_firstHit->setObjectName("radio1001");
  m_nearest = new QRadioButton("Nearest contour centroid wins", overlap);
  m_nearest->setObjectName("radio1000");
  (values.overlapMode == 0 ? m_firstHit : m_nearest)->setChecked(true);
  radios->addWidget(m_firstHit);
  radios->addWidget(m_nearest);
  layout->addWidget(overlap);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CConfigDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CConfigDlg::reject);
  layout->addWidget(buttons);
}

void CConfigDlg::accept() {
  const auto global = ParseAdaptiveInterval(m_global->text().toStdString());
  const auto perChan = ParseAdaptiveInterval(m_perChan->text().toStdString());
  // Text that does not parse becomes -1, so both fields go through the same check.
  SortivaDialogValues v{global.value_or(-1.0f), perChan.value_or(-1.0f), m_firstHit->isChecked() ? 0 : 1};
  if (const auto refusal = CheckDialogValues(v)) {
    // Afterwards the focus goes to the global field if its text did not parse, otherwise to the
    // per-channel field.
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(*refusal));
    (global ? m_perChan : m_global)->setFocus();
    return;
  }
  m_values = v;
  QDialog::accept();
}

bool RunSortivaConfigDialog(void* parentWindow, SortivaDialogValues& values) {
  // Tested before the dialog is built, because Qt cannot create a widget without a QApplication.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  CConfigDlg dialog(static_cast<QWidget*>(parentWindow), values);
  if (dialog.exec() != QDialog::Accepted) return false;
  values = dialog.Values();
  return true;
}
