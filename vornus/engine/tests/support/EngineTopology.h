#pragma once
// The topology the engine tests run on: a heartbeat (device 1, source 1), a
// user-data client (device 12000, source 2) and the test plug-in (device
// 584, source 3), each writing into pool 1 "Main"; optionally a source of a
// device no client here serves (device 600, source 4).

#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/state/StateCollector.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"

#include <cstdio>

#include <string>

namespace enginetest {

inline void define(VDPStateMachine& m, const VdpBuffer& vdp) { m.Write(reinterpret_cast<const VDPHeader*>(vdp.data())); }

inline void defineDevice(VDPStateMachine& m, std::uint16_t device, std::uint8_t source, std::uint8_t dataType,
                         std::uint16_t channels, const char* name) {
  define(m, vdp::buildDevDef({.numChannels = channels, .numParts = 1, .deviceId = device, .name = name}).value());
  define(m, vdp::buildSrcDef({.sourceId = source, .deviceId = device, .dataType = dataType, .numChannels = channels,
                              .name = std::string(name) + " source"})
                .value());
  define(m, vdp::buildDataPoolCxnDef({.startSourceId = source, .endDataPoolId = 1}));
}

inline void clearState(VDPStateMachine& m) {
  const auto hold = m.Acquire();
  m.GetCollector().Clear();
  m.GetTopology().Clear();
}

inline void defineEngineTopology(VDPStateMachine& m, bool foreignSource = false) {
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 256, .name = "Main"}).value());
  defineDevice(m, 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  defineDevice(m, 12000, 2, VDPTYPE_NONSYNAPTRAVALUES, 2, "UserData");
  defineDevice(m, 584, 3, VDPTYPE_DIGITALBIT, 4, "Global Filters");
  if (foreignSource) defineDevice(m, 600, 4, VDPTYPE_SPIKE, 4, "Simple Thresholding");
}

// A DevSettings VDP of a device holding the text.
inline VdpBuffer devSettingsVdp(std::uint16_t device, const char* xml) {
  VdpBuffer vdp(16);
  vdp.data()[0] = VDPTYPE_DEVSETTINGS;
  vdp.data()[4] = static_cast<std::uint8_t>(device);
  vdp.data()[5] = static_cast<std::uint8_t>(device >> 8);
  (void)vdp.SetString(16, xml);
  return vdp;
}

}  // namespace enginetest

namespace enginetest {

// A settings file of the machine's definitions, as the server writes one.
inline void writeVrs(const std::string& path, VDPStateMachine& m) {
  struct ToFile : DataWriter {
    std::FILE* f;
    bool Write(const VDPHeader* vdp) override {
      return std::fwrite(vdp, vdp::sizeBytes(vdp), 1, f) == 1;
    }
  } out;
  out.f = std::fopen(path.c_str(), "wb");
  const VdpBuffer version = vdp::buildVersion();
  std::fwrite(version.data(), version.size(), 1, out.f);
  const auto hold = m.Acquire();
  m.GetCollector().WriteState(out,
                              StateCollector::kDevices | StateCollector::kSources | StateCollector::kDataPools |
                                  StateCollector::kDisplayInfo,
                              true, VDPSUBTYPE_ACK);
  std::fclose(out.f);
}

}  // namespace enginetest
