#pragma once
// The Messages pane: hosts the log control. Its one option lives in the log
// itself (the level threshold).

#include "vornui/log/LogMessagesCtl.h"

#include "vornui/core/SettingsExchange.h"
#include "vornui/frame/VornPane.h"

#include "vornlib/base/VornLog.h"

#include <QPointer>

class QWidget;

class CMessagesPane : public CVornPane {
 public:
  static constexpr int kViewCommand = 46063;
  static constexpr const char* kTypeName = "Messages";
  static constexpr const char* kTitle = "Messages";
  static constexpr const char* kPrompt = "Show Messages View";
  static constexpr int kDefaultWidth = 500;
  static constexpr int kDefaultHeight = 200;

  // The toolbar fields of the root stay 0 and are not exchanged.
  class Options : public CVornPane::Options {
   public:
    explicit Options(VornLog* log) : m_log(log) {}
    // "ShowDebugLevel" (default true): loading sets the threshold to 1 or 0;
    // storing writes whether it is 1.
    void DoPropExchange(SettingsExchange& exchange) override;

   private:
    VornLog* m_log;
  };

  explicit CMessagesPane(VornLog* log = GetVornLog());

  QString TypeName() const override { return QString::fromUtf8(kTypeName); }
  QSize GetDefaultSize() const override { return {kDefaultWidth, kDefaultHeight}; }
  // Creates the control with the pane's show-code flag and its columns; the
  // pane keeps it as its inner view.
  QWidget* CreateView(QWidget* parent) override;
  CLogMessagesCtl* GetLogCtl() const { return m_logCtl; }
  void SetShowCode(bool show) { m_showCode = show; }

 private:
  VornLog* m_log;
  // The inner view, which the pane base owns; a parent window that goes
  // first takes it along.
  QPointer<CLogMessagesCtl> m_logCtl;
  bool m_showCode = false;
};
