// The spreadsheets' grid view and cell controls with real widgets and input
// on the offscreen display: the spins' steps, ranges and On/Off mode, a
// refused value, the combo's routing of a choice; the view's context menu,
// its painting only after the initial update, cut and paste, printing to a
// PDF; and a sheet of the spike band's channels against the real server on
// the demo, whose row double click selects the channel.

#include "vorncontrol/frame/CKvxSpinEdit.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vorncontrol/frame/COGGridView.h"
#include "vorncontrol/frame/KvxComboBox.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"

#include "support/DemoTopology.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPrinter>
#include <QStandardItemModel>
#include <QStyleOptionSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Grid columns (from 1).
enum Column { kName = 1, kEnabled, kUnits, kGain, kReference, kRate, kColumns = kRate };

// Holds one call of the integer handler. The defaulted equality lets a test compare whole vectors,
// so the number and order of the calls are checked along with their values.
struct IntCall {
  int row, column, value;
  bool operator==(const IntCall&) const = default;
};
// Has no equality, since the stepped values are floats: the tests compare row and column exactly
// and the value within a tolerance.
struct FloatCall {
  int row, column;
  float value;
};

// A spreadsheet as the client's are made: its own owner of every spin, and
// the combo's two handlers. Enabled is an On/Off cell, Units keeps the
// control's own range 0..26, Rate steps by 5 in 0..100, Gain spans 1 to
// 50000 with the fine steps below 1.0. With an application it sends the
// Enabled cell's value as the channel's enable.
class TestSheet : public COGGridView,
                  public CKvxSpinEditOwner,
                  public CKvxSpinEditFloatOwner,
                  public KvxComboBoxOwner {
 public:
  // The Column names count from 1, as the handlers' row and column do, while Qt's model and
  // delegate calls count from 0, hence the "- 1" throughout. The view does not own its delegates,
  // so they get the sheet as parent and go with it.
  explicit TestSheet(int rows, QWidget* parent = nullptr) : COGGridView(parent), m_model(rows, kColumns) {
    m_model.setHorizontalHeaderLabels({"Name", "Enabled", "Units", "Gain", "Reference", "Rate"});
    setModel(&m_model);
    // The limits given here are the control's own. GetSpinRange narrows them for this column to
    // 0..1, and for Rate from 0..1000 to 0..100, while Units keeps its 0..26 because GetSpinRange
    // leaves that column alone.
    setItemDelegateForColumn(kEnabled - 1, new CKvxSpinEditDelegate(this, 0, 100, this));
    setItemDelegateForColumn(kUnits - 1, new CKvxSpinEditDelegate(this, 0, 26, this));
    setItemDelegateForColumn(kRate - 1, new CKvxSpinEditDelegate(this, 0, 1000, this));
    setItemDelegateForColumn(kGain - 1, new CKvxSpinEditFloatDelegate(this, 0.0f, 1e6f, m_gainFormat, this));
    SetReferenceCombo(KvxComboBox::kReferenceParameter, true);
    resize(640, 400);
  }
  // Can be called again to change the routing. The earlier delegate is deleted by hand, because
  // setting a new one does not free it; on the first call, from the constructor, there is none and
  // the delete does nothing.
  void SetReferenceCombo(int parameter, bool route) {
    delete itemDelegateForColumn(kReference - 1);
    setItemDelegateForColumn(kReference - 1, new KvxComboBoxDelegate(this, 1200, parameter, route,
                                                                    {"None", "Ref 1", "Ref 2"}, this));
  }
  // Keeps the format for Fill as well, so that the gains it writes look like those the spin stores
  // later.
  void SetGainFormat(std::string format) {
    m_gainFormat = format;
    delete itemDelegateForColumn(kGain - 1);
    setItemDelegateForColumn(kGain - 1, new CKvxSpinEditFloatDelegate(this, 0.0f, 1e6f, format, this));
  }
  // Replaces the cell's item, and the model deletes the earlier one. Editability is therefore set
  // anew by each call: writing to a read-only cell with the default argument makes it editable
  // again.
  void SetText(int row, int column, const QString& text, bool editable = true) {
    auto* item = new QStandardItem(text);
    if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    m_model.setItem(row - 1, column - 1, item);
  }
  // A cell that was given no text has no item and reads as an empty string.
  QString Text(int row, int column) const { return m_model.index(row - 1, column - 1).data().toString(); }
  QModelIndex Index(int row, int column) const { return m_model.index(row - 1, column - 1); }
  // The view's state() is protected in Qt; this opens it to CloseEditor, which waits for the
  // editing state to end.
  bool IsEditing() const { return state() == QAbstractItemView::EditingState; }
  // Rows of a source's channels as the mirror has them.
  void Fill(CVornControlApp& app, std::uint8_t source) {
    // From here on the sheet is tied to the application: OnSpinValueChanged sends the Enabled
    // cell's changes to it. Before Fill they are just recorded.
    m_app = &app;
    m_source = source;
    const std::uint16_t channels = app.GetSourceChannelCount(source);
    // Row and channel both count from 1, so row n shows channel n. OnSpinValueChanged relies on
    // this when it passes the row on as the channel number.
    m_model.setRowCount(channels);
    for (std::uint16_t c = 1; c <= channels; ++c) {
      std::string name;
      app.GetChannelName(source, c, name);
      SetText(c, kName, QString::fromStdString(name), false);
      SetText(c, kEnabled, app.IsChannelEnabled(source, c) ? "On" : "Off");
      SetText(c, kUnits, QString::number(app.GetUnitCount(source, c)));
      float gain;
      {
        // The lock covers the read of the gain from the state machine and ends with the block,
        // before the text is formatted and the model changed.
        auto lock = app.GetStateMachine().Acquire();
        gain = GetUpstreamGain(app.GetStateMachine(), source, c);
      }
      char text[64];
      std::snprintf(text, sizeof text, m_gainFormat.c_str(), double(gain));
      SetText(c, kGain, text);
      SetText(c, kReference, "None");
      SetText(c, kRate, "0");
    }
  }

  // Records the call before acting on it. The 0 accepts the value; the float handler below shows
  // the refusing answer, -1.
  int OnSpinValueChanged(int row, int column, int value) override {
    intCalls.push_back({row, column, value});
    if (m_app && column == kEnabled) m_app->SetChannelEnable(value == 1, m_source, std::uint16_t(row));
    return 0;
  }
  // For columns not named here the three references stay as the caller set them, which is how
  // Units keeps the range of its delegate.
  void GetSpinRange(int, int column, int& minimum, int& maximum, int& step) override {
    if (column == kEnabled) minimum = 0, maximum = 1, step = 1;
    if (column == kRate) minimum = 0, maximum = 100, step = 5;
  }
  // The value is recorded even when it is then refused, so a test can see what was offered. With
  // refuseAbove at 100, an offered 101 gets -1 and 99 gets 0; with refuseAbove unset, every value
  // is accepted.
  int OnSpinValueChanged(int row, int column, float value) override {
    floatCalls.push_back({row, column, value});
    return refuseAbove && value > *refuseAbove ? -1 : 0;
  }
  // The limit is the value below which the steps are fine. It equals the minimum here, so fine
  // steps come up just for a cell whose text starts below the range, such as 0.9.
  void GetSpinRange(int, int column, float& minimum, float& maximum, float& limit) override {
    if (column == kGain) minimum = 1.0f, maximum = 50000.0f, limit = 1.0f;
  }
  // The column is left out of the record: a pair is the row and the index chosen in the combo's
  // list, so {2, 1} means row 2 and "Ref 1".
  void OnReferenceChoice(int row, int, int choice) override { references.push_back({row, choice}); }
  void OnDigitalReferenceChoice(int row, int, int choice) override { digitalReferences.push_back({row, choice}); }

  std::vector<IntCall> intCalls;
  std::vector<FloatCall> floatCalls;
  // Empty means that no value is refused.
  std::optional<float> refuseAbove;
  std::vector<std::pair<int, int>> references, digitalReferences;
  // Where a print goes; none cancels it.
  QString pdfPath;
  // Counts the paint events that reach the viewport, whether or not the view then draws its cells.
  // The test of the initial update needs that difference.
  int paints = 0;

 protected:
  // Stands in for the print dialog: false cancels the print, true lets it go on with the PDF file
  // set here.
  bool SetUpPrinter(QPrinter& printer, bool) override {
    if (pdfPath.isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    return true;
  }
  // Counts first and then passes the event on unchanged, so the view paints as it would without
  // the counter.
  bool viewportEvent(QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return COGGridView::viewportEvent(e);
  }

 private:
  QStandardItemModel m_model;
  std::string m_gainFormat = "%.3f";
  // Not owned. Null until Fill, and then the application must outlive the use of the sheet's
  // Enabled cells.
  CVornControlApp* m_app = nullptr;
  std::uint8_t m_source = 0;
};

// A pane whose view is the sheet, made by the frame when the pane shows.
class SheetPane : public CVornPane {
 public:
  // The factory runs when the frame makes the view, not here, and leaves the new sheet in the
  // member below. Until then the member is null, so callers wait for it.
  explicit SheetPane(int rows) : CVornPane(33042) {
    m_pOptions = std::make_unique<Options>();
    SetViewClass([this, rows](QWidget* parent) { return sheet = new TestSheet(rows, parent); });
  }
  QString TypeName() const override { return "Test Sheet"; }
  TestSheet* sheet = nullptr;
};

// A view closes an editor with deleteLater, so the old widget stays a child of the viewport for a
// while. Deleting it now keeps a later findChild from returning the editor of the cell before.
void DropClosedEditors() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Opens the cell's editor as a user would, with F2. The result is null when the cell could not be
// edited or its editor is of another type, so callers check it.
template <typename Editor>
Editor* OpenEditor(TestSheet& sheet, int row, int column) {
  DropClosedEditors();
  sheet.setCurrentIndex(sheet.Index(row, column));
  QTest::keyClick(&sheet, Qt::Key_F2);
  return sheet.viewport()->findChild<Editor*>();
}

// Clicks where the style draws the arrow. The option is filled by hand because the spin box's own
// initStyleOption is protected; both steps are marked enabled so that the place is worked out the
// same way at the ends of the range.
void ClickArrow(QAbstractSpinBox& spin, bool up) {
  QStyleOptionSpinBox option;
  option.initFrom(&spin);
  option.subControls = QStyle::SC_All;
  option.frame = spin.hasFrame();
  option.buttonSymbols = spin.buttonSymbols();
  option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  const QRect arrow = spin.style()->subControlRect(QStyle::CC_SpinBox, &option,
                                                   up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, &spin);
  QTest::mouseClick(&spin, Qt::LeftButton, {}, arrow.center());
}

// Enter or Escape in the editor; the view stores or drops its text once
// the editor has closed.
void CloseEditor(TestSheet& sheet, QWidget* editor, Qt::Key key = Qt::Key_Return) {
  // The key goes to the editor, not the sheet. The view may leave its editing state after the key
  // has been handled, so the cell's text should be read after this wait.
  QTest::keyClick(editor, key);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.IsEditing(); }, 10000));
}

