/*
 * The main window that owns the panes, their docking panes and the commands. A pane is registered
 * with a docking pane under an id, gets its contents when that is first shown, and is deleted when
 * it is closed. Hints reach the panes through a synchronous walk over a copy of the registry, or
 * from other threads through a posted message that starts the same walk. The constructor registers
 * the commands, and Create must run afterwards to build menus and bars from them. DestroyWindow
 * saves the layout before the panes go.
 */
#include "vornui/frame/VornMainFrame.h"

#include "vornlib/base/ProgramLocator.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/base/VornLog.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/tools/CCustomToolsMenu.h"
#include "vornui/tools/CCustomizeToolsPage.h"
#include "vornui/tools/ToolsList.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornPane.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QTabBar>
#include <QUrl>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <climits>

using frame_rules::Theme;

// A side of the frame that holds auto-hidden panes as buttons; a button
// slides its pane out over the frame and back.
class CVornMainFrame::AutoHideBar : public QToolBar {
 public:
  AutoHideBar(CVornMainFrame* frame, Qt::DockWidgetArea area) : QToolBar(frame), m_area(area) {
    // The area's number makes the name distinct per side, for example AutoHide1 for the left one.
    setObjectName(QString("AutoHide%1").arg(int(area)));
    setMovable(false);
    setFloatable(false);
    if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea) setOrientation(Qt::Vertical);
  }
  Qt::DockWidgetArea Area() const { return m_area; }
  // Also serves as the test of whether a dock sits on this bar: null means it does not.
  QToolButton* ButtonOf(CVornDockingPane* dock) const {
    const auto it = m_buttons.find(dock);
    return it == m_buttons.end() ? nullptr : it->second;
  }
  void Add(CVornDockingPane* dock, std::function<void()> onClick) {
    auto* b = new QToolButton(this);
    b->setText(dock->windowTitle());
    connect(b, &QToolButton::clicked, b, onClick);
    // The toolbar removes entries by action, not by widget, so the action is kept next to the
    // button.
    m_actions[dock] = addWidget(b);
    m_buttons[dock] = b;
  }
  void Remove(CVornDockingPane* dock) {
    const auto it = m_actions.find(dock);
    // An unknown dock is ignored, so callers can run this over all bars without knowing which one
    // holds the dock.
    if (it == m_actions.end()) return;
    removeAction(it->second);
    m_actions.erase(it);
    m_buttons.erase(dock);
  }
  bool Empty() const { return m_buttons.empty(); }

 private:
  Qt::DockWidgetArea m_area;
  std::map<CVornDockingPane*, QAction*> m_actions;
  std::map<CVornDockingPane*, QToolButton*> m_buttons;
};

namespace {

// Qt makes a torn-off menu's window itself, titled after the menu and as
// wide as its items, and hands it out nowhere: it is known by the actions it
// shares with its menu, and gets its title and width when it shows.
class TearOffWindows : public QObject {
 public:
  static void Add(QMenu* menu, const QString& title, int width) {
    // Made on the first call and owned by the application object, which must therefore exist
    // before a tear-off menu is set up.
    static TearOffWindows* windows = [] {
      auto* w = new TearOffWindows(qApp);
      qApp->installEventFilter(w);
      return w;
    }();
    windows->m_menus.push_back({menu, title, width});
  }

  // Returns false on every path, so the event still reaches its window.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Show && e->type() != QEvent::WindowTitleChange) return false;
    auto* window = qobject_cast<QMenu*>(watched);
    if (!window || !window->inherits("QTornOffMenu") || window->actions().isEmpty()) return false;
    for (const Entry& entry : m_menus) {
      // The first action identifies the menu. Entries are not removed when a menu is deleted;
      // their pointer becomes null and they are passed over here.
      if (!entry.menu || entry.menu->actions().isEmpty() || entry.menu->actions().first() != window->actions().first())
        continue;
      // Setting the title sends another title change through this filter. The comparison ends that
      // recursion, as the second pass finds the title already right.
      if (window->windowTitle() != entry.title) window->setWindowTitle(entry.title);
      if (window->minimumWidth() < entry.width) window->setMinimumWidth(entry.width);
      break;
    }
    return false;
  }

 private:
  explicit TearOffWindows(QObject* parent) : QObject(parent) {}
  struct Entry {
    QPointer<QMenu> menu;
    QString title;
    int width;
  };
  std::vector<Entry> m_menus;
};

Qt::DockWidgetArea AreaOf(int direction) {
  switch (direction) {
    case CVornMainFrame::kRight:
      return Qt::RightDockWidgetArea;
    case CVornMainFrame::kTop:
      return Qt::TopDockWidgetArea;
    case CVornMainFrame::kBottom:
      return Qt::BottomDockWidgetArea;
    // Covers kLeft and any unknown direction.
    default:
      return Qt::LeftDockWidgetArea;
  }
}

Qt::ToolBarArea ToolBarAreaOf(Qt::DockWidgetArea a) {
  switch (a) {
    case Qt::RightDockWidgetArea:
      return Qt::RightToolBarArea;
    case Qt::TopDockWidgetArea:
      return Qt::TopToolBarArea;
    case Qt::BottomDockWidgetArea:
      return Qt::BottomToolBarArea;
    default:
      return Qt::LeftToolBarArea;
  }
}

// Names the settings files. Only the last suffix is dropped, so tool.gui.exe gives tool.gui.
std::string ProgramName() {
  if (!QCoreApplication::instance()) return "program";
  const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  return name.isEmpty() ? std::string("program") : name.toStdString();
}

QPalette ThemePalette(Theme theme) {
  // Starts from the style's palette rather than the current one, so switching themes leaves no
  // colour of the previous theme behind.
  QPalette p = QApplication::style()->standardPalette();
  switch (theme) {
    case Theme::KorvanBlue:
      p.setColor(QPalette::Window, QColor(191, 219, 255));
      break;
    case Theme::KorvanBlueVista:
      p.setColor(QPalette::Window, QColor(214, 228, 245));
      break;
    case Theme::IcyGrey:
      p.setColor(QPalette::Window, QColor(221, 225, 230));
      break;
  }
  return p;
}

}  // namespace

// Guards s_frame: posters hold it shared, while the constructor and destructor hold it exclusively
// to change the pointer. s_frameGoing is read without it.
std::shared_mutex CVornMainFrame::s_frameLock;
CVornMainFrame* CVornMainFrame::s_frame = nullptr;
std::atomic<bool> CVornMainFrame::s_frameGoing{false};

