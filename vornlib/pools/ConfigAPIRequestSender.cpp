/*
 * Forwards each call to one ConfigAPI under a shared lock; SendRequest keeps it until the reply or
 * time-out.
 */
#include "vornlib/pools/ConfigAPIRequestSender.h"

int ConfigAPIRequestSender::SendRequest(const VDPHeader* request) {
  // Recursive, so a thread already holding it across a whole transaction can call in without
  // deadlock.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_api.SendRequest(request);
}

void ConfigAPIRequestSender::BeginTransaction(std::uint8_t sourceId, std::uint16_t channel) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_api.BeginTransaction(sourceId, channel);
}

// A definition's end carries no value of its own.
void ConfigAPIRequestSender::EndTransaction(std::uint8_t sourceId, std::uint16_t channel) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_api.EndTransaction(sourceId, channel, 0);
}
