#include "vornui/log/MessagesPane.h"

#include "vornui/frame/VornMainFrame.h"

namespace {

// The control's context menu is the frame's menu resource 14002, its items
// the frame's commands with the control's texts.
void RegisterLogMenu(CVornMainFrame& frame) {
  CVornMainFrame::MenuResource::SubMenu messages{QStringLiteral("Messages"), {}};
  for (const auto& [command, text] : CLogMessagesCtl::Commands()) {
    frame.Commands().Add(command, QString::fromUtf8(text));
    messages.commands.push_back(command);
  }
  frame.SetMenuResource(CLogMessagesCtl::kMenuResource, {{messages}});
}

}  // namespace

void CMessagesPane::Options::DoPropExchange(SettingsExchange& exchange) {
  bool showDebug = !m_log || m_log->threshold.load() == 1;
  exchange.ExchangeBool("ShowDebugLevel", showDebug, true);
  if (exchange.IsLoading() && m_log) m_log->threshold = showDebug ? 1 : 0;
}

CMessagesPane::CMessagesPane(VornLog* log) : CVornPane(kViewCommand), m_log(log) {
  m_pOptions = std::make_unique<Options>(log);
}

QWidget* CMessagesPane::CreateView(QWidget* parent) {
  if (m_logCtl) {
    // A second view replaces the first; the base must not keep the old one.
    if (GetView() == m_logCtl) SetView(nullptr);
    delete m_logCtl;
  }
  m_logCtl = new CLogMessagesCtl(m_log);
  m_logCtl->SetShowCode(m_showCode);
  m_logCtl->CreateColumns(parent, -1);
  if (CVornMainFrame* frame = CVornMainFrame::Instance()) {
    RegisterLogMenu(*frame);
    m_logCtl->SetMenus(frame);
  }
  SetView(m_logCtl);
  return m_logCtl;
}
