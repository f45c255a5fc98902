#pragma once
// The main window of both programs: command bars, a status bar and any
// number of docking panes, which it owns and keeps in a registry keyed by
// docking-pane id (100 + counter). It broadcasts update hints to the panes,
// takes hints posted from any thread, runs the data timer and offers the
// theme, title-bar and pane context-menu commands, the user tools' Run menu
// and views' context menus.
//
// One frame per process. PostNotify may be called from any thread; all else
// runs on the GUI thread.

#include "vornui/controls/ViewMenus.h"
#include "vornui/frame/CommandRouter.h"
#include "vornui/frame/CustomizeDialogs.h"
#include "vornui/frame/FrameOptions.h"
#include "vornui/frame/FrameRules.h"
#include "vornui/frame/PaneRegistry.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <atomic>
#include <string>
#include <vector>

class CCustomToolsMenu;
class CVornDockingPane;
class CVornPane;
class SettingsExchange;
class QToolBar;
class QTimer;

class CVornMainFrame : public QMainWindow, public ViewMenus {
 public:
  static constexpr int kPostedNotify = 1175;
  static constexpr int kDataTimerId = 1100;
  static constexpr int kRedrawAll = 19;
  static constexpr int kThemeChanged = 10;
  // Kit directions.
  enum Direction { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

  explicit CVornMainFrame(int resourceId, QWidget* parent = nullptr);
  ~CVornMainFrame() override;

  // The process's frame, null when there is none. GUI thread.
  static CVornMainFrame* Instance();

  // Builds bars, menus and commands, loads the layout file when the load
  // flag is set; false when a part could not be made.
  bool Create();

  // Registry.
  CVornDockingPane* AddPane(CVornPane* pane, int direction, CVornDockingPane* neighbour = nullptr);
  CVornDockingPane* AddPaneSized(CVornPane* pane, QSize size, int direction, CVornDockingPane* neighbour = nullptr);
  // Registers under a given id (a layout's); raises the counter to it.
  // False for an id the counter cannot reach (below 101 or past 100 + INT_MAX - 1)
  // and for an id already held.
  bool RegisterPane(CVornPane* pane, std::uint32_t id);
  void ShowPane(CVornPane* pane);
  void AttachPane(CVornPane* pane, CVornPane* other);
  void AutoHidePane(CVornPane* pane);
  CVornPane* FindPaneByCommand(int commandId) const;
  CVornPane* FindPane(std::uint32_t id) const { return m_registry.Find(id); }
  std::vector<CVornPane*> Panes() const { return m_registry.Snapshot(); }
  void ClosePane(CVornPane* pane);
  void RemoveAllPanes();
  bool RemoveInvalidPanes(std::string& names);
  CVornPane* GetActivePane();
  CVornPane* GetContextPane() const { return m_pContextPane; }
  void SetContextPane(CVornPane* pane) { m_pContextPane = pane; }
  int GetPaneCounter() const { return m_nPaneCounter; }
  void DockBarRightOf(QToolBar* bar, QToolBar* left);
  // Docks a registered pane at a side of the frame (kit direction) and shows it.
  void DockPane(CVornPane* pane, int direction);
  // Floats a pane at the centred rectangle.
  void FloatPaneCentred(CVornPane* pane);

  // Hints.
  void NotifyPanes(int code, int source, int channel);
  void NotifyPanesPacked(int code, std::uint32_t argument);
  virtual void NotifyPanesExcept(int code, CVornPane* sender, std::uintptr_t argument);
  // Any thread. Lost when no frame lives or it is being destroyed.
  static void PostNotify(int code, int source, int channel);
  static bool PostFrameMessage(int id, std::uintptr_t wParam, std::intptr_t lParam);

  virtual void SetActivePane(CVornPane* pane);

  // Data timer 1100.
  void StartDataTimer(int periodMs, std::function<void()> callback, bool killFirst);
  void KillDataTimer();
  bool IsDataTimerRunning() const;
  int DataTimerPeriod() const;

  bool ShowMainWindow(int showCommand);
  bool LoadLayoutFileAndShow(const std::string& path);

