#pragma once
// The "System Report" dialog: starts the configured system-information tool
// to show its report, or to save it to a file the user names.

#include "vornlib/base/ProgramLocator.h"
#include "vornui/prompts/Prompts.h"

#include <QDialog>

class QRadioButton;

class CRunMSInfo : public QDialog {
 public:
  static constexpr int kDialogId = 46019;
  static constexpr int kDisplayId = 46020;
  static constexpr int kSaveId = 46021;
  static constexpr int kMailId = 46022;

  static constexpr const char* kNoTool = "Cannot generate the report: unable to find MSINFO.";
  static constexpr const char* kSaving = "It will take about 1 minute to inspect your computer and save the report.";

  // The locator is made here: the tool is the one configured now.
  explicit CRunMSInfo(vornui::Prompts& prompts = vornui::Prompts::Current(), QWidget* parent = nullptr);

  // OK: runs the chosen report and closes in every case.
  void accept() override;

 private:
  void RunReport();
  void Tell(const char* text, vornui::PromptIcon icon);

  vornui::Prompts& m_prompts;
  ProgramLocator m_locator;
  QRadioButton* m_display;
  QRadioButton* m_save;
  QRadioButton* m_mail;
};