CVornMainFrame::CVornMainFrame(int resourceId, QWidget* parent)
    : QMainWindow(parent), m_commands(this), m_nResourceId(resourceId), m_pDataTimer(new QTimer(this)) {
  setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
  // The client area that the docks surround; floating panes centre on it.
  auto* client = new QWidget(this);
  client->setObjectName("ClientArea");
  setCentralWidget(client);
  const std::string program = ProgramName();
  // File names are appended directly, so the folder must end in a separator: /cfg/ and demo give
  // /cfg/demo_gui.xml. An empty folder leaves the file names as they were.
  m_strSettingsFolder = GetUserConfigFolder(program);
  if (!m_strSettingsFolder.empty()) {
    m_strLayoutFile = m_strSettingsFolder + program + "_gui.xml";
    m_strSettingsFile = m_strSettingsFolder + program + ".xml";
    m_strLayoutFile1 = m_strSettingsFolder + program + "_gui1.xml";
    m_strLayoutFile2 = m_strSettingsFolder + program + "_gui2.xml";
  }
  QObject::connect(m_pDataTimer, &QTimer::timeout, this, [this] { OnTimer(kDataTimerId); });
  RegisterCommands();
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Climbs from the focused widget to the docking pane around it. When focus leaves the
    // application now is null, the loop does not run, and the active pane stays as it was.
    for (QWidget* w = now; w; w = w->parentWidget())
      if (auto* dock = dynamic_cast<CVornDockingPane*>(w)) {
        if (dock->GetPane() && dock->GetPane() != m_pActivePane) SetActivePane(dock->GetPane());
        return;
      }
  });
  // Published as the last step, so a message cannot be posted to this frame before its commands
  // and timer are set up. A newer frame takes over from an older one.
  std::unique_lock<std::shared_mutex> g(s_frameLock);
  s_frame = this;
  s_frameGoing.store(false);
}

CVornMainFrame::~CVornMainFrame() {
  {
    // First, so that no thread posts to a frame that is going. Posters see
    // the flag before they queue for the lock: readers of the lock come
    // first, and a steady stream of posts would keep the destructor out.
    if (s_frame == this) s_frameGoing.store(true);
    std::unique_lock<std::shared_mutex> g(s_frameLock);
    // The test keeps the registration of a newer frame that has already taken this one's place.
    if (s_frame == this) s_frame = nullptr;
  }
  m_pDataTimer->stop();
  // A frame deleted without being closed still saves its layout.
  DestroyWindow();
}

// The lock covers the reading of the pointer but does not keep the frame alive after the return.
// Posting from another thread goes through PostFrameMessage, which holds the lock during the post.
CVornMainFrame* CVornMainFrame::Instance() {
  std::shared_lock<std::shared_mutex> g(s_frameLock);
  return s_frame;
}

// Builds the window in a fixed order: menus, tools menu, bars, theme, saved layout, idle updates,
// then the hook. A failed menu or toolbar load returns false and leaves the later steps undone.
bool CVornMainFrame::Create() {
  setStatusBar(new QStatusBar(this));
  statusBar()->setObjectName("StatusBar");
  if (!LoadMenuBar()) return false;
  menuBar()->setObjectName("Menu Bar");
  // Needs LoadMenuBar first, because the Run menu is inserted in front of the Window menu.
  InstallToolsMenu();
  m_pStandardBar = addToolBar("Standard");
  m_pStandardBar->setObjectName("Standard");
  if (!LoadToolBarResource(m_nResourceId, *m_pStandardBar)) return false;
  m_pLayoutBar = new QToolBar("Layout", this);
  m_pLayoutBar->setObjectName("Layout");
  // These actions were made in the constructor; Action would return null for an id not yet
  // registered.
  for (int id : {46011, 46014, 46015, 46013, 46065, 46066, 46012}) m_pLayoutBar->addAction(m_commands.Action(id));
  DockBarRightOf(m_pLayoutBar, m_pStandardBar);
  CreateToolbars();
  // This also stores the theme in m_guiOptions, from which ShowMainWindow later takes it again.
  ApplyTheme(Theme::KorvanBlue);
  if (m_bLoadLayoutOnCreate) LoadLayoutFile(m_strLayoutFile);
  m_commands.StartIdleUpdates(250);
  OnFrameCreated();
  return true;
}

