#pragma once
// Every message box of the windows goes through here, so that tests and
// runs without a display answer it instead of a user. The default shows a
// QMessageBox when there is a screen to show it on; otherwise (no
// QApplication, offscreen or minimal platform) it logs the text and takes
// the default answer.

#include <functional>
#include <string>
#include <vector>

namespace vornui {

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptAnswer { Ok, Cancel, Yes, No };
enum class PromptIcon { Information, Warning, Error, Question };

struct PromptRequest {
  std::string text;
  PromptButtons buttons = PromptButtons::Ok;
  PromptIcon icon = PromptIcon::Information;
  PromptAnswer defaultAnswer = PromptAnswer::Ok;
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual PromptAnswer Ask(const PromptRequest& request) = 0;

  // The service in use; never null. GUI thread.
  static Prompts& Current();
  // Null puts the default back. The caller keeps ownership.
  static void Install(Prompts* prompts);

  static PromptAnswer Show(const std::string& text, PromptButtons buttons = PromptButtons::Ok,
                           PromptIcon icon = PromptIcon::Information,
                           PromptAnswer defaultAnswer = PromptAnswer::Ok);
};

// QMessageBox where a screen is, else logged with the default answer.
class MessageBoxPrompts : public Prompts {
 public:
  PromptAnswer Ask(const PromptRequest& request) override;
  static bool CanShowBoxes();
};

// Records every request and answers from a queue, then with the default.
// Installs itself for its lifetime.
class RecordedPrompts : public Prompts {
 public:
  RecordedPrompts();
  ~RecordedPrompts() override;
  void QueueAnswer(PromptAnswer answer) { m_answers.push_back(answer); }
  PromptAnswer Ask(const PromptRequest& request) override;
  const std::vector<PromptRequest>& Requests() const { return m_requests; }

 private:
  Prompts* m_previous;
  std::vector<PromptAnswer> m_answers;
  std::vector<PromptRequest> m_requests;
};

}  // namespace vornui
