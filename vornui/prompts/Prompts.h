#pragma once
// Every message box and save-file dialog of the windows goes through here,
// so that tests and runs without a display answer it instead of a user. The
// default shows a QMessageBox or QFileDialog when there is a screen to show
// it on; otherwise (no QApplication, offscreen or minimal platform) it logs
// the question and takes the default answer (Cancel for a dialog).

#include <functional>
#include <string>
#include <vector>

namespace vornui {

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptAnswer { Ok, Cancel, Yes, No };
enum class PromptIcon { Information, Warning, Error, Question };

// The button's name as a headless run logs the answer it took.
inline const char* PromptAnswerName(PromptAnswer a) {
  switch (a) {
    case PromptAnswer::Ok:
      return "OK";
    case PromptAnswer::Cancel:
      return "Cancel";
    case PromptAnswer::Yes:
      return "Yes";
    case PromptAnswer::No:
      return "No";
  }
  return "?";
}

struct PromptRequest {
  std::string text;
  PromptButtons buttons = PromptButtons::Ok;
  PromptIcon icon = PromptIcon::Information;
  PromptAnswer defaultAnswer = PromptAnswer::Ok;
};

struct SaveFileRequest {
  std::string title;
  std::string defaultName;    // the file name offered first
  std::string filter;         // "Text Files (*.txt)" and more, separated by ";;"
  std::string defaultSuffix;  // without the dot; added to a name without one
  bool confirmOverwrite = true;
};

struct OpenFileRequest {
  std::string title;
  std::string filter;   // as for a save dialog; not used for a folder
  std::string initial;  // the file or folder shown first; empty: none
  bool folder = false;  // an existing folder rather than a file
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual PromptAnswer Ask(const PromptRequest& request) = 0;
  // The chosen path; empty when the user cancelled.
  virtual std::string AskSaveFile(const SaveFileRequest& request) = 0;
  // An existing file (or folder) to open; empty when the user cancelled,
  // which is also the answer of a service that shows no open dialog.
  virtual std::string AskOpenFile(const OpenFileRequest& request);

  // The service in use; never null. GUI thread.
  static Prompts& Current();
  // Null puts the default back. The caller keeps ownership.
  static void Install(Prompts* prompts);

  static PromptAnswer Show(const std::string& text, PromptButtons buttons = PromptButtons::Ok,
                           PromptIcon icon = PromptIcon::Information,
                           PromptAnswer defaultAnswer = PromptAnswer::Ok);
};

// QMessageBox and QFileDialog where a screen is, else logged with the
// default answer.
class MessageBoxPrompts : public Prompts {
 public:
  PromptAnswer Ask(const PromptRequest& request) override;
  std::string AskSaveFile(const SaveFileRequest& request) override;
  std::string AskOpenFile(const OpenFileRequest& request) override;
  static bool CanShowBoxes();
};

// Records every request and answers from a queue, then with the default
// (Cancel for a file dialog). Installs itself for its lifetime.
class RecordedPrompts : public Prompts {
 public:
  RecordedPrompts();
  ~RecordedPrompts() override;
  void QueueAnswer(PromptAnswer answer) { m_answers.push_back(answer); }
  // An empty path answers Cancel.
  void QueueSavePath(std::string path) { m_paths.push_back(std::move(path)); }
  // An empty path answers Cancel.
  void QueueOpenPath(std::string path) { m_openPaths.push_back(std::move(path)); }
  PromptAnswer Ask(const PromptRequest& request) override;
  std::string AskSaveFile(const SaveFileRequest& request) override;
  std::string AskOpenFile(const OpenFileRequest& request) override;
  const std::vector<PromptRequest>& Requests() const { return m_requests; }
  const std::vector<SaveFileRequest>& SaveRequests() const { return m_saveRequests; }
  const std::vector<OpenFileRequest>& OpenRequests() const { return m_openRequests; }

 private:
  Prompts* m_previous;
  std::vector<PromptAnswer> m_answers;
  std::vector<PromptRequest> m_requests;
  std::vector<std::string> m_paths;
  std::vector<SaveFileRequest> m_saveRequests;
  std::vector<std::string> m_openPaths;
  std::vector<OpenFileRequest> m_openRequests;
};

}  // namespace vornui
