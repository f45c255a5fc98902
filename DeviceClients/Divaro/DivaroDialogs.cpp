#include "DivaroDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "vornus/engine/framework/VornusDeviceClientIF.h"

namespace divaro_qt {

namespace {

namespace dd = divaro_dialog;

bool haveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

QWidget* parentOf(void* parent) { return static_cast<QWidget*>(parent); }

QComboBox* list(const std::vector<std::string>& names, int index) {
  auto* box = new QComboBox;
  for (const std::string& n : names) box->addItem(QString::fromStdString(n));
  box->setCurrentIndex(index);  // -1: no selection
  return box;
}

QLineEdit* intEdit(int value) {
  auto* e = new QLineEdit(QString::number(value));
  e->setValidator(new QIntValidator(e));
  return e;
}

// A dialog of rows under a note, with OK and Cancel; `accept` decides
// whether OK closes.
class FormDialog : public QDialog {
 public:
  FormDialog(QWidget* parent, const char* caption, const char* note) : QDialog(parent) {
    setWindowTitle(caption);
    auto* outer = new QVBoxLayout(this);
    auto* label = new QLabel(note);
    label->setWordWrap(true);
    outer->addWidget(label);
    m_form = new QFormLayout;
    outer->addLayout(m_form);
    m_extra = new QVBoxLayout;
    outer->addLayout(m_extra);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
      if (!m_accept || m_accept()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  }
  QLabel* Row(const char* text, QWidget* field) {
    auto* l = new QLabel(text);
    m_form->addRow(l, field);
    return l;
  }
  QFormLayout* m_form;
  QVBoxLayout* m_extra;
  std::function<bool()> m_accept;
};

// Controls carry their dialog ids as object names.
template <class W>
W* withId(W* w, int id) {
  w->setObjectName(QString::number(id));
  return w;
}

void message(QWidget* parent, const std::string& text) {
  QMessageBox::warning(parent, "Divaro", QString::fromStdString(text));
}

void enableAll(const std::vector<QWidget*>& widgets, bool on) {
  for (QWidget* w : widgets) w->setEnabled(on);
}

bool editSpike(void* parent, dd::SpikeValues& v) {
  FormDialog d(parentOf(parent), "Spike Divaro Filter Settings",
               "Note: Filter settings will apply to all SPKC channels.  To make per-channel settings, use the Filter "
               "Control Panel in VornControl.");
  auto* hp = withId(intEdit(v.highpassFreq), 1000);
  auto* hpPoles = withId(list(dd::polesNames(), v.highpassPolesIndex), 1007);
  auto* hpType = withId(list(dd::typeNames(), v.highpassTypeIndex), 1010);
  auto* lpOn = withId(new QCheckBox("Lowpass filter"), 1008);
  lpOn->setChecked(v.lowpass);
  auto* lp = withId(intEdit(v.lowpassFreq), 1001);
  auto* lpPoles = withId(list(dd::polesNames(), v.lowpassPolesIndex), 1009);
  auto* lpType = withId(list(dd::typeNames(), v.lowpassTypeIndex), 1011);
  d.Row("Highpass cutoff freq (Hz)", hp);
  d.Row("Poles", hpPoles);
  d.Row("Type", hpType);
  d.m_form->addRow(lpOn);
  d.Row("Lowpass cutoff freq (Hz)", lp);
  d.Row("Poles", lpPoles);
  d.Row("Type", lpType);
  auto* audio = new QGroupBox(" PC Audio Monitoring ");
  auto* audioLayout = new QVBoxLayout(audio);
  auto* group = new QButtonGroup(&d);
  const char* modes[] = {"None", "Spike divaro output (SPKC)", "Wideband (WB)"};
  for (int i = 0; i < 3; ++i) {
    auto* r = withId(new QRadioButton(modes[i]), 1015 + i);
    group->addButton(r, i);
    audioLayout->addWidget(r);
    r->setChecked(i == v.audioMode);
  }
  d.m_extra->addWidget(audio);
  const std::vector<QWidget*> lowpassControls{lp, lpPoles, lpType};
  enableAll(lowpassControls, v.lowpass);
  QObject::connect(lpOn, &QCheckBox::toggled, &d, [&](bool on) { enableAll(lowpassControls, on); });
  d.m_accept = [&] {
    const auto errors = dd::spikeErrors(hp->text().toInt(), lp->text().toInt());
    for (const std::string& e : errors) message(&d, e);
    return errors.empty();
  };
  if (d.exec() != QDialog::Accepted) return false;
  v.highpassFreq = hp->text().toInt();
  v.highpassPolesIndex = hpPoles->currentIndex();
  v.highpassTypeIndex = hpType->currentIndex();
  v.lowpass = lpOn->isChecked();
  v.lowpassFreq = lp->text().toInt();
  v.lowpassPolesIndex = lpPoles->currentIndex();
  v.lowpassTypeIndex = lpType->currentIndex();
  v.audioMode = std::max(0, group->checkedId());
  return true;
}

bool editFp(void* parent, dd::FpValues& v) {
  FormDialog d(parentOf(parent), "Field Potential Divaro Settings",
               "Note: Filter settings will apply to all FP channels.  To make per-channel settings, use the Filter "
               "Control Panel in VornControl.");
  auto* lp = withId(intEdit(v.lowpassFreq), 1003);
  auto* lpPoles = withId(list(dd::polesNames(), v.lowpassPolesIndex), 1006);
  auto* lpType = withId(list(dd::typeNames(), v.lowpassTypeIndex), 1007);
  auto* rate = withId(intEdit(v.downsampledRate), 1002);
  auto* hpOn = withId(new QCheckBox("Highpass filter"), 1009);
  hpOn->setChecked(v.highpass);
  auto* hp = withId(new QLineEdit(QString::number(v.highpassFreq)), 1015);
  hp->setValidator(new QDoubleValidator(hp));
  auto* hpPoles = withId(list(dd::polesNames(), v.highpassPolesIndex), 1008);
  auto* hpType = withId(list(dd::typeNames(), v.highpassTypeIndex), 1016);
  auto* pliOn = withId(new QCheckBox("Adaptive power line noise removal"), 1010);
  pliOn->setChecked(v.powerLine);
  auto* fifty = withId(new QRadioButton("50 Hz"), 1017);
  auto* sixty = withId(new QRadioButton("60 Hz"), 1018);
  fifty->setChecked(v.fiftyHz);
  sixty->setChecked(!v.fiftyHz);
  auto* mains = new QWidget;
  auto* mainsLayout = new QVBoxLayout(mains);
  mainsLayout->addWidget(fifty);
  mainsLayout->addWidget(sixty);
  auto* harmonics = withId(list(dd::harmonicsNames(), v.harmonicsIndex), 1019);
  d.Row("Lowpass cutoff freq (Hz)", lp);
  d.Row("Poles", lpPoles);
  d.Row("Type", lpType);
  d.Row("Downsampled rate (Hz)", rate);
  d.m_form->addRow(hpOn);
  QLabel* hpLabel = withId(d.Row("Highpass cutoff freq (Hz)", hp), 1021);
  QLabel* hpPolesLabel = withId(d.Row("Poles", hpPoles), 1022);
  QLabel* hpTypeLabel = withId(d.Row("Type", hpType), 1023);
  d.m_form->addRow(pliOn);
  d.m_form->addRow(mains);
  QLabel* harmonicsLabel = withId(d.Row("Max harmonics to remove", harmonics), 1020);
  const std::vector<QWidget*> highpassControls{hp, hpLabel, hpPoles, hpPolesLabel, hpType, hpTypeLabel};
  const std::vector<QWidget*> powerLineControls{fifty, sixty, harmonicsLabel, harmonics};
  enableAll(highpassControls, v.highpass);
  enableAll(powerLineControls, v.powerLine);
  QObject::connect(hpOn, &QCheckBox::toggled, &d, [&](bool on) { enableAll(highpassControls, on); });
  QObject::connect(pliOn, &QCheckBox::toggled, &d, [&](bool on) { enableAll(powerLineControls, on); });
  d.m_accept = [&] {
    const dd::FpCheck check = dd::fpCheck(rate->text().toInt(), lp->text().toInt());
    if (!check.warning.empty()) message(&d, check.warning);
    if (!check.error.empty()) message(&d, check.error);
    return check.error.empty();
  };
  if (d.exec() != QDialog::Accepted) return false;
  v.lowpassFreq = lp->text().toInt();
  v.lowpassPolesIndex = lpPoles->currentIndex();
  v.lowpassTypeIndex = lpType->currentIndex();
  v.downsampledRate = rate->text().toInt();
  v.highpass = hpOn->isChecked();
  v.highpassFreq = hp->text().toDouble();
  v.highpassPolesIndex = hpPoles->currentIndex();
  v.highpassTypeIndex = hpType->currentIndex();
  v.powerLine = pliOn->isChecked();
  v.fiftyHz = fifty->isChecked();
  v.harmonicsIndex = harmonics->currentIndex();
  return true;
}

bool editAi(void* parent, dd::AiValues& v) {
  FormDialog d(parentOf(parent), "AuxAI Filter Settings",
               "Note: Filter settings will apply to all AuxAI channels.  To make per-channel settings, use the Filter "
               "Control Panel in VornControl.");
  auto* hpOn = withId(new QCheckBox("Highpass filter"), 1012);
  hpOn->setChecked(v.highpass);
  auto* hp = withId(intEdit(v.highpassFreq), 1025);
  auto* hpPoles = withId(list(dd::polesNames(), v.highpassPolesIndex), 1026);
  auto* hpType = withId(list(dd::typeNames(), v.highpassTypeIndex), 1027);
  auto* lpOn = withId(new QCheckBox("Lowpass filter"), 1024);
  lpOn->setChecked(v.lowpass);
  auto* lp = withId(intEdit(v.lowpassFreq), 1028);
  auto* lpPoles = withId(list(dd::polesNames(), v.lowpassPolesIndex), 1029);
  auto* lpType = withId(list(dd::typeNames(), v.lowpassTypeIndex), 1030);
  d.m_form->addRow(hpOn);
  d.Row("Highpass cutoff freq (Hz)", hp);
  d.Row("Poles", hpPoles);
  d.Row("Type", hpType);
  d.m_form->addRow(lpOn);
  d.Row("Lowpass cutoff freq (Hz)", lp);
  d.Row("Poles", lpPoles);
  d.Row("Type", lpType);
  const std::vector<QWidget*> highpassControls{hp, hpPoles, hpType};
  const std::vector<QWidget*> lowpassControls{lp, lpPoles, lpType};
  enableAll(highpassControls, v.highpass);
  enableAll(lowpassControls, v.lowpass);
  QObject::connect(hpOn, &QCheckBox::toggled, &d, [&](bool on) { enableAll(highpassControls, on); });
  QObject::connect(lpOn, &QCheckBox::toggled, &d, [&](bool on) { enableAll(lowpassControls, on); });
  if (d.exec() != QDialog::Accepted) return false;
  v.highpass = hpOn->isChecked();
  v.highpassFreq = hp->text().toInt();
  v.highpassPolesIndex = hpPoles->currentIndex();
  v.highpassTypeIndex = hpType->currentIndex();
  v.lowpass = lpOn->isChecked();
  v.lowpassFreq = lp->text().toInt();
  v.lowpassPolesIndex = lpPoles->currentIndex();
  v.lowpassTypeIndex = lpType->currentIndex();
  return true;
}

}  // namespace

DivaroUi makeUi(VornusDeviceClientIF* vornusIF) {
  DivaroUi ui;
  ui.show = [vornusIF](const std::string& text) {
    if (!haveWidgets()) {
      vornusIF->LogWarning(text.c_str());
      return;
    }
    message(nullptr, text);
  };
  ui.askYesNo = [vornusIF](const std::string& text) {
    if (!haveWidgets()) {
      vornusIF->LogWarning((text + " - No").c_str());
      return false;
    }
    return QMessageBox::question(nullptr, "Divaro", QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  ui.editSpike = [](void* parent, dd::SpikeValues& v) { return haveWidgets() && editSpike(parent, v); };
  ui.editFp = [](void* parent, dd::FpValues& v) { return haveWidgets() && editFp(parent, v); };
  ui.editAi = [](void* parent, dd::AiValues& v) { return haveWidgets() && editAi(parent, v); };
  return ui;
}

}  // namespace divaro_qt
