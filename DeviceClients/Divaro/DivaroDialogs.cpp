/*
 * Builds the three modal settings dialogs with Qt and hands them out, with the message boxes, as
 * the callbacks that makeUi stores in a DivaroUi. Each edit function fills its controls from a
 * values struct, runs the dialog and writes the controls back only after OK, so Cancel leaves the
 * struct as it was. FormDialog supplies the frame and asks its m_accept hook whether OK may close.
 * List contents and checks come from divaro_dialog. Every callback asks haveWidgets first, because
 * the functions behind it create widgets at once.
 */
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

// The cast fails both when there is no application object and when there is only a
// QCoreApplication or QGuiApplication. Qt aborts when a widget is created without a QApplication,
// so this must come before any of the functions below.
bool haveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The void pointer must have been made from a QWidget pointer, or be null: the cast does no
// checking and no adjustment for another base class.
QWidget* parentOf(void* parent) { return static_cast<QWidget*>(parent); }

QComboBox* list(const std::vector<std::string>& names, int index) {
  auto* box = new QComboBox;
  for (const std::string& n : names) box->addItem(QString::fromStdString(n));
  // This has to follow the loop, since Qt selects entry 0 by itself when the first item goes into
  // an empty box.
  box->setCurrentIndex(index);  // -1: no selection
  return box;
}

QLineEdit* intEdit(int value) {
  auto* e = new QLineEdit(QString::number(value));
  // The validator has no range, so negative numbers pass. It also lets an edit be left empty;
  // toInt then reads 0, and that is what the OK checks get to see.
  e->setValidator(new QIntValidator(e));
  return e;
}

// A dialog of rows under a note, with OK and Cancel; `accept` decides
// whether OK closes.
class FormDialog : public QDialog {
 public:
  // The order of the addWidget and addLayout calls is the order on screen: note, form rows, extra
  // widgets, buttons. Rows added later to m_form or m_extra therefore still appear above the
  // buttons. The layouts give the widgets to the dialog, which deletes them.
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
    // Without a hook OK closes at once. When the hook returns false nothing happens here, so the
    // dialog stays open with the user's edits intact.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
      if (!m_accept || m_accept()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  }
  // Returns the label so that a caller can give it an id or grey it out together with its field.
  QLabel* Row(const char* text, QWidget* field) {
    auto* l = new QLabel(text);
    m_form->addRow(l, field);
    return l;
  }
  QFormLayout* m_form;
  QVBoxLayout* m_extra;
  // The edit functions store lambdas here that refer to their own local variables. That holds
  // because exec runs inside the same function, before those variables go away.
  std::function<bool()> m_accept;
};

// Controls carry their dialog ids as object names.
template <class W>
W* withId(W* w, int id) {
  // Ids are unique within one dialog only: 1009 is the lowpass poles list of the spike dialog but
  // the highpass checkbox of the FP dialog.
  w->setObjectName(QString::number(id));
  return w;
}

void message(QWidget* parent, const std::string& text) {
  QMessageBox::warning(parent, "Divaro", QString::fromStdString(text));
}

void enableAll(const std::vector<QWidget*>& widgets, bool on) {
  for (QWidget* w : widgets) w->setEnabled(on);
}

// A cutoff edited as a whole number, its poles and type lists, and the
// checkbox that turns the filter on where the dialog has one.
struct FilterGroup {
  // Null for a filter without a checkbox; the other three are set by addFilterGroup for each
  // group.
  QCheckBox* on = nullptr;
  QLineEdit* cutoff = nullptr;
  QComboBox* poles = nullptr;
  QComboBox* type = nullptr;

  // Leaves *enabled alone when the group has no checkbox or the caller passes null. The other
  // values are read even while their controls are greyed out, so edits to a filter that is then
  // switched off are still handed back.
  void Read(bool* enabled, int& freq, int& polesIndex, int& typeIndex) const {
    if (on && enabled) *enabled = on->isChecked();
    freq = cutoff->text().toInt();
    polesIndex = poles->currentIndex();
    typeIndex = type->currentIndex();
  }
};