// The cell's text after one arrow click in its editor, stored as the
// editor closes.
QString SpinCell(TestSheet& sheet, int row, int column, const QString& start, bool up) {
  // Writing the start text also puts a fresh, editable item into the cell, so cases run one after
  // the other on the same cell do not affect each other.
  sheet.SetText(row, column, start);
  auto* spin = OpenEditor<CKvxSpinBase>(sheet, row, column);
  EXPECT_NE(spin, nullptr);
  // The gtest ASSERT macros need a function returning void, so a missing editor is reported by the
  // EXPECT above and ends the step here with an empty text.
  if (!spin) return {};
  // Opening must not reformat the text: "0.9" is still "0.9" in the editor although the column's
  // format would give "0.900".
  EXPECT_EQ(spin->Text(), start);
  ClickArrow(*spin, up);
  CloseEditor(sheet, spin);
  return sheet.Text(row, column);
}

// A real double click: press, release, then the second press as the
// platform reports it.
void DoubleClick(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = {}) {
  QTest::mousePress(w, Qt::LeftButton, mods, at);
  QTest::mouseRelease(w, Qt::LeftButton, mods, at);
  QTest::mouseDClick(w, Qt::LeftButton, mods, at);
  QTest::mouseRelease(w, Qt::LeftButton, mods, at);
}

