#pragma once
// The frame's GUI options record, in the shape of the option records'
// library (same names and fields), kept here until the frame builds on it.

#include "vornui/core/SettingsExchange.h"

#include <string>

struct CVornGUIOptions {
  virtual ~CVornGUIOptions() = default;
  virtual void DoPropExchange(SettingsExchange& px) {
    px.ExchangeI32("VornGUITheme", m_iTheme, 6);
    px.ExchangeBool("TextBelowToolbarIcons", m_bTextBelowToolbarIcons, false);
    px.ExchangeBool("HideTitleBars", m_bHideTitleBars, false);
    px.ExchangeString("Tools", m_strTools, std::string());
  }

  int m_iTheme = 2;
  bool m_bTextBelowToolbarIcons = false;
  bool m_bHideTitleBars = false;
  std::string m_strTools;
};

// The frame's window placement: the fields of a Windows placement record.
struct VornWindowPlacement {
  int length = 44;
  int flags = 0;
  int showCmd = 5;
  int minX = 0, minY = 0;
  int maxX = 0, maxY = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
};
