/*
 * Gives a dockable pane its own toolbar window and keeps the toolbar in step with the pane's
 * option record. MakeFrameWindow serves both CreateFrame and CreateFrameWithView: it builds the
 * window, lets LoadToolBar fill the bar and ends with ApplyToolbarState. After that the setters
 * act on the live toolbar, while ExchangeOptions copies its state into the record before storing
 * and applies the record after loading. The setters for visibility, icon size and text do nothing
 * until the window exists, so options loaded earlier wait in the record.
 */
#include "vornui/frame/VornPane.h"

#include "vornui/frame/CustomizeDialogs.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QStyle>
#include <QToolBar>

// The pane's own frame window: its toolbar around the inner view. Keys that
// reach it go on to the view unchanged.
class CVornPaneFrame : public QMainWindow {
 public:
  explicit CVornPaneFrame(CVornPane* pane, QWidget* parent) : QMainWindow(parent), m_pane(pane) {
    // A QMainWindow is a top-level window by default; Qt::Widget makes it an ordinary child that
    // can sit inside a docking pane.
    setWindowFlags(Qt::Widget);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override { Forward(e); }
  void keyReleaseEvent(QKeyEvent* e) override { Forward(e); }

 private:
  void Forward(QKeyEvent* e) {
    QWidget* view = m_pane->GetView();
    // An ignored key comes back up from the view to us: stop there.
    if (!view || m_forwarding) {
      e->ignore();
      return;
    }
    m_forwarding = true;
    QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(),
                   e->nativeModifiers(), e->text(), e->isAutoRepeat(), e->count());
    QCoreApplication::sendEvent(view, &copy);
    m_forwarding = false;
    // Accepted whatever the view did: Qt has already passed an ignored copy on to this window's
    // parents, and ignoring the original too would send them the same key twice.
    e->accept();
  }

  CVornPane* m_pane;
  bool m_forwarding = false;
};

namespace {

Qt::ToolBarArea AreaOfPos(int pos) {
  switch (pos) {
    case CVornPane::kBottom:
      return Qt::BottomToolBarArea;
    case CVornPane::kLeft:
      return Qt::LeftToolBarArea;
    case CVornPane::kRight:
      return Qt::RightToolBarArea;
    default:
      return Qt::TopToolBarArea;
  }
}

}  // namespace

CVornPane::CVornPane(int viewCommandId) : m_nViewCommandId(viewCommandId) {}

CVornPane::~CVornPane() {
  // The frame window holds the view; a view given to the docking pane
  // directly is ours as well.
  if (m_pFrame) delete m_pFrame;
  else delete m_pView;
}

void CVornPane::OnNotify(CVornPane*, int, std::uintptr_t) {}

QWidget* CVornPane::CreateView(QWidget*) { return nullptr; }

bool CVornPane::ShowOptionsSheet(QWidget*) { return false; }

bool CVornPane::LoadToolBar(QToolBar&) { return true; }

// Only notes the values. MakeFrameWindow reads them once, so this has to be called before the
// window is made; id 0 means no toolbar.
void CVornPane::SetToolBar(int resourceId, const QString& name) {
  m_nToolBarId = resourceId;
  m_strToolBarName = name;
}

QWidget* CVornPane::GetFrameWindow() const { return m_pFrame; }

QWidget* CVornPane::MakeFrameWindow(CVornMainFrame* mainFrame) {
  auto* frame = new CVornPaneFrame(this, mainFrame);
  if (m_nToolBarId != 0) {
    auto* bar = new QToolBar(m_strToolBarName, frame);
    bar->setObjectName(m_strToolBarName);
    bar->setAllowedAreas(Qt::AllToolBarAreas);
    bar->setFloatable(true);
    if (!LoadToolBar(*bar)) {
      // The bar is a child of the window and goes with it. Neither m_pFrame nor m_pToolBar is set
      // yet, so no pointer is left dangling.
      delete frame;
      return nullptr;
    }
    frame->addToolBar(Qt::TopToolBarArea, bar);
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(bar, &QWidget::customContextMenuRequested, bar, [this, bar](const QPoint& at) {
      // The menu is built anew for each request, so its check marks show the toolbar's present
      // state.
      QMenu menu("_CUSTOMIZE_");
      QAction* large = menu.addAction("Large Icons", [this] { SetLargeIcons(!GetLargeIcons()); });
      large->setCheckable(true);
      large->setChecked(GetLargeIcons());
      QAction* below = menu.addAction("Text Below Icons", [this] { SetTextBelowIcons(!GetTextBelowIcons()); });
      below->setCheckable(true);
      below->setChecked(GetTextBelowIcons());
      menu.addAction("Hide Toolbar", [this] { SetToolbarVisible(false); });
      // The kit's toolbar menus end with the customize command: the way to
      // the pane's own sheet.
      menu.addSeparator();
      menu.addAction("&Customize...", [this] { OnCustomizeToolbar(); });
      menu.exec(bar->mapToGlobal(at));
    });
    m_pToolBar = bar;
    auto* customize = new QAction("&Customize...", frame);
    customize->setData(35001);
    customize->setObjectName("35001");
    frame->addAction(customize);
    QObject::connect(customize, &QAction::triggered, frame, [this] { OnCustomizeToolbar(); });
  }
  m_pFrame = frame;
  // Must follow the two assignments above, since ApplyToolbarState skips whatever is still null.
  ApplyToolbarState();
  return frame;
}

