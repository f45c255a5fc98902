/*
 * Puts the client's own log control into the Messages pane and connects its menu to the main
 * frame. CreateView builds the control, registers its commands and menu resource with the frame,
 * and makes it the pane's view. The control then answers its options command when it arrives as a
 * host message and leaves other events to the base log control. Options holds the packet logging
 * settings, which LogOptions copies into a plain value for readers.
 */
#include "vorncontrol/frame/CVornControlMessagesPane.h"

#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/VornMainFrame.h"

#include <QContextMenuEvent>

namespace {

constexpr int kViewOptions = 32791;

// The control's menu as the frame's resource: the log's commands in the
// client's order, then "Show Options...".
void RegisterMenu(CVornMainFrame& frame) {
  using Ctl = CLogMessagesCtl;
  CVornMainFrame::MenuResource::SubMenu menu{QStringLiteral("Messages"), {}};
  for (const auto& [command, text] : Ctl::Commands()) frame.Commands().Add(command, QString::fromUtf8(text));
  frame.Commands().Add(CVornControlLogMessagesWnd::kShowOptions, QStringLiteral("Show Options..."));
  menu.commands = {Ctl::kErase,   Ctl::kPause,   Ctl::kShowDebug, 0, Ctl::kCopyAll,
                   Ctl::kSaveLog, Ctl::kMailLog, 0,               CVornControlLogMessagesWnd::kShowOptions};
  frame.SetMenuResource(CVornControlLogMessagesWnd::kMenuResource, {{menu}});
}

}  // namespace

CVornControlLogMessagesWnd::CVornControlLogMessagesWnd(CVornControlMessagesPane& pane, VornLog* log)
    : CLogMessagesCtl(log), m_pane(pane) {}

bool CVornControlLogMessagesWnd::event(QEvent* e) {
  if (auto* m = HostMessageEvent::Received(e)) {
    // An update request carries the command in m_wParam, while an execution has the command as its
    // message id, so one comparison serves both.
    const int command = m->m_id == HostMessageEvent::kUpdateCommandUi ? int(m->m_wParam) : m->m_id;
    if (command == kShowOptions) {
      e->setAccepted(true);
      // An update request is only claimed here; the action's state is left as it is and nothing is
      // executed.
      if (m->m_id == HostMessageEvent::kUpdateCommandUi) return true;
      // The pane becomes active, and the frame opens the active pane's sheet.
      if (CVornMainFrame* frame = CVornMainFrame::Instance()) {
        frame->SetActivePane(&m_pane);
        frame->Commands().Execute(kViewOptions);
      }
      return true;
    }
  }
  return CLogMessagesCtl::event(e);
}

void CVornControlLogMessagesWnd::contextMenuEvent(QContextMenuEvent* e) {
  // The base menu is the fallback when there is no frame or PopupViewMenu returns false.
  if (CVornMainFrame* frame = CVornMainFrame::Instance())
    if (PopupViewMenu(*frame, kMenuResource, *this, e->globalPos())) return;
  CLogMessagesCtl::contextMenuEvent(e);
}

void CVornControlMessagesPane::Options::DoPropExchange(SettingsExchange& exchange) {
  exchange.ExchangeBool("LogConfigVDPs", m_bLogConfigVDPs, true);
  exchange.ExchangeBool("LogDataVDPs", m_bLogDataVDPs, false);
  exchange.ExchangeU32("MaxDataVDPs", m_uiMaxDataVDPs, 3);
  CMessagesPane::Options::DoPropExchange(exchange);
}

CVornControlMessagesPane::CVornControlMessagesPane(VornLog* log) : CMessagesPane(log), m_log(log) {
  // PaneOptions casts the record to this Options without a check, so m_pOptions must hold one from
  // construction on.
  m_pOptions = std::make_unique<Options>(log);
}

QWidget* CVornControlMessagesPane::CreateView(QWidget* parent) {
  // A repeated call replaces the control. The pane's view is cleared before the delete so that it
  // never points at a destroyed widget. If Qt has already destroyed the control with its parent,
  // the QPointer is null and this block is skipped.
  if (m_logWnd) {
    if (GetView() == m_logWnd) SetView(nullptr);
    delete m_logWnd;
  }
  m_logWnd = new CVornControlLogMessagesWnd(*this, m_log);
  m_logWnd->CreateColumns(parent, -1);
  // Without a main frame the control is still created and returned, but no menu is registered for
  // it.
  if (CVornMainFrame* frame = CVornMainFrame::Instance()) {
    RegisterMenu(*frame);
    m_logWnd->SetMenus(frame);
  }
  SetView(m_logWnd);
  return m_logWnd;
}

// The sheet's "General" page belongs to the option pages, which come with
// the property dialogs.
bool CVornControlMessagesPane::ShowOptionsSheet(QWidget*) { return false; }

VdpLogOptions CVornControlMessagesPane::LogOptions() const {
  const Options& o = PaneOptions();
  return {o.m_bLogConfigVDPs, o.m_bLogDataVDPs, int(o.m_uiMaxDataVDPs)};
}