// The point is in the coordinates of the header's viewport, which is the widget the clicks must be
// sent to. For row 5 it is the middle of section 4. The row has to be scrolled into view already.
QPoint RowHeaderPoint(TestSheet& sheet, int row) {
  QHeaderView* h = sheet.verticalHeader();
  return {h->width() / 2, h->sectionViewportPosition(row - 1) + h->sectionSize(row - 1) / 2};
}

// ---- the spins, in a sheet of its own ----

class SpreadsheetSpin : public ::testing::Test {
 protected:
  // Widgets cannot be made before the application object exists, so it is started ahead of the
  // first SetUp.
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
  // The sheet is a window of its own with four rows and no application behind it, so enabling a
  // channel is recorded and goes nowhere. Waiting for the window to be exposed gives the key and
  // mouse input a laid-out widget.
  void SetUp() override {
    m_sheet = std::make_unique<TestSheet>(4);
    m_sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_sheet.get()));
  }
  std::unique_ptr<TestSheet> m_sheet;
};

// One arrow click: the start text, the direction, the text stored afterwards and the value the
// handler is told. An empty told means that the handler is not called.
struct DecimalCase {
  const char* start;
  bool up;
  const char* shown;
  std::optional<float> told;
};

// Above the limit a step is 1: 2.5 down gives 1.5. Results are held to the range: 1.05 down would
// be 0.05 and becomes 1.0, and 49999.5 up would be 50000.5 and becomes 50000. A cell already at
// the end it is stepped towards is reformatted, but nobody is told.
TEST_F(SpreadsheetSpin, DecimalStepsAreFineBelowTheLimitAndCoarseAboveItWithinTheRange) {
  // The properties spreadsheet's gain column: 1.0 to 50000, limit 1.0.
  const DecimalCase cases[] = {
      {"0.9", true, "1.000", 1.0f},        // fine step
      {"1.0", true, "2.000", 2.0f},        // at the limit, up is coarse
      {"1.0", false, "1.000", {}},         // at the minimum
      {"2.5", false, "1.500", 1.5f},       // coarse
      {"1.05", false, "1.000", 1.0f},      // the coarse step passes the minimum
      {"49999.5", true, "50000.000", 50000.0f},
      {"50000", true, "50000.000", {}},    // at the maximum
      {"nan", true, "nan", {}},            // no number a cell can hold
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(std::string(c.start) + (c.up ? " up" : " down"));
    // The sheet serves all the cases, so the calls of the one before must go first.
    m_sheet->floatCalls.clear();
    EXPECT_EQ(SpinCell(*m_sheet, 2, kGain, c.start, c.up), c.shown);
    if (!c.told) {
      EXPECT_TRUE(m_sheet->floatCalls.empty());
      continue;
    }
    ASSERT_EQ(m_sheet->floatCalls.size(), 1u);
    EXPECT_EQ(m_sheet->floatCalls[0].row, 2);
    EXPECT_EQ(m_sheet->floatCalls[0].column, kGain);
    // The value comes out of float arithmetic, so it is compared within a tolerance and not for
    // equality.
    EXPECT_NEAR(m_sheet->floatCalls[0].value, *c.told, 1e-5f);
  }
}

