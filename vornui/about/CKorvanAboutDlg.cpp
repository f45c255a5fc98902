/*
 * Shows the about box and fills it from the running module's version record when it is first
 * shown. The constructor only builds the widgets and their connections; showEvent then calls
 * OnInitDialog, which sets the texts and has the header place its labels again. The header
 * measures the texts itself, so text and font must be set before it is asked to place them. The
 * system report runs in a modal dialog of its own on top of this one.
 */
#include "vornui/about/CKorvanAboutDlg.h"

#include "vornlib/base/ProgramLocator.h"
#include "vornlib/base/VersionInfo.h"
#include "vornui/about/AboutLayout.h"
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

#include <algorithm>

// The banner with the version line, icon and build line placed by the about
// box's own rule rather than by a layout.
class AboutHeader : public QWidget {
 public:
  // The labels are children of the header, which owns them. Their object names are the control ids
  // as decimal text, which is how a test finds them.
  explicit AboutHeader(QWidget* parent) : QWidget(parent) {
    banner = new QLabel(this);
    banner->setObjectName(QString::number(CKorvanAboutDlg::kBannerId));
    version = new QLabel(this);
    version->setObjectName(QString::number(CKorvanAboutDlg::kVersionLineId));
    icon = new QLabel(this);
    icon->setObjectName(QString::number(CKorvanAboutDlg::kIconId));
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    // No layout sizes the icon, and Place reads its width and height, so the size is set here.
    icon->resize(32, 32);
    build = new QLabel(QStringLiteral("XXX"), this);
    build->setObjectName(QString::number(CKorvanAboutDlg::kBuildLineId));
  }

  // Works from the current width, texts and fonts, so it has to run again when one of them
  // changes. resizeEvent covers the width; whoever changes a text or font must call it.
  void Place() {
    about_layout::Input in;
    in.clientWidth = width();
    // Without a picture the banner takes no height. With a text height of 20 the version line then
    // starts at y 40 and the icon at y 80.
    in.bannerHeight = banner->pixmap().isNull() ? 0 : banner->pixmap().height();
    in.versionHeight = version->fontMetrics().height();
    in.versionWidth = version->fontMetrics().horizontalAdvance(version->text());
    in.buildWidth = build->fontMetrics().horizontalAdvance(build->text());
    in.iconWidth = icon->width();
    in.iconHeight = icon->height();
    in.buildHeight = build->fontMetrics().height();
    auto p = about_layout::Place(in);
    auto set = [](QWidget* w, const about_layout::Rect& r) { w->setGeometry(r.x, r.y, r.width, r.height); };
    set(version, p.version);
    set(icon, p.icon);
    set(build, p.build);
    // The labels are placed by hand, so the dialog's layout learns the needed height only from
    // this minimum. With the icon from y 80 to 112 and a text height of 20 it is 132.
    setMinimumHeight(std::max(p.icon.y + p.icon.height, p.build.y + p.build.height) + in.versionHeight);
  }

  QLabel* banner;
  QLabel* version;
  QLabel* icon;
  QLabel* build;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Place();
  }
};

namespace {

QLabel* link(const QString& text, const QString& target, int id, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::number(id));
  // Target and text are escaped because a quote or an ampersand in them would otherwise break the
  // markup.
  label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()));
  label->setTextFormat(Qt::RichText);
  // A click opens the target through the desktop, so no slot is needed for it.
  label->setOpenExternalLinks(true);
  return label;
}

}  // namespace

CKorvanAboutDlg::CKorvanAboutDlg(std::string buildText, vornui::Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_buildText(std::move(buildText)), m_prompts(prompts) {
  setObjectName(QString::number(kDialogId));
  // Stands only until OnInitDialog puts in the product name.
  setWindowTitle(QStringLiteral("About VornControl"));
  auto* layout = new QVBoxLayout(this);
  m_header = new AboutHeader(this);
  layout->addWidget(m_header);
  // These two point at the header's own labels, so the dialog can set their texts while the header
  // keeps placing them.
  m_versionLine = m_header->version;
  m_buildLine = m_header->build;

  auto* links = new QGridLayout;
  // The links start empty; OnInitDialog replaces their texts, and the rich text format and link
  // opening set by link() stay in force.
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
  // A button with the action role does not accept or reject the dialog, so the about box stays
  // open behind the report.
  auto* report = buttons->addButton(QStringLiteral("System Report..."), QDialogButtonBox::ActionRole);
  report->setObjectName(QString::number(kSystemReportId));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(report, &QPushButton::clicked, this, [this] { OnSystemReport(); });
  layout->addWidget(buttons);
}

void CKorvanAboutDlg::showEvent(QShowEvent* event) {
  // The texts are filled once, before the box appears; hiding and showing it again keeps them. A
  // direct call of OnInitDialog counts as that one time.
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
  // New texts do not resize the header, so no resize event would move the labels. Bold text is
  // also wider, so this comes after the font is set.
  m_header->Place();

  m_webSite->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromUtf8(about_links::kWebSite)));
  m_supportMail->setText(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(QString::fromUtf8(about_links::kSupportMail)));
  // An empty installation folder leaves the relative path Documents/EULA.pdf in the link.
  QString agreement = QString::fromStdString(about_links::AgreementPath(ProgramLocator().GetInstallDir()));
  m_agreement->setText(QStringLiteral("<a href=\"%1\">End-User License Agreement</a>")
                           .arg(QUrl::fromLocalFile(agreement).toString().toHtmlEscaped()));
}

void CKorvanAboutDlg::OnSystemReport() {
  CRunMSInfo report(m_prompts, this);
  report.exec();
}
