#pragma once
// The frame of the layout tests: its pane kinds (each a colour), its
// default layout and tools, one option section of its own, and the places
// of its panes as a test compares them.

#include "FramePanes.h"

#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"
#include "vornui/tools/ToolsList.h"

#include <map>
#include <set>
#include <string>

namespace layout_test {

using frame_test::Kind;
using frame_test::TestPane;

// The colours of the pane kinds the program knows; any other command is a
// pane it cannot make.
inline const std::map<int, QColor> kKnown = {
    {1, QColor(200, 0, 0)},   {2, QColor(0, 160, 0)},   {3, QColor(0, 0, 200)},  {4, QColor(200, 200, 0)},
    {5, QColor(0, 200, 200)}, {6, QColor(200, 0, 200)}, {7, QColor(90, 60, 30)},
};

inline TestPane* MakePane(int command) {
  return new TestPane(command, kKnown.count(command) ? kKnown.at(command) : QColor(Qt::gray),
                      command == 5 ? Kind::WithToolbar : Kind::Plain, QString("Pane %1").arg(command));
}

// A program's frame: panes 1 (left) and 2 (right) by default, the tool "Default".
class ProgramFrame : public CVornMainFrame {
 public:
  ProgramFrame() : CVornMainFrame(128) {}
  ~ProgramFrame() override { DestroyWindow(); }

  int m_defaultLayouts = 0;
  int m_appOption = 5;
  std::string m_appText = "none";

  static std::string Tools() { return CToolsList::Instance().ToolsToText(); }

 protected:
  void CreateDefaultLayout(bool) override {
    ++m_defaultLayouts;
    AddPane(Make(1), kLeft);
    AddPane(Make(2), kRight);
  }
  CVornPane* CreatePane(int command, std::uint32_t) override {
    return kKnown.count(command) ? Make(command) : nullptr;
  }
  void AddDefaultTools() override { CToolsList::Instance().AddTool("Default", "default_tool", ""); }
  void LoadAppSettings(SettingsExchange& root) override { ExchangeApp(root); }
  void SaveAppSettings(SettingsExchange& root) override { ExchangeApp(root); }

 private:
  static TestPane* Make(int command) { return MakePane(command); }
  void ExchangeApp(SettingsExchange& root) {
    SettingsExchange section = root.Section("App");
    section.ExchangeI32("Option", m_appOption, 5);
    section.ExchangeString("Text", m_appText, "none");
  }
};

struct Place {
  int command;
  Qt::DockWidgetArea area;
  bool floating;
  bool autoHidden;
  std::set<std::uint32_t> tabbedWith;
  bool operator==(const Place&) const = default;
};

inline std::map<std::uint32_t, Place> Places(CVornMainFrame& frame) {
  std::map<std::uint32_t, Place> places;
  for (CVornPane* pane : frame.Panes()) {
    CVornDockingPane* dock = pane->GetDockingPane();
    Place p{pane->GetViewCommandId(),
            dock->isFloating() || dock->IsAutoHidden() ? Qt::NoDockWidgetArea : frame.dockWidgetArea(dock),
            dock->isFloating() && !dock->IsAutoHidden(), dock->IsAutoHidden(), {}};
    for (QDockWidget* other : frame.tabifiedDockWidgets(dock))
      p.tabbedWith.insert(static_cast<CVornDockingPane*>(other)->GetId());
    places[dock->GetId()] = p;
  }
  return places;
}

}  // namespace layout_test