// The default format drops trailing zeros. That is how the fallback shows: with "%s%n" a step from
// 3.5 gives "4.5", where the sheet's usual format would give "4.500". A format passes when it
// holds exactly one floating-point conversion; "%%" is plain text and does not count.
TEST_F(SpreadsheetSpin, DecimalTextsFollowTheFormatAndAnUnsafeFormatFallsBackToTheDefault) {
  m_sheet->SetGainFormat(CKvxSpinEditFloat::kDefaultFormat);
  EXPECT_EQ(SpinCell(*m_sheet, 1, kGain, "2.5", false), "1.5");
  EXPECT_EQ(SpinCell(*m_sheet, 1, kGain, "0.9", true), "1");
  m_sheet->SetGainFormat("%s%n");
  EXPECT_EQ(SpinCell(*m_sheet, 1, kGain, "3.5", true), "4.5");
  const std::pair<const char*, bool> formats[] = {{"%.2g", true}, {"%.3f", true}, {"gain %8.1e%%", true},
                                                  {"%d", false},  {"%f %f", false}, {"%", false}, {"plain", false}};
  for (const auto& [format, single] : formats) EXPECT_EQ(IsSingleFloatFormat(format), single) << format;
}

// The step up offers 101, which is above 100 and refused, and the cell keeps "100.0" as it was
// typed, not reformatted to "100.000". The step down offers 99, which is accepted and stored in
// the column's format.
TEST_F(SpreadsheetSpin, ARefusedDecimalValueLeavesTheEarlierText) {
  m_sheet->refuseAbove = 100.0f;
  EXPECT_EQ(SpinCell(*m_sheet, 3, kGain, "100.0", true), "100.0");
  // Checked before the second step, because the list is not cleared in between and would then hold
  // two calls.
  ASSERT_EQ(m_sheet->floatCalls.size(), 1u);
  EXPECT_NEAR(m_sheet->floatCalls[0].value, 101.0f, 1e-4f);
  EXPECT_EQ(SpinCell(*m_sheet, 3, kGain, "100.0", false), "99.000");
}

// As DecimalCase, with the column added, since the range and the step depend on it.
struct IntegerCase {
  int column;
  const char* start;
  bool up;
  const char* shown;
  std::optional<int> told;
};

// With a step of 5, an arrow goes to the next multiple and does not add 5: 7 up is 10, not 12, and
// 7 down is 5. The ends still hold, so 98 up is 100 and 3 down is 0. A Units text that is no
// number counts as 0. An On/Off cell toggles with either arrow, and a text that is neither word
// stays and tells nobody.
TEST_F(SpreadsheetSpin, IntegerStepsStayWithinTheRangeAndOnOffCellsToggle) {
  const IntegerCase cases[] = {
      {kUnits, "5", true, "6", 6},        {kUnits, "5", false, "4", 4},
      {kUnits, "26", true, "26", {}},     {kUnits, "0", false, "0", {}},
      {kUnits, "", true, "1", 1},         {kUnits, "abc", true, "1", 1},
      {kRate, "7", true, "10", 10},       {kRate, "7", false, "5", 5},
      {kRate, "10", true, "15", 15},      {kRate, "98", true, "100", 100},
      {kRate, "3", false, "0", 0},        {kEnabled, "Off", true, "On", 1},
      {kEnabled, "Off", false, "On", 1},  {kEnabled, "On", true, "Off", 0},
      {kEnabled, "On", false, "Off", 0},  {kEnabled, "maybe", true, "maybe", {}},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " " + c.start + (c.up ? " up" : " down"));
    m_sheet->intCalls.clear();
    EXPECT_EQ(SpinCell(*m_sheet, 4, c.column, c.start, c.up), c.shown);
    // Builds the complete list expected for the case, one call or none, so that an extra call
    // fails the comparison too.
    const std::vector<IntCall> told =
        c.told ? std::vector<IntCall>{{4, c.column, *c.told}} : std::vector<IntCall>{};
    EXPECT_EQ(m_sheet->intCalls, told);
  }
}