// Registers commands before menus or bars ask for their actions. Handlers read members when they
// run, so the panes they act on need not exist yet.
void CVornMainFrame::RegisterCommands() {
  CommandRouter& c = m_commands;
  c.Add(46004, "Cu&stomize...");
  c.Add(35001, "&Customize...", "Customize application appearance, toolbars, and menus");
  c.OnCommand(46004, [this] { ShowCustomizeDialog(); });
  c.OnCommand(35001, [this] { ShowCustomizeDialog(); });

  const std::pair<int, Theme> themes[] = {
      {46010, Theme::KorvanBlue}, {46062, Theme::KorvanBlueVista}, {46009, Theme::IcyGrey}};
  for (const auto& [id, theme] : themes) {
    c.Add(id, frame_rules::ThemeName(theme))->setCheckable(true);
    // The theme is copied into the lambda, since the table it comes from is local to this
    // function.
    c.OnCommand(id, [this, t = theme] { ApplyTheme(t); });
    // A click flips a checkable action's own mark. The update sets it again from the theme in use,
    // so one of the three stays checked.
    c.OnUpdate(id, [this, t = theme](QAction& a) { a.setChecked(m_nPaintTheme == int(t)); });
  }
  c.Add(46005, "Text Below Toolbar Icons", "Show text below toolbar icons")->setCheckable(true);
  c.OnCommand(46005, [this] { ToggleTextBelowIcons(); });
  c.OnUpdate(46005, [this](QAction& a) { a.setChecked(m_barOptions.textUnderIcons); });
  c.Add(46067, "Hide Window Title Bars", "Hide the top title bars of the contained views")->setCheckable(true);
  c.Action(46067)->setShortcut(QKeySequence("Ctrl+T"));
  c.OnCommand(46067, [this] { ToggleTitleBars(); });
  c.OnUpdate(46067, [this](QAction& a) { a.setChecked(m_bTitleBarsHidden); });

  c.Add(46087, "Toggle Toolbar", "Toggle the toolbar on or off")->setCheckable(true);
  // This and the float and dock commands act on the context pane, which OnPaneContextMenu sets and
  // DisposePane clears.
  c.OnCommand(46087, [this] {
    if (m_pContextPane) m_pContextPane->ToggleToolbar();
  });
  c.OnUpdate(46087, [this](QAction& a) {
    // has is tested before the pane is used again below, so a null context pane gives a disabled
    // and unchecked action.
    const bool has = m_pContextPane && m_pContextPane->GetToolBar();
    a.setEnabled(has);
    a.setChecked(has && m_pContextPane->IsToolbarVisible());
  });
  c.Add(46095, "Float and Center", "Undock the window, float it at the center of the screen");
  c.OnCommand(46095, [this] {
    if (m_pContextPane) FloatPaneCentred(m_pContextPane);
  });
  const std::tuple<int, const char*, const char*, int> docks[] = {
      {46096, "Top", "Dock the window to the top of the main frame", kTop},
      {46097, "Bottom", "Dock the window to the bottom of the main frame", kBottom},
      {46098, "Left", "Dock the window to the left side of the main frame", kLeft},
      {46099, "Right", "Dock the window to the right side of the main frame", kRight}};
  for (const auto& [id, text, tip, direction] : docks) {
    c.Add(id, text, tip);
    // The direction is copied for the same reason as the theme above: the table is gone when the
    // command runs.
    c.OnCommand(id, [this, d = direction] {
      if (m_pContextPane) DockPane(m_pContextPane, d);
    });
  }
  for (int id : {46095, 46099})
    c.OnUpdate(id, [this](QAction& a) { a.setEnabled(m_pContextPane != nullptr); });

  // Printing goes to the active pane's view.
  for (int id : {57607, 57608, 57609}) {
    c.Add(id, id == 57609 ? "Print Pre&view" : "&Print...");
    c.OnCommand(id, [this, id] {
      CVornPane* pane = GetActivePane();
      // The view is created when the pane is first shown, so a pane that has not been shown yet
      // has nothing to print.
      if (!pane || !pane->HasViewClass() || !pane->GetView()) return;
      // 57607 and 57608 both reach the view as 57607, while 57609 keeps its own id.
      HostMessageEvent command(id == 57609 ? 57609 : 57607, 0, 0);
      QCoreApplication::sendEvent(pane->GetView(), &command);
    });
  }

  // Layout commands.
  c.Add(46011, "&Reset to Default Layout", "Reset to factory-default layout");
  c.Add(46014, "Apply Layout &1", "Show Previously-Saved Layout 1");
  c.Add(46015, "Apply Layout &2", "Show Previously-Saved Layout 2");
  c.Add(46013, "&Load Layout From File...", "Load a previously-saved layout from a file");
  c.Add(46065, "&Save As Layout 1", "Save the current window layout as Layout 1");
  c.Add(46066, "S&ave As Layout 2", "Save the current window layout as Layout 2");
  c.Add(46012, "Save Layout to &File...", "Save the current layout to a file for future use");
  // Called after the additions above, so the layout commands already have their texts.
  RegisterLayoutCommands();
}

bool CVornMainFrame::LoadMenuBar() {
  m_pWindowMenu = menuBar()->addMenu("&Window");
  QMenu* layout = m_pWindowMenu->addMenu("&Layout");
  // The order of the ids is the order of the menu entries.
  for (int id : {46011, 46014, 46015, 46013, 46065, 46066, 46012}) layout->addAction(m_commands.Action(id));
  MakeTearOff(layout, "Layout", 400);
  QMenu* theme = m_pWindowMenu->addMenu("&Theme");
  for (int id : {46010, 46062, 46009}) theme->addAction(m_commands.Action(id));
  theme->addSeparator();
  theme->addAction(m_commands.Action(46005));
  theme->addAction(m_commands.Action(46067));
  // Each of the three menus is watched, since a menu announces only its own opening.
  m_commands.WatchMenu(m_pWindowMenu);
  m_commands.WatchMenu(layout);
  m_commands.WatchMenu(theme);
  return true;
}

// The base version ignores its arguments and adds nothing, which leaves the standard bar empty and
// lets Create go on.
bool CVornMainFrame::LoadToolBarResource(int, QToolBar&) { return true; }

void CVornMainFrame::MakeTearOff(QMenu* menu, const QString& title, int width) {
  menu->setTearOffEnabled(true);
  menu->setWindowTitle(title);
  menu->setMinimumWidth(width);
  // The settings above apply to the menu itself; this registers the same title and width for the
  // separate window that Qt makes when it is torn off.
  TearOffWindows::Add(menu, title, width);
}

// ---- registry ----

CVornDockingPane* CVornMainFrame::MakeDockingPane(CVornPane* pane, std::uint32_t id) {
  // Links pane and docking pane both ways and registers them, but does not place the widget. It
  // stays empty until OnDockingPaneShown fills it. The id must be unused, as the registry would
  // otherwise replace the pane entered under it.
  auto* dock = new CVornDockingPane(this, id, pane);
  dock->setWindowTitle(pane->TypeName());
  dock->setMinimumSize(pane->GetMinSize());
  dock->setMaximumSize(pane->GetMaxSize());
  pane->SetDockingPane(dock);
  m_registry.Insert(id, pane);
  m_docks.push_back(dock);
  ApplyTitleBar(dock);
  return dock;
}

void CVornMainFrame::PlaceDock(CVornDockingPane* dock, QSize size, int direction, CVornDockingPane* neighbour) {
  const Qt::DockWidgetArea area = AreaOf(direction);
  // The axis of the split and of the size: left and right put panes side by side and set a width,
  // top and bottom stack them and set a height.
  const Qt::Orientation o =
      (direction == kLeft || direction == kRight) ? Qt::Horizontal : Qt::Vertical;
  // A floating neighbour, or one outside the layout, cannot be split, so the pane goes to the
  // frame's side instead.
  if (neighbour && !neighbour->isFloating() && dockWidgetArea(neighbour) != Qt::NoDockWidgetArea) {
    addDockWidget(dockWidgetArea(neighbour), dock);
    // splitDockWidget puts its second argument after the first, which is right or below. This is
    // already the final place for kRight and kBottom.
    splitDockWidget(neighbour, dock, o);
    // Before the neighbour: move the neighbour after the new one.
    if (direction == kLeft || direction == kTop) splitDockWidget(dock, neighbour, o);
  } else {
    addDockWidget(area, dock);
  }
  // One dimension is used: a size of 300 x 200 placed at the top asks for a height of 200, and Qt
  // works out the width.
  resizeDocks({dock}, {o == Qt::Horizontal ? size.width() : size.height()}, o);
}

CVornDockingPane* CVornMainFrame::AddPane(CVornPane* pane, int direction, CVornDockingPane* neighbour) {
  return AddPaneSized(pane, pane->GetDefaultSize(), direction, neighbour);
}

