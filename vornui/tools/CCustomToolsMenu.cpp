/*
 * Shows the user's tools in a menu at the spot held by a placeholder action. The tool entries are
 * dropped and rebuilt whenever the menu is about to open or the customize mode is set, so a
 * changed list shows at the next opening. In customize mode the placeholder shows instead and no
 * tools are inserted.
 */
#include "vornui/tools/CCustomToolsMenu.h"

#include "vornlib/base/ProgramLocator.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/tools/ToolRunner.h"
#include "vornui/tools/ToolsList.h"

#include <QAction>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>

CCustomToolsMenu::CCustomToolsMenu(QMenu* menu, CToolsList& tools, ActivePath activePath, vornui::Prompts* prompts)
    : QObject(menu), m_menu(menu), m_tools(tools), m_activePath(std::move(activePath)), m_prompts(prompts) {
  m_placeholder = menu->addAction(QStringLiteral("[Placeholder for Tools]"));
  m_placeholder->setObjectName(QString::number(kPlaceholderId));
  m_placeholder->setProperty(kCommandIdProperty, kPlaceholderId);
  connect(menu, &QMenu::aboutToShow, this, [this] { Relayout(); });
  Relayout();
}

void CCustomToolsMenu::SetCustomizeMode(bool on) {
  m_customizeMode = on;
  Relayout();
}

void CCustomToolsMenu::RemoveExpansion() {
  for (QAction* a : m_expansion) {
    m_menu->removeAction(a);
    // Deleted later, not here, as the action may still be delivering its triggered signal.
    a->deleteLater();
  }
  m_expansion.clear();
}

void CCustomToolsMenu::Relayout() {
  RemoveExpansion();
  m_placeholder->setVisible(m_customizeMode);
  if (m_customizeMode || m_tools.Empty()) return;
  // Inserted before whatever follows the placeholder, so they stand in its place.
  auto actions = m_menu->actions();
  // With the placeholder third of three actions, at is 3 and before stays null, which makes
  // insertAction append.
  auto at = actions.indexOf(m_placeholder) + 1;
  QAction* before = at < actions.size() ? actions[at] : nullptr;
  ProgramLocator locator;
  QFileIconProvider icons;
  const auto& list = m_tools.Tools();
  for (std::size_t n = 0; n < list.size(); ++n) {
    auto* action = new QAction(QString::fromStdString(list[n].title), m_menu);
    action->setObjectName(QString::number(kToolCommandId));
    action->setProperty(kCommandIdProperty, kToolCommandId);
    if (list[n].iconId != 0)
      action->setIcon(icons.icon(QFileInfo(QString::fromStdString(ResolveToolProgram(locator, list[n].command)))));
    // A copy: running may show a box during which the list is replaced.
    CToolRec tool = list[n];
    connect(action, &QAction::triggered, this, [this, tool] { 
      // The active path is asked for at the click, not at layout, and so is the current prompt
      // service when none was given.
      RunTool(tool, m_activePath(), m_prompts ? *m_prompts : vornui::Prompts::Current());
    });
    // Inserting each one before the same action keeps the order of the list.
    m_menu->insertAction(before, action);
    m_expansion.push_back(action);
  }
}
