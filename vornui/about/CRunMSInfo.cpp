/*
 * Offers the kinds of system report as radio buttons and, on OK, starts the tool through the
 * locator. Accepting runs the report and then closes the dialog; Cancel goes to reject and starts
 * nothing. Messages and the file question go through the prompts object, so a test can answer them
 * without a window.
 */
#include "vornui/about/CRunMSInfo.h"

#include "vornui/prompts/Prompts.h"

#include <QDialogButtonBox>
#include <QRadioButton>
#include <QVBoxLayout>

CRunMSInfo::CRunMSInfo(vornui::Prompts& prompts, QWidget* parent) : QDialog(parent), m_prompts(prompts) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(QStringLiteral("System Report"));
  auto* layout = new QVBoxLayout(this);
  m_display = new QRadioButton(QStringLiteral("Run a System Report on your computer, display the results"), this);
  m_display->setObjectName(QString::number(kDisplayId));
  m_save = new QRadioButton(QStringLiteral("Run a System Report and save the results in a file"), this);
  m_save->setObjectName(QString::number(kSaveId));
  m_mail = new QRadioButton(QStringLiteral("Run a System Report and send the results to Korvan by e-mail"), this);
  m_mail->setObjectName(QString::number(kMailId));
  // Hidden and disabled, so the user cannot pick it; RunReport starts nothing for it.
  m_mail->setVisible(false);
  m_mail->setEnabled(false);
  layout->addWidget(m_display);
  layout->addWidget(m_save);
  layout->addWidget(m_mail);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // One choice is set from the start, so OK without a click displays the report.
  m_display->setChecked(true);
}

void CRunMSInfo::Tell(const char* text, vornui::PromptIcon icon) {
  m_prompts.Ask({text, vornui::PromptButtons::Ok, icon, vornui::PromptAnswer::Ok});
}

void CRunMSInfo::accept() {
  // Runs before the dialog closes, so the file question and messages come up while it is still
  // open.
  RunReport();
  QDialog::accept();
}

void CRunMSInfo::RunReport() {
  if (m_display->isChecked()) {
    // Without arguments the tool shows its report itself.
    if (!m_locator.RunSystemInfo()) Tell(kNoTool, vornui::PromptIcon::Error);
    return;
  }
  if (!m_save->isChecked()) return;
  vornui::SaveFileRequest request;
  request.title = "System Report";
  request.filter = "Text Files (*.txt)";
  request.defaultSuffix = "txt";
  const std::string path = m_prompts.AskSaveFile(request);
  // An empty path means the user cancelled the file question: no tool is started and no message
  // appears.
  if (path.empty()) return;
  // Two arguments: the path reaches the tool whole, whatever quotes it holds.
  if (m_locator.RunSystemInfo({"/report", path})) {
    Tell(kSaving, vornui::PromptIcon::Information);
    return;
  }
  Tell(kNoTool, vornui::PromptIcon::Error);
}