CVornDockingPane* CVornMainFrame::AddPaneSized(CVornPane* pane, QSize size, int direction,
                                               CVornDockingPane* neighbour) {
  // Counted up before use, so the first pane gets id 101.
  ++m_nPaneCounter;
  CVornDockingPane* dock = MakeDockingPane(pane, frame_rules::kFirstPaneId + std::uint32_t(m_nPaneCounter));
  PlaceDock(dock, size, direction, neighbour);
  return dock;
}

// Registers a pane under an id chosen by the caller. On false the pane is neither linked nor
// registered and stays with the caller.
bool CVornMainFrame::RegisterPane(CVornPane* pane, std::uint32_t id) {
  // counter + 1 must still be an int.
  if (id <= frame_rules::kFirstPaneId || id - frame_rules::kFirstPaneId > std::uint32_t(INT_MAX - 1)) return false;
  if (m_registry.Find(id)) return false;
  // Keeps later ids from AddPaneSized clear of this one: id 105 raises a counter of 2 to 5, and
  // the next pane gets 106. A lower id does not move the counter back.
  m_nPaneCounter = std::max(m_nPaneCounter, int(id - frame_rules::kFirstPaneId));
  PlaceDock(MakeDockingPane(pane, id), pane->GetDefaultSize(), kLeft, nullptr);
  return true;
}

CVornPane* CVornMainFrame::FindPaneByCommand(int commandId) const {
  return m_registry.FindIf([commandId](std::uint32_t, CVornPane* p) { return p->GetViewCommandId() == commandId; });
}

// Gives the rectangle in screen coordinates, which is what the geometry of a floating window uses.
QRect CVornMainFrame::CentredScreenRect(const CVornPane* pane) const {
  const QWidget* client = centralWidget() ? centralWidget() : this;
  const QSize size = pane->GetDefaultSize();
  const frame_rules::Rect r =
      frame_rules::CentredFloatingRect(client->width(), client->height(), size.width(), size.height());
  const QPoint topLeft = client->mapToGlobal(QPoint(r.left, r.top));
  // The right and bottom edges are exclusive here, so 340 to 660 is a width of 320. Building the
  // QRect from a size avoids Qt's inclusive edges.
  return QRect(topLeft, QSize(r.right - r.left, r.bottom - r.top));
}

void CVornMainFrame::ShowPane(CVornPane* pane) {
  // A pane that has no docking pane yet is registered and docked on the left first, then floated
  // below.
  if (!pane->GetDockingPane()) AddPane(pane, kLeft, nullptr);
  CVornDockingPane* dock = pane->GetDockingPane();
  // An auto-hidden pane keeps its place on the side bar and merely slides out.
  if (dock->IsAutoHidden()) {
    SlideOut(dock, true);
    return;
  }
  // Where its container is, unless that sits at the client area's origin
  // (never placed); else centred.
  QRect rect = CentredScreenRect(pane);
  if (dock->isVisible()) {
    // Measured before setFloating, which takes the widget out of the layout and changes its
    // position.
    const QRect container(dock->mapToGlobal(QPoint(0, 0)), dock->size());
    if (centralWidget()->mapFromGlobal(container.topLeft()) != QPoint(0, 0)) rect = container;
  }
  dock->show();
  dock->raise();
  // Must come before setGeometry: a docked widget takes its geometry from the layout and in the
  // frame's coordinates.
  dock->setFloating(true);
  dock->setGeometry(rect);
  dock->activateWindow();
}

void CVornMainFrame::FloatPaneCentred(CVornPane* pane) {
  CVornDockingPane* dock = pane->GetDockingPane();
  if (!dock) return;
  // Takes the pane off its side bar, so that no button is left behind for a pane that now floats.
  LeaveAutoHide(dock);
  const QRect rect = CentredScreenRect(pane);
  dock->show();
  dock->setFloating(true);
  dock->setGeometry(rect);
}

void CVornMainFrame::DockPane(CVornPane* pane, int direction) {
  CVornDockingPane* dock = pane->GetDockingPane();
  if (!dock) return;
  LeaveAutoHide(dock);
  dock->setFloating(false);
  // Moves the pane even when it is already docked on another side, and adds it to the frame again
  // if it was hidden from the layout.
  addDockWidget(AreaOf(direction), dock);
  dock->show();
}

void CVornMainFrame::LeaveAutoHide(CVornDockingPane* dock) {
  if (!dock->IsAutoHidden()) return;
  // The dock does not know its side, so the bars are all asked; those without it ignore the call.
  for (auto& [area, bar] : m_autoHideBars) bar->Remove(dock);
  dock->SetAutoHidden(false);
}

// Puts pane into a tab next to other. Nothing happens if either has no docking pane or both are
// the same.
void CVornMainFrame::AttachPane(CVornPane* pane, CVornPane* other) {
  CVornDockingPane* dock = pane->GetDockingPane();
  CVornDockingPane* target = other->GetDockingPane();
  if (!dock || !target || dock == target) return;
  LeaveAutoHide(dock);
  // The target is docked first, because the tabs are formed in the frame's dock layout.
  if (target->isFloating()) target->setFloating(false);
  dock->setFloating(false);
  tabifyDockWidget(target, dock);
  dock->show();
}

CVornMainFrame::AutoHideBar* CVornMainFrame::AutoHideBarFor(Qt::DockWidgetArea area) {
  // A reference into the map, so the bar created below is stored for the next call. A bar stays
  // once it is made, even when its last button goes.
  AutoHideBar*& bar = m_autoHideBars[area];
  if (!bar) {
    bar = new AutoHideBar(this, area);
    addToolBar(ToolBarAreaOf(area), bar);
  }
  return bar;
}

// Shows or hides an auto-hidden pane without changing its auto-hidden state or its button.
void CVornMainFrame::SlideOut(CVornDockingPane* dock, bool show) {
  if (!show) {
    dock->hide();
    return;
  }
  Qt::DockWidgetArea area = Qt::LeftDockWidgetArea;
  for (const auto& [a, bar] : m_autoHideBars)
    if (bar->ButtonOf(dock)) area = a;
  // Over the frame's client area at the bar's side, the pane's default width or height.
  const QRect client(mapToGlobal(centralWidget() ? centralWidget()->geometry().topLeft() : QPoint(0, 0)),
                     centralWidget() ? centralWidget()->size() : size());
  // The pane pointer is still set here: UnregisterDock takes the button off the bar before it
  // clears the pane.
  const QSize s = dock->GetPane()->GetDefaultSize();
  QRect r = client;
  // One edge moves and the other three stay on the client area: a pane 300 wide on the left covers
  // x 0 to 299 over the full height.
  switch (area) {
    case Qt::RightDockWidgetArea:
      r.setLeft(client.right() - s.width());
      break;
    case Qt::TopDockWidgetArea:
      r.setHeight(s.height());
      break;
    case Qt::BottomDockWidgetArea:
      r.setTop(client.bottom() - s.height());
      break;
    default:
      r.setWidth(s.width());
      break;
  }
  // Floating first, so that the rectangle is read as screen coordinates and the docked panes keep
  // their space.
  dock->setFloating(true);
  dock->setGeometry(r);
  dock->show();
  dock->raise();
}

