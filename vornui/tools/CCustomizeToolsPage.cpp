/*
 * Edits copies of the user tools in a list with three edit fields, and hands the copies back as a
 * whole in Apply. List items and m_rows run in parallel by row number: signals from the list and
 * the fields write into m_rows, and ShowSelectedRow loads the fields from it. A new item has no
 * entry in m_rows until its name is accepted, and m_pendingNewRow marks it meanwhile. Texts the
 * saved form cannot hold are refused on entry and do not reach m_rows.
 */
#include "vornui/tools/CCustomizeToolsPage.h"

#include "vornui/prompts/Prompts.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kParametersRefused = "The tool parameters may not contain commas or parentheses";
constexpr const char* kNameRefused = "The tool name may not contain commas or parentheses";

std::string text(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

CCustomizeToolsPage::CCustomizeToolsPage(CToolsList& tools, vornui::Prompts* prompts, QWidget* parent)
    : QWidget(parent), m_tools(tools), m_prompts(prompts), m_rows(tools.Tools()) {
  setObjectName(QString::number(kPageId));
  setWindowTitle(QStringLiteral("Run Menu"));
  BuildControls();
  // Changing the flags of an item already in the list raises itemChanged, so OnRowTextChanged runs
  // for each row here; m_rows is filled beforehand and gets the same title back.
  for (const auto& tool : m_rows) {
    auto* item = new QListWidgetItem(QString::fromStdString(tool.title), m_list);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
  if (!m_rows.empty()) m_list->setCurrentRow(0);
  // With no tools no row change is signalled, so this call is what disables the fields.
  ShowSelectedRow();
}

// Apply writes into the tools list from here, so that list must outlive the page.
CCustomizeToolsPage::~CCustomizeToolsPage() {
  if (m_applyOnDestroy) Apply();
}

void CCustomizeToolsPage::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral(" &Menu contents:"), this));
  m_list = new QListWidget(this);
  m_list->setObjectName(QString::number(kListId));
  layout->addWidget(m_list);
  auto* rowButtons = new QHBoxLayout;
  auto* add = new QPushButton(QStringLiteral("New"), this);
  add->setObjectName(QStringLiteral("new"));
  auto* remove = new QPushButton(QStringLiteral("Delete"), this);
  remove->setObjectName(QStringLiteral("delete"));
  rowButtons->addWidget(add);
  rowButtons->addWidget(remove);
  layout->addLayout(rowButtons);

  auto* grid = new QGridLayout;
  const char* captions[3] = {"&Command:", "&Arguments:", "&Initial Directory:"};
  const int labelIds[3] = {kCommandLabelId, kArgumentsLabelId, kDirectoryLabelId};
  const int editIds[3] = {kCommandEditId, kArgumentsEditId, kDirectoryEditId};
  for (int i = 0; i < 3; ++i) {
    m_labels[i] = new QLabel(QString::fromUtf8(captions[i]), this);
    m_labels[i]->setObjectName(QString::number(labelIds[i]));
    m_edits[i] = new QLineEdit(this);
    m_edits[i]->setObjectName(QString::number(editIds[i]));
    m_labels[i]->setBuddy(m_edits[i]);
    m_browse[i] = new QPushButton(i == 1 ? QStringLiteral(">") : QStringLiteral("Browse"), this);
    m_browse[i]->setObjectName(QStringLiteral("browse%1").arg(editIds[i]));
    grid->addWidget(m_labels[i], i, 0);
    grid->addWidget(m_edits[i], i, 1);
    grid->addWidget(m_browse[i], i, 2);
    // setText does not raise textEdited, so filling the fields from a row stores nothing; Browse
    // therefore calls OnEditChanged itself.
    connect(m_edits[i], &QLineEdit::textEdited, this, [this] { OnEditChanged(); });
  }
  layout->addLayout(grid);

  m_argumentsMenu = new QMenu(QStringLiteral("Arguments"), this);
  m_argumentsMenu->setObjectName(QString::number(kArgumentsMenuId));
  auto* file = m_argumentsMenu->addAction(QStringLiteral("Active File Path (%1)"));
  file->setObjectName(QString::number(kInsertFileId));
  auto* folder = m_argumentsMenu->addAction(QStringLiteral("Active File Folder (%2)"));
  folder->setObjectName(QString::number(kInsertFolderId));
  connect(file, &QAction::triggered, this, [this] { InsertPlaceholder("%1"); });
  connect(folder, &QAction::triggered, this, [this] { InsertPlaceholder("%2"); });
  m_browse[1]->setMenu(m_argumentsMenu);

  connect(m_browse[0], &QPushButton::clicked, this, [this] { Browse(0, false); });
  connect(m_browse[2], &QPushButton::clicked, this, [this] { Browse(2, true); });
  connect(add, &QPushButton::clicked, this, [this] { m_list->editItem(NewRow()); });
  connect(remove, &QPushButton::clicked, this, [this] { DeleteRow(SelectedRow()); });
  connect(m_list, &QListWidget::currentRowChanged, this, [this] { ShowSelectedRow(); });
  connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { OnRowTextChanged(item); });
}

