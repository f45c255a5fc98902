// The controls as real widgets on an offscreen display, driven by mouse,
// keys and wheel as a user would.

#include "vornui/controls/CSaveSelPropertySheet.h"
#include "vornui/controls/CVornFloatSpinEdit.h"
#include "vornui/controls/CVornHint.h"
#include "vornui/controls/CustomItems.h"
#include "vornui/controls/VornPropertyGrid.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Base of the widget fixtures. It sets up the one QApplication they share and turns Qt's warnings
// into test failures.
class ControlWidgets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The platform is chosen when the QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps its runtime files there; the test's own, not the user's.
    static testsupport::TempFolder runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals of this function.
    static int argc = 1;
    static char name[] = "vornui_controls_tests";
    static char* argv[] = {name, nullptr};
    // This set-up runs once for each suite that inherits it, while a process may hold only one
    // application object; later suites use the first one.
    if (!QCoreApplication::instance()) s_app = new QApplication(argc, argv);
    qInstallMessageHandler(FailOnWarnings);
  }
  // A warning from Qt is a misuse of a widget (an editor closed twice, a
  // bad connection); the offscreen display's own limits are not.
  static void FailOnWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Debug and info messages pass; warnings and worse fail the running test without stopping it.
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (text.startsWith("This plugin does not support")) return;
    ADD_FAILURE() << "Qt: " << text.toStdString();
  }
  static void Show(QWidget& w) {
    w.show();
    // Waits until the window is really on the display, since geometry, drawing and focus are not
    // dependable before that. A fatal assertion needs a function returning void.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  }
  static inline QApplication* s_app = nullptr;
};

// --- the toolbar spin edit ---

class FloatSpinEdit : public ControlWidgets {
 protected:
  void SetUp() override {
    m_edit = std::make_unique<CVornFloatSpinEdit>(60, "Mag:", kMagSpinSteps);
    Show(*m_edit);
    m_edit->Edit()->setFocus();
  }
  // The buttons are areas inside the edit, so the click goes to the edit itself at the centre of
  // the button's rectangle.
  void ClickButton(bool up) {
    QTest::mouseClick(m_edit->Edit(), Qt::LeftButton, {}, m_edit->Edit()->ButtonRect(up).center());
  }
  // One notch of a usual wheel is 120, positive when turned away from the user. The pixel delta is
  // left empty, so the angle alone carries the movement.
  void Wheel(int angle) {
    QWidget* w = m_edit->Edit();
    const QPointF at(w->rect().center());
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, so the text can be checked straight after.
    QApplication::sendEvent(w, &e);
  }
  std::unique_ptr<CVornFloatSpinEdit> m_edit;
};

TEST_F(FloatSpinEdit, ButtonsKeysAndWheelStepTheTextAndTellTheOwner) {
  ASSERT_NE(m_edit->Caption(), nullptr);
  EXPECT_EQ(m_edit->Caption()->text(), "Mag:");
  QSignalSpy executed(m_edit.get(), &CVornFloatSpinEdit::Executed);
  m_edit->SetValue(2.0f);
  EXPECT_EQ(m_edit->Text(), "2.00");
  EXPECT_EQ(executed.count(), 0);  // setting is not a user's change

  ClickButton(true);
  // 2.00 is the threshold: up adds the large 0.25, and from 2.25 down takes the same 0.25 off
  // again. Down from 2.00 takes the small 0.10, which up from 1.90 adds back.
  EXPECT_EQ(m_edit->Text(), "2.25");
  ClickButton(false);
  EXPECT_EQ(m_edit->Text(), "2.00");
  QTest::keyClick(m_edit->Edit(), Qt::Key_Down);
  EXPECT_EQ(m_edit->Text(), "1.90");
  QTest::keyClick(m_edit->Edit(), Qt::Key_Up);
  EXPECT_EQ(m_edit->Text(), "2.00");
  Wheel(120);
  EXPECT_EQ(m_edit->Text(), "2.25");
  Wheel(-120);
  EXPECT_EQ(m_edit->Text(), "2.00");
  // Two clicks, two keys and two wheel notches each told the owner once.
  EXPECT_EQ(executed.count(), 6);
  EXPECT_FLOAT_EQ(m_edit->GetValue(), 2.0f);
}