Qt::DockWidgetArea CVornMainFrame::AutoHideSideOf(CVornDockingPane* dock) const {
  for (const auto& [area, bar] : m_autoHideBars)
    if (bar->ButtonOf(dock)) return area;
  return Qt::LeftDockWidgetArea;
}

void CVornMainFrame::AutoHidePane(CVornPane* pane) {
  CVornDockingPane* dock = pane->GetDockingPane();
  if (!dock) return;
  // A second call on an auto-hidden pane slides it back in and leaves its button in place.
  if (dock->IsAutoHidden()) {
    SlideOut(dock, false);
    return;
  }
  // Read before removeDockWidget, after which the frame no longer knows a side for it. A floating
  // pane has no side of its own and goes to the left.
  Qt::DockWidgetArea area = dock->isFloating() ? Qt::LeftDockWidgetArea : dockWidgetArea(dock);
  if (area == Qt::NoDockWidgetArea) area = Qt::LeftDockWidgetArea;
  AutoHideBar* bar = AutoHideBarFor(area);
  dock->SetAutoHidden(true);
  removeDockWidget(dock);
  dock->setFloating(true);
  dock->hide();
  // The button toggles according to what is visible at the time of the click, so it also works
  // after the pane was hidden in another way.
  bar->Add(dock, [this, dock] { SlideOut(dock, !dock->isVisible()); });
}

// Takes the docking pane out of the registry, the list and the side bars, but does not delete the
// pane, which is the caller's next step.
void CVornMainFrame::UnregisterDock(CVornDockingPane* dock) {
  m_registry.Remove(dock->GetId());
  m_docks.erase(std::remove(m_docks.begin(), m_docks.end(), dock), m_docks.end());
  for (auto& [area, bar] : m_autoHideBars) bar->Remove(dock);
  // Cleared before the widget is hidden, so that signals from here on no longer reach the frame
  // with this pane.
  dock->SetPane(nullptr);
  removeDockWidget(dock);
  dock->hide();
  // Until it is deleted it must not take the place of a new pane's docking
  // pane of the same id when a layout's window state is restored.
  dock->setObjectName(QString());
  // Deleted later because this can run inside the widget's own closeEvent.
  dock->deleteLater();
}

// Deletes the pane, or sets it aside while a hint walk is running. The active and context pointers
// are cleared first so that no command reaches it afterwards.
void CVornMainFrame::DisposePane(CVornPane* pane) {
  if (pane == m_pActivePane) m_pActivePane = nullptr;
  if (pane == m_pContextPane) m_pContextPane = nullptr;
  // Its windows go with it; the docking pane must not delete them again.
  if (CVornDockingPane* dock = pane->GetDockingPane()) dock->setWidget(nullptr);
  pane->SetDockingPane(nullptr);
  if (m_nWalkDepth > 0) {
    // The walk's copy still holds this pane. The mark makes the walk skip it, and
    // DeleteClosedPanes deletes it when the outermost walk ends.
    pane->m_bClosed = true;
    m_closedDuringWalk.push_back(pane);
  } else {
    delete pane;
  }
}

void CVornMainFrame::ClosePane(CVornPane* pane) {
  if (!pane || !pane->GetDockingPane()) return;
  // Fetched first, since DisposePane clears the pane's link and may delete the pane.
  CVornDockingPane* dock = pane->GetDockingPane();
  UnregisterDock(dock);
  DisposePane(pane);
}

void CVornMainFrame::RemoveAllPanes() {
  // A copy, because UnregisterDock erases from m_docks during the loop.
  const std::vector<CVornDockingPane*> docks = m_docks;
  for (CVornDockingPane* dock : docks) {
    CVornPane* pane = dock->GetPane();
    UnregisterDock(dock);
    if (pane) DisposePane(pane);
  }
  // Panes registered without a docking pane of the manager's list.
  for (CVornPane* pane : m_registry.Snapshot()) DisposePane(pane);
  m_registry.Clear();
  m_docks.clear();
  // Numbering starts again, so the next added pane gets id 101, although an old docking pane of
  // that id may still be waiting for its deletion.
  m_nPaneCounter = 0;
  m_pActivePane = nullptr;
}

// Closes the panes whose Revalidate returns false. names receives one type name per line and is
// empty when nothing was closed.
bool CVornMainFrame::RemoveInvalidPanes(std::string& names) {
  names.clear();
  bool closed = false;
  const std::vector<CVornDockingPane*> docks = m_docks;
  for (CVornDockingPane* dock : docks) {
    CVornPane* pane = dock->GetPane();
    // Skips a docking pane without a pane, and one whose id is now registered for a different
    // pane.
    if (!pane || m_registry.Find(dock->GetId()) != pane) continue;
    if (pane->Revalidate()) continue;
    // Taken before ClosePane, which may delete the pane.
    names += pane->TypeName().toStdString() + "\n";
    ClosePane(pane);
    closed = true;
  }
  return closed;
}

// Without a remembered pane it looks for the one whose docking pane contains the focused widget
// and remembers it. The result is null when nothing has focus or the focus is outside the panes.
CVornPane* CVornMainFrame::GetActivePane() {
  if (m_pActivePane) return m_pActivePane;
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return nullptr;
  m_pActivePane = m_registry.FindIf([focus](std::uint32_t, CVornPane* p) {
    return p->GetDockingPane() && p->GetDockingPane()->isAncestorOf(focus);
  });
  return m_pActivePane;
}

void CVornMainFrame::SetActivePane(CVornPane* pane) { m_pActivePane = pane; }

void CVornMainFrame::DockBarRightOf(QToolBar* bar, QToolBar* left) {
  // Appended to the area of left, after the bars already there, so it stands directly beside left
  // when that was added last.
  addToolBar(toolBarArea(left), bar);
}

// ---- docking-pane notifications ----

