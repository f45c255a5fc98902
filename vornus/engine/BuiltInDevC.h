#pragma once
// What the server's built-in device clients share: sources with an enable
// flag, the request checks of source-level parameters (source 0 addresses
// every source of the client) and the hand-out of a data VDP to a source's
// output pools.

#include "vornus/engine/framework/DeviceClient.h"
#include "vornus/engine/framework/RequestPayload.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class BuiltInDevC : public DeviceClient {
 public:
  struct EnabledSource : Source {
    using Source::Source;
    std::atomic<bool> m_enabled{true};
  };

 protected:
  using DeviceClient::DeviceClient;

  // Define of a built-in client: its own device only, the settings from the
  // text over their defaults, no sources yet, the monitor started.
  template <class Settings>
  std::int32_t DefineOwnDevice(std::uint16_t deviceId, std::uint16_t own, const char* settingsXml,
                               std::unique_ptr<Settings>& settings) {
    if (deviceId != own) return -1;
    m_servedDevices.push_back(deviceId);
    auto loaded = std::make_unique<Settings>();
    loaded->FromXml(settingsXml);
    loaded->Validate();
    settings = std::move(loaded);
    RemoveAllSources();
    Start();
    return 1;
  }

  enum class Target { Apply, Refused, NotAdded };
  // Acknowledges, or refuses a channel other than 0 (scope); NotAdded for a
  // source of the client that ReportDefaults has not added yet, which stays
  // acknowledged without a time.
  Target CheckSourceRequest(VDPHeader* request);
  // ENABLE for the addressed sources; the reply code is set. False when the
  // reply is to go without a time (a source not added yet).
  bool HandleEnable(VDPHeader* request);
  // The enable flag of a source as the state holds it: the Cmd of channel 0
  // when it has a value, else the source's Cfg, else true.
  bool ReadEnabled(std::uint8_t sourceId);
  // A 32-bit value of a source parameter: the Cmd of channel 0 when it holds
  // one, else the Cfg; none when the state holds neither.
  std::optional<std::int32_t> ReadSourceInt(std::uint8_t sourceId, std::uint16_t parameterId);
  // Arm of the built-in clients: false without settings, the base Arm, and
  // the client shuts itself down when it has no source.
  bool ArmSources(bool defined, const char* notDefined, const char* noSources);
  void WriteToOutputs(Source& source, const void* vdp);
  // Announces a channel's name in "Config" (a Cmd of CHANNEL_NAME, subtype 0).
  void AnnounceChannelName(std::uint8_t sourceId, std::uint16_t channel, const char* name);
};
