#pragma once
// The about box: the program's product name, version and build text, links
// to the maker's web site, support mailbox and end-user agreement, and the
// system report.

#include "vornui/prompts/Prompts.h"

#include <QDialog>

#include <string>

class AboutHeader;
class QLabel;

class CKorvanAboutDlg : public QDialog {
 public:
  static constexpr int kDialogId = 14000;
  static constexpr int kWebSiteId = 14413;
  static constexpr int kSupportMailId = 14414;
  static constexpr int kSystemReportId = 14415;
  static constexpr int kAgreementId = 46084;
  static constexpr int kBannerId = 46085;
  static constexpr int kIconId = 46086;
  static constexpr int kVersionLineId = 46003;
  static constexpr int kBuildLineId = 46005;

  explicit CKorvanAboutDlg(std::string buildText, vornui::Prompts& prompts = vornui::Prompts::Current(),
                           QWidget* parent = nullptr);

  // Fills the texts and links from the running program's version record.
  void OnInitDialog();
  // Shows the system report dialog modally.
  void OnSystemReport();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string m_buildText;
  vornui::Prompts& m_prompts;
  AboutHeader* m_header;
  QLabel* m_versionLine;
  QLabel* m_buildLine;
  QLabel* m_webSite;
  QLabel* m_supportMail;
  QLabel* m_agreement;
  bool m_initialised = false;
};
