/*
 * Passes the six settings of a recording trigger through a SettingsExchange, each with its default
 * value.
 */
#include "vorncontrol/core/ActionTrigger.h"

#include <string>

namespace {

// The 16-bit fields are unsigned in memory and exchanged as 16-bit integers:
// the same bits either way.
void exchangeWord(SettingsExchange& exchange, const char* key, std::uint16_t& value, std::uint16_t defaultValue) {
  // A value of 40000 travels as -25536 and comes back as 40000.
  auto word = static_cast<std::int16_t>(value);
  exchange.ExchangeI16(key, word, static_cast<std::int16_t>(defaultValue));
  value = static_cast<std::uint16_t>(word);
}

}  // namespace

void ActionTrigger::DoPropExchange(SettingsExchange& exchange, const char* name) {
  const std::string prefix = name ? std::string(name) + "_" : std::string();
  // The name "Start" turns "m_eRangeMode" into "Start_m_eRangeMode". The temporary string lives
  // until the exchange call it is passed to has returned.
  auto key = [&prefix](const char* k) { return prefix + k; };
  exchange.ExchangeI32(key("m_eRangeMode").c_str(), m_eRangeMode, kUserOnly);
  exchange.ExchangeU8(key("m_idEventSrc").c_str(), m_idEventSrc, 0);
  exchangeWord(exchange, key("m_idEventChan").c_str(), m_idEventChan, 0);
  exchangeWord(exchange, key("m_wStrobeValue").c_str(), m_wStrobeValue, 1);
  exchange.ExchangeU32(key("m_uiNumEventOccs").c_str(), m_uiNumEventOccs, 1);
  exchange.ExchangeDouble(key("m_dAfterSecs").c_str(), m_dAfterSecs, 0.0);
}
