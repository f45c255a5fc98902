/*
 * Shows the emulator's settings as text fields and writes them back only after they have passed
 * validation. Settings are turned into a plain field struct, the dialog edits its own copy, and OK
 * validates that copy before the dialog may close. The caller then applies the fields, so Cancel
 * leaves the settings untouched. Conversion, validation and filter translation need no window.
 */
#include "EmuloDevDlg.h"

#include "EmuloSettings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace {

constexpr const char* kDdtFilter = "Korvan DDT files (*.ddt)|*.ddt|All Files (*.*)|*.*||";

// Accepts a number with optional blanks around it and nothing else: "1e3 " gives 1000, while "5
// V", an empty text, "nan" and "1e99", which overflows to infinity, give no value.
std::optional<float> parseFloat(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const float v = std::strtof(begin, &end);
  if (end == begin) return std::nullopt;
  while (*end == ' ') ++end;
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The stream's default of six significant digits applies, so 12345.678 is shown as 12345.7, and OK
// stores the number as shown.
std::string formatFloat(float v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

EmuloDialogFields FieldsFromSettings(const EmuloSettings& s) {
  return {.method = s.m_genMethod,
          .frequency = formatFloat(s.m_dSqWvFreq),
          .noiseAmplitude = formatFloat(s.m_dNoiseAmpl),
          .log = s.m_bLog,
          .minVoltage = formatFloat(s.m_fMinADCVoltage),
          .maxVoltage = formatFloat(s.m_fMaxADCVoltage),
          .ddtPath = s.m_strDDTPath};
}

// Checks run in order and the first failure is the one reported. Numbers must be valid for every
// method, even one that does not use them, because all of them are stored. Only the replay method
// needs a path, and whether that file exists is not checked here.
std::string ValidateEmuloFields(const EmuloDialogFields& f) {
  if (f.method < 0 || f.method > 2) return "Please choose how the data are generated.";
  const auto frequency = parseFloat(f.frequency);
  if (!frequency || *frequency <= 0) return "The frequency must be a number above 0.";
  const auto noise = parseFloat(f.noiseAmplitude);
  if (!noise || *noise < 0) return "The noise amplitude must be a number of 0 or more.";
  const auto lower = parseFloat(f.minVoltage);
  const auto upper = parseFloat(f.maxVoltage);
  if (!lower || !upper) return "The ADC voltage range must be two numbers.";
  // Equal limits are refused too, so an accepted range has a width above zero.
  if (*lower >= *upper) return "The lower ADC voltage must be below the upper one.";
  if (f.method == 2 && f.ddtPath.empty()) return "Please choose the DDT file to play.";
  return {};
}

// Parses the texts again. A text that gives no number keeps the setting's present value, while
// method, log flag and path are copied as they are.
void ApplyEmuloFields(const EmuloDialogFields& f, EmuloSettings& s) {
  s.m_genMethod = f.method;
  s.m_dSqWvFreq = parseFloat(f.frequency).value_or(s.m_dSqWvFreq);
  s.m_dNoiseAmpl = parseFloat(f.noiseAmplitude).value_or(s.m_dNoiseAmpl);
  s.m_bLog = f.log;
  s.m_fMinADCVoltage = parseFloat(f.minVoltage).value_or(s.m_fMinADCVoltage);
  s.m_fMaxADCVoltage = parseFloat(f.maxVoltage).value_or(s.m_fMaxADCVoltage);
  s.m_strDDTPath = f.ddtPath;
}

// Splits at the bars, then joins the pairs with ";;". Qt takes the patterns from the parentheses,
// so a description without any gets its pattern added: "Text|*.txt||" becomes "Text (*.txt)". One
// that already has a parenthesis is used unchanged and its separate pattern is dropped.
std::string FileDialogFilter(const std::string& filter) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : filter) {
    if (c != '|') {
      part += c;
      continue;
    }
    parts.push_back(part);
    part.clear();
  }
  // Keeps a last pattern that has no closing bar. A description left without a pattern is ignored
  // by the loop below.
  if (!part.empty()) parts.push_back(part);
  std::string out;
  // Pairs of description and pattern; an empty description ends the list.
  for (std::size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2) {
    if (!out.empty()) out += ";;";
    const std::string& desc = parts[i];
    const std::string& pattern = parts[i + 1];
    out += desc.find('(') == std::string::npos ? desc + " (" + pattern + ")" : desc;
  }
  return out;
}

