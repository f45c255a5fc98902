#include "vornui/log/LogMessagesCtl.h"
#include "vornui/tools/ToolRunner.h"

#include "vornui/prompts/Prompts.h"

#include "vornlib/base/ProgramLocator.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/os/Process.h"
#include "vornlib/os/Profile.h"
#include "vornui/controls/ViewMenus.h"
#include "vornui/core/HostMessageEvent.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <cstdlib>

namespace vornui {

// Rows are ring slots; each cell reads a whole copy of its entry.
class LogRowsModel : public QAbstractTableModel {
 public:
  LogRowsModel(VornLog* log, QObject* parent) : QAbstractTableModel(parent), m_log(log) {}

  void SetShowCode(bool show) {
    beginResetModel();
    m_showCode = show;
    endResetModel();
  }
  void SetRows(int rows) {
    if (rows > m_rows) {
      beginInsertRows({}, m_rows, rows - 1);
      m_rows = rows;
      endInsertRows();
    } else if (rows < m_rows) {
      beginRemoveRows({}, rows, m_rows - 1);
      m_rows = rows;
      endRemoveRows();
    }
    // The newest row's slot may have held another entry a moment ago.
    if (rows > 0) emit dataChanged(index(rows - 1, 0), index(rows - 1, columnCount({}) - 1));
  }
  int Rows() const { return m_rows; }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_rows; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : LogColumnCount(m_showCode);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !m_log || !index.isValid()) return {};
    VornLogEntry e = m_log->CopyEntry(index.row());
    return QString::fromUtf8(LogCellText(e, m_showCode, index.column()));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return QStringLiteral("Time");
    if (m_showCode && section == 1) return QStringLiteral("Code");
    return QStringLiteral("Message");
  }

 private:
  VornLog* m_log;
  bool m_showCode = false;
  int m_rows = 0;
};

void MailLog(const std::string& subject, const std::string& text, const std::string& address) {
  std::string program = ResolveToolProgram(ProgramLocator(), "xdg-email");
  if (program.empty()) return;
  auto args = MailLogArguments(subject, text, address);
  // The address comes from the user's settings file: one that the mail tool
  // could take for an option is not passed on.
  if (!IsUsableMailAddress(address)) {
    if (!address.empty())
      VORN_LOG(1, "The mail address \"%s\" is not used: it is not a plain address", address.c_str());
    args.pop_back();
  }
  (void)os::Child::spawn(program, args);
}

std::string SavedMailAddress() {
  const std::string program =
      RemovePathExtension(StripPathToFileName(QCoreApplication::applicationFilePath().toStdString()));
  auto profile = os::Profile::load(program);
  if (!profile) return {};
  return profile.value().string(kMailSection, kMailAddressKey, "");
}

}  // namespace vornui

using vornui::LogFollower;

