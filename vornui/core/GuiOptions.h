#pragma once
// The frame's own options, kept in the section "VornGUI" of its layout
// file. A file without the theme key gives theme 6, which the constructor
// does not set: a frame that never read a layout starts in theme 2.

#include "vornui/core/OptionRecord.h"

#include <string>

class CVornGUIOptions : public OptionRecord {
 public:
  static constexpr int kDefaultTheme = 6;

  void DoPropExchange(SettingsExchange& exchange) override;
  // The section "VornGUI" under root.
  void ExchangeSection(SettingsExchange& root);

  int m_iTheme = 2;
  bool m_bTextBelowToolbarIcons = false;
  bool m_bHideTitleBars = false;
  std::string m_strTools;  // the user tools list as text
};
