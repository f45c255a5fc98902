// A device-client plug-in of the tests, built the way the real ones are and
// installed under the module name of device 584. It records its life in the
// file that TEST_PLUGIN_TRACE names, so tests can tell the order in which
// the server destroyed the client and unloaded the module. On request it
// writes the VDPs that the request carries into its source's output pools,
// so a test in another process can feed a stage downstream of it.

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolLock.h"
#include "vornlib/os/PresenceLock.h"
#include "vornus/engine/framework/DevSettings.h"
#include "vornus/engine/framework/DeviceClientExports.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t kValueParam = 20100;     // sets the value
constexpr std::uint16_t kRefusedParam = 20101;   // always refused as out of range
constexpr std::uint16_t kFatalParam = 20102;     // reports a fatal error from the handler
constexpr std::uint16_t kForwardParam = 20103;   // payload: whole VDPs, written as one block

void trace(const char* line) {
  if (const char* path = std::getenv("TEST_PLUGIN_TRACE")) std::ofstream(path, std::ios::app) << line << "\n";
}

struct ModuleTrace {
  ~ModuleTrace() { trace("module unloaded"); }
} g_moduleTrace;

class TestPluginSettings : public DevSettings {
 public:
  TestPluginSettings() {
    SetRoot("TestPluginSettings");
    RegisterInt("m_iValue", &m_iValue);
    RegisterString("m_strLabel", &m_strLabel);
  }
  int m_iValue = 5;
  std::string m_strLabel = "test";
};

class TestPluginClient : public DeviceClient {
 public:
  explicit TestPluginClient(VornusDeviceClientIF* vornusIF) : DeviceClient(vornusIF, "TestPlugin") {}
  ~TestPluginClient() override {
    Pause();
    trace("client destroyed");
  }

  std::int32_t Define(std::uint16_t deviceId, const char* settingsXml) override {
    // Any device: the tests install this module under several device types.
    m_servedDevices.push_back(deviceId);
    m_settings = std::make_unique<TestPluginSettings>();
    m_settings->FromXml(settingsXml);
    trace(("defined " + m_settings->m_strLabel + " " + std::to_string(m_settings->m_iValue)).c_str());
    RemoveAllSources();
    Start();
    return 42;
  }

  bool ReportDefaults() override {
    RemoveAllSources();
    for (std::uint8_t id : MySourceIds()) AddSource(new Source(m_servedDevices.front(), id));
    return true;
  }

  // Proves that Arm handed the sources their output pools. With
  // TEST_PLUGIN_START_DELAY_MS it takes that long to start, as a slow client
  // does, and traces the timestamp it reads then.
  bool StartData() override {
    trace(("started " + std::to_string(m_servedDevices.front())).c_str());
    if (const char* delay = std::getenv("TEST_PLUGIN_START_DELAY_MS")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
      trace(("stamped " + std::to_string(GetTimestamp())).c_str());
    }
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    for (Source* s : m_sources) {
      alignas(16) std::uint8_t vdp[16] = {VDPTYPE_DIGITALBIT, s->m_sourceId, 0, 0, 9, 0, 1, 0};
      byteorder::storeLe64(vdp + 8, static_cast<std::uint64_t>(GetTimestamp()));
      for (DataPool* pool : s->m_outputPools) pool->WriteVDP(vdp);
    }
    return true;
  }

  bool HasSettingsDialog(std::uint16_t) override { return true; }
  // Stands for a dialog: tells whether others could see that one is shown.
  bool ShowSettingsDialog(void*, std::uint16_t) override {
    trace(os::PresenceLock::exists("VornusIsDisplayingDevSettingsDlg") ? "dialog flagged" : "dialog unflagged");
    return true;
  }

  const char* GetSettingsXml() override { return m_settings ? m_settings->ToXml() : nullptr; }

  bool HandleCommand(VDPHeader* request) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(request);
    switch (request->m_wChannel) {
      case kValueParam:
        if (request->m_wLength < 2) {
          request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
          break;
        }
        m_settings->m_iValue = static_cast<int>(byteorder::loadLe32(b + 16));
        request->m_cSubType = VDPSUBTYPE_ACK;
        break;
      case kFatalParam:
        m_pVornusIF->FatalError("requested by the test");
        break;
      case kForwardParam:
        request->m_cSubType = Forward(request) ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK_OUTOFRANGE;
        break;
      case kRefusedParam:
        request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
        break;
      default:
        request->m_cSubType = VDPSUBTYPE_NACK_NA;
        break;
    }
    StampReply(request);
    return true;
  }

 private:
  // Every VDP of the payload, whole and valid, into each output pool of the
  // source under one hold of its write lock (a spike group stays together).
  bool Forward(const VDPHeader* request) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(request);
    vdp::Walker walk({b + 16, std::size_t(2) * request->m_wLength});
    std::vector<const std::uint8_t*> vdps;
    while (auto v = walk.next()) vdps.push_back(v->data());
    if (walk.status() != vdp::Walker::Status::End || vdps.empty()) return false;
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    for (Source* s : m_sources) {
      if (s->m_sourceId != request->m_cSourceId) continue;
      for (DataPool* pool : s->m_outputPools) {
        if (!pool->GetLock()->AcquireWrite()) return false;
        for (const std::uint8_t* v : vdps) pool->WriteVDPUnlocked(v);
        pool->NotifyReaders();
        pool->GetLock()->ReleaseWrite();
      }
    }
    return true;
  }

  std::unique_ptr<TestPluginSettings> m_settings;
};

}  // namespace

SYNAPTRA_PLUGIN_EXPORT DeviceClient* CreateDeviceClient(VornusDeviceClientIF* vornusIF) {
  try {
    trace("client created");
    return new TestPluginClient(vornusIF);
  } catch (...) {
    return nullptr;
  }
}

#ifdef TEST_PLUGIN_WITH_DELETE
SYNAPTRA_PLUGIN_EXPORT void DeleteDeviceClient(DeviceClient* client) {
  trace("deleted by module");
  delete client;
}
#endif