// With a small step of 0.10, neither 0.10 nor 0.05 can go lower. The key and the button follow the
// same rule.
TEST_F(FloatSpinEdit, DownStopsAtTheSmallStep) {
  m_edit->SetText("0.10");
  QTest::keyClick(m_edit->Edit(), Qt::Key_Down);
  EXPECT_EQ(m_edit->Text(), "0.10");
  m_edit->SetText("0.05");
  ClickButton(false);
  EXPECT_EQ(m_edit->Text(), "0.05");
}

TEST_F(FloatSpinEdit, AnOwnerThatTakesTheSpinLeavesTheTextAlone) {
  std::vector<int> told;
  bool take = true;
  // The handler is asked before the edit does its own step. True means the owner has dealt with
  // the spin, so the text stays and Executed is not sent; false lets the usual step go ahead. The
  // lambda captures by reference, so changing take below changes its answer.
  m_edit->SetSpinHandler([&](int delta) {
    told.push_back(delta);
    return take;
  });
  QSignalSpy executed(m_edit.get(), &CVornFloatSpinEdit::Executed);
  m_edit->SetText("2.00");
  ClickButton(true);
  QTest::keyClick(m_edit->Edit(), Qt::Key_Down);
  EXPECT_EQ(m_edit->Text(), "2.00");
  EXPECT_EQ(executed.count(), 0);
  take = false;
  ClickButton(true);
  EXPECT_EQ(m_edit->Text(), "2.25");
  // The handler hears of each spin, including the one it leaves to the edit, while Executed counts
  // that last one alone.
  EXPECT_EQ(told, (std::vector<int>{1, -1, 1}));
  EXPECT_EQ(executed.count(), 1);
}

TEST_F(FloatSpinEdit, TypingIsAChangeAndTheStepReadsTheTypedText) {
  QSignalSpy executed(m_edit.get(), &CVornFloatSpinEdit::Executed);
  // Clearing from code does not count as the user's change, so the three signals below belong to
  // the three typed characters.
  m_edit->Edit()->Line()->clear();
  QTest::keyClicks(m_edit->Edit(), "2.5");
  EXPECT_EQ(executed.count(), 3);
  EXPECT_FLOAT_EQ(m_edit->GetValue(), 2.5f);
  // The step starts from the typed 2.5, which is above the threshold, so the large step gives
  // 2.25.
  QTest::keyClick(m_edit->Edit(), Qt::Key_Down);
  EXPECT_EQ(m_edit->Text(), "2.25");
}

// --- the hint strip ---

TEST_F(ControlWidgets, HintStripMovesOnlyWhenItsTextWidthChanges) {
  // The parent is declared before the hint so that the hint is destroyed first and leaves its
  // parent's list of children. The other way round, the parent would delete a child that lives on
  // the stack.
  QWidget parent;
  parent.resize(400, 200);
  CVornHint hint;
  hint.ShowText("Sorting on channel 5", &parent);
  Show(parent);
  EXPECT_EQ(hint.parentWidget(), &parent);
  EXPECT_EQ(hint.objectName(), "32771");
  EXPECT_FALSE(hint.isVisible());  // the owner shows it

  const QFontMetrics fm(hint.font());
  // The same sum as the strip's own: half of 1.2 times the text width is truncated before it is
  // doubled, so the expected rectangle matches to the pixel with whatever font the display has.
  const auto expected = [&](const QString& text, int parentWidth) {
    const int half = int(0.6 * fm.horizontalAdvance(text));
    return QRect(parentWidth / 2 - half, 0, 2 * half, 20);
  };
  EXPECT_EQ(hint.geometry(), expected("Sorting on channel 5", 400));

  parent.resize(600, 200);
  hint.SetText("Sorting on channel 5");
  EXPECT_EQ(hint.geometry(), expected("Sorting on channel 5", 400));  // same width: stays
  hint.SetText("Sorting on channel 5 of 64 channels");
  // A new text width places the strip again, and it is now centred on the parent's current 600,
  // not on the 400 it was first placed with.
  EXPECT_EQ(hint.geometry(), expected("Sorting on channel 5 of 64 channels", 600));
  EXPECT_GT(hint.width(), expected("Sorting on channel 5", 600).width());
  parent.resize(300, 200);
  // Shrinking the parent does not change the text width, so setting the same text would leave the
  // strip where it was; Reposition places it regardless.
  hint.Reposition();
  EXPECT_EQ(hint.geometry(), expected("Sorting on channel 5 of 64 channels", 300));

  // Grabbing the parent draws only the children that are not hidden, so the strip has to be shown
  // first. The pixel checked lies just inside its left edge, on the background.
  hint.show();
  const QImage shot = parent.grab().toImage();
  EXPECT_EQ(shot.pixelColor(hint.x() + 1, 1), QColor(212, 212, 212));
}

