#pragma once
// The harness program's frame and panes: a pane of each window kind, each a
// solid colour, with a record of every option type; a pane whose
// revalidation can fail; the Messages pane. Panes are made by view command,
// so a layout re-creates them.

#include "vornui/frame/VornMainFrame.h"
#include "vornui/frame/tests/FramePanes.h"

#include <QColor>

#include <cstdint>
#include <map>
#include <string>

namespace harness {

// View commands of the pane kinds.
enum Command : int {
  kPlain = 33001,
  kToolbar = 33002,
  kViewClass = 33003,
  kChecked = 33004,
  kMessages = 46063,
};

// Every option type, each built with a value that differs from its
// exchange default, so that a file without the key shows the default.
class AllTypesOptions : public VornPaneOptions {
 public:
  void DoPropExchange(SettingsExchange& px) override;
  // The field's value as the report prints it; false for an unknown key.
  bool Get(const std::string& key, std::string& text) const;
  bool Set(const std::string& key, const std::string& text);
  static constexpr const char* kKeys[] = {"m_bFlag",  "m_byByte",  "m_sShort",  "m_iInt",
                                          "m_uUInt", "m_fFloat", "m_dDouble", "m_strText"};

  bool m_bFlag = true;
  std::uint8_t m_byByte = 7;
  std::int16_t m_sShort = -3;
  std::int32_t m_iInt = 10;
  std::uint32_t m_uUInt = 4294967295u;
  float m_fFloat = 1.5f;
  double m_dDouble = 2.125;
  std::string m_strText = "built";
};

class HarnessPane : public frame_test::TestPane {
 public:
  HarnessPane(int command, QColor colour, frame_test::Kind kind, const char* name);
  bool Revalidate() override { return m_valid; }
  AllTypesOptions& Record() const { return static_cast<AllTypesOptions&>(*GetOptions()); }
  QColor Colour() const { return m_colour; }
  bool m_valid = true;

 private:
  QColor m_colour;
};

// A pane of the view command, or null when the program has no such kind.
CVornPane* MakePane(int command);
// The colour a pane shows; invalid for the Messages pane.
QColor ColourOf(int command);

class HarnessFrame : public CVornMainFrame {
 public:
  HarnessFrame() : CVornMainFrame(128) {}
  ~HarnessFrame() override { DestroyWindow(); }
  int m_defaultLayouts = 0;
  std::string m_activeFile;

 protected:
  // Plain left, Toolbar right, ViewClass and Messages at the bottom.
  void CreateDefaultLayout(bool) override;
  CVornPane* CreatePane(int command, std::uint32_t) override { return MakePane(command); }
  void AddDefaultTools() override;
  std::string GetActiveFilePath() override { return m_activeFile; }
  // The frame's menus and a "&Tools" menu that holds the customize command.
  bool LoadMenuBar() override;
};

}  // namespace harness
