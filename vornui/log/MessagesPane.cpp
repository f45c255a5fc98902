#include "vornui/log/MessagesPane.h"

void CMessagesPane::Options::DoExchange(SettingsExchange& exchange) {
  bool showDebug = !m_log || m_log->threshold.load() == 1;
  exchange.ExchangeBool("ShowDebugLevel", showDebug, true);
  if (exchange.IsLoading() && m_log) m_log->threshold = showDebug ? 1 : 0;
}

CMessagesPane::CMessagesPane(VornLog* log) : m_log(log), m_options(log) {}

CMessagesPane::~CMessagesPane() { delete m_logCtl; }

QWidget* CMessagesPane::CreateView(QWidget* parent) {
  delete m_logCtl;
  m_logCtl = new CLogMessagesCtl(m_log);
  m_logCtl->SetShowCode(m_showCode);
  m_logCtl->CreateColumns(parent, -1);
  return m_logCtl;
}