// --- the options sheet ---

class SheetPage : public ControlWidgets {
 protected:
  // The remembered page is static and outlives each sheet, so it is cleared on both sides of a
  // test; otherwise the result would depend on the order in which the tests run.
  void SetUp() override { CSaveSelPropertySheet::SetLastPage(-1); }
  void TearDown() override { CSaveSelPropertySheet::SetLastPage(-1); }

  static std::unique_ptr<CSaveSelPropertySheet> Sheet(int pages) {
    auto sheet = std::make_unique<CSaveSelPropertySheet>("Options");
    for (int i = 0; i < pages; ++i) sheet->AddPage(new QLabel(QString("page %1").arg(i)), QString("Page %1").arg(i));
    return sheet;
  }
  static void ClickPage(CSaveSelPropertySheet& sheet, int page) {
    QListWidget* list = sheet.PageList();
    // Item rectangles are in the viewport's coordinates, and the viewport is the widget that
    // receives the list's mouse events.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(page)).center());
  }
  static void Press(CSaveSelPropertySheet& sheet, QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(sheet.Buttons()->button(which), Qt::LeftButton);
  }
};

TEST_F(SheetPage, EverySheetOpensOnThePageLastConfirmedWithOk) {
  auto first = Sheet(4);
  Show(*first);
  EXPECT_EQ(first->ActiveIndex(), 0);
  ClickPage(*first, 2);
  EXPECT_EQ(first->ActiveIndex(), 2);
  Press(*first, QDialogButtonBox::Ok);
  EXPECT_FALSE(first->isVisible());

  // A separate sheet with a different number of pages opens on 2 as well: the page belongs to the
  // process, not to the sheet that was confirmed.
  auto other = Sheet(5);
  Show(*other);
  EXPECT_EQ(other->ActiveIndex(), 2);
  EXPECT_EQ(other->PageList()->currentRow(), 2);
  ClickPage(*other, 4);
  Press(*other, QDialogButtonBox::Cancel);  // not confirmed: not remembered

  // The remembered page 2 is out of range for two pages, so the first one opens. Cancelling here
  // must not replace the 2.
  auto fewer = Sheet(2);
  Show(*fewer);
  EXPECT_EQ(fewer->ActiveIndex(), 0);
  Press(*fewer, QDialogButtonBox::Cancel);

  // Reopening prefers the remembered page to the one just set on the sheet. Getting 2 also shows
  // that the two cancelled sheets, left on pages 4 and 0, changed nothing.
  first->SetActivePage(0);
  Show(*first);
  EXPECT_EQ(first->ActiveIndex(), 2);
}

TEST_F(SheetPage, TheClientChoosesThePageBeforeOpening) {
  auto sheet = Sheet(3);
  sheet->SetActivePage(1);
  Show(*sheet);
  EXPECT_EQ(sheet->ActiveIndex(), 1);  // nothing remembered: the sheet's own choice
  // Hidden first so that the next Show is a fresh opening, where the remembered page 2 outranks
  // the sheet's own choice of 1.
  sheet->hide();
  CSaveSelPropertySheet::SetLastPage(2);
  Show(*sheet);
  EXPECT_EQ(sheet->ActiveIndex(), 2);
}

// --- the property grid's items ---

class GridItems : public ControlWidgets {
 protected:
  // The order of the rows matters: Width, Scale, Fixed. The keyboard test goes up from Fixed and
  // expects to reach Scale. The grid takes over the items, and the raw pointers kept here are for
  // the tests' use. The first two items write their value to the bound members; Fixed has none.
  void SetUp() override {
    m_grid.resize(300, 200);
    m_spin = static_cast<CCustomItemSpin*>(
        m_grid.AddItem(std::make_unique<CCustomItemSpin>("Width", 5, &m_boundInt)));
    m_real = static_cast<CCustomItemFloatSpin*>(
        m_grid.AddItem(std::make_unique<CCustomItemFloatSpin>("Scale", 0.5f, "%.2f", &m_boundFloat)));
    m_fixed = static_cast<CCustomItemSpin*>(m_grid.AddItem(std::make_unique<CCustomItemSpin>("Fixed", 3)));
    m_fixed->SetReadOnly(true);
    Show(m_grid);
  }
  void ClickCaption(PropertyGridItem* item) {
    // Five pixels in from the row's corner lands on the caption, clear of the value and its
    // arrows. Pending events then run, so that the selection's effects are in place before a test
    // looks.
    QTest::mouseClick(m_grid.viewport(), Qt::LeftButton, {}, m_grid.visualItemRect(item->Node()).topLeft() + QPoint(5, 5));
    QApplication::processEvents();
  }
  // An item may not have created its arrows yet, and that counts as not shown.
  static bool SpinShown(const SpinItemControl& item) { return item.Arrows() && item.Arrows()->isVisible(); }