QWidget* CVornPane::CreateFrameWithView(CVornMainFrame* mainFrame) {
  if (!m_viewClass) return nullptr;
  QWidget* frame = MakeFrameWindow(mainFrame);
  if (!frame) return nullptr;
  QWidget* view = m_viewClass(frame);
  // The window takes ownership of the view here. The view is only returned, not stored in m_pView.
  if (view) m_pFrame->setCentralWidget(view);
  return view;
}

QWidget* CVornPane::CreateFrame(CVornMainFrame* mainFrame) { return MakeFrameWindow(mainFrame); }

void CVornPane::ApplyToolbarState() {
  if (!m_pOptions) return;
  if (m_pToolBar && m_pFrame) {
    // Position 4, floating, has no toolbar area, so it becomes top here; 2 stays left.
    const int pos = m_pOptions->m_eToolbarPos < 4 ? m_pOptions->m_eToolbarPos : kTop;
    m_pFrame->addToolBar(AreaOfPos(pos), m_pToolBar);
  }
  if (m_pToolBar) {
    m_pToolBar->setVisible(m_pOptions->m_bShowToolbar);
    SetTextBelowIcons(m_pOptions->m_bShowTextBelowIcons);
  }
  if (m_pFrame) SetLargeIcons(m_pOptions->m_bShowLargeIcons);
}

void CVornPane::ExchangeOptions(SettingsExchange& px) {
  if (!m_pOptions) return;
  if (!px.IsLoading()) {
    m_pOptions->m_eToolbarPos = m_pToolBar ? GetToolbarPos() : 0;
    m_pOptions->m_bShowToolbar = IsToolbarVisible();
    m_pOptions->m_bShowTextBelowIcons = GetTextBelowIcons();
    m_pOptions->m_bShowLargeIcons = GetLargeIcons();
  }
  m_pOptions->DoPropExchange(px);
  // If the window is not made yet this has no effect, and MakeFrameWindow applies the record
  // later.
  if (px.IsLoading()) ApplyToolbarState();
}

int CVornPane::GetToolbarPos() const {
  if (!m_pToolBar || !m_pFrame) return kTop;
  // Floating is not one of Qt's toolbar areas, so it has to be asked for before the switch.
  if (m_pToolBar->isFloating()) return kFloating;
  switch (m_pFrame->toolBarArea(m_pToolBar)) {
    case Qt::BottomToolBarArea:
      return kBottom;
    case Qt::LeftToolBarArea:
      return kLeft;
    case Qt::RightToolBarArea:
      return kRight;
    default:
      return kTop;
  }
}

void CVornPane::ToggleToolbar() {
  if (m_pToolBar) SetToolbarVisible(!IsToolbarVisible());
}

void CVornPane::SetToolbarVisible(bool visible) {
  if (m_pToolBar) m_pToolBar->setVisible(visible);
}

// isHidden looks at the bar's own flag. isVisible would also be false while the pane around it is
// hidden.
bool CVornPane::IsToolbarVisible() const { return m_pToolBar && !m_pToolBar->isHidden(); }

bool CVornPane::GetLargeIcons() const { return m_pFrame && m_bLargeIcons; }

void CVornPane::SetLargeIcons(bool large) {
  if (!m_pFrame) return;
  // Remembered even when the window has no toolbar, so GetLargeIcons still reports it.
  m_bLargeIcons = large;
  if (m_pToolBar) {
    const int small = m_pToolBar->style()->pixelMetric(QStyle::PM_SmallIconSize);
    const int side = large ? m_pToolBar->style()->pixelMetric(QStyle::PM_LargeIconSize) : small;
    m_pToolBar->setIconSize(QSize(side, side));
  }
}

bool CVornPane::GetTextBelowIcons() const {
  return m_pToolBar && m_pToolBar->toolButtonStyle() == Qt::ToolButtonTextUnderIcon;
}

void CVornPane::SetTextBelowIcons(bool below) {
  if (m_pToolBar) m_pToolBar->setToolButtonStyle(below ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
}

void CVornPane::OnCustomizeToolbar() {
  if (!m_pToolBar) return;
  CustomizeSheet sheet(m_pFrame);
  std::vector<QAction*> commands;
  for (QAction* a : m_pToolBar->actions())
    if (!a->isSeparator()) commands.push_back(a);
  sheet.AddPage(MakeCommandsPage({{m_strToolBarName, commands}}, &sheet), "Commands");
  sheet.AddPage(new CVornPaneCustomizeToolbarOptionsPage(this, &sheet), "Options");
  sheet.exec();
}

void CVornPane::SetNotCloseable(bool closeable) {
  // Replaces every other option of the docking pane, as the kit's call does.
  if (!closeable && m_pDockingPane) m_pDockingPane->SetOptions(kNoCloseable);
}

void CVornPane::MarkCaptionMenuButton() {
  // Adds its bit to the options already set, and needs the toolbar id and the docking pane to be
  // in place before the call.
  if (m_nToolBarId != 0 && m_pDockingPane)
    m_pDockingPane->SetOptions(m_pDockingPane->GetOptions() | kCaptionMenuButton);
}
