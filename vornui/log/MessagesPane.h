#pragma once
// The Messages pane: hosts the log control. Its one option lives in the log
// itself (the level threshold). Until the pane base exists this is the part
// of the pane that needs none of it.

#include "vornui/log/LogMessagesCtl.h"

#include "vornui/core/SettingsExchange.h"

#include "vornlib/base/VornLog.h"

#include <QPointer>

class QWidget;

class CMessagesPane {
 public:
  static constexpr int kViewCommand = 46063;
  static constexpr const char* kTypeName = "Messages";
  static constexpr const char* kTitle = "Messages";
  static constexpr const char* kPrompt = "Show Messages View";
  static constexpr int kDefaultWidth = 500;
  static constexpr int kDefaultHeight = 200;

  class Options {
   public:
    explicit Options(VornLog* log) : m_log(log) {}
    // "ShowDebugLevel" (default true): loading sets the threshold to 1 or 0;
    // storing writes whether it is 1.
    void DoExchange(SettingsExchange& exchange);

   private:
    VornLog* m_log;
  };

  explicit CMessagesPane(VornLog* log = GetVornLog());
  ~CMessagesPane();
  CMessagesPane(const CMessagesPane&) = delete;
  CMessagesPane& operator=(const CMessagesPane&) = delete;

  // Creates the control with the pane's show-code flag and its columns; the
  // pane keeps it as its inner view.
  QWidget* CreateView(QWidget* parent);
  CLogMessagesCtl* GetLogCtl() const { return m_logCtl; }
  Options& GetOptions() { return m_options; }
  void SetShowCode(bool show) { m_showCode = show; }

 private:
  VornLog* m_log;
  Options m_options;
  // Owned; a parent window that goes first takes it along.
  QPointer<CLogMessagesCtl> m_logCtl;
  bool m_showCode = false;
};