  VornPropertyGrid m_grid;
  int m_boundInt = 0;
  float m_boundFloat = 0;
  CCustomItemSpin* m_spin = nullptr;
  CCustomItemFloatSpin* m_real = nullptr;
  CCustomItemSpin* m_fixed = nullptr;
};

TEST_F(GridItems, SpinShowsOnlyOnTheSelectedItemThatCanChange) {
  ClickCaption(m_fixed);
  EXPECT_FALSE(SpinShown(*m_fixed));
  EXPECT_FALSE(SpinShown(*m_spin));
  ClickCaption(m_spin);
  ASSERT_TRUE(SpinShown(*m_spin));
  const QRect row = m_grid.visualItemRect(m_spin->Node());
  // The arrows take the last 15 columns of the viewport over the full height of the row.
  EXPECT_EQ(m_spin->Arrows()->geometry(), QRect(m_grid.viewport()->width() - 15, row.y(), 15, row.height()));

  ClickCaption(m_fixed);
  EXPECT_FALSE(SpinShown(*m_spin));
  EXPECT_FALSE(SpinShown(*m_fixed));
  QTest::keyClick(&m_grid, Qt::Key_Up);  // to the real item by keyboard
  EXPECT_EQ(m_grid.SelectedItem(), m_real);
  EXPECT_TRUE(SpinShown(*m_real));

  m_real->SetReadOnly(true);  // while selected: gone at the next drawing
  // repaint draws at once, whereas update would only queue it, so the check below sees the result
  // of that drawing.
  m_grid.viewport()->repaint();
  EXPECT_FALSE(SpinShown(*m_real));
  m_real->SetReadOnly(false);
  m_grid.viewport()->repaint();
  EXPECT_TRUE(SpinShown(*m_real));
}

TEST_F(GridItems, SpinClickStepsTheValueAndTheGridReportsIt) {
  QSignalSpy changed(&m_grid, &VornPropertyGrid::ValueChanged);
  ClickCaption(m_spin);
  QTest::mouseClick(m_spin->Arrows()->Up(), Qt::LeftButton);
  EXPECT_EQ(m_spin->GetValue(), "6");
  // The step reaches the bound variable as well as the item's text.
  EXPECT_EQ(m_boundInt, 6);
  QTest::keyClick(m_spin->Arrows(), Qt::Key_Down);
  QTest::keyClick(m_spin->Arrows(), Qt::Key_Down);
  EXPECT_EQ(m_spin->GetValue(), "4");
  EXPECT_EQ(m_spin->Node()->text(1), "4");

  ClickCaption(m_real);
  QTest::mouseClick(m_real->Arrows()->Up(), Qt::LeftButton);
  EXPECT_EQ(m_real->GetValue(), "0.51");
  EXPECT_FLOAT_EQ(m_boundFloat, 0.51f);
  QTest::mouseClick(m_real->Arrows()->Down(), Qt::LeftButton);
  QTest::mouseClick(m_real->Arrows()->Down(), Qt::LeftButton);
  EXPECT_EQ(m_real->GetValue(), "0.49");

  // Three steps on each of the two items, one report for each. This is a fatal check because at(5)
  // below needs all six entries.
  ASSERT_EQ(changed.count(), 6);
  EXPECT_EQ(changed.at(0).at(0).value<PropertyGridItem*>(), m_spin);
  EXPECT_EQ(changed.at(0).at(1).toString(), "6");
  EXPECT_EQ(changed.at(5).at(1).toString(), "0.49");
}