void CVornMainFrame::OnDockingPaneShown(CVornDockingPane* dock) {
  // Builds the contents on the first show, in one of three forms: a view in its own frame, a
  // toolbar frame with an optional view, or a bare view. If creation returns null the widget stays
  // empty, and the next show tries again.
  CVornPane* pane = dock->GetPane();
  if (!pane) return;
  // Already built: the pane is only told to redraw, as both the sender and the argument of its own
  // hint.
  if (dock->HasWindow()) {
    pane->OnNotify(pane, kRedrawAll, reinterpret_cast<std::uintptr_t>(pane));
    return;
  }
  pane->SetDockingPane(dock);
  if (pane->HasViewClass()) {
    QWidget* view = pane->CreateFrameWithView(this);
    if (!view) return;
    pane->SetView(view);
    // The frame window goes into the dock, not the view, since the view sits inside it.
    dock->setWidget(pane->GetFrameWindow());
    // The view's initial update.
    HostMessageEvent initial(HostMessageEvent::kInitialUpdate, 0, 0);
    // Sent rather than posted, so the view has finished its first update before the pane becomes
    // active.
    QCoreApplication::sendEvent(view, &initial);
  } else if (pane->GetToolBarId() != 0) {
    QWidget* frame = pane->CreateFrame(this);
    if (!frame) return;
    if (QWidget* view = pane->CreateView(frame)) {
      pane->SetView(view);
      // The cast is unchecked, so CreateFrame must return a QMainWindow when it is used with a
      // toolbar.
      static_cast<QMainWindow*>(frame)->setCentralWidget(view);
    }
    dock->setWidget(frame);
  } else {
    QWidget* view = pane->CreateView(this);
    if (!view) return;
    pane->SetView(view);
    dock->setWidget(view);
  }
  if (pane->GetToolBarId() != 0) pane->MarkCaptionMenuButton();
  SetActivePane(pane);
}

void CVornMainFrame::OnDockingPaneClosed(CVornDockingPane* dock) {
  // Closing a docking pane deletes its pane; it is not merely hidden.
  if (CVornPane* pane = dock->GetPane()) ClosePane(pane);
}

void CVornMainFrame::OnPaneContextMenu(CVornPane* pane, const QPoint& globalPos) {
  // Set before the update below, because the handlers derive the enabled and checked states from
  // it.
  m_pContextPane = pane;
  // The menu lives on the stack, but the actions belong to the frame and survive it.
  QMenu menu("_CONTEXT_");
  menu.addAction(m_commands.Action(46087));
  menu.addAction(m_commands.Action(46067));
  menu.addAction(m_commands.Action(46095));
  QMenu* dockTo = menu.addMenu("Dock To");
  for (int id : {46096, 46097, 46098, 46099}) dockTo->addAction(m_commands.Action(id));
  // This menu is not watched by the router, so its commands are brought up to date by hand.
  m_commands.UpdateAll();
  menu.exec(globalPos);
}

void CVornMainFrame::OnCaptionMenuButton(CVornPane* pane) {
  if (m_bToggleToolbarFromCaption && pane) pane->ToggleToolbar();
}

void CVornMainFrame::contextMenuEvent(QContextMenuEvent* e) {
  // A tab of a tabbed dock area: the selected pane of that container.
  auto* bar = qobject_cast<QTabBar*>(childAt(e->pos()));
  if (bar && bar->currentIndex() >= 0) {
    // Qt gives no link from a tab to its docking pane, so it is matched by title. Titles can
    // repeat, so the pane must also be tabbed and actually visible, which the selected one is.
    const QString title = bar->tabText(bar->currentIndex());
    for (CVornDockingPane* dock : m_docks)
      if (dock->GetPane() && dock->windowTitle() == title && !tabifiedDockWidgets(dock).isEmpty() &&
          !dock->visibleRegion().isEmpty()) {
        OnPaneContextMenu(dock->GetPane(), e->globalPos());
        e->accept();
        return;
      }
  }
  QMainWindow::contextMenuEvent(e);
}

// ---- hints ----

void CVornMainFrame::NotifyPanes(int code, int source, int channel) {
  // Source and channel share one argument: source 3 and channel 7 become 0x30007.
  NotifyPanesExcept(code, nullptr, frame_rules::PackHint(source, channel));
}

void CVornMainFrame::NotifyPanesPacked(int code, std::uint32_t argument) { NotifyPanesExcept(code, nullptr, argument); }

// Calls the receivers one after another before it returns. The sender is left out; with a null
// sender the hint goes to every pane that is not closed.
void CVornMainFrame::NotifyPanesExcept(int code, CVornPane* sender, std::uintptr_t argument) {
  // A receiver may close panes (a prompt's or the tick's nested loop): walk
  // a copy, skip the closed ones and delete them after the outermost walk.
  const std::vector<CVornPane*> panes = m_registry.Snapshot();
  // Counts nested walks. The destructor does the counting down, so it also happens when a receiver
  // throws.
  struct Depth {
    CVornMainFrame* f;
    explicit Depth(CVornMainFrame* frame) : f(frame) { ++f->m_nWalkDepth; }
    ~Depth() {
      // An inner walk must not delete, because the outer one still holds the same pointers in its
      // copy.
      if (--f->m_nWalkDepth == 0) f->DeleteClosedPanes();
    }
  } depth(this);
  for (CVornPane* pane : panes)
    if (pane != sender && !pane->m_bClosed) pane->OnNotify(sender, code, argument);
}

void CVornMainFrame::DeleteClosedPanes() {
  std::vector<CVornPane*> closed;
  // Emptied before the deletions, so a pane that closes others while it is being deleted adds to a
  // fresh list and not to the one in this loop.
  closed.swap(m_closedDuringWalk);
  for (CVornPane* pane : closed) delete pane;
}

void CVornMainFrame::PostNotify(int code, int source, int channel) {
  // The packed source and channel travel in wParam and the code in lParam; OnPostedNotify takes
  // them apart the same way.
  PostFrameMessage(kPostedNotify, frame_rules::PackHint(source, channel), code);
}

// Can be called from other threads. True means that the message was queued, not that it was
// handled.
bool CVornMainFrame::PostFrameMessage(int id, std::uintptr_t wParam, std::intptr_t lParam) {
  // The destructor takes this lock before anything else, so the frame
  // outlives the post; a later post finds no frame and is lost.
  if (s_frameGoing.load()) return false;
  // Held shared, so posters do not block one another, and kept until the post is done.
  std::shared_lock<std::shared_mutex> g(s_frameLock);
  if (!s_frame) return false;
  HostMessageEvent::Post(s_frame, id, wParam, lParam);
  return true;
}

void CVornMainFrame::OnPostedNotify(std::uintptr_t wParam, std::intptr_t lParam) {
  NotifyPanesExcept(static_cast<int>(lParam), nullptr, static_cast<std::uint32_t>(wParam));
}

