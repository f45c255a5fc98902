#include "vornui/about/CKorvanAboutDlg.h"

#include "vornlib/base/ProgramLocator.h"
#include "vornlib/base/VersionInfo.h"
#include "vornui/about/AboutLinks.h"
#include "vornui/about/CRunMSInfo.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QLabel* link(const QString& text, const QString& target, int id, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::number(id));
  label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()));
  label->setTextFormat(Qt::RichText);
  label->setOpenExternalLinks(true);
  return label;
}

}  // namespace

CKorvanAboutDlg::CKorvanAboutDlg(std::string buildText, vornui::Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_buildText(std::move(buildText)), m_prompts(prompts) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(QStringLiteral("About VornControl"));
  auto* layout = new QVBoxLayout(this);
  auto* banner = new QLabel(this);
  banner->setObjectName(QString::number(kBannerId));
  layout->addWidget(banner);
  m_versionLine = new QLabel(this);
  m_versionLine->setObjectName(QString::number(kVersionLineId));
  m_versionLine->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_versionLine);

  // The icon and the build line form one centred group below the version.
  auto* buildRow = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setObjectName(QString::number(kIconId));
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  m_buildLine = new QLabel(QStringLiteral("XXX"), this);
  m_buildLine->setObjectName(QString::number(kBuildLineId));
  buildRow->addStretch();
  buildRow->addWidget(icon);
  buildRow->addWidget(m_buildLine);
  buildRow->addStretch();
  layout->addLayout(buildRow);

  auto* links = new QGridLayout;
  m_webSite = link({}, {}, kWebSiteId, this);
  m_supportMail = link({}, {}, kSupportMailId, this);
  m_agreement = link({}, {}, kAgreementId, this);
  links->addWidget(new QLabel(QStringLiteral("Visit our web site :"), this), 0, 0);
  links->addWidget(m_webSite, 0, 1);
  links->addWidget(new QLabel(QStringLiteral("Support e-mail :"), this), 1, 0);
  links->addWidget(m_supportMail, 1, 1);
  links->addWidget(m_agreement, 2, 0, 1, 2);
  layout->addLayout(links);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  auto* report = buttons->addButton(QStringLiteral("System Report..."), QDialogButtonBox::ActionRole);
  report->setObjectName(QString::number(kSystemReportId));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(report, &QPushButton::clicked, this, [this] { OnSystemReport(); });
  layout->addWidget(buttons);
}

void CKorvanAboutDlg::showEvent(QShowEvent* event) {
  if (!m_initialised) OnInitDialog();
  QDialog::showEvent(event);
}

void CKorvanAboutDlg::OnInitDialog() {
  m_initialised = true;
  VersionInfo info = VersionInfo::VersionInfoOfModule();
  QString name = QString::fromStdString(info.GetString(VersionInfo::kProductName));
  QString version = QString::fromStdString(info.FormatVersion());
  setWindowTitle(QStringLiteral("About %1").arg(name));
  m_versionLine->setText(QStringLiteral("%1 Version %2").arg(name, version));
  QFont bold = m_versionLine->font();
  bold.setWeight(QFont::Bold);
  m_versionLine->setFont(bold);
  m_buildLine->setText(QStringLiteral("Built on %1").arg(QString::fromStdString(m_buildText)));

  m_webSite->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromUtf8(about_links::kWebSite)));
  m_supportMail->setText(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(QString::fromUtf8(about_links::kSupportMail)));
  QString agreement = QString::fromStdString(about_links::AgreementPath(ProgramLocator().GetInstallDir()));
  m_agreement->setText(QStringLiteral("<a href=\"%1\">End-User License Agreement</a>")
                           .arg(QUrl::fromLocalFile(agreement).toString().toHtmlEscaped()));
}

void CKorvanAboutDlg::OnSystemReport() {
  CRunMSInfo report(m_prompts, this);
  report.exec();
}
