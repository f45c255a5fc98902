#pragma once
// Stands for every device whose type has no client, so that such devices
// can be part of a topology. It serves no device's requests.

#include "vornus/engine/framework/DeviceClient.h"

class CNullDevC : public DeviceClient {
 public:
  explicit CNullDevC(VornusDeviceClientIF* vornusIF) : DeviceClient(vornusIF, "NullDevC") {}

  // Serves device 0, whatever it is given, and never starts its thread.
  std::int32_t Define(std::uint16_t, const char*) override {
    m_servedDevices.push_back(0);
    return 1;
  }
  bool HandleVDP(const VDPHeader*, DataReader&) override { return true; }
};
