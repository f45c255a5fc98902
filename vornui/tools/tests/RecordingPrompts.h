#pragma once
// The tests' answer to the prompt service: keeps every message and answers
// file dialogs with a path the test chose (empty: Cancel).

#include "vornui/tools/ToolPrompts.h"

#include <QStringList>

namespace toolstest {

class RecordingPrompts : public vornui::ToolPrompts {
 public:
  void Message(const QString& text, Icon icon) override {
    messages << text;
    icons.push_back(icon);
  }
  QString SaveFileName(const SaveFileRequest& request) override {
    saveRequests.push_back(request);
    return saveAnswer;
  }

  QStringList messages;
  std::vector<Icon> icons;
  std::vector<SaveFileRequest> saveRequests;
  QString saveAnswer;
};

}  // namespace toolstest
