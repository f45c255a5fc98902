#pragma once
// The message log control: a list whose rows are the log's ring slots, read
// through whole-entry copies. Logging threads only post an event to it; the
// GUI thread then follows, pauses, erases, copies, saves and mails the log.

#include "vornui/log/LogRules.h"

#include "vornlib/base/VornLog.h"

#include <QElapsedTimer>
#include <QTableView>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QTimer;
class QMenu;
class ViewMenus;

namespace vornui {

class Prompts;
class LogRowsModel;

// Starts xdg-email (found as the user tools are) with the newest lines of text
// that fit in one argument, to the address when it is a plain one; every
// failure is silent.
void MailLog(const std::string& subject, const std::string& text, const std::string& address);
// Where the log is mailed: the program's settings profile, section
// "Settings", key "MailLogAddress"; empty (the mail program asks) without one.
inline constexpr const char* kMailSection = "Settings";
inline constexpr const char* kMailAddressKey = "MailLogAddress";
std::string SavedMailAddress();

}  // namespace vornui

class CLogMessagesCtl : public QTableView, public VornLogSubscriber {
 public:
  static constexpr int kNewEntryMessage = 1043;
  static constexpr int kControlId = 9721;
  static constexpr int kMenuResource = 14002;
  // The list follows a flood of entries at most this often.
  static constexpr int kMinUpdateMs = 50;
  enum Command {
    kSaveLog = 46001,
    kCopyAll = 46002,
    kErase = 46023,
    kMailLog = 46024,
    kShowDebug = 46025,
    kPause = 46061,
  };

  // Subscribes to log (the module's log by default); entries are ignored
  // until the columns exist.
  explicit CLogMessagesCtl(VornLog* log = GetVornLog(), QWidget* parent = nullptr);
  ~CLogMessagesCtl() override;

  void SetShowCode(bool show) { m_showCode = show; }
  // id <= 0: the control makes itself a child of parent with id 9721.
  void CreateColumns(QWidget* parent, int id);
  std::string BuildText() const;

  // Any thread: posts the new entry's slot and newest index to the control.
  void OnMessage(int level, const char* file, int line, const os::LocalTime* time, const char* message,
                 int slot, int newest) override;

  // The commands with their menu texts, in menu order.
  static const std::vector<std::pair<int, const char*>>& Commands();
  QAction* Action(int command) const;
  // Its own menu, shown where no main frame gives the control its menu.
  QMenu* ContextMenu() const { return m_menu; }
  // The main frame's menus: the right button opens its menu resource 14002
  // with the commands coming here.
  void SetMenus(ViewMenus* menus) { m_menus = menus; }
  // Null: the service current when the control asks.
  void SetPrompts(vornui::Prompts* prompts) { m_prompts = prompts; }
  // SavedMailAddress at construction.
  void SetMailAddress(std::string address) { m_mailAddress = std::move(address); }
  const std::string& MailAddress() const { return m_mailAddress; }
  // Writes BuildText to path; "Cannot open output file!" when it cannot.
  bool SaveToFile(const QString& path);
  int RowCount() const;
  // New entries wait for the list to follow them.
  bool UpdatePending() const;
  const vornui::LogFollower& Follower() const { return m_follower; }
  int ControlId() const { return m_controlId; }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void OnNewEntries();
  void TogglePause();
  void Erase();
  void CopyAll();
  void Save();
  void AddCommand(int command, const QString& text);
  vornui::Prompts& Prompts() const;

  VornLog* m_log;
  vornui::LogRowsModel* m_model;
  vornui::LogFollower m_follower;
  vornui::Prompts* m_prompts = nullptr;
  ViewMenus* m_menus = nullptr;
  QMenu* m_menu;
  std::map<int, QAction*> m_actions;
  std::string m_mailAddress;
  bool m_showCode = false;
  int m_controlId = 0;
  std::atomic<bool> m_columnsCreated{false};
  // A notice is on its way to the GUI thread: entries coming meanwhile ride on it.
  std::atomic<bool> m_noticePosted{false};
  QTimer* m_updateTimer;
  QElapsedTimer m_sinceUpdate;
};
