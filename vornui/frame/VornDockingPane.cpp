/*
 * Wraps one pane in a dock widget and passes its showing, closing and context menu on to the
 * frame, which creates and deletes the contents. Title bar changes go through RefreshTitleBar,
 * which rebuilds the bar from the option bits and the hidden flag. Once the frame has cleared the
 * pane pointer, the widget reports nothing more.
 */
#include "vornui/frame/VornDockingPane.h"

#include "vornui/frame/VornMainFrame.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

CVornDockingPane::CVornDockingPane(CVornMainFrame* frame, std::uint32_t id, CVornPane* pane)
    : QDockWidget(frame), m_frame(frame), m_id(id), m_pane(pane) {
  // QMainWindow matches dock widgets by object name when it saves and restores its state, so the
  // id has to be in the name.
  setObjectName(QString::number(id));
  // Closing must not delete the widget, because the frame unregisters it first and then deletes it
  // itself.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Also fires when its tab is selected, which a show event does not.
  connect(this, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible && m_pane) m_frame->OnDockingPaneShown(this);
  });
}

// Bit 0x1 acts twice: it removes Qt's closable feature and leaves the close button out of our
// caption. Options 0x11 therefore give a caption with menu and float buttons only.
void CVornDockingPane::SetOptions(int options) {
  m_options = options;
  QDockWidget::DockWidgetFeatures f = features();
  f.setFlag(QDockWidget::DockWidgetClosable, !(options & 0x1));
  setFeatures(f);
  RefreshTitleBar();
}

void CVornDockingPane::SetTitleHidden(bool hidden) {
  m_titleHidden = hidden;
  RefreshTitleBar();
}

// Chooses between an empty bar when hidden, our caption for bit 0x10, and Qt's own bar, for which
// bar stays null. Hidden wins over the caption.
void CVornDockingPane::RefreshTitleBar() {
  QWidget* old = titleBarWidget();
  QWidget* bar = nullptr;
  if (m_titleHidden) {
    bar = new QWidget(this);
  } else if (m_options & 0x10) {
    bar = new QWidget(this);
    bar->setObjectName("Caption");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 1, 1, 1);
    row->setSpacing(1);
    // The title is copied into the label, so set the window title before the bar is rebuilt.
    row->addWidget(new QLabel(windowTitle(), bar), 1);
    auto* menu = new QToolButton(bar);
    menu->setObjectName("CaptionMenuButton");
    menu->setArrowType(Qt::DownArrow);
    menu->setAutoRaise(true);
    connect(menu, &QToolButton::clicked, this, [this] {
      if (m_pane) m_frame->OnCaptionMenuButton(m_pane);
    });
    row->addWidget(menu);
    auto* floatButton = new QToolButton(bar);
    floatButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
    floatButton->setAutoRaise(true);
    connect(floatButton, &QToolButton::clicked, this, [this] { setFloating(!isFloating()); });
    row->addWidget(floatButton);
    if (!(m_options & 0x1)) {
      auto* closeButton = new QToolButton(bar);
      closeButton->setObjectName("CaptionCloseButton");
      closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
      closeButton->setAutoRaise(true);
      connect(closeButton, &QToolButton::clicked, this, [this] { close(); });
      row->addWidget(closeButton);
    }
  }
  if (!bar && !old) return;
  // Qt does not delete a title bar that is replaced, so the old one is deleted here, after it is
  // no longer in use.
  setTitleBarWidget(bar);
  delete old;
}

void CVornDockingPane::closeEvent(QCloseEvent* e) {
  QDockWidget::closeEvent(e);
  // The base class decides first whether the close is accepted. The frame then deletes the pane
  // but only schedules this widget for deletion, so returning from here still works.
  if (e->isAccepted() && m_pane) m_frame->OnDockingPaneClosed(this);
}

void CVornDockingPane::contextMenuEvent(QContextMenuEvent* e) {
  if (!m_pane) return QDockWidget::contextMenuEvent(e);
  m_frame->OnPaneContextMenu(m_pane, e->globalPos());
  // Accepting stops the event from going on to the frame's own context menu handler.
  e->accept();
}
