#pragma once
// How the tools menu and the about box ask the user something: a message
// box or a file dialog. Tests and headless runs answer through their
// own implementation; the default logs the question and takes the default
// answer (OK for a message, Cancel for a file dialog).

#include <QString>

namespace vornui {

class ToolPrompts {
 public:
  enum class Icon { Information, Warning, Error };

  struct SaveFileRequest {
    QString title;
    QString filter;         // "Text Files (*.txt)" and more, separated by ";;"
    QString defaultSuffix;  // without the dot
    bool confirmOverwrite = true;
  };

  virtual ~ToolPrompts() = default;
  virtual void Message(const QString& text, Icon icon) = 0;
  // The chosen path; empty when the user cancelled.
  virtual QString SaveFileName(const SaveFileRequest& request) = 0;

  // Logs and answers with the default.
  static ToolPrompts& Default();
};

}  // namespace vornui