TEST_F(GridItems, SpinClickCommitsWhatWasTypedFirst) {
  ClickCaption(m_spin);
  QTest::keyClick(&m_grid, '1');  // typing opens the value's editor
  // The first key opened the editor and moved the focus to it, so the rest of the typing goes to
  // the focus widget and no longer to the grid.
  QTest::keyClicks(QApplication::focusWidget(), "2");
  QLineEdit* editor = m_grid.viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "12");
  // The editor must end before the arrows, which begin at the viewport's width less 15; otherwise
  // it would cover them.
  EXPECT_LE(editor->geometry().right(), m_grid.viewport()->width() - 17);
  // The typed 12 is committed before the step, which gives 13. Stepping the old value 5 would give
  // 6 and lose the typing.
  QTest::mouseClick(m_spin->Arrows()->Up(), Qt::LeftButton);
  EXPECT_EQ(m_spin->GetValue(), "13");
  EXPECT_EQ(m_boundInt, 13);

  ClickCaption(m_real);
  QTest::keyClick(&m_grid, '0');
  // Together with the opening key the text is "0.3x". The leading number is read, the x dropped,
  // and the item's "%.2f" makes it 0.30.
  QTest::keyClicks(QApplication::focusWidget(), ".3x");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QApplication::processEvents();  // the editor commits on a queued call
  EXPECT_EQ(m_real->GetValue(), "0.30");
  EXPECT_FLOAT_EQ(m_boundFloat, 0.3f);
}

TEST_F(GridItems, ValueTextKeepsClearOfTheSpin) {
  VornPropertyGrid grid;
  // Narrow enough that the ten digits of the value run to the right edge of their column in an
  // ordinary item.
  grid.resize(160, 100);
  auto* plain = grid.AddItem(std::make_unique<PropertyGridItemNumber>("Plain", 2147483647));
  auto* spin = grid.AddItem(std::make_unique<CCustomItemSpin>("Spin", 2147483647));
  Show(grid);
  // Without a current row there are no arrows and no selection colour, either of which could be
  // counted as dark text.
  grid.setCurrentItem(nullptr);
  const QImage shot = grid.viewport()->grab().toImage();
  // Dark pixels of text in the cell's last 17 columns.
  const auto textInReserve = [&](PropertyGridItem* item) {
    const QRect cell = grid.visualRect(grid.indexFromItem(item->Node(), 1));
    EXPECT_EQ(cell.right(), shot.width() - 1);  // the value column ends at the grid's edge
    int dark = 0;
    for (int x = cell.right() - 16; x <= cell.right(); ++x)
      for (int y = cell.top(); y <= cell.bottom(); ++y) {
        const QColor c = shot.pixelColor(x, y);  // text on a clear background has alpha
        // Adds one for each pixel that is both dark and opaque enough; a transparent background
        // would otherwise read as black.
        dark += c.alpha() > 64 && c.lightness() < 128;
      }
    return dark;
  };
  EXPECT_GT(textInReserve(plain), 0);  // the test would see text there
  EXPECT_EQ(textInReserve(spin), 0);
}

TEST_F(GridItems, ReadOnlyItemTakesNoTyping) {
  ClickCaption(m_fixed);
  QTest::keyClicks(&m_grid, "9");
  // The editor would be a child of the viewport, so finding none shows that the key did not open
  // one.
  EXPECT_EQ(m_grid.viewport()->findChild<QLineEdit*>(), nullptr);
  EXPECT_EQ(m_fixed->GetValue(), "3");
}

