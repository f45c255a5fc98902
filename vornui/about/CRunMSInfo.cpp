#include "vornui/about/CRunMSInfo.h"

#include "vornui/tools/ToolPrompts.h"

#include <QDialogButtonBox>
#include <QRadioButton>
#include <QVBoxLayout>

CRunMSInfo::CRunMSInfo(vornui::ToolPrompts& prompts, QWidget* parent) : QDialog(parent), m_prompts(prompts) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(QStringLiteral("System Report"));
  auto* layout = new QVBoxLayout(this);
  m_display = new QRadioButton(QStringLiteral("Run a System Report on your computer, display the results"), this);
  m_display->setObjectName(QString::number(kDisplayId));
  m_save = new QRadioButton(QStringLiteral("Run a System Report and save the results in a file"), this);
  m_save->setObjectName(QString::number(kSaveId));
  m_mail = new QRadioButton(QStringLiteral("Run a System Report and send the results to Korvan by e-mail"), this);
  m_mail->setObjectName(QString::number(kMailId));
  m_mail->setVisible(false);
  m_mail->setEnabled(false);
  layout->addWidget(m_display);
  layout->addWidget(m_save);
  layout->addWidget(m_mail);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  m_display->setChecked(true);
}

void CRunMSInfo::accept() {
  RunReport();
  QDialog::accept();
}

void CRunMSInfo::RunReport() {
  if (m_display->isChecked()) {
    if (!m_locator.RunSystemInfo()) m_prompts.Message(QString::fromUtf8(kNoTool), vornui::ToolPrompts::Icon::Error);
    return;
  }
  if (!m_save->isChecked()) return;
  vornui::ToolPrompts::SaveFileRequest request;
  request.title = QStringLiteral("System Report");
  request.filter = QStringLiteral("Text Files (*.txt)");
  request.defaultSuffix = QStringLiteral("txt");
  QString path = m_prompts.SaveFileName(request);
  if (path.isEmpty()) return;
  // Two arguments: the path reaches the tool whole, whatever quotes it holds.
  if (m_locator.RunSystemInfo({"/report", path.toStdString()})) {
    m_prompts.Message(QString::fromUtf8(kSaving), vornui::ToolPrompts::Icon::Information);
    return;
  }
  m_prompts.Message(QString::fromUtf8(kNoTool), vornui::ToolPrompts::Icon::Error);
}
