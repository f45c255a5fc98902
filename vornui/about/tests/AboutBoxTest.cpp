// The about box and the system report on an offscreen display, with the
// tools' stand-in program configured as the system-information tool.

#include "vornui/about/CKorvanAboutDlg.h"
#include "vornui/about/CRunMSInfo.h"

#include "vornlib/base/ProgramPaths.h"
#include "vornlib/os/Process.h"
#include "vornui/tools/tests/QtTestApp.h"
#include "vornui/tools/tests/RecordingPrompts.h"
#include "vornui/tools/tests/StandinRecord.h"

#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// LeakSanitizer calls this function by its name, hence the C linkage, and then ignores leaks whose
// stack passes through libfontconfig. In a build without the sanitizer nothing calls it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace fs = std::filesystem;
using toolstest::Args;

namespace {

// "major.minor.build" of the version the build stamps on its programs.
std::string ThreeNumbers(std::string version) { return version.substr(0, version.find_last_of('.')); }

class AboutBox : public testsupport::NamespacedTest {
 protected:
  // Widgets need a running QApplication, so it is made before the first test builds a dialog.
  static void SetUpTestSuite() { toolstest::EnsureApplication(); }

  // The tool is configured in this program's profile, as an installation does.
  void ConfigureTool(const std::string& tool) {
    auto self = os::programPath();
    ASSERT_TRUE(self.ok());
    // The key holds this program's own file name, so the tool is set for the test program and no
    // other.
    ASSERT_TRUE(WriteRegistryString("", "Software\\Korvan Inc\\" + StripPathToFileName(self.value()) + "\\Settings",
                                    "System Info Path", tool));
  }
  void ConfigureStandin() { ConfigureTool(testsupport::helperPath("tool_standin")); }

  // Picks a report kind on a shown report dialog and presses a button.
  void RunReport(int radioId, QDialogButtonBox::StandardButton press = QDialogButtonBox::Ok) {
    // The dialog makes its locator when it is built, so a test must configure the tool before it
    // calls RunReport.
    CRunMSInfo dialog(m_prompts);
    dialog.show();
    auto* radio = dialog.findChild<QRadioButton*>(QString::number(radioId));
    ASSERT_NE(radio, nullptr);
    // Clicks near the left edge, where the indicator is. The layout may stretch the button past
    // its text, and a click in the empty part would not check it.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(radio->isChecked());
    // The dialog is shown without exec, so the click runs accept or reject to its end before this
    // line returns.
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(press), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible()) << "the dialog closes in every case";
  }

  testsupport::UserFoldersForTest m_folders;
  toolstest::StandinRecord m_record;
  toolstest::RecordingPrompts m_prompts;
};

}  // namespace

TEST_F(AboutBox, ShowsTheProductNameVersionAndBuildText) {
  CKorvanAboutDlg about("Dec 17 2026 13:00:00", m_prompts);
  // Showing the box is what fills the texts; before that they are placeholders.
  about.show();
  const std::string name = SYNAPTRA_TEST_PRODUCT_NAME;
  EXPECT_EQ(about.windowTitle().toStdString(), "About " + name);
  // The ids are written as numbers here and below, so a changed constant in the dialog makes the
  // test fail.
  auto* version = about.findChild<QLabel*>("46003");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text().toStdString(), name + " Version " + ThreeNumbers(SYNAPTRA_TEST_PRODUCT_VERSION));
  EXPECT_EQ(version->font().weight(), QFont::Bold);
  EXPECT_EQ(about.findChild<QLabel*>("46005")->text(), "Built on Dec 17 2026 13:00:00");
  for (int id : {14413, 14414, 46084}) {
    auto* link = about.findChild<QLabel*>(QString::number(id));
    ASSERT_NE(link, nullptr) << id;
    EXPECT_TRUE(link->text().contains("href=")) << id;
  }
}

