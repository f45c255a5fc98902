// The "Auto-Configuring..." window on the offscreen display, by real clicks
// and keys: alone (its texts, its buttons, the check box, Esc), and as the
// main frame shows it for the application, whose Cancel comes back through
// the frame's queue as the status update that closes it.

#include "vorncontrol/frame/CAutoConfigingDlg.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"

#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class AutoConfigingDlg : public testsupport::NamespacedTest {
 protected:
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
};

TEST_F(AutoConfigingDlg, ShowsItsTextsAndRunsCancelAndHideAsClicked) {
  int cancels = 0, hides = 0;
  CAutoConfigingDlg dlg(nullptr, [&] { ++cancels; }, [&] { ++hides; });
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  EXPECT_FALSE(dlg.isModal());
  EXPECT_EQ(dlg.windowTitle(), "Auto-Configuring...");
  EXPECT_EQ(dlg.GetStatusText(), "Please Wait...");
  EXPECT_EQ(dlg.CancelButton()->text(), "Cancel");
  EXPECT_EQ(dlg.HideButton()->text(), "Hide");
  EXPECT_EQ(dlg.DoNotShowBox()->text(), "Do not show this dialog in the future");
  EXPECT_FALSE(dlg.IsDoNotShowChecked());

  const struct {
    const char* set;
    const char* shown;
  } texts[] = {{"Collecting Continuous Snapshot...", "Collecting Continuous Snapshot..."},
               {"", "Please Wait..."},
               {"Analyzing Spike Snapshot...", "Analyzing Spike Snapshot..."}};
  for (const auto& t : texts) {
    dlg.SetStatusText(t.set);
    EXPECT_EQ(dlg.GetStatusText(), t.shown);
    EXPECT_NE(dlg.findChild<QLabel*>()->text().toStdString().find(t.shown), std::string::npos);
  }

  QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(hides, 0);
  QTest::mouseClick(dlg.HideButton(), Qt::LeftButton);
  EXPECT_EQ(hides, 1);
  // Esc closes as Hide does; the window itself stays for its owner to end.
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_EQ(hides, 2);
  EXPECT_EQ(cancels, 1);
  QTest::mouseClick(dlg.DoNotShowBox(), Qt::LeftButton);
  EXPECT_TRUE(dlg.IsDoNotShowChecked());
  QTest::mouseClick(dlg.DoNotShowBox(), Qt::LeftButton);
  EXPECT_FALSE(dlg.IsDoNotShowChecked());
}

class AutoConfigingInFrame : public AutoConfigingDlg {
 protected:
  void SetUp() override {
    m_frame = std::make_unique<CMainFrame>();
    m_app = std::make_unique<CVornControlApp>(*m_frame, 100);
    m_frame->SetApp(m_app.get());
    ASSERT_TRUE(m_frame->Create());
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
  }
  void TearDown() override {
    m_frame->SetApp(nullptr);
    m_frame.reset();
    m_app.reset();
  }
  CAutoConfigingDlg* Start() {
    m_app->OnAutoConfigure();
    CAutoConfigingDlg* dlg = m_frame->GetAutoConfigDlg();
    EXPECT_NE(dlg, nullptr);
    if (dlg == nullptr) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
    EXPECT_EQ(dlg->parentWidget(), m_frame.get());
    return dlg;
  }

  testsupport::UserFoldersForTest m_folders;
  vornui::RecordedPrompts m_prompts;
  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<CVornControlApp> m_app;
};

// Hide closes the window, the box ticked or not deciding the next one; the
// sequence goes on without it.
TEST_F(AutoConfigingInFrame, HideClosesTheWindowAndTheCheckBoxDecidesTheNextOne) {
  for (const bool tick : {false, true}) {
    SCOPED_TRACE(tick);
    m_frame->Options().m_bShowAutoConfDlg = true;
    CAutoConfigingDlg* dlg = Start();
    ASSERT_NE(dlg, nullptr);
    if (tick) QTest::mouseClick(dlg->DoNotShowBox(), Qt::LeftButton);
    QTest::mouseClick(dlg->HideButton(), Qt::LeftButton);
    EXPECT_EQ(m_frame->GetAutoConfigDlg(), nullptr);
    EXPECT_FALSE(m_frame->IsAutoConfigProgressOpen());
    EXPECT_EQ(m_frame->Options().m_bShowAutoConfDlg, !tick);
    EXPECT_EQ(m_app->GetAutoConfiguring(), 1);
    m_app->OnCancelAutoConfigure();
    // Its status update, queued.
    QCoreApplication::processEvents();
  }
  // Ticked: no window the next time.
  m_app->OnAutoConfigure();
  EXPECT_EQ(m_frame->GetAutoConfigDlg(), nullptr);
  EXPECT_EQ(m_app->GetAutoConfiguring(), 1);
}

TEST_F(AutoConfigingInFrame, CancelEndsTheSequenceAndTheQueuedUpdateClosesTheWindow) {
  CAutoConfigingDlg* dlg = Start();
  ASSERT_NE(dlg, nullptr);
  QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
  EXPECT_EQ(m_app->GetAutoConfiguring(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_frame->GetAutoConfigDlg() == nullptr; }, 10000));
  EXPECT_TRUE(m_frame->Options().m_bShowAutoConfDlg);
  EXPECT_EQ(m_app->GetSnapshotStatus(), 0);
}

// Each change of the status reaches the status bar through the frame's
// queue at once, not at the next blink.
TEST_F(AutoConfigingInFrame, TheStatusBarShowsEachSnapshotStatusItIsTold) {
  m_app->SetServerState(7);
  QLabel* pane = m_frame->StatusPane(59205);
  ASSERT_NE(pane, nullptr);
  const struct {
    int status;
    const char* text;
  } cases[] = {{1, "Collecting Continuous Snapshot..."}, {2, "Analyzing Continuous Snapshot..."},
               {4, "Collecting Spike Snapshot..."},      {5, "Analyzing Spike Snapshot..."},
               {0, ""}};
  for (const auto& c : cases) {
    m_app->SetSnapshotStatus(c.status);
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->text().toStdString(), c.text) << c.status;
  }
}

}  // namespace