struct FilterGroupIds {
  int on, cutoff, poles, type;  // on: 0 for a filter without checkbox
};

FilterGroup addFilterGroup(FormDialog& d, const char* checkboxText, bool enabled, const char* cutoffText, int freq,
                           int polesIndex, int typeIndex, FilterGroupIds ids) {
  FilterGroup g;
  if (ids.on) {
    g.on = withId(new QCheckBox(checkboxText), ids.on);
    g.on->setChecked(enabled);
    d.m_form->addRow(g.on);
  }
  g.cutoff = withId(intEdit(freq), ids.cutoff);
  g.poles = withId(list(dd::polesNames(), polesIndex), ids.poles);
  g.type = withId(list(dd::typeNames(), typeIndex), ids.type);
  d.Row(cutoffText, g.cutoff);
  d.Row("Poles", g.poles);
  d.Row("Type", g.type);
  if (g.on) {
    // Copied into the lambda below, which is called long after this function has returned.
    const std::vector<QWidget*> dependent{g.cutoff, g.poles, g.type};
    // The first state has to be set by hand: setChecked ran before the connection existed, so its
    // signal reached nobody.
    enableAll(dependent, enabled);
    QObject::connect(g.on, &QCheckBox::toggled, &d, [dependent](bool on) { enableAll(dependent, on); });
  }
  return g;
}

bool editSpike(void* parent, dd::SpikeValues& v) {
  FormDialog d(parentOf(parent), "Spike Divaro Filter Settings",
               "Note: Filter settings will apply to all SPKC channels.  To make per-channel settings, use the Filter "
               "Control Panel in VornControl.");
  const FilterGroup hp = addFilterGroup(d, nullptr, true, "Highpass cutoff freq (Hz)", v.highpassFreq,
                                        v.highpassPolesIndex, v.highpassTypeIndex, {0, 1000, 1007, 1010});
  const FilterGroup lp = addFilterGroup(d, "Lowpass filter", v.lowpass, "Lowpass cutoff freq (Hz)", v.lowpassFreq,
                                        v.lowpassPolesIndex, v.lowpassTypeIndex, {1008, 1001, 1009, 1011});
  auto* audio = new QGroupBox(" PC Audio Monitoring ");
  auto* audioLayout = new QVBoxLayout(audio);
  auto* group = new QButtonGroup(&d);
  const char* modes[] = {"None", "Spike divaro output (SPKC)", "Wideband (WB)"};
  // The button's group id is the audio mode itself, 0 to 2, while its object name runs from 1015
  // to 1017. A stored mode outside 0 to 2 checks no button.
  for (int i = 0; i < 3; ++i) {
    auto* r = withId(new QRadioButton(modes[i]), 1015 + i);
    group->addButton(r, i);
    audioLayout->addWidget(r);
    r->setChecked(i == v.audioMode);
  }
  d.m_extra->addWidget(audio);
  d.m_accept = [&] {
    // Both cutoffs go to the check, the lowpass one also while its checkbox is off.
    const auto errors = dd::spikeErrors(hp.cutoff->text().toInt(), lp.cutoff->text().toInt());
    for (const std::string& e : errors) message(&d, e);
    return errors.empty();
  };
  if (d.exec() != QDialog::Accepted) return false;
  hp.Read(nullptr, v.highpassFreq, v.highpassPolesIndex, v.highpassTypeIndex);
  lp.Read(&v.lowpass, v.lowpassFreq, v.lowpassPolesIndex, v.lowpassTypeIndex);
  // checkedId is -1 when no button is checked; that becomes 0, the entry "None".
  v.audioMode = std::max(0, group->checkedId());
  return true;
}

