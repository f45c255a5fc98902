/*
 * Commands live in a map from id to one action and two optional handlers. A menu click, a shortcut
 * or Execute ends in the action's triggered signal, which looks the handler up by id and runs it.
 * Update handlers run separately, for one id or for the whole map, and receive the action so that
 * they can change its state.
 */
#include "vornui/frame/CommandRouter.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QWidget>

CommandRouter::CommandRouter(QWidget* owner) : m_owner(owner) {}

CommandRouter::~CommandRouter() = default;

QAction* CommandRouter::Add(int id, const QString& text, const QString& statusTip) {
  // The lookup creates a missing entry, so handlers and texts can be registered in either order.
  Command& c = m_commands[id];
  if (!c.action) {
    c.action = new QAction(m_owner);
    c.action->setData(id);
    m_owner->addAction(c.action);
    // The lambda holds the id rather than the handler, so a handler that OnCommand sets later is
    // the one that runs.
    QObject::connect(c.action, &QAction::triggered, c.action, [this, id] {
      const auto it = m_commands.find(id);
      if (it != m_commands.end() && it->second.handler) {
        // A copy: the handler may replace itself.
        Handler h = it->second.handler;
        h();
      }
    });
  }
  if (!text.isEmpty()) c.action->setText(text);
  if (!statusTip.isEmpty()) c.action->setStatusTip(statusTip);
  return c.action;
}

QAction* CommandRouter::Action(int id) const {
  const auto it = m_commands.find(id);
  return it == m_commands.end() ? nullptr : it->second.action;
}

std::vector<int> CommandRouter::Ids() const {
  std::vector<int> ids;
  for (const auto& [id, c] : m_commands) ids.push_back(id);
  return ids;
}

void CommandRouter::OnCommand(int id, Handler handler) {
  Add(id);
  m_commands[id].handler = std::move(handler);
}

void CommandRouter::OnUpdate(int id, UpdateHandler handler) {
  Add(id);
  m_commands[id].update = std::move(handler);
}

bool CommandRouter::Execute(int id) {
  QAction* a = Action(id);
  if (!a) return false;
  // The update comes before the isEnabled test, which would otherwise read the state left by the
  // last menu or idle pass.
  Update(id);
  if (!a->isEnabled()) return false;
  a->trigger();
  return true;
}

void CommandRouter::Update(int id) {
  const auto it = m_commands.find(id);
  if (it != m_commands.end() && it->second.update) it->second.update(*it->second.action);
}

void CommandRouter::UpdateAll() {
  for (auto& [id, c] : m_commands)
    if (c.update) c.update(*c.action);
}

void CommandRouter::WatchMenu(QMenu* menu) {
  QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { UpdateAll(); });
}

void CommandRouter::StartIdleUpdates(int periodMs) {
  if (!m_idle) {
    m_idle = new QTimer(m_owner);
    QObject::connect(m_idle, &QTimer::timeout, m_idle, [this] { UpdateAll(); });
  }
  m_idle->start(periodMs);
}
