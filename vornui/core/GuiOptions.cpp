/*
 * Ties the frame's option fields to named settings, each with the default it takes when its key is
 * absent, within one section of the caller's root.
 */
#include "vornui/core/GuiOptions.h"

void CVornGUIOptions::DoPropExchange(SettingsExchange& x) {
  x.ExchangeI32("VornGUITheme", m_iTheme, kDefaultTheme);
  x.ExchangeBool("TextBelowToolbarIcons", m_bTextBelowToolbarIcons, false);
  x.ExchangeBool("HideTitleBars", m_bHideTitleBars, false);
  x.ExchangeString("Tools", m_strTools, "");
}

void CVornGUIOptions::ExchangeSection(SettingsExchange& root) {
  SettingsExchange section = root.Section(QStringLiteral("VornGUI"));
  DoPropExchange(section);
}
