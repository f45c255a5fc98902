/*
 * Answers the questions that windows put to the user, either with Qt dialogs or from prepared
 * queues. Callers go through Prompts::Show or Prompts::Current(), which pick the service held in
 * g_installed, or a built-in one when that is null. The built-in service checks CanShowBoxes()
 * before each dialog and translates between the prompt enums and Qt's. RecordedPrompts replaces
 * the service in use while it lives and puts the former one back at its end, so nested recorders
 * have to be destroyed in the reverse order of their creation.
 */
#include "vornui/prompts/Prompts.h"

#include "vornlib/base/VornLog.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace vornui {

namespace {

// Not owned, and read without a lock. Null selects the fallback in Current(); an installed service
// has to be taken out before it is destroyed.
Prompts* g_installed = nullptr;

QMessageBox::StandardButtons ButtonsOf(PromptButtons b) {
  switch (b) {
    case PromptButtons::Ok:
      return QMessageBox::Ok;
    case PromptButtons::OkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::YesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::YesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  // Reached only with a value outside the enum. The switch has no default case, so compilers can
  // warn when a new enumerator is not handled.
  return QMessageBox::Ok;
}

QMessageBox::StandardButton ButtonOf(PromptAnswer a) {
  switch (a) {
    case PromptAnswer::Ok:
      return QMessageBox::Ok;
    case PromptAnswer::Cancel:
      return QMessageBox::Cancel;
    case PromptAnswer::Yes:
      return QMessageBox::Yes;
    case PromptAnswer::No:
      return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(PromptIcon i) {
  switch (i) {
    case PromptIcon::Information:
      return QMessageBox::Information;
    case PromptIcon::Warning:
      return QMessageBox::Warning;
    case PromptIcon::Error:
      return QMessageBox::Critical;
    case PromptIcon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::Information;
}

}  // namespace

Prompts& Prompts::Current() {
  // Built on the first call and kept until the program ends, so Current() has something to return
  // even before any Install().
  static MessageBoxPrompts fallback;
  return g_installed ? *g_installed : fallback;
}

void Prompts::Install(Prompts* prompts) { g_installed = prompts; }

PromptAnswer Prompts::Show(const std::string& text, PromptButtons buttons, PromptIcon icon,
                           PromptAnswer defaultAnswer) {
  // The fields are filled by position, so this order must match the declaration of PromptRequest.
  return Current().Ask(PromptRequest{text, buttons, icon, defaultAnswer});
}

std::string Prompts::AskOpenFile(const OpenFileRequest&) { return {}; }

bool MessageBoxPrompts::CanShowBoxes() {
  // The cast gives null both without an application object and with a plain QCoreApplication,
  // which can't show widgets. The platform name is asked for only after that.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

PromptAnswer MessageBoxPrompts::Ask(const PromptRequest& request) {
  if (!CanShowBoxes()) {
    // The text is an argument and not the format, so a percent sign in it does no harm. "Sure?"
    // with the default No is logged as "Sure? [answered No]".
    VORN_LOG(0, "%s [answered %s]", request.text.c_str(), PromptAnswerName(request.defaultAnswer));
    return request.defaultAnswer;
  }
  QMessageBox box(IconOf(request.icon), QCoreApplication::applicationName(),
                  QString::fromStdString(request.text), ButtonsOf(request.buttons),
                  QApplication::activeWindow());
  // The default should be one of the offered buttons, since QMessageBox ignores one it does not
  // have, while the branch without a screen returns it as it is.
  box.setDefaultButton(ButtonOf(request.defaultAnswer));
  switch (box.exec()) {
    case QMessageBox::Ok:
      return PromptAnswer::Ok;
    case QMessageBox::Yes:
      return PromptAnswer::Yes;
    case QMessageBox::No:
      return PromptAnswer::No;
    case QMessageBox::Cancel:
      return PromptAnswer::Cancel;
    // A YesNo caller offered no Cancel and need not handle one, so this counts as No there.
    default:
      // Closed with Escape or the window's close button.
      return request.buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
  }
}

std::string MessageBoxPrompts::AskSaveFile(const SaveFileRequest& request) {
  if (!CanShowBoxes()) {
    VORN_LOG(0, "%s: %s [answered Cancel]", request.title.c_str(), request.defaultName.c_str());
    return {};
  }
  QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(request.title),
                     QString::fromStdString(request.defaultName), QString::fromStdString(request.filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Allows a name that does not exist yet, as saving needs.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
  // Qt asks before overwriting unless told not to, so only the false case needs an option.
  if (!request.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // The check for an empty list protects the front() below.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

std::string MessageBoxPrompts::AskOpenFile(const OpenFileRequest& request) {
  if (!CanShowBoxes()) {
    VORN_LOG(0, "%s [answered Cancel]", request.title.c_str());
    return {};
  }
  QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(request.title),
                     QString::fromStdString(request.initial),
                     request.folder ? QString() : QString::fromStdString(request.filter));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
  if (request.folder) dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

// m_previous is read from g_installed before Install() overwrites it, so a nested recorder
// remembers the outer one.
RecordedPrompts::RecordedPrompts() : m_previous(g_installed) { Install(this); }

RecordedPrompts::~RecordedPrompts() { Install(m_previous); }

PromptAnswer RecordedPrompts::Ask(const PromptRequest& request) {
  // Recorded before an answer is chosen, so questions answered by default are listed as well. With
  // Yes alone in the queue, the first call returns Yes and the second its request's default.
  m_requests.push_back(request);
  if (m_answers.empty()) return request.defaultAnswer;
  const PromptAnswer a = m_answers.front();
  m_answers.erase(m_answers.begin());
  return a;
}

std::string RecordedPrompts::AskSaveFile(const SaveFileRequest& request) {
  m_saveRequests.push_back(request);
  // An empty queue and a queued empty path both read as Cancel, but the queued one uses up its
  // turn.
  if (m_paths.empty()) return {};
  std::string path = std::move(m_paths.front());
  m_paths.erase(m_paths.begin());
  return path;
}

std::string RecordedPrompts::AskOpenFile(const OpenFileRequest& request) {
  m_openRequests.push_back(request);
  if (m_openPaths.empty()) return {};
  std::string path = std::move(m_openPaths.front());
  m_openPaths.erase(m_openPaths.begin());
  return path;
}

}  // namespace vornui
