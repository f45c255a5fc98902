/*
 * Builds the pages of the customize sheets and the tabbed dialog that holds them. The option pages
 * write a changed check box straight through to the options record or the pane; the keyboard page
 * writes to the router's actions. MenuCategories flattens a menu bar into named lists of actions,
 * which MakeCommandsPage then shows. The pages keep references or plain pointers to what they
 * edit, so those objects must outlive the sheet.
 */
#include "vornui/frame/CustomizeDialogs.h"

#include "vornui/frame/CommandRouter.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/frame/VornPane.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

namespace {

QCheckBox* Box(int id, const QString& text, bool checked, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QString::number(id));
  // Set before the caller connects to toggled, so the starting value does not count as a change by
  // the user.
  box->setChecked(checked);
  return box;
}

QLabel* GroupLine(int id, const QString& text, QWidget* parent) {
  auto* label = new QLabel("<b>" + text + "</b>", parent);
  label->setObjectName(QString::number(id));
  return label;
}

// Walks depth first and keeps the menu order. A submenu gives its contents but not its own entry:
// Open, Recent > (A, B), Exit yields Open, A, B, Exit.
void CollectActions(QMenu* menu, std::vector<QAction*>& out) {
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    if (a->menu()) CollectActions(a->menu(), out);
    else out.push_back(a);
  }
}

}  // namespace

// options is kept by reference and written in place, while the two callbacks are copied into the
// connections.
CCustomizeToolbarsOptionsPage::CCustomizeToolbarsOptionsPage(CommandBarOptions& options, std::function<void()> apply,
                                                             std::function<void()> resetUsage, QWidget* parent)
    : QWidget(parent), m_options(options) {
  setObjectName("46082");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GroupLine(46084, "Personalized Menus and Toolbars", this));
  m_fullMenus = Box(46078, "Always show full me&nus", options.alwaysShowFullMenus, this);
  m_afterDelay = Box(46079, "Show full menus after a short &delay", options.showFullMenusAfterDelay, this);
  auto* reset = new QPushButton("&Reset menu and toolbar usage data", this);
  reset->setObjectName("46080");
  layout->addWidget(m_fullMenus);
  layout->addWidget(m_afterDelay);
  layout->addWidget(reset);
  layout->addWidget(GroupLine(46083, "Tool Bars", this));
  QCheckBox* large = Box(46081, "&Large icons", options.largeIcons, this);
  QCheckBox* under = Box(46068, "Show Text Under Icons", options.textUnderIcons, this);
  layout->addWidget(large);
  layout->addWidget(under);
  layout->addStretch();
  // The option is stored first, because Refresh and apply both work from the stored value.
  connect(m_fullMenus, &QCheckBox::toggled, this, [this, apply](bool on) {
    m_options.alwaysShowFullMenus = on;
    Refresh();
    apply();
  });
  connect(m_afterDelay, &QCheckBox::toggled, this, [this, apply](bool on) {
    m_options.showFullMenusAfterDelay = on;
    apply();
  });
  connect(large, &QCheckBox::toggled, this, [this, apply](bool on) {
    m_options.largeIcons = on;
    apply();
  });
  connect(under, &QCheckBox::toggled, this, [this, apply](bool on) {
    m_options.textUnderIcons = on;
    apply();
  });
  // No is the default answer, so a run without a display, which takes the default, leaves the
  // usage data alone.
  connect(reset, &QPushButton::clicked, this, [resetUsage] {
    if (vornui::Prompts::Show("Are you sure you want to reset the data?", vornui::PromptButtons::YesNo,
                              vornui::PromptIcon::Warning, vornui::PromptAnswer::No) == vornui::PromptAnswer::Yes)
      resetUsage();
  });
  Refresh();
}

// The delay matters only while full menus are not shown from the start, so its box is greyed out
// otherwise; its stored value is kept.
void CCustomizeToolbarsOptionsPage::Refresh() { m_afterDelay->setEnabled(!m_options.alwaysShowFullMenus); }

// The boxes start from the pane's current settings and call its setters directly. The lambdas hold
// the plain pane pointer, so the pane must not be deleted while the page can still be clicked.
CVornPaneCustomizeToolbarOptionsPage::CVornPaneCustomizeToolbarOptionsPage(CVornPane* pane, QWidget* parent)
    : QWidget(parent) {
  setObjectName("14301");
  auto* layout = new QVBoxLayout(this);
  QCheckBox* under = Box(46068, "Show Text Under Icons", pane->GetTextBelowIcons(), this);
  QCheckBox* large = Box(46069, "Show Large Icons", pane->GetLargeIcons(), this);
  layout->addWidget(under);
  layout->addWidget(large);
  layout->addStretch();
  connect(under, &QCheckBox::toggled, this, [pane](bool on) { pane->SetTextBelowIcons(on); });
  connect(large, &QCheckBox::toggled, this, [pane](bool on) { pane->SetLargeIcons(on); });
}

