#include "vorncontrol/displays/MultiVornOptions.h"

void MultiVornSettings::Sanitise() {}

void MultiVornOptions::DoPropExchange(SettingsExchange& exchange) { VornPaneOptions::DoPropExchange(exchange); }

void MultiVornOptions::ClearSavedChannelList() {
  m_numItems = 0;
  m_sources.fill(0);
  m_chans.fill(0);
}

std::vector<MultiVornSavedChannel> MultiVornOptions::SavedChannels() const { return {}; }