bool editFp(void* parent, dd::FpValues& v) {
  FormDialog d(parentOf(parent), "Field Potential Divaro Settings",
               "Note: Filter settings will apply to all FP channels.  To make per-channel settings, use the Filter "
               "Control Panel in VornControl.");
  const FilterGroup lp = addFilterGroup(d, nullptr, true, "Lowpass cutoff freq (Hz)", v.lowpassFreq,
                                        v.lowpassPolesIndex, v.lowpassTypeIndex, {0, 1003, 1006, 1007});
  // The highpass rows are built by hand instead of with addFilterGroup, since this cutoff may have
  // a fraction and its labels carry ids and are greyed along with the fields.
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
  // Radio buttons under one parent exclude each other, so this widget makes the two frequencies a
  // pair of their own.
  auto* mains = new QWidget;
  auto* mainsLayout = new QVBoxLayout(mains);
  mainsLayout->addWidget(fifty);
  mainsLayout->addWidget(sixty);
  auto* harmonics = withId(list(dd::harmonicsNames(), v.harmonicsIndex), 1019);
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
  // The vectors are captured by reference, which works because they live in this function until
  // exec has returned.
  QObject::connect(hpOn, &QCheckBox::toggled, &d, [&](bool on) { enableAll(highpassControls, on); });
  QObject::connect(pliOn, &QCheckBox::toggled, &d, [&](bool on) { enableAll(powerLineControls, on); });
  // A warning alone lets OK go on; only an error keeps the dialog open. When both are set, the
  // warning is shown first.
  d.m_accept = [&] {
    const dd::FpCheck check = dd::fpCheck(rate->text().toInt(), lp.cutoff->text().toInt());
    if (!check.warning.empty()) message(&d, check.warning);
    if (!check.error.empty()) message(&d, check.error);
    return check.error.empty();
  };
  if (d.exec() != QDialog::Accepted) return false;
  lp.Read(nullptr, v.lowpassFreq, v.lowpassPolesIndex, v.lowpassTypeIndex);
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

// Sets no m_accept, so OK closes this dialog without a check of the values.
bool editAi(void* parent, dd::AiValues& v) {
  FormDialog d(parentOf(parent), "AuxAI Filter Settings",
               "Note: Filter settings will apply to all AuxAI channels.  To make per-channel settings, use the Filter "
               "Control Panel in VornControl.");
  const FilterGroup hp = addFilterGroup(d, "Highpass filter", v.highpass, "Highpass cutoff freq (Hz)", v.highpassFreq,
                                        v.highpassPolesIndex, v.highpassTypeIndex, {1012, 1025, 1026, 1027});
  const FilterGroup lp = addFilterGroup(d, "Lowpass filter", v.lowpass, "Lowpass cutoff freq (Hz)", v.lowpassFreq,
                                        v.lowpassPolesIndex, v.lowpassTypeIndex, {1024, 1028, 1029, 1030});
  if (d.exec() != QDialog::Accepted) return false;
  hp.Read(&v.highpass, v.highpassFreq, v.highpassPolesIndex, v.highpassTypeIndex);
  lp.Read(&v.lowpass, v.lowpassFreq, v.lowpassPolesIndex, v.lowpassTypeIndex);
  return true;
}

}  // namespace

// The lambdas keep the raw vornusIF pointer, so the interface must outlive the returned DivaroUi.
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
    // No is the default button and also the result of Escape, so only a deliberate Yes returns
    // true.
    return QMessageBox::question(nullptr, "Divaro", QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  // Without widgets the && stops before a dialog is built and the callback returns false, the same
  // answer as Cancel.
  ui.editSpike = [](void* parent, dd::SpikeValues& v) { return haveWidgets() && editSpike(parent, v); };
  ui.editFp = [](void* parent, dd::FpValues& v) { return haveWidgets() && editFp(parent, v); };
  ui.editAi = [](void* parent, dd::AiValues& v) { return haveWidgets() && editAi(parent, v); };
  return ui;
}

}  // namespace divaro_qt