int CCustomizeToolsPage::SelectedRow() const {
  int row = m_list->currentRow();
  return row >= 0 && row < static_cast<int>(m_rows.size()) ? row : -1;
}

void CCustomizeToolsPage::ShowSelectedRow() {
  int row = SelectedRow();
  m_showing = true;
  for (int i = 0; i < 3; ++i) {
    m_labels[i]->setEnabled(row >= 0);
    m_edits[i]->setEnabled(row >= 0);
    m_browse[i]->setEnabled(row >= 0);
  }
  if (row < 0) {
    for (auto* e : m_edits) e->clear();
  } else {
    m_edits[0]->setText(QString::fromStdString(m_rows[row].command));
    m_edits[1]->setText(QString::fromStdString(m_rows[row].arguments));
    m_edits[2]->setText(QString::fromStdString(m_rows[row].initialDirectory));
  }
  m_showing = false;
}

void CCustomizeToolsPage::Browse(int edit, bool folder) {
  const std::string path = PromptService().AskOpenFile(
      {"Browse", "Executable (*);;All Files (*)", m_edits[edit]->text().toStdString(), folder});
  if (path.empty()) return;
  m_edits[edit]->setText(QString::fromStdString(path));
  OnEditChanged();
}

vornui::Prompts& CCustomizeToolsPage::PromptService() const {
  return m_prompts ? *m_prompts : vornui::Prompts::Current();
}

void CCustomizeToolsPage::Refuse(const char* text) {
  vornui::Prompts& prompts = PromptService();
  prompts.Ask({text, vornui::PromptButtons::Ok, vornui::PromptIcon::Warning, vornui::PromptAnswer::Ok});
}

void CCustomizeToolsPage::OnEditChanged() {
  int row = SelectedRow();
  if (row < 0 || m_showing) return;
  // A comma or parenthesis would shift the fields when the saved tools are read back. Typing "a,b"
  // as arguments is refused at the comma, and the field returns to "a".
  bool storable = IsStorableToolText(text(m_edits[0])) && IsStorableToolText(text(m_edits[1])) &&
                  IsStorableToolText(text(m_edits[2]));
  if (!storable) {
    Refuse(kParametersRefused);
    // The edits show what the tool keeps, not a text that will never be stored.
    ShowSelectedRow();
    return;
  }
  m_rows[row].command = text(m_edits[0]);
  m_rows[row].arguments = text(m_edits[1]);
  m_rows[row].initialDirectory = text(m_edits[2]);
}

QListWidgetItem* CCustomizeToolsPage::NewRow() {
  auto* item = new QListWidgetItem(m_list);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  // Set only after setFlags, which raises itemChanged: with the mark already in place,
  // OnRowTextChanged would take the still unnamed row as named and give it a tool.
  m_pendingNewRow = m_list->row(item);
  return item;
}

void CCustomizeToolsPage::OnRowTextChanged(QListWidgetItem* item) {
  int row = m_list->row(item);
  std::string name = item->text().toStdString();
  bool isNew = row == m_pendingNewRow;
  if (!IsStorableToolText(name)) {
    Refuse(kNameRefused);
    // A refused new name has no earlier title to return to, so the item goes; takeItem passes
    // ownership to the caller, hence the delete.
    if (isNew) {
      m_pendingNewRow = -1;
      delete m_list->takeItem(row);
      return;
    }
    // Unblocked, setText would raise itemChanged and enter this method again.
    QSignalBlocker block(m_list);
    item->setText(QString::fromStdString(m_rows[row].title));
    return;
  }
  if (isNew) {
    m_pendingNewRow = -1;
    CToolRec tool;
    tool.title = name;
    // A new item is added last: with two tools it is row 2, and inserting at begin() + 2 appends.
    m_rows.insert(m_rows.begin() + row, std::move(tool));
  } else if (row >= 0 && row < static_cast<int>(m_rows.size())) {
    m_rows[row].title = name;
  }
  m_list->setCurrentRow(row);
  // setCurrentRow signals nothing when the row is already current, so this call enables the fields
  // for a newly named tool.
  ShowSelectedRow();
}

// Both sides must lose the same row. The last call reloads the fields because a row number can now
// mean another tool: deleting row 0 of two leaves the second tool at row 0.
void CCustomizeToolsPage::DeleteRow(int row) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  m_rows.erase(m_rows.begin() + row);
  delete m_list->takeItem(row);
  ShowSelectedRow();
}

void CCustomizeToolsPage::InsertPlaceholder(const char* placeholder) {
  QLineEdit* edit = m_edits[1];
  if (!edit->isEnabled()) return;
  // insert() replaces a selection, so the selection is dropped and the cursor put at its end: with
  // "-f" selected in "-f x", inserting %1 gives "-f%1 x".
  int end = edit->hasSelectedText() ? edit->selectionEnd() : edit->cursorPosition();
  edit->deselect();
  edit->setCursorPosition(end);
  edit->insert(QString::fromUtf8(placeholder));
  OnEditChanged();
}

void CCustomizeToolsPage::Apply() {
  // Assign takes its vector by value, so m_rows stays filled and Apply can run again.
  m_tools.Assign(m_rows);
}