  // Themes and bars.
  void ApplyTheme(frame_rules::Theme theme);
  int GetPaintTheme() const { return m_nPaintTheme; }
  void ToggleTextBelowIcons();
  void ToggleTitleBars();
  bool AreTitleBarsHidden() const { return m_bTitleBarsHidden; }
  CommandBarOptions& BarOptions() { return m_barOptions; }
  void ApplyCommandBarOptions();

  CommandRouter& Commands() { return m_commands; }
  CVornGUIOptions& GuiOptions() { return m_guiOptions; }
  VornWindowPlacement& Placement() { return m_placement; }

  // Layouts: the document under the root "Settings" of the layout files,
  // the saved layouts and the client's layout text.
  virtual bool LoadLayoutFile(const std::string& path);
  bool LoadLayout(SettingsExchange& root);
  void SaveLayout(SettingsExchange& root);
  // Replaces the file as a whole; false (logged) when it cannot be written.
  bool SaveLayoutFile(const std::string& path);
  void SaveLayoutToString(std::string& text);
  // Text that is not a settings document leaves the panes as they are.
  void LoadLayoutFromString(const std::string& text);
  // Applies a saved layout or a chosen file, telling the user what failed.
  void ApplyLayoutFile(const std::string& path);
  // The program's own settings file.
  bool LoadSettings();
  bool SaveSettings();
  void NewSettings();
  void ExchangePaneOptions(SettingsExchange& root);
  virtual void LoadExtraLayout(SettingsExchange& root);
  virtual void SaveExtraLayout(SettingsExchange& root);
  virtual void LoadAppSettings(SettingsExchange& root);
  virtual void SaveAppSettings(SettingsExchange& root);
  const std::string& SettingsFolder() const { return m_strSettingsFolder; }
  const std::string& SettingsFile() const { return m_strSettingsFile; }
  const std::string& LayoutFile() const { return m_strLayoutFile; }
  const std::string& LayoutFile1() const { return m_strLayoutFile1; }
  const std::string& LayoutFile2() const { return m_strLayoutFile2; }
  void SetManualFile(const std::string& name) { m_strManualFile = name; }
  // Opens the manual from the installation folder; failures are told to the user.
  void OpenManual();
  // The user tools' place in the "&Run" menu; null before Create.
  CCustomToolsMenu* ToolsMenu() const { return m_pToolsMenu; }

  // A menu resource for views' context menus: its sub-menus, each a title
  // and command ids (0: a separator).
  struct MenuResource {
    struct SubMenu {
      QString title;
      std::vector<int> commands;
    };
    std::vector<SubMenu> subMenus;
  };
  void SetMenuResource(int menuId, MenuResource menu) { m_menuResources[menuId] = std::move(menu); }
  // A command of a view's menu goes to the view first (as a host message;
  // the view takes it by accepting it), else to the frame's own handler.
  QMenu* CreateContextMenu(int menuId, QWidget* view) override;
  void UpdateMenu(QMenu& menu, QWidget* view) override;

  // A menu made a tear-off with that title and width.
  static void MakeTearOff(QMenu* menu, const QString& title, int width);

  // Flags.
  bool m_bShowToolsPage = true;
  bool m_bLoadLayoutOnCreate = true;
  bool m_bSaveLayoutOnDestroy = true;
  bool m_bLayoutUnusable = false;
  bool m_bToggleToolbarFromCaption = true;
  bool m_bLayoutLoaded = false;

  // What the docking panes tell the frame.
  void OnDockingPaneShown(CVornDockingPane* dock);
  void OnDockingPaneClosed(CVornDockingPane* dock);
  void OnPaneContextMenu(CVornPane* pane, const QPoint& globalPos);
  void OnCaptionMenuButton(CVornPane* pane);

  // Saves the layout (when the save flag is set), removes every pane and
  // stops the data timer; the window may then be deleted.
  void DestroyWindow();

