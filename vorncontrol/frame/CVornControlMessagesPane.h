#pragma once
// The client's Messages pane: the log view with the client's own options for
// logging the packets its data tick reads, and the log control's menu with
// "Show Options...".

#include "vorncontrol/core/ClientFrame.h"
#include "vornui/log/MessagesPane.h"

#include <QPointer>

#include <cstdint>

class CVornControlMessagesPane;

// The log control of the client's Messages pane; its context menu is the
// frame's menu resource 230.
class CVornControlLogMessagesWnd : public CLogMessagesCtl {
 public:
  static constexpr int kMenuResource = 230;
  static constexpr int kShowOptions = 32845;

  CVornControlLogMessagesWnd(CVornControlMessagesPane& pane, VornLog* log);

 protected:
  bool event(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  CVornControlMessagesPane& m_pane;
};

class CVornControlMessagesPane : public CMessagesPane {
 public:
  // Exchanged before the base's "ShowDebugLevel".
  class Options : public CMessagesPane::Options {
   public:
    explicit Options(VornLog* log) : CMessagesPane::Options(log) {}
    void DoPropExchange(SettingsExchange& exchange) override;

    bool m_bLogConfigVDPs = true;
    bool m_bLogDataVDPs = false;
    std::uint32_t m_uiMaxDataVDPs = 3;
  };

  explicit CVornControlMessagesPane(VornLog* log = GetVornLog());

  QWidget* CreateView(QWidget* parent) override;
  bool ShowOptionsSheet(QWidget* parent) override;
  Options& PaneOptions() const { return static_cast<Options&>(*GetOptions()); }
  VdpLogOptions LogOptions() const;
  CVornControlLogMessagesWnd* GetLogWnd() const { return m_logWnd; }

 private:
  VornLog* m_log;
  QPointer<CVornControlLogMessagesWnd> m_logWnd;
};
