#pragma once
// The base of every dockable pane: a type name, a view command id, an
// option record, optionally a toolbar of its own, and an inner view that
// draws. The frame registers it under a docking pane and makes its windows
// on the first show, in one of three kinds:
// - with a view class: the pane's frame window holding a view made by it;
// - with a toolbar: the pane's frame window with the toolbar, and the view
//   from CreateView inside it;
// - otherwise the view from CreateView goes into the docking pane directly
//   and the pane has no window of its own.

#include "vornui/core/OptionRecord.h"
#include "vornui/core/SettingsExchange.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CVornMainFrame;
class CVornDockingPane;
class CVornPaneFrame;
class QToolBar;
class QWidget;

class CVornPane {
 public:
  using Options = VornPaneOptions;

  // Makes the view of a pane with a view class under the given parent.
  using ViewClass = std::function<QWidget*(QWidget* parent)>;

  // Toolbar positions as stored in the options.
  enum ToolbarPos { kTop = 0, kBottom = 1, kLeft = 2, kRight = 3, kFloating = 4 };
  // Docking-pane option bits.
  static constexpr int kNoCloseable = 0x1;
  static constexpr int kCaptionMenuButton = 0x10;

  explicit CVornPane(int viewCommandId);
  virtual ~CVornPane();
  CVornPane(const CVornPane&) = delete;
  CVornPane& operator=(const CVornPane&) = delete;

  virtual void OnNotify(CVornPane* sender, int code, std::uintptr_t argument);
  virtual bool TypeFlag() const { return true; }
  virtual bool Revalidate() { return true; }
  virtual QString TypeName() const = 0;
  virtual QSize GetMinSize() const { return {30, 30}; }
  virtual QSize GetMaxSize() const { return {32000, 32000}; }
  virtual QSize GetDefaultSize() const { return {400, 400}; }
  virtual void SetView(QWidget* view) { m_pView = view; }
  virtual QWidget* CreateView(QWidget* parent);
  virtual void ExchangeOptions(SettingsExchange& px);
  virtual int GetSourceId() const { return 0; }
  virtual bool ShowOptionsSheet(QWidget* parent);

  void SetToolBar(int resourceId, const QString& name);
  void SetViewClass(ViewClass viewClass) { m_viewClass = std::move(viewClass); }
  bool HasViewClass() const { return bool(m_viewClass); }

  void ApplyToolbarState();
  void ToggleToolbar();
  void SetToolbarVisible(bool visible);
  bool IsToolbarVisible() const;
  bool GetLargeIcons() const;
  void SetLargeIcons(bool large);
  bool GetTextBelowIcons() const;
  void SetTextBelowIcons(bool below);
  // The toolbar's place: top, bottom, left, right or floating.
  int GetToolbarPos() const;

  // The customize sheet of the pane's own toolbar (command 35001 of its frame window).
  void OnCustomizeToolbar();

  void SetNotCloseable(bool closeable);
  void MarkCaptionMenuButton();

  // The pane's frame window with a view of its view class; the view, or null
  // when the window could not be made.
  QWidget* CreateFrameWithView(CVornMainFrame* mainFrame);
  // The pane's frame window without a view; null when it could not be made.
  QWidget* CreateFrame(CVornMainFrame* mainFrame);

  CVornDockingPane* GetDockingPane() const { return m_pDockingPane; }
  void SetDockingPane(CVornDockingPane* dockingPane) { m_pDockingPane = dockingPane; }
  QWidget* GetView() const { return m_pView; }
  QWidget* GetFrameWindow() const;
  QToolBar* GetToolBar() const { return m_pToolBar; }
  Options* GetOptions() const { return m_pOptions.get(); }
  int GetViewCommandId() const { return m_nViewCommandId; }
  int GetToolBarId() const { return m_nToolBarId; }
  const QString& GetToolBarName() const { return m_strToolBarName; }

 protected:
  // Fills the toolbar with the commands of its resource; false fails the
  // pane's creation. The base adds nothing.
  virtual bool LoadToolBar(QToolBar& toolBar);

  std::unique_ptr<Options> m_pOptions;

 private:
  friend class CVornMainFrame;
  QWidget* MakeFrameWindow(CVornMainFrame* mainFrame);

  CVornDockingPane* m_pDockingPane = nullptr;
  ViewClass m_viewClass;
  QWidget* m_pView = nullptr;
  CVornPaneFrame* m_pFrame = nullptr;
  QToolBar* m_pToolBar = nullptr;
  int m_nViewCommandId;
  int m_nToolBarId = 0;
  QString m_strToolBarName;
  bool m_bLargeIcons = false;
  // Closed while a broadcast walked the registry; deleted after it.
  bool m_bClosed = false;
};