TEST_F(ControlWidgets, ToggleButtonFlipsItsStateAndReportsAChange) {
  VornPropertyGrid grid;
  grid.resize(300, 200);
  auto* category = grid.AddItem(std::make_unique<PropertyGridItem>("Display"));
  // The first flag makes the button cover the whole row instead of the value cell, the second is
  // its starting state: "Grid" begins on and checked, "Reset all" begins off.
  auto* half = static_cast<CCustomItemButton*>(grid.AddItem(std::make_unique<CCustomItemButton>("Grid", false, true), category));
  auto* full = static_cast<CCustomItemButton*>(grid.AddItem(std::make_unique<CCustomItemButton>("Reset all", true, false), category));
  Show(grid);
  QApplication::processEvents();
  EXPECT_EQ(half->GetCaption(), "Grid");
  // A full-width button carries the caption itself, so the item's own caption is empty.
  EXPECT_EQ(full->GetCaption(), "");
  ASSERT_NE(full->Button(), nullptr);
  EXPECT_EQ(full->Button()->text(), "Reset all");
  EXPECT_EQ(full->Button()->objectName(), "100");
  EXPECT_TRUE(full->Button()->isVisible());
  EXPECT_FALSE(full->Button()->isChecked());
  const QRect row = grid.visualItemRect(full->Node());
  // The item is one level below its category, so the button starts 14 in and is 14 narrower; its
  // height is one less than the row's.
  EXPECT_EQ(full->Button()->geometry(), QRect(14, row.y(), grid.viewport()->width() - 14, row.height() - 1));
  const QRect value = grid.visualRect(grid.indexFromItem(half->Node(), 1));
  EXPECT_EQ(half->Button()->geometry(), QRect(value.x(), value.y(), value.width(), value.height() - 1));
  EXPECT_TRUE(half->Button()->isChecked());
  EXPECT_EQ(half->Node()->text(1), "");

  QSignalSpy changed(&grid, &VornPropertyGrid::ValueChanged);
  QTest::mouseClick(full->Button(), Qt::LeftButton);
  // The button's checked state is the opposite of IsOff, and one click changes both.
  EXPECT_FALSE(full->IsOff());
  EXPECT_TRUE(full->Button()->isChecked());
  QTest::mouseClick(half->Button(), Qt::LeftButton);
  EXPECT_TRUE(half->IsOff());
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed.at(0).at(0).value<PropertyGridItem*>(), full);

  category->Node()->setExpanded(false);  // rows out of sight: buttons too
  // The buttons are real widgets laid over the rows and do not fold away with them; the drawing
  // after the change hides or shows them.
  grid.viewport()->repaint();
  EXPECT_FALSE(full->Button()->isVisible());
  category->Node()->setExpanded(true);
  grid.viewport()->repaint();
  EXPECT_TRUE(full->Button()->isVisible());

  grid.RemoveItem(half);  // its button goes with it
  EXPECT_EQ(grid.viewport()->findChildren<CInplaceButton*>().size(), 1);
  grid.RemoveItem(category);  // and a category takes its items along
  grid.viewport()->repaint();
  EXPECT_EQ(grid.topLevelItemCount(), 0);
  EXPECT_TRUE(grid.viewport()->findChildren<CInplaceButton*>().isEmpty());
}

}  // namespace

#include "vornui/controls/CControlStatic.h"
#include "vornui/controls/CVornColorPicker.h"
#include "vornui/controls/CVornFormViewBase.h"
#include "vornui/controls/StandardColors.h"
#include "vornui/controls/ViewMenus.h"

#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

namespace {

TEST_F(ControlWidgets, ColorPickerOpensTheShortPopupBelowItselfAndTakesThePick) {
  QWidget window;
  window.resize(200, 200);
  // The window owns the picker as its child and deletes it, so no delete is needed here.
  auto* picker = new CVornColorPicker(&window);
  picker->setGeometry(20, 30, 40, 22);
  picker->SetColor(MakeColorRef(255, 0, 0));
  Show(window);
  QSignalSpy changed(picker, &CVornColorPicker::ColorChanged);

  QTest::mouseClick(picker, Qt::LeftButton);
  CXTPColorPopup* popup = picker->Popup();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
  // The popup's top left corner is the picker's bottom left, compared in screen coordinates
  // because the popup is a window of its own.
  EXPECT_EQ(popup->geometry().topLeft(), picker->mapToGlobal(QPoint(0, picker->height())));
  EXPECT_EQ(popup->height(), color_popup::Height(true) - 27);
  EXPECT_EQ(popup->FocusIndex(), 16);  // red's swatch
  EXPECT_TRUE(popup->hasFocus());

  // Shown: the swatch's colour is where it is drawn.
  const QImage shot = popup->grab().toImage();
  const ControlRect red = color_popup::CellRect(16);
  EXPECT_EQ(shot.pixelColor(red.x + red.width / 2, red.y + red.height / 2), QColor(255, 0, 0));

  // From swatch 16, right leads to 17 and down adds a row of eight, giving 25, which Return then
  // picks.
  QTest::keyClick(popup, Qt::Key_Right);
  QTest::keyClick(popup, Qt::Key_Down);
  QTest::keyClick(popup, Qt::Key_Return);
  EXPECT_EQ(picker->GetColor(), kStandardColors[25]);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<std::uint32_t>(), kStandardColors[25]);

