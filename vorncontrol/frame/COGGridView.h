#pragma once
// The base of the client's spreadsheets: a table view, set up once at its
// first initial update and drawn only after it, with the context menu 195
// ("Select All"), a row double click that makes the row's channel current,
// cut and paste of cell texts through the clipboard (tab and newline
// separated) and printing of the cell texts. Rows and columns as the grid
// shows them are counted from 1 (model row r is grid row r + 1). GUI thread.

#include <QTableView>

#include <memory>

class CVornControlApp;
class QPrinter;

class COGGridView : public QTableView {
 public:
  static constexpr int kContextMenu = 195;
  static constexpr int kSelectAll = 33045;
  static constexpr int kCut = 57635;
  static constexpr int kPaste = 57637;
  static constexpr int kPrint = 57607;
  static constexpr int kPrintDirect = 57608;
  static constexpr int kPrintPreview = 57609;

  explicit COGGridView(QWidget* parent = nullptr);
  ~COGGridView() override;

  // Also run by the first show when no pane sent it.
  virtual void OnInitialUpdate();
  bool IsInitialised() const { return m_bInitialised; }
  int GetContextMenuId() const { return m_nContextMenuId; }
  void SetContextMenuId(int id) { m_nContextMenuId = id; }

  void OnSelectAll();
  // The selected cells' texts (their bounding range, tab and newline
  // separated) to the clipboard; the editable ones among them emptied.
  void OnCut();
  // The clipboard's text into the editable cells from the current cell on,
  // as far as the grid reaches.
  void OnPaste();
  // With the print dialog, or the printer as set up before when direct.
  void OnPrint(bool direct);
  void OnPrintPreview();
  // The cell texts with their headers, over as many pages as the rows take;
  // false when the printer could not be opened.
  bool PrintCells(QPrinter& printer);

  // The client application through the main frame; null without one.
  static CVornControlApp* App();

 protected:
  // The printer chosen for a print; false cancels it. The base shows the
  // print dialog unless direct, and prints nothing where no dialog can show.
  virtual bool SetUpPrinter(QPrinter& printer, bool direct);

  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  // A command of the view's; false when it is not one.
  bool OnCommand(int id);
  bool OnUpdateCommand(int id, QAction* item);
  void RegisterContextMenu();
  // A double click that hit a cell (a row header is one).
  void OnCellDoubleClicked();
  bool IsEditable(const QModelIndex& index) const;

  bool m_bInitialised = false;
  int m_nContextMenuId = kContextMenu;
  std::unique_ptr<QPrinter> m_pPrinter;
};
