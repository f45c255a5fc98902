/*
 * Answers message boxes and file dialogs without showing any, so a test can drive code that would
 * otherwise wait for a user. Construction installs the object as the prompt service and
 * destruction installs null, so it has to outlive whatever may still prompt. Message boxes and the
 * two kinds of file dialog each draw on a queue of their own, oldest entry first.
 */
#pragma once
// The harness's prompt service: prints every message box and file dialog
// ("prompt <text>", line breaks as "|"; "save-dialog <title>"; "open-dialog
// <title>") and answers from what the test queued, else with the box's
// default and Cancel for a dialog.

#include "vornui/prompts/Prompts.h"

#include <deque>
#include <functional>
#include <string>

namespace harness {

class HarnessPrompts : public vornui::Prompts {
 public:
  using Printer = std::function<void(const std::string&)>;
  explicit HarnessPrompts(Printer print) : m_print(std::move(print)) { Install(this); }
  ~HarnessPrompts() override { Install(nullptr); }

  // The match is exact, case included: "yes" queues nothing and leaves "no answer yes" in why.
  bool QueueAnswer(const std::string& name, std::string& why) {
    static const std::pair<const char*, vornui::PromptAnswer> names[] = {{"Ok", vornui::PromptAnswer::Ok},
                                                                         {"Cancel", vornui::PromptAnswer::Cancel},
                                                                         {"Yes", vornui::PromptAnswer::Yes},
                                                                         {"No", vornui::PromptAnswer::No}};
    for (const auto& [text, answer] : names)
      if (name == text) {
        m_answers.push_back(answer);
        return true;
      }
    why = "no answer " + name;
    return false;
  }
  // "-" answers Cancel.
  void QueueSavePath(const std::string& path) { m_savePaths.push_back(path == "-" ? std::string() : path); }
  void QueueOpenPath(const std::string& path) { m_openPaths.push_back(path == "-" ? std::string() : path); }

  vornui::PromptAnswer Ask(const vornui::PromptRequest& request) override {
    std::string text = request.text;
    // One prompt has to stay one output line: "Save?\nNow" prints as "prompt Save?|Now".
    for (char& c : text)
      if (c == '\n') c = '|';
    m_print("prompt " + text);
    if (m_answers.empty()) return request.defaultAnswer;
    const vornui::PromptAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  std::string AskSaveFile(const vornui::SaveFileRequest& request) override {
    m_print("save-dialog " + request.title);
    return Take(m_savePaths);
  }
  std::string AskOpenFile(const vornui::OpenFileRequest& request) override {
    m_print("open-dialog " + request.title);
    return Take(m_openPaths);
  }

 private:
  static std::string Take(std::deque<std::string>& queue) {
    // An empty path means Cancel, so a queue that has run out acts like a queued "-".
    if (queue.empty()) return {};
    // Moved out before pop_front, which destroys the front element.
    std::string path = std::move(queue.front());
    queue.pop_front();
    return path;
  }

  Printer m_print;
  std::deque<vornui::PromptAnswer> m_answers;
  std::deque<std::string> m_savePaths, m_openPaths;
};

}  // namespace harness
