#pragma once
// The customize sheets: the frame's (commands, keyboard, tools, options) and
// a pane's own (its toolbar's commands and its options). Each control is
// named after its id; every change takes effect at once, so the sheets have
// only a Close button.

#include <QDialog>

#include <functional>

class CVornMainFrame;
class CVornPane;
class CommandRouter;
class QCheckBox;
class QMenuBar;
class QTabWidget;
class QToolBar;

// The command bars' options that the frame's options page shows.
struct CommandBarOptions {
  bool alwaysShowFullMenus = true;
  bool showFullMenusAfterDelay = false;
  bool largeIcons = false;
  bool textUnderIcons = false;
};

// The frame's options page.
class CCustomizeToolbarsOptionsPage : public QWidget {
 public:
  // apply is called with the options after every change; resetUsage on a
  // confirmed reset.
  CCustomizeToolbarsOptionsPage(CommandBarOptions& options, std::function<void()> apply,
                                std::function<void()> resetUsage, QWidget* parent);

 private:
  void Refresh();
  CommandBarOptions& m_options;
  QCheckBox* m_fullMenus;
  QCheckBox* m_afterDelay;
};

// A pane's options page.
class CVornPaneCustomizeToolbarOptionsPage : public QWidget {
 public:
  CVornPaneCustomizeToolbarOptionsPage(CVornPane* pane, QWidget* parent);
};

// The "Commands" page: categories on the left, their commands on the right.
QWidget* MakeCommandsPage(const std::vector<std::pair<QString, std::vector<QAction*>>>& categories, QWidget* parent);
// The "Keyboard" page: every command of the router with its shortcut, which
// can be set or cleared.
QWidget* MakeKeyboardPage(CommandRouter& commands, QWidget* parent);
// The categories of a menu bar: one per menu, then "All Commands".
std::vector<std::pair<QString, std::vector<QAction*>>> MenuCategories(QMenuBar* bar);

// A sheet with a tab per page and a Close button.
class CustomizeSheet : public QDialog {
 public:
  explicit CustomizeSheet(QWidget* parent);
  void AddPage(QWidget* page, const QString& title);
  QTabWidget* Pages() const { return m_pages; }

 private:
  QTabWidget* m_pages;
};