namespace {

class CEmuloDevDlg : public QDialog {
 public:
  // Widgets are created without a parent where a layout will adopt them; Qt then deletes them with
  // the dialog.
  CEmuloDevDlg(const EmuloDialogFields& fields, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Emulo Device Options");
    auto* layout = new QVBoxLayout(this);

    auto* defaults = new QGroupBox("Defaults");
    auto* defaultsLayout = new QVBoxLayout(defaults);
    defaultsLayout->addWidget(new QLabel("Unless overriden, the following settings will be used for all Sources :"));

    auto* generated = new QGroupBox("Generated Continuous Data");
    auto* grid = new QGridLayout(generated);
    m_methods = new QButtonGroup(this);
    const char* names[] = {"Random", "Square Wave", "Play DDT file"};
    // The button id is the stored method number as well as the grid row, so reordering the names
    // would change what saved settings mean.
    for (int i = 0; i < 3; ++i) {
      auto* radio = new QRadioButton(names[i]);
      m_methods->addButton(radio, i);
      grid->addWidget(radio, i, 0);
    }
    // A method number outside 0 to 2 finds no button and leaves all three unchecked. Fields then
    // reports -1, and validation asks the user to choose.
    if (auto* b = m_methods->button(fields.method)) b->setChecked(true);
    m_frequency = new QLineEdit(QString::fromStdString(fields.frequency));
    grid->addWidget(new QLabel("Frequency : "), 3, 0);
    grid->addWidget(m_frequency, 3, 1);
    grid->addWidget(new QLabel("Hz"), 3, 2);
    m_noise = new QLineEdit(QString::fromStdString(fields.noiseAmplitude));
    grid->addWidget(new QLabel("Noise Amplitude :"), 4, 0);
    grid->addWidget(m_noise, 4, 1);
    grid->addWidget(new QLabel("Counts"), 4, 2);
    defaultsLayout->addWidget(generated);

    m_log = new QCheckBox("Generate Log Messages");
    m_log->setChecked(fields.log);
    defaultsLayout->addWidget(m_log);

    auto* range = new QGroupBox("ADC Voltage Range");
    auto* rangeLayout = new QHBoxLayout(range);
    m_minVoltage = new QLineEdit(QString::fromStdString(fields.minVoltage));
    m_maxVoltage = new QLineEdit(QString::fromStdString(fields.maxVoltage));
    rangeLayout->addWidget(m_minVoltage);
    rangeLayout->addWidget(new QLabel(" V to "));
    rangeLayout->addWidget(m_maxVoltage);
    rangeLayout->addWidget(new QLabel("V"));
    defaultsLayout->addWidget(range);

    auto* ddt = new QGroupBox("DDT File to Play");
    auto* ddtLayout = new QHBoxLayout(ddt);
    m_path = new QLineEdit(QString::fromStdString(fields.ddtPath));
    auto* browse = new QPushButton("...");
    ddtLayout->addWidget(m_path);
    ddtLayout->addWidget(browse);
    defaultsLayout->addWidget(ddt);
    layout->addWidget(defaults);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    // OK goes through Accept rather than straight to QDialog::accept, so that bad input can keep
    // the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  }

  // Returns the raw texts unchecked; Accept validates them, and ShowEmuloDevDlg reads them again
  // after the dialog has closed.
  EmuloDialogFields Fields() const {
    return {.method = m_methods->checkedId(),
            .frequency = m_frequency->text().toStdString(),
            .noiseAmplitude = m_noise->text().toStdString(),
            .log = m_log->isChecked(),
            .minVoltage = m_minVoltage->text().toStdString(),
            .maxVoltage = m_maxVoltage->text().toStdString(),
            .ddtPath = m_path->text().toStdString()};
  }

 private:
  // Cancelling leaves the path field as it was. A chosen file only changes the text and reaches
  // the settings with OK.
  void Browse() {
    QFileDialog dialog(this, QString(), m_path->text(), QString::fromStdString(FileDialogFilter(kDdtFilter)));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix("ddt");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      m_path->setText(dialog.selectedFiles().front());
  }

  // After the warning the dialog stays open with the user's entries intact.
  void Accept() {
    const std::string problem = ValidateEmuloFields(Fields());
    if (!problem.empty()) {
      QMessageBox::warning(this, windowTitle(), QString::fromStdString(problem));
      return;
    }
    accept();
  }

  // Plain pointers, because the Qt parent chain owns these objects.
  QButtonGroup* m_methods;
  QLineEdit* m_frequency;
  QLineEdit* m_noise;
  QCheckBox* m_log;
  QLineEdit* m_minVoltage;
  QLineEdit* m_maxVoltage;
  QLineEdit* m_path;
};

}  // namespace

bool ShowEmuloDevDlg(EmuloSettings& settings, void* parentWindow) {
  // Qt aborts when a widget is created without a QApplication, so a missing or console-only
  // application object must be caught before the dialog is built.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  CEmuloDevDlg dialog(FieldsFromSettings(settings), static_cast<QWidget*>(parentWindow));
  if (dialog.exec() != QDialog::Accepted) return false;
  ApplyEmuloFields(dialog.Fields(), settings);
  return true;
}
