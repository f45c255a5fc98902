#pragma once
// The "Run Menu" page of the customize sheet: the tools as editable rows with
// the selected row's command, arguments and initial directory. It edits
// copies and changes the tools list only when it applies.

#include "vornui/tools/ToolsList.h"

#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;

namespace vornui {
class Prompts;
}

class CCustomizeToolsPage : public QWidget {
 public:
  static constexpr int kPageId = 14300;
  static constexpr int kListId = 14401;
  static constexpr int kCommandLabelId = 14402;
  static constexpr int kArgumentsLabelId = 14403;
  static constexpr int kDirectoryLabelId = 14404;
  static constexpr int kCommandEditId = 14405;
  static constexpr int kArgumentsEditId = 14406;
  static constexpr int kDirectoryEditId = 14407;
  static constexpr int kArgumentsMenuId = 14419;
  static constexpr int kInsertFileId = 46102;
  static constexpr int kInsertFolderId = 46103;

  // Null prompts: the service current when a text is refused.
  CCustomizeToolsPage(CToolsList& tools, vornui::Prompts* prompts = nullptr, QWidget* parent = nullptr);
  ~CCustomizeToolsPage() override;

  // The customize sheet has no OK button: the page applies when destroyed.
  void SetApplyOnDestroy() { m_applyOnDestroy = true; }
  void Apply();

  // What the list box's New button does; the row's name is then edited.
  QListWidgetItem* NewRow();
  void DeleteRow(int row);
  void InsertPlaceholder(const char* placeholder);
  QMenu* ArgumentsMenu() const { return m_argumentsMenu; }

 private:
  void BuildControls();
  void ShowSelectedRow();
  void OnEditChanged();
  void OnRowTextChanged(QListWidgetItem* item);
  int SelectedRow() const;
  void Refuse(const char* text);
  // The command's file or the initial directory's folder, chosen through
  // the prompt service.
  void Browse(int edit, bool folder);
  vornui::Prompts& PromptService() const;

  CToolsList& m_tools;
  vornui::Prompts* m_prompts;
  std::vector<CToolRec> m_rows;  // the rows' tools, by row
  QListWidget* m_list = nullptr;
  QLabel* m_labels[3] = {};
  QLineEdit* m_edits[3] = {};
  QPushButton* m_browse[3] = {};
  QMenu* m_argumentsMenu = nullptr;
  int m_pendingNewRow = -1;
  bool m_showing = false;
  bool m_applyOnDestroy = false;
};
