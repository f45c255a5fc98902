/*
 * Builds the thresholding settings form in code and moves a CrestalDialogValues into its controls
 * and back. RunThreshDevSettingsDlg drives it: SetValues fills the controls, exec waits for the
 * user, and Values is read after OK. The two button groups use the stored numbers as button ids,
 * so a choice is read back as the checked id. Text that is not a number does not keep the dialog
 * open; Values puts a substitute in its place.
 */
#include "ThreshDevSettingsDlg.h"

#include "vornlib/os/PresenceLock.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

ThreshDevSettingsDlg::ThreshDevSettingsDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Thresholding Configuration");
  auto* layout = new QVBoxLayout(this);

  auto* thresholdRow = new QGridLayout;
  thresholdRow->addWidget(new QLabel("Default threshold (requires saving vrs, restart)"), 0, 0);
  m_threshold = new QLineEdit;
  m_threshold->setObjectName("1001");
  thresholdRow->addWidget(m_threshold, 0, 1);
  layout->addLayout(thresholdRow);

  m_rtz = new QButtonGroup(this);
  auto* below = new QRadioButton("Signal must return below threshold between spikes");
  auto* zero = new QRadioButton("Signal must return to zero between spikes");
  m_rtz->addButton(below, 0);
  m_rtz->addButton(zero, 1);
  layout->addWidget(below);
  layout->addWidget(zero);

  auto* modes = new QGroupBox(" Timestamping Mode ");
  auto* modesLayout = new QVBoxLayout(modes);
  m_mode = new QButtonGroup(this);
  const char* modeTexts[] = {"Use time of threshold crossing", "Use time of largest peak (same side as threshold)",
                             "Use time of first peak (same side as threshold)",
                             "Use time of largest peak (either side of threshold)"};
  // The index is both the text's place and the button id, and Values returns that id as
  // timestampingMode, so the order of the texts is the numbering of the modes.
  for (int i = 0; i < 4; ++i) {
    auto* radio = new QRadioButton(modeTexts[i]);
    // Mode 2 is shown but cannot be clicked. SetValues can still check it, because disabling does
    // not block setChecked, so a stored 2 is returned as 2 unless the user picks another mode.
    radio->setEnabled(i != 2);
    m_mode->addButton(radio, i);
    modesLayout->addWidget(radio);
  }
  m_alignment = new QCheckBox("True peak alignment");
  modesLayout->addWidget(m_alignment);
  layout->addWidget(modes);
  // idClicked follows clicks, not setChecked, so SetValues has to enable or disable the check box
  // itself.
  connect(m_mode, &QButtonGroup::idClicked, this, [this](int mode) { m_alignment->setEnabled(AlignmentOfferedFor(mode)); });

  auto* limiting = new QGroupBox(" Threshold Crossing Rate Limiting ");
  auto* limitingLayout = new QGridLayout(limiting);
  m_throttling = new QCheckBox("Enable rate limiting");
  limitingLayout->addWidget(m_throttling, 0, 0, 1, 3);
  limitingLayout->addWidget(new QLabel("Mean per-channel rate"), 1, 0);
  m_rate = new QLineEdit;
  limitingLayout->addWidget(m_rate, 1, 1);
  limitingLayout->addWidget(new QLabel("Hz"), 1, 2);
  limitingLayout->addWidget(new QLabel("Evaluate rate every"), 2, 0);
  m_interval = new QLineEdit;
  limitingLayout->addWidget(m_interval, 2, 1);
  limitingLayout->addWidget(new QLabel("ms"), 2, 2);
  layout->addWidget(limiting);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void ThreshDevSettingsDlg::SetValues(const CrestalDialogValues& v) {
  // QString::number keeps six significant digits, so the float -0.15, slightly off once widened to
  // double, still shows as -0.15.
  m_threshold->setText(QString::number(double(v.defaultThresh)));
  if (QAbstractButton* b = m_rtz->button(v.rtz == 1 ? 1 : 0)) b->setChecked(true);
  if (QAbstractButton* b = m_mode->button(v.timestampingMode >= 0 && v.timestampingMode <= 3 ? v.timestampingMode : 0))
    b->setChecked(true);
  m_alignment->setChecked(v.resampledAlignment);
  m_alignment->setEnabled(AlignmentOfferedFor(v.timestampingMode));
  m_throttling->setChecked(v.enableThrottling);
  m_rate->setText(QString::number(v.maxPerChanSpikeRate));
  m_interval->setText(QString::number(v.intervalMs));
}

CrestalDialogValues ThreshDevSettingsDlg::Values() const {
  CrestalDialogValues v;
  bool ok = false;
  const float threshold = m_threshold->text().toFloat(&ok);
  // Empty or unreadable text gives -0.15 instead of the 0 that toFloat returns on failure.
  v.defaultThresh = ok ? threshold : -0.15f;
  v.rtz = m_rtz->checkedId() == 1 ? 1 : 0;
  v.timestampingMode = m_mode->checkedId() < 0 ? 0 : m_mode->checkedId();
  // A disabled check box still reports its tick, so the choice survives a mode that does not offer
  // alignment.
  v.resampledAlignment = m_alignment->isChecked();
  v.enableThrottling = m_throttling->isChecked();
  // toInt gives 0 for empty text and for text that is no whole number, such as 12.5.
  v.maxPerChanSpikeRate = m_rate->text().toInt();
  v.intervalMs = m_interval->text().toInt();
  return v;
}

bool RunThreshDevSettingsDlg(void* parentWindow, CrestalDialogValues& values) {
  // A QDialog needs a QApplication; the cast also fails for a plain QCoreApplication or none at
  // all.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  bool existed = false;
  auto presence = os::PresenceLock::create("VornusIsDisplayingDevSettingsDlg", existed);
  ThreshDevSettingsDlg dialog(static_cast<QWidget*>(parentWindow));
  dialog.SetValues(values);
  // Cancelling returns before the assignment, so the caller's values stay as they were.
  if (dialog.exec() != QDialog::Accepted) return false;
  values = dialog.Values();
  return true;
}