// An On/Off cell ignores both typed digits and the Up key; just its arrows change it. A number
// cell takes both.
TEST_F(SpreadsheetSpin, KeysEditOnlyCellsThatAreNotOnOff) {
  m_sheet->SetText(1, kEnabled, "Off");
  auto* onOff = OpenEditor<CKvxSpinEdit>(*m_sheet, 1, kEnabled);
  ASSERT_NE(onOff, nullptr);
  QTest::keyClicks(onOff, "12");
  QTest::keyClick(onOff, Qt::Key_Up);
  EXPECT_EQ(onOff->Text(), "Off");
  EXPECT_TRUE(m_sheet->intCalls.empty());
  // Escape ends the editing without storing, which leaves the sheet free for the second cell.
  CloseEditor(*m_sheet, onOff, Qt::Key_Escape);

  m_sheet->SetText(1, kUnits, "3");
  auto* units = OpenEditor<CKvxSpinEdit>(*m_sheet, 1, kUnits);
  ASSERT_NE(units, nullptr);
  // Selects the old text so that the typing replaces it; otherwise the 12 would be added to the 3.
  QTest::keyClick(units, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(units, "12");
  QTest::keyClick(units, Qt::Key_Up);
  EXPECT_EQ(units->Text(), "13");
  CloseEditor(*m_sheet, units);
  EXPECT_EQ(m_sheet->Text(1, kUnits), "13");
  // A single call with 13: typing 12 told the handler nothing, and neither did closing the editor.
  // The step did.
  EXPECT_EQ(m_sheet->intCalls, (std::vector<IntCall>{{1, kUnits, 13}}));
}

// A persistent editor stands in its cell without the cell being current, and Qt opens one even
// where the item is not editable. So the spin has to make its cell current and to respect the
// read-only flag by itself.
TEST_F(SpreadsheetSpin, AnArrowOfAStandingEditorMakesItsCellCurrentAndLeavesAReadOnlyCell) {
  m_sheet->SetText(1, kName, "a");
  m_sheet->SetText(2, kUnits, "4");
  m_sheet->SetText(3, kUnits, "9", false);
  m_sheet->setCurrentIndex(m_sheet->Index(1, kName));
  for (int row : {2, 3}) m_sheet->openPersistentEditor(m_sheet->Index(row, kUnits));
  // Both editors are children of the viewport, so they are told apart by the row they report.
  auto editorOf = [&](int row) {
    for (auto* spin : m_sheet->viewport()->findChildren<CKvxSpinEdit*>())
      if (spin->Row() == row) return spin;
    // The cast gives both returns of the lambda the same type, which its deduced return type
    // requires.
    return static_cast<CKvxSpinEdit*>(nullptr);
  };
  ASSERT_NE(editorOf(2), nullptr);
  ASSERT_NE(editorOf(3), nullptr);

  ClickArrow(*editorOf(3), true);
  EXPECT_EQ(editorOf(3)->Text(), "9");
  // Puts the current cell back to a known place, so that the check below can credit its move to
  // the click on row 2.
  m_sheet->setCurrentIndex(m_sheet->Index(1, kName));
  ClickArrow(*editorOf(2), true);
  EXPECT_EQ(editorOf(2)->Text(), "5");
  EXPECT_EQ(m_sheet->currentIndex(), m_sheet->Index(2, kUnits));
  // The one call is row 2's, which also shows that the click on the read-only row 3 told nobody.
  EXPECT_EQ(m_sheet->intCalls, (std::vector<IntCall>{{2, kUnits, 5}}));
}

// The last two fields are how many calls each of the two handlers should get from the same series
// of actions.
struct ComboCase {
  int parameter;
  bool route;
  int references, digitalReferences;
};

// With routing on, the parameter picks the handler, and a parameter that is neither of the two
// reaches none. With routing off, even the digital parameter goes to OnReferenceChoice.
TEST_F(SpreadsheetSpin, AComboChoiceReachesTheHandlerOfItsParameter) {
  const ComboCase cases[] = {
      {KvxComboBox::kReferenceParameter, true, 2, 0},
      {KvxComboBox::kDigitalReferenceParameter, true, 0, 2},
      {0, true, 0, 0},
      {KvxComboBox::kDigitalReferenceParameter, false, 2, 0},
  };
  for (const ComboCase& c : cases) {
    SCOPED_TRACE("parameter " + std::to_string(c.parameter) + (c.route ? " routed" : ""));
    m_sheet->references.clear();
    m_sheet->digitalReferences.clear();
    m_sheet->SetReferenceCombo(c.parameter, c.route);
    m_sheet->SetText(2, kReference, "None");
    auto* combo = OpenEditor<KvxComboBox>(*m_sheet, 2, kReference);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "None");
    EXPECT_TRUE(m_sheet->references.empty()) << "showing the cell's text is no choice";
    // A choice by key, then the list opened and closed.
    QTest::keyClick(combo, Qt::Key_Down);
    combo->showPopup();
    combo->hidePopup();
    // Two calls are expected, one for the key and one for the list closing on the same entry. At
    // most one of the counts is not 0, so the larger is the length of the list; where both are 0
    // it is empty.
    const auto told = std::vector<std::pair<int, int>>(std::size_t(std::max(c.references, c.digitalReferences)), {2, 1});
    EXPECT_EQ(m_sheet->references, c.references ? told : decltype(told){});
    EXPECT_EQ(m_sheet->digitalReferences, c.digitalReferences ? told : decltype(told){});
    CloseEditor(*m_sheet, combo);
    EXPECT_EQ(m_sheet->Text(2, kReference), "Ref 1");
  }
}

// ---- the view in the client's frame, without a server ----

class SpreadsheetGrid : public testsupport::NamespacedTest {
 protected:
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
  // The application is built on a reference to the frame, so the frame comes first, and it is
  // given the application before Create.
  void SetUp() override {
    m_frame = std::make_unique<CMainFrame>();
    m_app = std::make_unique<CVornControlApp>(*m_frame, 100);
    m_frame->SetApp(m_app.get());
    ASSERT_TRUE(m_frame->Create());
    m_frame->resize(1200, 800);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
  }
  // The frame goes first, with the application still attached, so the application it points to
  // must still be alive at that moment.
  void TearDown() override {
    m_frame.reset();
    m_app.reset();
  }
  // The sheet comes into being when the frame shows the pane, hence the wait. The result is null
  // if that does not happen in time, and the callers assert on it. The frame takes the pane, so it
  // is not deleted here.
  TestSheet* AddSheet(int rows) {
    auto* pane = new SheetPane(rows);
    m_frame->AddPane(pane, CVornMainFrame::kLeft);
    EXPECT_TRUE(QTest::qWaitFor([pane] { return pane->sheet && pane->sheet->isVisible(); }, 10000));
    if (pane->sheet) m_frame->SetActivePane(pane);
    return pane->sheet;
  }