CLogMessagesCtl::CLogMessagesCtl(VornLog* log, QWidget* parent)
    : QTableView(parent),
      m_log(log),
      m_model(new vornui::LogRowsModel(log, this)),
      m_menu(new QMenu(QStringLiteral("Messages"), this)),
      m_updateTimer(new QTimer(this)) {
  m_updateTimer->setSingleShot(true);
  connect(m_updateTimer, &QTimer::timeout, this, [this] { OnNewEntries(); });
  setModel(m_model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setShowGrid(false);
  setWordWrap(false);
  verticalHeader()->hide();
  // Fixed row heights: a live log must not measure every row it adds.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);

  for (const auto& [command, text] : Commands()) AddCommand(command, QString::fromUtf8(text));
  m_mailAddress = vornui::SavedMailAddress();
  m_actions[kPause]->setCheckable(true);
  m_actions[kShowDebug]->setEnabled(false);
  connect(m_menu, &QMenu::aboutToShow, this, [this] { m_actions[kPause]->setChecked(m_follower.paused()); });

  if (m_log) m_log->AddSubscriber(this);
}

CLogMessagesCtl::~CLogMessagesCtl() {
  // Returns once no logging thread is inside OnMessage; events already posted
  // die with the object.
  if (m_log) m_log->RemoveSubscriber(this);
}

void CLogMessagesCtl::AddCommand(int command, const QString& text) {
  auto* action = m_menu->addAction(text);
  action->setData(command);
  m_actions[command] = action;
  connect(action, &QAction::triggered, this, [this, command] {
    switch (command) {
      case kErase: Erase(); break;
      case kPause: TogglePause(); break;
      case kShowDebug:
        if (m_log) m_log->threshold = m_log->threshold.load() == 1 ? 0 : 1;
        break;
      case kCopyAll: CopyAll(); break;
      case kSaveLog: Save(); break;
      case kMailLog: vornui::MailLog("Log Output", BuildText(), m_mailAddress); break;
    }
  });
}

QAction* CLogMessagesCtl::Action(int command) const {
  auto it = m_actions.find(command);
  return it == m_actions.end() ? nullptr : it->second;
}

void CLogMessagesCtl::CreateColumns(QWidget* parent, int id) {
  if (id <= 0) {
    setParent(parent);
    m_controlId = kControlId;
    show();
  } else {
    m_controlId = id;
  }
  m_model->SetShowCode(m_showCode);
  horizontalHeader()->resizeSection(0, 80);
  if (m_showCode) horizontalHeader()->resizeSection(1, 40);
  horizontalHeader()->resizeSection(vornui::LogColumnCount(m_showCode) - 1, 1000);
  m_model->SetRows(m_log ? m_log->newest.load() + 1 : 0);
  m_columnsCreated = true;
}

namespace {

// Set while the GUI thread logs the control's own pause entry, so that the
// entry's notification, called on that thread, tells its index.
struct OwnEntry {
  const CLogMessagesCtl* ctl = nullptr;
  int index = -1;
};
thread_local OwnEntry t_ownEntry;

}  // namespace

void CLogMessagesCtl::OnMessage(int level, const char*, int, const os::LocalTime*, const char*, int,
                                int newest) {
  if (t_ownEntry.ctl == this) t_ownEntry.index = newest;
  if (!m_columnsCreated.load(std::memory_order_acquire) || !m_log) return;
  if (level > m_log->threshold.load(std::memory_order_relaxed)) return;
  // One notice at a time: a flood of entries costs the GUI thread one update
  // per turn of its event loop, not one per entry.
  if (m_noticePosted.exchange(true, std::memory_order_acq_rel)) return;
  HostMessageEvent::Post(this, kNewEntryMessage, 0, 0);
}

const std::vector<std::pair<int, const char*>>& CLogMessagesCtl::Commands() {
  static const std::vector<std::pair<int, const char*>> commands = {
      {kErase, "Erase"},
      {kPause, "Pause"},
      {kShowDebug, "Show Debug Messages"},
      {kCopyAll, "Select and Copy All"},
      {kSaveLog, "Save Log To File..."},
      {kMailLog, "Mail Log to Korvan..."},
  };
  return commands;
}

bool CLogMessagesCtl::event(QEvent* e) {
  auto* m = HostMessageEvent::Received(e);
  if (m == nullptr) return QTableView::event(e);
  if (m->m_id == kNewEntryMessage) {
    OnNewEntries();
    return true;
  }
  // The commands and menu states of the frame's context menu for us.
  const int command = m->m_id == HostMessageEvent::kUpdateCommandUi ? int(m->m_wParam) : m->m_id;
  QAction* own = Action(command);
  e->setAccepted(own != nullptr);
  if (!own) return true;
  if (m->m_id != HostMessageEvent::kUpdateCommandUi) {
    own->trigger();
    return true;
  }
  auto* item = reinterpret_cast<QAction*>(m->m_lParam);
  if (command == kPause) own->setChecked(m_follower.paused());
  item->setCheckable(own->isCheckable());
  item->setEnabled(own->isEnabled());
  item->setChecked(own->isChecked());
  return true;
}

void CLogMessagesCtl::OnNewEntries() {
  // Following every notice as it comes would keep the GUI thread busy
  // repainting; the notice stays posted meanwhile, so loggers post nothing.
  if (m_sinceUpdate.isValid() && m_sinceUpdate.elapsed() < kMinUpdateMs) {
    if (!m_updateTimer->isActive()) m_updateTimer->start(int(kMinUpdateMs - m_sinceUpdate.elapsed()));
    return;
  }
  m_sinceUpdate.start();
  // Cleared before newest is read: an entry stored after the read posts anew.
  m_noticePosted.exchange(false, std::memory_order_acq_rel);
  std::optional<int> rows = m_follower.OnEntries(m_log ? m_log->newest.load() : -1);
  if (!rows) return;
  m_model->SetRows(*rows);
  if (*rows > 0) scrollTo(m_model->index(*rows - 1, 0));
}

void CLogMessagesCtl::TogglePause() {
  if (!m_log) return;
  if (m_follower.TogglePause() == LogFollower::Toggle::Resume) {
    // Its own notification ends the pause and brings the list up to date.
    m_log->LogAt(__FILE__, __LINE__, 0, "%s", vornui::kLogResumingText);
    return;
  }
  t_ownEntry = {this, -1};
  m_log->LogAt(__FILE__, __LINE__, 0, "%s", vornui::kLogPausedText);
  if (t_ownEntry.index >= 0) m_follower.SetPauseEntry(t_ownEntry.index);
  t_ownEntry = {};
}

void CLogMessagesCtl::Erase() {
  if (m_log) m_log->Clear();
  m_model->SetRows(0);
}

std::string CLogMessagesCtl::BuildText() const {
  return m_log ? vornui::BuildLogText(*m_log, m_showCode) : std::string();
}

void CLogMessagesCtl::CopyAll() {
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(QString::fromUtf8(BuildText()));
}

vornui::Prompts& CLogMessagesCtl::Prompts() const {
  return m_prompts ? *m_prompts : vornui::Prompts::Current();
}

void CLogMessagesCtl::Save() {
  vornui::SaveFileRequest request;
  request.title = "Save Log To File";
  request.defaultName = "Korvan.log";
  request.filter = "Korvan log (*.log);;All Files (*.*)";
  request.defaultSuffix = "log";
  const std::string path = Prompts().AskSaveFile(request);
  if (!path.empty()) SaveToFile(QString::fromStdString(path));
}

bool CLogMessagesCtl::SaveToFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    Prompts().Ask({"Cannot open output file!", vornui::PromptButtons::Ok, vornui::PromptIcon::Error,
                   vornui::PromptAnswer::Ok});
    return false;
  }
  std::string text = BuildText();
  bool ok = file.write(text.data(), qint64(text.size())) == qint64(text.size());
  if (!ok) VORN_LOG(0, "Cannot write the log to %s", path.toUtf8().constData());
  return ok;
}

int CLogMessagesCtl::RowCount() const { return m_model->Rows(); }

bool CLogMessagesCtl::UpdatePending() const {
  return m_noticePosted.load(std::memory_order_acquire) || m_updateTimer->isActive();
}

void CLogMessagesCtl::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space) TogglePause();
  QTableView::keyPressEvent(e);
}

void CLogMessagesCtl::contextMenuEvent(QContextMenuEvent* e) {
  // The main frame's menu for us; a control without one shows its own.
  if (m_menus && PopupViewMenu(*m_menus, kMenuResource, *this, e->globalPos())) return;
  m_actions[kPause]->setChecked(m_follower.paused());
  m_menu->popup(e->globalPos());
}
