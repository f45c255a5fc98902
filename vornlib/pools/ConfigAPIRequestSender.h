#pragma once
// The client's request channel as unit records see it: a ConfigAPI and the
// request lock that guards it, held for every call so that one record's
// sends never interleave with another thread's requests.

#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/packets/RequestSender.h"

#include <mutex>

class ConfigAPIRequestSender final : public RequestSender {
 public:
  ConfigAPIRequestSender(ConfigAPI& api, std::recursive_mutex& requestLock) : m_api(api), m_lock(requestLock) {}

  int SendRequest(const VDPHeader* request) override;
  void BeginTransaction(std::uint8_t sourceId, std::uint16_t channel) override;
  void EndTransaction(std::uint8_t sourceId, std::uint16_t channel) override;

 private:
  ConfigAPI& m_api;
  std::recursive_mutex& m_lock;
};