  testsupport::UserFoldersForTest m_folders;
  vornui::RecordedPrompts m_prompts;
  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<CVornControlApp> m_app;
};

// Dark means a grey below 96 of 255, which text strokes reach on a light background. An empty
// image gives false, so callers that expect false check the size first.
bool HasDarkPixel(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 96) return true;
  return false;
}

// The sheet has no pane here, so its own showing must bring the initial update. Grabbing a hidden
// widget still sends it a paint event; the counter proves that, so the missing text is the view's
// doing and not for want of a paint.
TEST_F(SpreadsheetGrid, NothingIsDrawnBeforeTheInitialUpdate) {
  TestSheet sheet(6);
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= kColumns; ++c) sheet.SetText(r, c, "WWWW");
  sheet.resize(500, 300);
  // Asked to paint while hidden: the cells' texts are not drawn.
  const QImage before = sheet.viewport()->grab().toImage();
  // Without a picture of some size the search for dark pixels would find nothing and prove
  // nothing.
  ASSERT_GT(before.width() * before.height(), 1000);
  EXPECT_GE(sheet.paints, 1);
  EXPECT_FALSE(sheet.IsInitialised());
  EXPECT_FALSE(HasDarkPixel(before));

  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_TRUE(sheet.IsInitialised());
  const QImage after = sheet.viewport()->grab().toImage();
  EXPECT_TRUE(HasDarkPixel(after));
  QDir().mkpath(FRAME_ARTEFACT_DIR);
  after.save(QString(FRAME_ARTEFACT_DIR) + "/spreadsheet_initial.png");
  EXPECT_EQ(sheet.horizontalHeader()->font().weight(), QFont::Normal);
}

TEST_F(SpreadsheetGrid, TheInitialUpdateComesFromThePaneThatMadeTheView) {
  TestSheet* sheet = AddSheet(3);
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->IsInitialised());
}

TEST_F(SpreadsheetGrid, SelectAllFromTheContextMenuSelectsEveryCell) {
  TestSheet* sheet = AddSheet(5);
  ASSERT_NE(sheet, nullptr);
  const QPoint at = sheet->visualRect(sheet->Index(2, 2)).center();
  QTest::mouseClick(sheet->viewport(), Qt::RightButton, {}, at);
  QMenu* menu = nullptr;
  // The menu may open after the click has been handled. The lambda also stores the popup it finds,
  // so menu is set once the wait succeeds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 10000));
  EXPECT_EQ(menu->pos(), sheet->viewport()->mapToGlobal(at) + QPoint(5, 5));
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0]->text(), "Select All");
  EXPECT_TRUE(items[0]->isEnabled());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(items[0]).center());
  // Five rows of six columns, so 30 selected cells.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->selectionModel()->selectedIndexes().size() == 5 * kColumns; }, 10000));
  EXPECT_TRUE(sheet->selectionModel()->isSelected(sheet->Index(5, kColumns)));
}

TEST_F(SpreadsheetGrid, SelectAllShowsDisabledOnAnEmptyGrid) {
  TestSheet* sheet = AddSheet(0);
  ASSERT_NE(sheet, nullptr);
  QTest::mouseClick(sheet->viewport(), Qt::RightButton, {}, QPoint(20, 20));
  QMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 10000));
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  // The menu is a popup and would otherwise stay open when the test ends.
  menu->close();
}

