#pragma once
// Where unit records send their definitions: the client's request channel
// together with the lock that guards it. The client's adapter around its
// ConfigAPI implements this; every call holds the request lock for its
// duration, so a record's sends never interleave with another thread's.

#include "vornlib/packets/Vdp.h"

#include <cstdint>

class RequestSender {
 public:
  // A caller-built request (subtype 10): 0 ack, -1 refusal, -2 no reply.
  virtual int SendRequest(const VDPHeader* request) = 0;
  // Frame the sends of one definition that spans several requests.
  virtual void BeginTransaction(std::uint8_t sourceId, std::uint16_t channel) = 0;
  virtual void EndTransaction(std::uint8_t sourceId, std::uint16_t channel) = 0;

 protected:
  ~RequestSender() = default;
};
