#pragma once
// The built-in user-data client (device 12000): text that the operator types
// in the control program becomes a timestamped comment VDP on the source's
// "Comments" channel, which every reader and recorder then sees.

#include "vornus/engine/BuiltInDevC.h"
#include "vornus/engine/framework/DevSettings.h"

#include <memory>

class UserDataDevSettings : public DevSettings {
 public:
  UserDataDevSettings() { RegisterBool("m_bLog", &m_bLog); }
  void Validate() {}
  bool m_bLog = false;
};

class UserDataDevC;

struct UserDataSource : BuiltInDevC::EnabledSource {
  UserDataSource(std::uint8_t sourceId, UserDataDevC* owner) : EnabledSource(12000, sourceId), m_owner(owner) {}
  UserDataDevC* m_owner;
};

class UserDataDevC : public BuiltInDevC {
 public:
  explicit UserDataDevC(VornusDeviceClientIF* vornusIF);
  ~UserDataDevC() override;

  std::int32_t Define(std::uint16_t deviceId, const char* settingsXml) override;
  bool ReportDefaults() override;
  bool Arm() override;
  bool ShowSettingsDialog(void* parentWindow, std::uint16_t deviceId) override;
  const char* GetSettingsXml() override;
  bool HandleCommand(VDPHeader* request) override;

 private:
  std::unique_ptr<UserDataDevSettings> m_settings;
};