TEST_F(SpreadsheetGrid, CutThenPasteCarriesTheCellTextsThroughTheClipboard) {
  TestSheet* sheet = AddSheet(4);
  ASSERT_NE(sheet, nullptr);
  sheet->SetText(1, kUnits, "3");
  sheet->SetText(1, kGain, "1.500");
  sheet->SetText(2, kUnits, "4", false);
  sheet->SetText(2, kGain, "2.000");
  sheet->selectionModel()->select(QItemSelection(sheet->Index(1, kUnits), sheet->Index(2, kGain)),
                                  QItemSelectionModel::ClearAndSelect);
  // Sends the command straight to the sheet. A QEvent starts out accepted, so the flag is cleared
  // first; if it is set afterwards, the sheet took the command.
  auto command = [sheet](int id) {
    HostMessageEvent message(id, 0, 0);
    message.setAccepted(false);
    QCoreApplication::sendEvent(sheet, &message);
    return message.isAccepted();
  };
  ASSERT_TRUE(command(COGGridView::kCut));
  // A row is a line, its cells parted by tabs, and the last line ends with a newline too. The
  // read-only cell is copied like the others although it cannot be emptied.
  EXPECT_EQ(QApplication::clipboard()->text(), "3\t1.500\n4\t2.000\n");
  // The read-only cell keeps its text.
  EXPECT_EQ(sheet->Text(1, kUnits), "");
  EXPECT_EQ(sheet->Text(2, kUnits), "4");
  EXPECT_EQ(sheet->Text(2, kGain), "");

  // Pasted at the last row: what passes the grid's end is dropped.
  sheet->selectionModel()->clearSelection();
  sheet->setCurrentIndex(sheet->Index(4, kGain));
  sheet->selectionModel()->select(sheet->Index(4, kGain), QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(command(COGGridView::kPaste));
  // The block's first cell lands on the selected one and the rest to its right and below. The
  // first line fills Gain and Reference of row 4; the second would need a row 5.
  EXPECT_EQ(sheet->Text(4, kGain), "3");
  EXPECT_EQ(sheet->Text(4, kReference), "1.500");
  sheet->selectionModel()->select(sheet->Index(1, kUnits), QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(command(COGGridView::kPaste));
  EXPECT_EQ(sheet->Text(1, kUnits), "3");
  EXPECT_EQ(sheet->Text(1, kGain), "1.500");
  EXPECT_EQ(sheet->Text(2, kUnits), "4");
  EXPECT_EQ(sheet->Text(2, kGain), "2.000");
}

// "/Type /Page" is also the start of "/Type /Pages", the entry of the page tree. The search text
// is 11 characters long, so the character at offset 11 tells them apart and an "s" is not counted.
int PageCount(const QByteArray& pdf) {
  int pages = 0;
  for (qsizetype at = pdf.indexOf("/Type /Page"); at >= 0; at = pdf.indexOf("/Type /Page", at + 1))
    pages += pdf.mid(at + 11, 1) != "s";
  return pages;
}

TEST_F(SpreadsheetGrid, PrintingFromTheFrameWritesTheCellsPages) {
  TestSheet* sheet = AddSheet(200);
  ASSERT_NE(sheet, nullptr);
  for (int r = 1; r <= 200; ++r) sheet->SetText(r, kName, QString("Channel %1").arg(r));
  testsupport::TempFolder folder;
  sheet->pdfPath = QString::fromStdString(folder.path() + "/sheet.pdf");
  ASSERT_TRUE(m_frame->Commands().Execute(COGGridView::kPrint));
  QFile file(sheet->pdfPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray pdf = file.readAll();
  EXPECT_TRUE(pdf.startsWith("%PDF"));
  // 201 lines of text do not fit one page.
  EXPECT_GE(PageCount(pdf), 2);

  // A cancelled print writes nothing.
  file.close();
  QFile::remove(sheet->pdfPath);
  // The path is copied before the member is cleared, because the empty member is what cancels the
  // next print and the check still needs the file's name.
  const QString path = sheet->pdfPath;
  sheet->pdfPath.clear();
  // A cancelled print still counts as an executed command; the missing file is what shows the
  // cancelling.
  ASSERT_TRUE(m_frame->Commands().Execute(COGGridView::kPrint));
  EXPECT_FALSE(QFile::exists(path));
}

// ---- a sheet of the spike band's channels, against the real server ----

class SpreadsheetServer : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the server process goes before the folder it was
  // started from, and the namespace outlasts them all. An empty server means that the start
  // failed.
  struct Shared {
    testsupport::TestNamespace ns;
    testsupport::UserFoldersForTest folders;
    enginetest::DemoTopology demo;
    enginetest::ProgramFolder program;
    std::optional<testsupport::ChildProcess> server;
  };
  // Made and deleted by the suite's own functions, so its lifetime lies within that of the
  // application object and is not left to the end of the process.
  static inline Shared* s = nullptr;

  static void SetUpTestSuite() {
    frame_test::StartOffscreenApplication();
    s = new Shared;
    s->program.InstallPlugin(EMULO_PLUGIN, "Emulo.so");
    s->program.InstallPlugin(DIVARO_PLUGIN, "Divaro.so");
    s->program.InstallPlugin(CRESTAL_PLUGIN, "Crestal.so");
    s->program.InstallPlugin(SORTIVA_PLUGIN, "Sortiva.so");
    const std::string vrc = s->program.Path() + "/demo.vrc";
    // Leaving here keeps server empty. No test is running yet, so the failure is reported by the
    // assertion at the head of SetUp.
    if (!enginetest::writeDemoVrc(vrc, s->demo)) return;
    s->server.emplace(s->program.StartServer({"--no-autoload", vrc}));
    // Both must hold, the line saying that the topology is defined and the server answering.
    // Otherwise the process is dropped, so that the tests fail at once and do not run against half
    // a server.
    if (!enginetest::ProgramFolder::WaitForLine(*s->server, "Define completed.") ||
        !enginetest::ProgramFolder::WaitForServer())
      s->server.reset();
  }
  static void TearDownTestSuite() {
    if (s && s->server) {
      // Asks the server to end and gives it up to 20 seconds, before the delete below takes its
      // folders away.
      s->server->kill(SIGINT);
      s->server->waitExit(20000);
    }
    delete s;
    s = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s && s->server) << "the server did not start";
    m_frame = std::make_unique<CMainFrame>();
    m_app = std::make_unique<CVornControlApp>(*m_frame, 10000);
    m_frame->SetApp(m_app.get());
    ASSERT_TRUE(m_frame->Create());
    m_frame->resize(1200, 800);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    // A successful connect does not mean that the topology has arrived. Fill reads the channel
    // count once, so the mirror must know the band by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_app->GetSourceChannelCount(SpikeBand()) == s->demo.channels; }, 30000));
    // Listens to the notifications sent to the panes; HintCount reads what it gathered. The frame
    // takes the pane, so the pointer is good as long as the frame is.
    m_hints = new frame_test::TestPane(33001, Qt::red);
    m_frame->AddPane(m_hints, CVornMainFrame::kRight);
    // Starts with no rows; Fill sizes the sheet to the band.
    auto* pane = new SheetPane(0);
    m_frame->AddPane(pane, CVornMainFrame::kLeft);
    ASSERT_TRUE(QTest::qWaitFor([pane] { return pane->sheet && pane->sheet->isVisible(); }, 10000));
    m_sheet = pane->sheet;
    m_sheet->Fill(*m_app, SpikeBand());
  }
  // The application is let go before it is destroyed, and the frame it refers to goes last. The
  // check is for a SetUp that failed before the frame was made.
  void TearDown() override {
    if (m_frame) m_frame->SetApp(nullptr);
    m_app.reset();
    m_frame.reset();
  }
  std::uint8_t SpikeBand() const { return s->demo.Source(enginetest::DemoTopology::kSpikeBand, 0); }
  // Counts over what has come in since the list was last cleared, so the tests clear it before the
  // step they watch.
  int HintCount(int code) const {
    const std::vector<int> codes = m_hints->Codes();
    return int(std::count(codes.begin(), codes.end(), code));
  }

  vornui::RecordedPrompts m_prompts;
  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<CVornControlApp> m_app;
  frame_test::TestPane* m_hints = nullptr;
  TestSheet* m_sheet = nullptr;
};

TEST_F(SpreadsheetServer, TheSheetShowsTheSpikeBandsChannelsAndSendsTheirEnable) {
  const std::uint8_t spkc = SpikeBand();
  ASSERT_EQ(m_sheet->model()->rowCount(), s->demo.channels);
  for (std::uint16_t c : {1, 17, 32}) {
    std::string name;
    m_app->GetChannelName(spkc, c, name);
    EXPECT_EQ(m_sheet->Text(c, kName), QString::fromStdString(name));
    EXPECT_EQ(m_sheet->Text(c, kEnabled), "On");
    bool number = false;
    EXPECT_GT(m_sheet->Text(c, kGain).toDouble(&number), 0.0);
    EXPECT_TRUE(number) << m_sheet->Text(c, kGain).toStdString();
  }
  QDir().mkpath(FRAME_ARTEFACT_DIR);
  m_sheet->grab().save(QString(FRAME_ARTEFACT_DIR) + "/spreadsheet_spkc.png");

  // Channel 3 switched off with its On/Off cell, and on again: the server
  // acknowledges each, and the mirror follows.
  EXPECT_EQ(SpinCell(*m_sheet, 3, kEnabled, "On", true), "Off");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->GetStateMachine().IsChannelEnabled(spkc, 3); }, 20000));
  // The neighbouring channel shows that the row was sent as the right channel number.
  EXPECT_TRUE(m_app->GetStateMachine().IsChannelEnabled(spkc, 4));
  // Besides testing the way back, this leaves the channel enabled for the other tests, which share
  // the server.
  EXPECT_EQ(SpinCell(*m_sheet, 3, kEnabled, "Off", false), "On");
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_app->GetStateMachine().IsChannelEnabled(spkc, 3); }, 20000));
}

