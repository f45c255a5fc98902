#pragma once
// Requests the server sends itself: written straight into "Config" for the
// device clients, without waiting for their replies (on the main thread a
// wait for an answer that may never come would stall the server).

#include "vornlib/packets/RequestSender.h"

class DataPool;

class ConfigPoolSender final : public RequestSender {
 public:
  explicit ConfigPoolSender(DataPool* config) : m_config(config) {}
  // 0 when written, -2 when not.
  int SendRequest(const VDPHeader* request) override;
  void BeginTransaction(std::uint8_t sourceId, std::uint16_t channel) override;
  void EndTransaction(std::uint8_t sourceId, std::uint16_t channel) override;

 private:
  DataPool* m_config;
};
