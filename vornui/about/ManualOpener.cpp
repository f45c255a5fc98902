/*
 * Opens the manual in two steps, each with its own error message: the file must exist, and then
 * the opener must accept it. The opener is passed in, so a test can replace the desktop.
 */
#include "vornui/about/ManualOpener.h"

#include "vornlib/base/ProgramPaths.h"
#include "vornui/tools/ToolPrompts.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

constexpr const char* kNoReader =
    "Apparently Adobe Acrobat Reader is not installed on this system.This is required to display the help file.\n"
    "Please download the latest version of Adobe Acrobat Reader from the Adobe web site and install it.";

}  // namespace

DocumentOpener DesktopDocumentOpener() {
  return [](const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  };
}

bool OpenManual(const std::string& installDir, const std::string& manualName, vornui::ToolPrompts& prompts,
                const DocumentOpener& open) {
  // The two parts are joined as they are, so installDir must end with a slash.
  std::string path = installDir + manualName;
  // Checked first: the desktop reports a missing file no differently from a
  // file it has no viewer for.
  if (installDir.empty() || !FileExists(path)) {
    prompts.Message(QStringLiteral("Cannot find the manual at: %1").arg(QString::fromStdString(path)),
                    vornui::ToolPrompts::Icon::Error);
    return false;
  }
  // True means only that the opener took the file.
  if (open(path)) return true;
  prompts.Message(QString::fromUtf8(kNoReader), vornui::ToolPrompts::Icon::Error);
  return false;
}