  QTest::mouseClick(picker, Qt::LeftButton);
  // The pointer is fetched again after each opening, as the popup from before has closed.
  popup = picker->Popup();
  ASSERT_NE(popup, nullptr);
  const ControlRect white = color_popup::CellRect(39);
  // Nine pixels in is the middle of an 18 pixel swatch.
  QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(white.x + 9, white.y + 9));
  EXPECT_EQ(picker->GetColor(), MakeColorRef(255, 255, 255));
  QTest::mouseClick(picker, Qt::LeftButton);
  popup = picker->Popup();
  ASSERT_NE(popup, nullptr);
  QTest::keyClick(popup, Qt::Key_Escape);  // closes, keeps the colour
  QApplication::processEvents();
  EXPECT_EQ(picker->GetColor(), MakeColorRef(255, 255, 255));
  // The keyboard pick and the click on white make two reports; Escape adds none.
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(ControlWidgets, ControlStaticTurnsWithItsBar) {
  QMainWindow window;
  auto* bar = new QToolBar(&window);
  window.addToolBar(Qt::TopToolBarArea, bar);
  auto* caption = new CControlStatic("Sort Mult:");
  bar->addWidget(caption);
  Show(window);
  const QFontMetrics fm(caption->font());
  // Across the bar the caption takes its font height but at least 22; along the bar it takes the
  // text's width.
  const int across = std::max(22, fm.height());
  EXPECT_EQ(caption->sizeHint(), QSize(fm.horizontalAdvance("Sort Mult:"), across));
  // Adding a toolbar the window already has moves it. The left area turns the bar vertical, and
  // the caption must follow and swap its two sides.
  window.addToolBar(Qt::LeftToolBarArea, bar);
  EXPECT_TRUE(caption->IsVertical());
  EXPECT_EQ(caption->sizeHint(), QSize(across, fm.horizontalAdvance("Sort Mult:")));
}

// The frame's side, as small as the view needs: one menu with a sub-menu.
class TestMenus : public ViewMenus {
 public:
  QMenu* CreateContextMenu(int menuId, QWidget*) override {
    // Menu id 7 is the one this frame knows; others give null, which means no menu.
    if (menuId != 7) return nullptr;
    auto* menu = new QMenu;
    menu->addAction("Copy");
    menu->addMenu("More")->addAction("Clear");
    return menu;
  }
  // Records each call, so the test can tell which menu was updated, for which view and how often.
  void UpdateMenu(QMenu& menu, QWidget* view) override {
    updated.push_back(&menu);
    lastView = view;
  }
  std::vector<QMenu*> updated;
  QWidget* lastView = nullptr;
};

TEST_F(ControlWidgets, FormViewOpensItsContextMenuAtTheMouseOrNearItsCorner) {
  // Declared before the view, which is given its address, so that it outlives the view.
  TestMenus menus;
  CVornFormViewBase view(130);
  view.resize(200, 150);
  view.SetMenus(&menus);
  Show(view);

  QContextMenuEvent none(QContextMenuEvent::Mouse, QPoint(50, 40), view.mapToGlobal(QPoint(50, 40)));
  QApplication::sendEvent(&view, &none);
  EXPECT_EQ(view.OpenMenu(), nullptr);  // no menu id: no menu

  view.SetContextMenuId(7);
  QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(50, 40), view.mapToGlobal(QPoint(50, 40)));
  QApplication::sendEvent(&view, &mouse);
  // Read as soon as sendEvent returns, so the menu must open without running a loop of its own
  // that would hold the test here.
  QMenu* menu = view.OpenMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  EXPECT_EQ(menu->pos(), view.mapToGlobal(QPoint(50, 40)));
  // One update for one opening: the sub-menu "More" is not passed on while it stays closed.
  ASSERT_EQ(menus.updated.size(), 1u);
  EXPECT_EQ(menus.updated[0], menu);
  EXPECT_EQ(menus.lastView, &view);
  // The first menu is closed before the second event, so that the menu found next is the one
  // opened by the key.
  QTest::keyClick(menu, Qt::Key_Escape);
  QApplication::processEvents();

  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), view.mapToGlobal(QPoint(0, 0)));
  QApplication::sendEvent(&view, &key);
  menu = view.OpenMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  // An event from the keyboard has no useful mouse position, so its point (0, 0) is ignored and
  // the menu opens 5 in and 5 down from the view's corner.
  EXPECT_EQ(menu->pos(), view.mapToGlobal(QPoint(5, 5)));
  EXPECT_EQ(menus.updated.size(), 2u);
  menu->close();
}

}  // namespace