// Builds one list per top-level menu and a combined list. With File holding A, B and Edit holding
// B, C, the result is File: A, B; Edit: B, C; All Commands: A, B, C.
std::vector<std::pair<QString, std::vector<QAction*>>> MenuCategories(QMenuBar* bar) {
  std::vector<std::pair<QString, std::vector<QAction*>>> categories;
  std::vector<QAction*> all;
  std::set<QAction*> seen;
  for (QAction* top : bar->actions()) {
    if (!top->menu()) continue;
    std::vector<QAction*> actions;
    CollectActions(top->menu(), actions);
    // The text is a copy, so removing the mnemonic marks leaves the menu itself unchanged.
    QString name = top->text();
    name.remove('&');
    categories.emplace_back(name, actions);
    for (QAction* a : actions)
      if (seen.insert(a).second) all.push_back(a);
  }
  // Added even when the bar has no menus, so the result has at least one entry.
  categories.emplace_back("All Commands", all);
  return categories;
}

QWidget* MakeCommandsPage(const std::vector<std::pair<QString, std::vector<QAction*>>>& categories, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QHBoxLayout(page);
  auto* names = new QListWidget(page);
  names->setObjectName("Categories");
  auto* commands = new QListWidget(page);
  commands->setObjectName("Commands");
  layout->addWidget(names);
  layout->addWidget(commands);
  for (const auto& [name, actions] : categories) names->addItem(name);
  // The categories are captured by value because the caller may pass a temporary, as the frame
  // does. The copy still holds plain action pointers, so the actions must outlive the page.
  QObject::connect(names, &QListWidget::currentRowChanged, commands, [categories, commands](int row) {
    commands->clear();
    // Qt reports row -1 when no row is current; the command list then stays empty.
    if (row < 0 || row >= int(categories.size())) return;
    for (QAction* a : categories[std::size_t(row)].second) {
      QString text = a->text();
      commands->addItem(text.remove('&'));
    }
  });
  // Selected after the connection is made, so that this first change fills the command list.
  if (!categories.empty()) names->setCurrentRow(0);
  return page;
}

// The list is a snapshot of the router at this moment, but assigning keys goes through the router
// reference, which must stay valid as long as the page.
QWidget* MakeKeyboardPage(CommandRouter& router, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* list = new QTreeWidget(page);
  list->setObjectName("Shortcuts");
  list->setHeaderLabels({"Command", "Keys"});
  auto* edit = new QKeySequenceEdit(page);
  edit->setObjectName("KeyEdit");
  auto* assign = new QPushButton("&Assign", page);
  assign->setObjectName("Assign");
  auto* remove = new QPushButton("&Remove", page);
  remove->setObjectName("Remove");
  auto* row = new QHBoxLayout;
  row->addWidget(edit);
  row->addWidget(assign);
  row->addWidget(remove);
  layout->addWidget(list);
  layout->addLayout(row);
  for (int id : router.Ids()) {
    QAction* a = router.Action(id);
    // A command that was registered without a text has nothing to show here and is left out.
    if (a->text().isEmpty()) continue;
    QString text = a->text();
    auto* item = new QTreeWidgetItem(list, {text.remove('&'), a->shortcut().toString()});
    // The id travels with the row, so the command is found again however the row is labelled.
    item->setData(0, Qt::UserRole, id);
  }
  // Shared by both buttons: Assign passes the edited keys and Remove passes an empty sequence,
  // which clears the shortcut. The action changes first, then the row's text.
  auto set = [list, &router](const QKeySequence& keys) {
    QTreeWidgetItem* item = list->currentItem();
    if (!item) return;
    // Not null here: the id came from the router's own list, and the router has no way to drop a
    // command.
    QAction* a = router.Action(item->data(0, Qt::UserRole).toInt());
    a->setShortcut(keys);
    item->setText(1, keys.toString());
  };
  QObject::connect(assign, &QPushButton::clicked, list, [set, edit] { set(edit->keySequence()); });
  QObject::connect(remove, &QPushButton::clicked, list, [set] { set(QKeySequence()); });
  return page;
}

CustomizeSheet::CustomizeSheet(QWidget* parent) : QDialog(parent), m_pages(new QTabWidget(this)) {
  setWindowTitle("Customize");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  layout->addWidget(buttons);
  // The Close button has the reject role, so it arrives as rejected and ends exec.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The tab widget takes the page as its child, so the page is deleted along with the sheet.
void CustomizeSheet::AddPage(QWidget* page, const QString& title) { m_pages->addTab(page, title); }
