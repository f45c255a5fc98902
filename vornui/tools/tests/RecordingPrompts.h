#pragma once
// The tests' answer to the prompt service: keeps every message and answers
// file dialogs with a path the test chose (empty: Cancel).

#include "vornui/prompts/Prompts.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace toolstest {

class RecordingPrompts : public vornui::Prompts {
 public:
  vornui::PromptAnswer Ask(const vornui::PromptRequest& request) override {
    messages << QString::fromStdString(request.text);
    icons.push_back(request.icon);
    return request.defaultAnswer;
  }
  std::string AskSaveFile(const vornui::SaveFileRequest& request) override {
    saveRequests.push_back(request);
    return saveAnswer.toStdString();
  }

  std::string AskOpenFile(const vornui::OpenFileRequest& request) override {
    openRequests.push_back(request);
    return openAnswer.toStdString();
  }

  QStringList messages;
  std::vector<vornui::PromptIcon> icons;
  std::vector<vornui::SaveFileRequest> saveRequests;
  QString saveAnswer;
  std::vector<vornui::OpenFileRequest> openRequests;
  QString openAnswer;
};

}  // namespace toolstest
