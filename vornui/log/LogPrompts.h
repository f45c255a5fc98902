#pragma once
// The least of a prompt service the log control needs: its one message box
// and its save dialog. Tests answer it; the default logs the question and
// takes the default answer (OK, and Cancel for the dialog), so nothing ever
// waits on a box that nobody can answer.

#include <QString>

namespace vornui {

class LogPrompts {
 public:
  virtual ~LogPrompts() = default;
  virtual void ShowMessage(const QString& text) = 0;
  // The chosen path, or empty for Cancel. filter: "desc (*.x);;desc (*.*)".
  virtual QString GetSaveFileName(const QString& defaultName, const QString& filter,
                                  const QString& defaultSuffix) = 0;
};

LogPrompts& DefaultLogPrompts();

}  // namespace vornui