// Takes the posted messages other than kPostedNotify. The result is not used by event, which
// treats the message as handled either way.
bool CVornMainFrame::OnPostedMessage(int, std::uintptr_t, std::intptr_t) { return false; }

bool CVornMainFrame::event(QEvent* e) {
  const auto* m = HostMessageEvent::Received(e);
  // Events that are not host messages go the normal Qt way.
  if (m == nullptr) return QMainWindow::event(e);
  if (m->m_id == kPostedNotify) OnPostedNotify(m->m_wParam, m->m_lParam);
  else OnPostedMessage(m->m_id, m->m_wParam, m->m_lParam);
  return true;
}

// ---- data timer ----

void CVornMainFrame::StartDataTimer(int periodMs, std::function<void()> callback, bool killFirst) {
  // Stored before the timer starts, so the first tick already calls the new callback. With or
  // without killFirst, the timer ends up running with the new period.
  m_dataTimerCallback = std::move(callback);
  if (killFirst && m_nDataTimerId != 0) KillDataTimer();
  // One timer per id: starting it again replaces it.
  m_pDataTimer->start(periodMs);
  m_nDataTimerId = kDataTimerId;
}

void CVornMainFrame::KillDataTimer() {
  // The callback is kept; stopping the timer is what ends the calls.
  m_pDataTimer->stop();
  m_nDataTimerId = 0;
}

bool CVornMainFrame::IsDataTimerRunning() const { return m_pDataTimer->isActive(); }

// Still gives the last period after the timer has been stopped.
int CVornMainFrame::DataTimerPeriod() const { return m_pDataTimer->interval(); }

void CVornMainFrame::OnTimer(int id) {
  if (id == kDataTimerId && m_dataTimerCallback) m_dataTimerCallback();
}

// ---- show, themes, bars ----

bool CVornMainFrame::ShowMainWindow(int showCommand) {
  // Read before anything is shown, since the return value tells whether the window was visible
  // earlier.
  const bool wasVisible = isVisible();
  int command = showCommand;
  // A placement counts as stored once maxX or maxY is not zero. Its own show command then replaces
  // the caller's.
  if (m_placement.maxX != 0 || m_placement.maxY != 0) {
    // The stored right and bottom are exclusive while QRect's are inclusive: left 100 and right
    // 900 give a width of 800.
    setGeometry(QRect(QPoint(m_placement.left, m_placement.top), QPoint(m_placement.right - 1, m_placement.bottom - 1)));
    command = m_placement.showCmd;
  }
  // Codes not listed, such as the placement's initial 5, show the window in its normal size.
  switch (command) {
    case 0:
      hide();
      break;
    case 2:
    case 6:
    case 7:
      showMinimized();
      break;
    case 3:
      showMaximized();
      break;
    default:
      showNormal();
      break;
  }
  // The normal geometry is the size to return to, so a maximized window does not store the full
  // screen as its size.
  const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
  m_placement.left = g.left();
  m_placement.top = g.top();
  m_placement.right = g.right() + 1;
  m_placement.bottom = g.bottom() + 1;
  // A hidden or minimized window is stored as 1, so the placement brings it back in normal size.
  m_placement.showCmd = isMaximized() ? 3 : 1;
  ApplyTheme(frame_rules::ThemeForValue(m_guiOptions.m_iTheme));
  // Toggling flips the state, so it is called only when the two differ and leaves them equal.
  if (m_bTitleBarsHidden != m_guiOptions.m_bHideTitleBars) ToggleTitleBars();
  return wasVisible;
}

bool CVornMainFrame::LoadLayoutFileAndShow(const std::string& path) {
  // Loaded before the window is shown. A failed load still shows the window; the result reports
  // just the load.
  const bool loaded = LoadLayoutFile(path);
  ShowMainWindow(1);
  return loaded;
}

void CVornMainFrame::ApplyTheme(Theme theme) {
  m_nPaintTheme = int(theme);
  m_guiOptions.m_iTheme = int(theme);
  setPalette(ThemePalette(theme));
  update();
  // Sent last, so that panes which read the palette while handling it find the new one.
  NotifyPanesExcept(kThemeChanged, nullptr, 0);
}

void CVornMainFrame::ToggleTextBelowIcons() {
  m_barOptions.textUnderIcons = !m_barOptions.textUnderIcons;
  ApplyCommandBarOptions();
}

