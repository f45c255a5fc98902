/*
 * Provides the prompts used when no user is there to ask: each question is logged and answered at
 * once, with an empty path standing for Cancel.
 */
#include "vornui/tools/ToolPrompts.h"

#include "vornlib/base/VornLog.h"

namespace vornui {

namespace {

class LoggingPrompts final : public ToolPrompts {
 public:
  void Message(const QString& text, Icon) override {
    VORN_LOG(2, "Prompt (answered OK): %s", text.toUtf8().constData());
  }
  QString SaveFileName(const SaveFileRequest& request) override {
    VORN_LOG(2, "File dialog (answered Cancel): %s", request.title.toUtf8().constData());
    return {};
  }
};

}  // namespace

ToolPrompts& ToolPrompts::Default() {
  static LoggingPrompts prompts;
  return prompts;
}

}  // namespace vornui
