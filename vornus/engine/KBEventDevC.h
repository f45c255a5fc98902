/*
 * Declares a client that injects on request, so its source holds a reusable event record but no
 * thread or timer.
 */
#pragma once
// The built-in keyboard-event client (device 3): requests from the control
// program become timestamped digital events on eight named channels.

#include "vornus/engine/BuiltInDevC.h"
#include "vornus/engine/framework/DevSettings.h"

#include <array>
#include <atomic>
#include <memory>

class KBEventDevSettings : public DevSettings {
 public:
  KBEventDevSettings() { RegisterBool("m_bLog", &m_bLog); }
  // Nothing to correct: the only setting is a flag, which has no range.
  void Validate() {}
  bool m_bLog = false;
};

class CKBEventDevC;

struct KBEventSource : BuiltInDevC::EnabledSource {
  KBEventSource(std::uint8_t sourceId, CKBEventDevC* owner, bool log);
  // Taken from the settings when the source is created; a new value needs a new source.
  std::atomic<bool> m_log;
  CKBEventDevC* m_owner;
  // Type and source id are written once by the constructor, the remaining fields by each
  // InjectEvent.
  alignas(16) std::array<std::uint8_t, 16> m_vdp{};
};

class CKBEventDevC : public BuiltInDevC {
 public:
  explicit CKBEventDevC(VornusDeviceClientIF* vornusIF);
  ~CKBEventDevC() override;

  std::int32_t Define(std::uint16_t deviceId, const char* settingsXml) override;
  bool ReportDefaults() override;
  bool Arm() override;
  bool ShowSettingsDialog(void* parentWindow, std::uint16_t deviceId) override;
  const char* GetSettingsXml() override;
  bool Shutdown() override;
  bool HandleCommand(VDPHeader* request) override;

 private:
  void InjectEvent(KBEventSource& source, std::uint16_t channel, std::uint16_t value);
  std::unique_ptr<KBEventDevSettings> m_settings;
};
