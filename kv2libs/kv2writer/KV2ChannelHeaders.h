#pragma once
// The channel header payloads of a file, in building order, until they are
// written: spike (2576 bytes each), continuous (496) and event (352).

#include <cstdint>
#include <vector>

class KV2ChannelHeaders {
 public:
  using Payload = std::vector<std::uint8_t>;
  virtual ~KV2ChannelHeaders() = default;

  void Clear() {
    spike.clear();
    analog.clear();
    digital.clear();
  }

  std::vector<Payload> spike;
  std::vector<Payload> analog;
  std::vector<Payload> digital;
};
