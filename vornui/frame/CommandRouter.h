#pragma once
// Commands by id: one QAction each, with its handler and an update handler
// that sets its enabled and checked state. Update handlers run before a
// watched menu shows and on an idle timer; they only read state (they never
// create panes or open dialogs).

#include <QString>

#include <functional>
#include <map>
#include <vector>

class QAction;
class QMenu;
class QTimer;
class QWidget;

class CommandRouter {
 public:
  using Handler = std::function<void()>;
  using UpdateHandler = std::function<void(QAction&)>;

  // The actions belong to owner, so their shortcuts work while it is active.
  explicit CommandRouter(QWidget* owner);
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // The action of id, made on first use; text and tip are set when given.
  QAction* Add(int id, const QString& text = {}, const QString& statusTip = {});
  QAction* Action(int id) const;
  std::vector<int> Ids() const;
  void OnCommand(int id, Handler handler);
  void OnUpdate(int id, UpdateHandler handler);

  // Runs the command when its action is enabled after an update; false otherwise.
  bool Execute(int id);
  void UpdateAll();
  void Update(int id);
  void WatchMenu(QMenu* menu);
  void StartIdleUpdates(int periodMs);

 private:
  struct Command {
    QAction* action = nullptr;
    Handler handler;
    UpdateHandler update;
  };
  QWidget* m_owner;
  std::map<int, Command> m_commands;
  QTimer* m_idle = nullptr;
};
