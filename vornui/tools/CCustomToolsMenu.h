#pragma once
// The tools' place in the "&Run" menu: a placeholder action that, each time
// the menu is about to show, expands into one action per user tool (command
// 14301, in list order, with the program's icon), or shows itself in
// customize mode. Triggering an entry runs its tool for the active file.

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class CToolsList;
class QAction;
class QMenu;

namespace vornui {
class Prompts;
}

class CCustomToolsMenu : public QObject {
 public:
  static constexpr int kPlaceholderId = 46003;
  static constexpr int kToolCommandId = 14301;
  // The action property holding the command id, as every command action has.
  static constexpr const char* kCommandIdProperty = "commandId";

  using ActivePath = std::function<std::string()>;

  // Appends the placeholder to menu, which owns it (and this). Null prompts:
  // the service current when a tool runs.
  CCustomToolsMenu(QMenu* menu, CToolsList& tools, ActivePath activePath, vornui::Prompts* prompts = nullptr);

  QAction* Placeholder() const { return m_placeholder; }
  std::vector<QAction*> ToolActions() const { return m_expansion; }
  void SetCustomizeMode(bool on);
  // What the menu does before it shows; callable on its own.
  void Relayout();

 private:
  void RemoveExpansion();

  QMenu* m_menu;
  CToolsList& m_tools;
  ActivePath m_activePath;
  vornui::Prompts* m_prompts;
  QAction* m_placeholder;
  std::vector<QAction*> m_expansion;
  bool m_customizeMode = false;
};