 protected:
  virtual void CreateToolbars();
  virtual void ShowCustomizeDialog();
  virtual void CreateDefaultLayout(bool flag);
  virtual CVornPane* CreatePane(int commandId, std::uint32_t dockingPaneId);
  virtual void AddDefaultTools();
  virtual void OnFrameCreated();
  virtual std::string GetActiveFilePath();
  // The tools page of the customize sheet: the tools list's page, applied
  // when the sheet closes.
  virtual QWidget* CreateToolsPage(QWidget* parent);
  // Messages other than the posted hint; false when not handled.
  virtual bool OnPostedMessage(int id, std::uintptr_t wParam, std::intptr_t lParam);
  // The menu bar from the frame's menu resource; the base adds "&Window".
  virtual bool LoadMenuBar();
  // The toolbar of a resource; the base adds nothing.
  virtual bool LoadToolBarResource(int resourceId, QToolBar& bar);
  // Opens a document with the program the desktop has for it; false when none could.
  virtual bool OpenDocument(const std::string& path);
  void OnTimer(int id);
  void OnPostedNotify(std::uintptr_t wParam, std::intptr_t lParam);

  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

  QMenu* m_pWindowMenu = nullptr;

 private:
  class AutoHideBar;
  void RegisterCommands();
  void InstallToolsMenu();
  void RegisterLayoutCommands();
  // The defaults go only into an empty list, so failed loads do not pile them up.
  void AddDefaultToolsIfNone();
  // The path chosen in the layout file dialog (the prompt service's); empty on Cancel.
  std::string ChooseLayoutFile(bool forSaving);
  void BuildDefaultLayout();
  void ExchangeCommandBars(SettingsExchange& root);
  bool LoadDockingPanes(SettingsExchange& root);
  void SaveDockingPanes(SettingsExchange& root);
  void ExchangePlacement(SettingsExchange& root);
  CVornDockingPane* MakeDockingPane(CVornPane* pane, std::uint32_t id);
  void PlaceDock(CVornDockingPane* dock, QSize size, int direction, CVornDockingPane* neighbour);
  void ApplyTitleBar(CVornDockingPane* dock);
  void UnregisterDock(CVornDockingPane* dock);
  void DisposePane(CVornPane* pane);
  void DeleteClosedPanes();
  QRect CentredScreenRect(const CVornPane* pane) const;
  AutoHideBar* AutoHideBarFor(Qt::DockWidgetArea area);
  void SlideOut(CVornDockingPane* dock, bool show);
  void LeaveAutoHide(CVornDockingPane* dock);
  // The side bar that holds an auto-hidden pane; left when none does.
  Qt::DockWidgetArea AutoHideSideOf(CVornDockingPane* dock) const;

  // Posters share it; the destructor takes it alone, first.
  static std::shared_mutex s_frameLock;
  static CVornMainFrame* s_frame;
  static std::atomic<bool> s_frameGoing;

  CommandRouter m_commands;
  PaneRegistry<CVornPane> m_registry;
  std::vector<CVornDockingPane*> m_docks;  // the manager's order
  int m_nPaneCounter = 0;
  CVornPane* m_pActivePane = nullptr;
  CVornPane* m_pContextPane = nullptr;
  VornWindowPlacement m_placement;
  CVornGUIOptions m_guiOptions;
  int m_nResourceId;
  std::string m_strSettingsFolder, m_strSettingsFile, m_strLayoutFile, m_strLayoutFile1, m_strLayoutFile2;
  std::string m_strManualFile;
  int m_nDataTimerId = 0;
  std::function<void()> m_dataTimerCallback;
  QTimer* m_pDataTimer;
  int m_nPaintTheme = 2;
  bool m_bTitleBarsHidden = false;
  CommandBarOptions m_barOptions;
  bool m_bDestroyed = false;
  int m_nWalkDepth = 0;
  std::vector<CVornPane*> m_closedDuringWalk;
  std::map<Qt::DockWidgetArea, AutoHideBar*> m_autoHideBars;
  QToolBar* m_pStandardBar = nullptr;
  QToolBar* m_pLayoutBar = nullptr;
  CCustomToolsMenu* m_pToolsMenu = nullptr;
  std::map<int, MenuResource> m_menuResources;
};