TEST_F(SpreadsheetServer, ADoubleClickedRowAloneSelectedBecomesTheCurrentChannel) {
  const std::uint8_t spkc = SpikeBand();
  // Starts from channel 1, so that finding 5 afterwards can be put down to the double click.
  m_app->SelectSourceChannel(spkc, 1);
  ASSERT_EQ(m_app->GetCurrentSource(), spkc);
  QWidget* headers = m_sheet->verticalHeader()->viewport();
  m_hints->m_hints.clear();

  DoubleClick(headers, RowHeaderPoint(*m_sheet, 5));
  ASSERT_EQ(m_sheet->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(m_app->GetCurrentChannel(), 5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return HintCount(vorn_notify::kCurrentChannel) >= 1; }, 10000));

  // Two whole rows: nothing changes.
  m_hints->m_hints.clear();
  QTest::mouseClick(headers, Qt::LeftButton, {}, RowHeaderPoint(*m_sheet, 7));
  // Shift extends the selection from row 7, so two rows are selected when the double click
  // arrives.
  DoubleClick(headers, RowHeaderPoint(*m_sheet, 8), Qt::ShiftModifier);
  ASSERT_EQ(m_sheet->selectionModel()->selectedRows().size(), 2);
  EXPECT_EQ(m_app->GetCurrentChannel(), 5);
  // A selection made after it is the only one the panes hear of.
  m_app->SelectSourceChannel(spkc, 6);
  // That nothing was sent cannot be waited for. The later selection sends one notification, and
  // once it is in, a count of 1 shows that the double click on two rows sent none.
  ASSERT_TRUE(QTest::qWaitFor([&] { return HintCount(vorn_notify::kCurrentChannel) >= 1; }, 10000));
  EXPECT_EQ(HintCount(vorn_notify::kCurrentChannel), 1);

  // A cell's double click with its row alone selected counts too.
  m_sheet->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Selecting by rows makes the click on one cell select its whole row. The name cell is
  // read-only, so the double click opens no editor.
  DoubleClick(m_sheet->viewport(), m_sheet->visualRect(m_sheet->Index(9, kName)).center());
  EXPECT_EQ(m_app->GetCurrentChannel(), 9);
}

}  // namespace
