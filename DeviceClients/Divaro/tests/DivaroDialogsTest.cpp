// The settings dialogs on an offscreen display: what they show, which
// controls their checkboxes grey, and what OK hands back.

#include "DivaroDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The font library keeps its configuration for the life of the process,
// which the leak checker of the sanitizer build would report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace dd = divaro_dialog;

class DivaroDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "divaro_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) s_app = new QApplication(argc, argv);
  }
  void SetUp() override {
    // ctest runs each suite alone; a whole-binary run may have made a core
    // application for an engine first, and there is one per process.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
      GTEST_SKIP() << "a core application of another test owns this process";
  }

  // Runs `inside` on the dialog once it is shown, then presses its button.
  static void WhenShown(std::function<void(QDialog&)> inside, QDialogButtonBox::StandardButton press) {
    QTimer::singleShot(0, [inside, press] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      inside(*d);
      d->findChild<QDialogButtonBox*>()->button(press)->click();
    });
  }
  template <class W>
  static W* Control(QDialog& d, int id) {
    W* w = d.findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }

  DivaroUi m_ui = divaro_qt::makeUi(nullptr);
  static inline QApplication* s_app = nullptr;
};

TEST_F(DivaroDialogs, UncheckingTheFpHighpassGreysItsControlsAndOkReturnsTheValues) {
  DivaroSettings s;
  s.m_bEnableHighpassFilterFP = true;
  s.m_highpassFreqFP = 0.5f;
  dd::FpValues v = dd::fpFrom(s);
  WhenShown(
      [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Field Potential Divaro Settings");
        EXPECT_EQ(Control<QLineEdit>(d, 1015)->text(), "0.5");
        for (int id : {1015, 1008, 1016}) EXPECT_TRUE(Control<QWidget>(d, id)->isEnabled()) << id;
        Control<QCheckBox>(d, 1009)->click();
        for (int id : {1015, 1021, 1008, 1022, 1016, 1023}) EXPECT_FALSE(Control<QWidget>(d, id)->isEnabled()) << id;
        for (int id : {1017, 1018, 1019, 1020}) EXPECT_FALSE(Control<QWidget>(d, id)->isEnabled()) << id;
        Control<QCheckBox>(d, 1010)->click();
        Control<QRadioButton>(d, 1017)->click();
        Control<QComboBox>(d, 1019)->setCurrentIndex(2);
        Control<QLineEdit>(d, 1002)->setText("2000");
      },
      QDialogButtonBox::Ok);
  ASSERT_TRUE(m_ui.editFp(nullptr, v));
  EXPECT_FALSE(v.highpass);
  EXPECT_DOUBLE_EQ(v.highpassFreq, 0.5);
  EXPECT_TRUE(v.powerLine);
  EXPECT_TRUE(v.fiftyHz);
  EXPECT_EQ(v.harmonicsIndex, 2);
  EXPECT_EQ(v.downsampledRate, 2000);
}

TEST_F(DivaroDialogs, TheSpikeDialogShowsWholeCutoffsAndCancelChangesNothing) {
  DivaroSettings s;
  s.m_highpassFreq = 300.7f;
  s.m_audioMonitorMode = 2;
  dd::SpikeValues v = dd::spikeFrom(s);
  WhenShown(
      [](QDialog& d) {
        EXPECT_EQ(Control<QLineEdit>(d, 1000)->text(), "300");
        EXPECT_TRUE(Control<QRadioButton>(d, 1017)->isChecked());
        EXPECT_FALSE(Control<QLineEdit>(d, 1001)->isEnabled()) << "the lowpass is off";
        Control<QLineEdit>(d, 1000)->setText("450");
      },
      QDialogButtonBox::Cancel);
  EXPECT_FALSE(m_ui.editSpike(nullptr, v));
  EXPECT_EQ(v.highpassFreq, 300);
}

TEST_F(DivaroDialogs, TheAiDialogLeavesAStoredValueOutsideItsListsUnselected) {
  DivaroSettings s;
  s.m_lowpassPolesAI = 3;
  dd::AiValues v = dd::aiFrom(s);
  WhenShown(
      [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "AuxAI Filter Settings");
        EXPECT_EQ(Control<QComboBox>(d, 1029)->currentIndex(), -1);
        EXPECT_TRUE(Control<QWidget>(d, 1025)->isEnabled()) << "the AI highpass is on by default";
      },
      QDialogButtonBox::Ok);
  ASSERT_TRUE(m_ui.editAi(nullptr, v));
  dd::aiTo(v, s);
  EXPECT_EQ(s.m_lowpassPolesAI, 3);
}

}  // namespace
