/*
 * Remembers what the header build reports per source and channel, in flag tables that grow and a
 * map of rates.
 */
#include "kv2libs/kv2writer/KV2RecordingInfo.h"

void KV2RecordingInfo::SetRecorded(std::uint8_t source, std::uint16_t channel, bool recorded) {
  std::vector<bool>& flags = m_recorded[source];
  // Channel numbers index directly, so channel 5 needs six flags; those skipped read false.
  if (channel >= flags.size()) flags.resize(std::size_t(channel) + 1, false);
  flags[channel] = recorded;
}

void KV2RecordingInfo::SetSamplingRate(std::uint8_t source, std::uint16_t channel, double hz) {
  m_rates[{source, channel}] = hz;
}

double KV2RecordingInfo::GetSamplingRate(std::uint8_t source, std::uint16_t channel) const {
  const auto it = m_rates.find({source, channel});
  return it == m_rates.end() ? 0.0 : it->second;
}