TEST_F(AboutBox, SystemReportButtonOpensTheReportDialogThatDisplaysTheReport) {
  ConfigureStandin();
  CKorvanAboutDlg about("today", m_prompts);
  about.show();
  bool sawDialog = false;
  // The click below does not return until the report dialog closes, so the checks are queued
  // first. The timer fires inside that dialog's own event loop; without it the test would wait
  // forever.
  QTimer::singleShot(0, [&] {
    auto* report = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(report, nullptr);
    // Kept in a variable and checked after the click, which also shows that the timer's function
    // ran.
    sawDialog = report->objectName() == "46019";
    EXPECT_TRUE(report->findChild<QRadioButton*>("46020")->isChecked()) << "display is the default";
    EXPECT_TRUE(report->findChild<QRadioButton*>("46022")->isHidden());
    // Ends the modal loop and so lets the click on the about box return.
    QTest::mouseClick(report->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  });
  QTest::mouseClick(about.findChild<QPushButton*>("14415"), Qt::LeftButton);
  EXPECT_TRUE(sawDialog);
  // The tool is a separate process, so its record has to be waited for.
  auto runs = m_record.Wait();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], Args{}) << "the report is shown: no arguments";
  EXPECT_TRUE(m_prompts.messages.isEmpty());
}

TEST_F(AboutBox, SavingTheReportPassesThePathWholeAfterReport) {
  ConfigureStandin();
  // A quote in the path would have ended a quoted argument early.
  m_prompts.saveAnswer = QString::fromStdString(m_folders.data() + "/my \"system\" report;1.txt");
  RunReport(CRunMSInfo::kSaveId);
  auto runs = m_record.Wait();
  ASSERT_EQ(runs.size(), 1u);
  // Spaces, quotes and the semicolon must arrive inside one argument, with nothing split off or
  // escaped.
  EXPECT_EQ(runs[0], (Args{"/report", m_prompts.saveAnswer.toStdString()}));
  ASSERT_EQ(m_prompts.saveRequests.size(), 1u);
  EXPECT_EQ(m_prompts.saveRequests[0].defaultSuffix, "txt");
  EXPECT_EQ(m_prompts.saveRequests[0].filter, "Text Files (*.txt)");
  // The dialog does not set this field, so the test holds the request's default in place.
  EXPECT_TRUE(m_prompts.saveRequests[0].confirmOverwrite);
  EXPECT_EQ(m_prompts.messages,
            QStringList{"It will take about 1 minute to inspect your computer and save the report."});
}

TEST_F(AboutBox, CancellingTheFileDialogStartsNothingAndSaysNothing) {
  ConfigureStandin();
  // No save answer is set in this test, so the file question returns an empty path, which counts
  // as cancelled.
  RunReport(CRunMSInfo::kSaveId);
  EXPECT_TRUE(m_prompts.messages.isEmpty());
  // A run after it is the only one recorded.
  RunReport(CRunMSInfo::kDisplayId);
  auto runs = m_record.Wait();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], Args{});
}

TEST_F(AboutBox, CancelOnTheReportDialogStartsNothing) {
  ConfigureStandin();
  RunReport(CRunMSInfo::kSaveId, QDialogButtonBox::Cancel);
  // Cancel must skip the report code altogether: even with saving picked, no file name is asked
  // for.
  EXPECT_TRUE(m_prompts.saveRequests.empty());
  EXPECT_TRUE(m_prompts.messages.isEmpty());
}

TEST_F(AboutBox, WithoutAToolBothReportsSayMsinfoIsMissing) {
  struct Row {
    const char* label;
    std::string configured;  // empty: none
  };
  // The row without a tool must come first: the setting stays in the profile for the rest of the
  // test, and later rows overwrite it but never remove it.
  const Row rows[] = {{"NotConfigured", ""}, {"MissingFile", m_folders.data() + "/gone"},
                      {"AFolder", m_folders.data()}};
  // With an empty answer the save run would end quietly at the file question and never reach the
  // missing tool.
  m_prompts.saveAnswer = QString::fromStdString(m_folders.data() + "/report.txt");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    if (!r.configured.empty()) ConfigureTool(r.configured);
    // The records grow over the whole test, so they are emptied for each row, which then expects
    // exactly two messages, one from displaying and one from saving.
    m_prompts.messages.clear();
    m_prompts.icons.clear();
    RunReport(CRunMSInfo::kDisplayId);
    RunReport(CRunMSInfo::kSaveId);
    EXPECT_EQ(m_prompts.messages, (QStringList{"Cannot generate the report: unable to find MSINFO.",
                                               "Cannot generate the report: unable to find MSINFO."}));
    EXPECT_EQ(m_prompts.icons, (std::vector{vornui::PromptIcon::Error, vornui::PromptIcon::Error}));
  }
}
