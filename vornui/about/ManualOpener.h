#pragma once
// Opening the user manual from the installation folder, with the messages the
// user sees when it cannot be shown. Widget-free apart from the default
// opener, so its rules are tested without a window.

#include <functional>
#include <string>

namespace vornui {
class ToolPrompts;
}

// Hands a file to the desktop's viewer; false when none would take it.
using DocumentOpener = std::function<bool(const std::string& path)>;

// The desktop's own opener (QDesktopServices).
DocumentOpener DesktopDocumentOpener();

// Opens installDir + manualName. A missing file gives "Cannot find the manual
// at: <path>"; a file no viewer takes gives the message that a reader must be
// installed. True when the manual was handed to a viewer.
bool OpenManual(const std::string& installDir, const std::string& manualName, vornui::ToolPrompts& prompts,
                const DocumentOpener& open = DesktopDocumentOpener());