void CVornMainFrame::ApplyCommandBarOptions() {
  // Copied into the options record, so both hold the same setting whichever control changed it.
  m_guiOptions.m_bTextBelowToolbarIcons = m_barOptions.textUnderIcons;
  const int side = style()->pixelMetric(m_barOptions.largeIcons ? QStyle::PM_LargeIconSize : QStyle::PM_ToolBarIconSize);
  // Direct children only, which leaves the toolbars inside the panes' own frames with their own
  // settings.
  for (QToolBar* bar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The side bars' buttons carry a text and no icon, so an icon-only style would leave them
    // blank.
    if (dynamic_cast<AutoHideBar*>(bar)) continue;
    bar->setToolButtonStyle(m_barOptions.textUnderIcons ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    bar->setIconSize(QSize(side, side));
  }
}

void CVornMainFrame::ShowCustomizeDialog() {
  // The standard bar exists once Create has come that far; before that there is nothing to
  // customize.
  if (!m_pStandardBar) return;
  // While the sheet is open the Run menu shows its placeholder.
  if (m_pToolsMenu) m_pToolsMenu->SetCustomizeMode(true);
  // On the stack and the parent of its pages, which are therefore destroyed when this function
  // returns, after customize mode has been switched off.
  CustomizeSheet sheet(this);
  sheet.AddPage(MakeCommandsPage(MenuCategories(menuBar()), &sheet), "Commands");
  sheet.AddPage(MakeKeyboardPage(m_commands, &sheet), "Keyboard");
  if (m_bShowToolsPage)
    if (QWidget* tools = CreateToolsPage(&sheet))
      sheet.AddPage(tools, tools->windowTitle().isEmpty() ? QString("Tools") : tools->windowTitle());
  // Menus are always shown in full here, so there is no usage record to clear.
  sheet.AddPage(new CCustomizeToolbarsOptionsPage(m_barOptions, [this] { ApplyCommandBarOptions(); }, [] {}, &sheet),
                "Options");
  // Blocks until the sheet is closed; changes have already been applied through the pages by then.
  sheet.exec();
  if (m_pToolsMenu) m_pToolsMenu->SetCustomizeMode(false);
}

QWidget* CVornMainFrame::CreateToolsPage(QWidget* parent) {
  // Works on the same shared tools list as the Run menu.
  auto* page = new CCustomizeToolsPage(CToolsList::Instance(), nullptr, parent);
  page->SetApplyOnDestroy();
  return page;
}

void CVornMainFrame::ApplyTitleBar(CVornDockingPane* dock) { dock->SetTitleHidden(m_bTitleBarsHidden); }

// Flips the flag and its copy in the options record, then updates the existing docking panes.
// Later ones pick the flag up in MakeDockingPane.
void CVornMainFrame::ToggleTitleBars() {
  m_bTitleBarsHidden = !m_bTitleBarsHidden;
  m_guiOptions.m_bHideTitleBars = m_bTitleBarsHidden;
  for (CVornDockingPane* dock : m_docks) ApplyTitleBar(dock);
}

// ---- manual ----

bool CVornMainFrame::OpenDocument(const std::string& path) {
  // False means that the desktop did not open the file, which OpenManual reports.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void CVornMainFrame::OpenManual() {
  const std::string path = ProgramLocator().GetInstallDir() + m_strManualFile;
  char text[2048];
  // Tested before opening, so the second message is kept for a file that exists but could not be
  // opened. A long path is cut to fit the buffer.
  if (m_strManualFile.empty() || !FileExists(path.c_str())) {
    std::snprintf(text, sizeof text, "Cannot find the manual at: %s", path.c_str());
  } else if (!OpenDocument(path)) {
    // The desktop has no program for it.
    std::snprintf(text, sizeof text, "%s",
                  "Apparently Adobe Acrobat Reader is not installed on this system."
                  "This is required to display the help file.\n"
                  "Please download the latest version of Adobe Acrobat Reader from www.adobe.com and install it.");
  } else {
    return;
  }
  vornui::Prompts::Show(text, vornui::PromptButtons::Ok, vornui::PromptIcon::Error);
}

// ---- hooks ----

void CVornMainFrame::CreateToolbars() {}
void CVornMainFrame::CreateDefaultLayout(bool) {}
// The base frame knows no pane types, so it returns null.
CVornPane* CVornMainFrame::CreatePane(int, std::uint32_t) { return nullptr; }
void CVornMainFrame::AddDefaultTools() {}
// Called as Create's last step, with the layout loaded and idle updates running.
void CVornMainFrame::OnFrameCreated() {}
std::string CVornMainFrame::GetActiveFilePath() { return std::string(); }
void CVornMainFrame::DestroyWindow() {
  if (m_bDestroyed) return;
  // Set first, so that a second call, such as the destructor's after a close, returns at once.
  m_bDestroyed = true;
  // Before the panes go: the layout names them.
  if (m_bSaveLayoutOnDestroy) SaveLayoutFile(m_strLayoutFile);
  // Deletes the panes while the frame still has its registry and bars, which their removal uses.
  RemoveAllPanes();
  KillDataTimer();
}

void CVornMainFrame::closeEvent(QCloseEvent* e) {
  // Saving and removal happen before the base class handles the event, so the layout is written
  // while the panes are still there.
  DestroyWindow();
  QMainWindow::closeEvent(e);
}

// ---- user tools and views' menus ----

void CVornMainFrame::InstallToolsMenu() {
  // The program's menu bar may hold the "&Run" menu; else it comes before "&Window".
  QMenu* run = nullptr;
  for (QAction* a : menuBar()->actions())
    if (a->menu() && a->text() == "&Run") run = a->menu();
  if (!run) {
    run = new QMenu("&Run", menuBar());
    // Without a Window menu the position is null, and Qt then appends the menu at the end.
    menuBar()->insertMenu(m_pWindowMenu ? m_pWindowMenu->menuAction() : nullptr, run);
  }
  MakeTearOff(run, "Tools", 400);
  // The file path is asked for through a callback when it is needed, because the active file
  // changes after the menu is built.
  m_pToolsMenu = new CCustomToolsMenu(run, CToolsList::Instance(), [this] { return GetActiveFilePath(); });
}

// Builds a menu from the first submenu of the resource. An unknown id or a resource without
// submenus gives null. The menu has no parent, so the caller has to delete it.
QMenu* CVornMainFrame::CreateContextMenu(int menuId, QWidget* view) {
  const auto it = m_menuResources.find(menuId);
  if (it == m_menuResources.end() || it->second.subMenus.empty()) return nullptr;
  const MenuResource::SubMenu& sub = it->second.subMenus.front();
  auto* menu = new QMenu(sub.title);
  // The view may be deleted while the menu exists; the pointer then becomes null, and the command
  // goes to the router.
  QPointer<QWidget> target(view);
  for (int id : sub.commands) {
    if (id == 0) {
      menu->addSeparator();
      continue;
    }
    // Add rather than Action, so an id that nobody has registered still gives an action and not
    // null.
    QAction* command = m_commands.Add(id);
    // A separate action with copied properties, so that a view can change this item without
    // touching the shared command.
    auto* item = menu->addAction(command->text());
    item->setData(id);
    item->setStatusTip(command->statusTip());
    item->setCheckable(command->isCheckable());
    connect(item, &QAction::triggered, this, [this, id, target] {
      // A view takes a command by accepting its message.
      HostMessageEvent message(id, 0, 0);
      // Qt events start out accepted, so this is cleared first; otherwise a view that ignores the
      // message would seem to have taken it.
      message.setAccepted(false);
      if (target) QCoreApplication::sendEvent(target, &message);
      if (message.isAccepted()) return;
      // Execute updates the command again and refuses it when it is disabled.
      m_commands.Execute(id);
    });
  }
  return menu;
}

// Refreshes a menu made by CreateContextMenu. The view can set an item itself through the pointer
// in the message; otherwise the item copies the state of the router's command.
void CVornMainFrame::UpdateMenu(QMenu& menu, QWidget* view) {
  for (QAction* item : menu.actions()) {
    const int id = item->data().toInt();
    // An item without an id has no data, which reads as 0.
    if (item->isSeparator() || id == 0) continue;
    // The view first, as its commands go to it first.
    HostMessageEvent update(HostMessageEvent::kUpdateCommandUi, std::uintptr_t(id),
                            reinterpret_cast<std::intptr_t>(item));
    update.setAccepted(false);
    if (view) QCoreApplication::sendEvent(view, &update);
    if (update.isAccepted()) continue;
    // Runs before the copying below, so that the item gets the current state and not that of the
    // last idle pass.
    m_commands.Update(id);
    const QAction* command = m_commands.Action(id);
    if (!command) continue;
    item->setEnabled(command->isEnabled());
    item->setChecked(command->isChecked());
  }
}
