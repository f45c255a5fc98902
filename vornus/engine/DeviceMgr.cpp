/*
 * Keeps one entry per device and passes the server's commands on to the clients in them.
 * DefineDevices takes the device ids from the state machine, and CreateClient gives each its
 * client, hands it the saved settings text through Define and adds the entry to the list only when
 * that went well. Arming, starting, stopping and shutting down then walk that list in order. The
 * methods that use the entries hold one recursive lock, recursive because they call each other
 * while holding it. A plug-in is opened once by the scan, to check it, and again for each device
 * that uses it.
 */
#include "vornus/engine/DeviceMgr.h"

#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/state/StateCollector.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/HeartBeatDevC.h"
#include "vornus/engine/KBEventDevC.h"
#include "vornus/engine/NullDevC.h"
#include "vornus/engine/UserDataDevC.h"
#include "vornus/engine/framework/DeviceClientExports.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <exception>

namespace {

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The cast to unsigned char is needed because toupper is undefined for the negative values a plain
// char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A call into a client that may come from a plug-in: whatever it throws
// counts as a failure of that call, never as the end of the server.
template <class Fn>
bool guarded(const char* what, std::uint16_t deviceId, Fn fn) {
  // False means either that fn returned false or that it threw. A caller that needs a value back
  // lets fn write it to a local set to a failure value beforehand, so that a throw leaves that
  // value in place.
  try {
    return fn();
  } catch (const std::exception& e) {
    VORN_LOG(0, "!! %s of device %d threw: %s", what, deviceId, e.what());
  } catch (...) {
    VORN_LOG(0, "!! %s of device %d threw", what, deviceId);
  }
  return false;
}

}  // namespace

DeviceEntry::~DeviceEntry() {
  if (!client) return;
  DeleteDeviceClientFn deleter = nullptr;
  // A client made by a plug-in is handed back to the plug-in's own delete function where it
  // exports one. The module member is destroyed only after this body has run, so that code is
  // still mapped here.
  if (module.valid())
    if (auto sym = module.symbol(kDeleteDeviceClientName)) deleter = reinterpret_cast<DeleteDeviceClientFn>(*sym);
  // Destructors are noexcept, so an exception that left this one would end the process.
  try {
    if (deleter)
      deleter(client);
    else
      delete client;
  } catch (...) {
    VORN_LOG(0, "!! Deleting the client of device %d threw", deviceId);
  }
  client = nullptr;
}

DeviceMgr::DeviceMgr(CVornusApp& app, std::string pluginFolder)
    : m_app(app), m_pluginFolder(std::move(pluginFolder)) {}

DeviceMgr::~DeviceMgr() {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  m_entries.clear();
  m_app.BindHardwareCounter(nullptr);
}

void DeviceMgr::LogWarning(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = FormatTextV(fmt, args);
  va_end(args);
  m_app.LogWarning(text.c_str());
}

int DeviceMgr::ScanDeviceClientDlls() {
  m_dllNames.clear();
  const char* folder = m_pluginFolder.c_str();
  if (!DirectoryExists(m_pluginFolder))
    m_app.FatalError(FormatText("DeviceClients directory not found! Looked at : %s", folder).c_str());
  auto listed = os::listModules(m_pluginFolder);
  if (!listed)
    m_app.FatalError(FormatText("Error %d while looking for DLLs in DeviceClients directory! Looked at : %s",
                            static_cast<int>(listed.error().error), folder)
                         .c_str());
  if (listed->empty()) {
    LogWarning("No DLLs found in DeviceClients directory! Looked at : %s", folder);
    return 0;
  }
  // Only the names of usable plug-ins are kept. A file that cannot be opened or lacks the create
  // function costs a warning and is passed over, so one bad file does not stop the scan.
  for (const std::string& path : *listed) {
    const std::string name = baseName(path);
    // Hidden files are skipped one by one: one that sorts first must not
    // hide every plug-in behind it.
    if (name.empty() || name[0] == '.') continue;
    // The name is compared in upper case, so "FooD.so" and "food.so" both match and stay out of
    // the list.
    if (upper(name).find("D.SO") != std::string::npos) continue;  // debug builds
    auto module = os::Module::open(path, os::Module::Check::Safety);
    if (!module) {
      LogWarning("Could not load '%s'; ignoring DLL. If this prevents Synaptra from starting, please contact Korvan.",
                 name.c_str());
      continue;
    }
    if (!module->symbol(kCreateDeviceClientName)) {
      LogWarning(
          "'%s' is a DLL but is not an Synaptra device client; ignoring DLL. If this prevents Synaptra from "
          "starting, please contact Korvan.",
          name.c_str());
      continue;
    }
    m_dllNames.push_back(name);
  }
  return static_cast<int>(m_dllNames.size());
}

int DeviceMgr::DefineDevices(VDPStateMachine* stateMachine, bool create) {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  // Cleared first, so that a return on failure or conflict leaves no family set.
  m_app.SetHardwareFamily(0);
  std::vector<std::uint16_t> ids;
  if (stateMachine) {
    // The ids are copied under the hold, which ends with this block. CreateClient takes its own
    // hold when it reads the settings of a device.
    const auto hold = stateMachine->Acquire();
    for (const auto& [id, device] : stateMachine->GetTopology().Devices()) ids.push_back(id);
  }
  int groups = 0;
  int family = 0;
  // Collects the hardware groups as bits, so each constant must be a single bit of its own.
  // Devices 550 and 551 share one bit and may be used together; 510 with 550 sets two bits, which
  // the count below reports as a conflict.
  auto note = [&](int bit) {
    if (!(groups & bit)) family = bit;
    groups |= bit;
  };
  for (std::uint16_t id : ids) {
    // The first failure ends the loop. Entries added before it stay in the list until
    // RemoveAllClients or the destructor clears it.
    if (!CreateClient(id, create, stateMachine)) {
      VORN_LOG(0, "!! DefineDevice failed for device id %d!", id);
      return 1;
    }
    if (id == 500) note(kHardwareEmulo);
    if (id == 510) note(kHardwareQuellon);
    if (id == 550 || id == 551) note(kHardwareVoltara);
    if (id == 552) note(kHardwareKestraVoltara);
  }
  if (std::popcount(static_cast<unsigned>(groups)) > 1) {
    m_app.ShowMessage(
        "Error: Device conflict: the following devices are mutually exclusive: Quellon, Voltara, KestraVoltara, and "
        "Emulo.");
    return -1;
  }
  m_app.SetHardwareFamily(family);
  return 0;
}

bool DeviceMgr::CreateClient(std::uint16_t deviceId, bool create, VDPStateMachine* stateMachine) {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  const DeviceTypeInfo* type = DeviceTypeTable::Instance().Find(deviceId);
  if (!type) {
    VORN_LOG(0, "!! Cannot find device database entry for device id %d!", deviceId);
    return false;
  }
  // The entry is built outside the list, so each early return below destroys it with whatever it
  // owns by then and leaves the list as it was. With create false it is added without a client,
  // and the walks over the list skip it.
  auto entry = std::make_unique<DeviceEntry>();
  entry->deviceId = deviceId;
  entry->name = type->name;
  if (create) {
    if (type->package == device_package::Module) {
      if (type->module.empty()) {
        VORN_LOG(0, "!! No dll file name specified in device database for device id %d!", deviceId);
        return false;
      }
      if (!CreatePluginClient(*entry, type->module)) return false;
    } else if (type->package == device_package::BuiltIn) {
      entry->client = CreateBuiltInClient(deviceId);
    } else if (type->package == 0) {
      entry->client = new CNullDevC(&m_app);
    }
  }
  if (entry->client) {
    // The string lives only to the end of this block, so a client may use the pointer during
    // Define but must copy what it wants to keep.
    const std::string settings = SettingsTextOf(deviceId, stateMachine);
    // Starts negative so that a Define that throws counts as failed, just like one that returns a
    // negative number.
    std::int32_t result = -1;
    DeviceClient* client = entry->client;
    guarded("Define", deviceId, [&] {
      result = client->Define(deviceId, settings.c_str());
      return true;
    });
    if (result < 0) {
      VORN_LOG(0, "!! Device Client Define call failed!");
      return false;  // the entry takes client and module with it
    }
    entry->defineResult = static_cast<std::uint16_t>(result);
  }
  m_entries.push_back(std::move(entry));
  return true;
}

bool DeviceMgr::CreatePluginClient(DeviceEntry& entry, const std::string& moduleName) {
  if (LoadPluginClient(entry, moduleName)) return true;
  VORN_LOG(0, "!! Cannot load Device Client for dev id %d : %s", entry.deviceId, moduleName.c_str());
  // Loading fails only while the entry has no client, so nothing made by the module is left when
  // it is closed.
  entry.module.close();
  return false;
}

bool DeviceMgr::LoadPluginClient(DeviceEntry& entry, const std::string& moduleName) {
  // The name comes from our own table, but it still must not leave the folder.
  if (moduleName.find('/') != std::string::npos || moduleName == "." || moduleName == "..") return false;
  auto module = os::Module::open(m_pluginFolder + "/" + moduleName, os::Module::Check::Safety);
  if (!module) return false;
  auto create = module->symbol(kCreateDeviceClientName);
  if (!create) return false;
  // The entry owns the module before the create function runs, so the client's code stays mapped
  // until the entry's destructor has deleted the client.
  entry.module = std::move(*module);
  auto fn = reinterpret_cast<CreateDeviceClientFn>(*create);
  // A create function that throws leaves the client null and so counts as failed, as does one that
  // returns null.
  guarded("CreateDeviceClient", entry.deviceId, [&] {
    entry.client = fn(&m_app);
    return true;
  });
  return entry.client != nullptr;
}

DeviceClient* DeviceMgr::CreateBuiltInClient(std::uint16_t deviceId) {
  switch (deviceId) {
    case 1:
      return new CHeartBeatDevC(&m_app);
    case 3:
      return new CKBEventDevC(&m_app);
    case 12000:
      return new UserDataDevC(&m_app);
    default:
      // A device marked built-in in the type table needs a case here. CreateClient does not catch
      // this exception, so it reaches the caller, with the list unchanged.
      throw VornAssertion("Assertion \"0\" failed", __FILE__, __LINE__);
  }
}

// Returns a copy, made while the state machine is still held, so the caller does not depend on the
// stored VDP. No state machine, no settings VDP or no payload gives an empty string.
std::string DeviceMgr::SettingsTextOf(std::uint16_t deviceId, VDPStateMachine* stateMachine) {
  if (!stateMachine) return {};
  const auto hold = stateMachine->Acquire();
  const VDPHeader* vdp = stateMachine->GetCollector().FindDevSettings(deviceId);
  if (!vdp) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(vdp);
  const std::size_t size = vdp::sizeBytes(vdp);
  // Also keeps the unsigned subtraction below from wrapping round when the VDP is shorter than its
  // header.
  if (size <= vdp_layout::kPayload) return {};
  // A text without its NUL inside the payload counts as no settings.
  auto text = vdp::textIn({bytes + vdp_layout::kPayload, size - vdp_layout::kPayload});
  return text ? std::string(*text) : std::string();
}

// The result is the number of usable plug-ins found by the new scan, not the number of clients
// removed.
int DeviceMgr::RemoveAllClients() {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  m_entries.clear();
  m_app.BindHardwareCounter(nullptr);
  return ScanDeviceClientDlls();
}

namespace {

// Calls fn on each client, going on after a failure, and returns 1 if at least one failed, else 0.
// The failure text must hold exactly one integer format, for the device id. The caller holds the
// entries lock.
template <class Fn>
int forEachClient(std::vector<std::unique_ptr<DeviceEntry>>& entries, CVornusApp& app, const char* what,
                  const char* failure, Fn fn) {
  app.LogMessage(what);
  int result = 0;
  for (auto& entry : entries) {
    if (!entry->client) continue;
    DeviceClient* client = entry->client;
    if (!guarded(what, entry->deviceId, [&] { return fn(*client); })) {
      app.LogWarning(FormatText(failure, entry->deviceId).c_str());
      result = 1;
    }
  }
  return result;
}

}  // namespace

int DeviceMgr::ArmAll() {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  return forEachClient(m_entries, m_app, "Arming all Device Clients", "Failure to Arm device %d",
                       [](DeviceClient& c) { return c.Arm(); });
}

int DeviceMgr::ReportDefaultsAll() {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  return forEachClient(m_entries, m_app, "Asking all device clients to report defaults",
                       "ReportDefaults failure for device %d", [](DeviceClient& c) { return c.ReportDefaults(); });
}

int DeviceMgr::ShutdownAll() {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  // The clients stay in the list after this; they are deleted when the entries are cleared.
  return forEachClient(m_entries, m_app, "Shutting down all Device Clients", "Failure to Shutdown device %d",
                       [](DeviceClient& c) { return c.Shutdown(); });
}

int DeviceMgr::StartAll() {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  m_app.LogMessage("Starting all Device Clients");
  // Every hardware timing client starts after all the consumers, in list order.
  std::vector<DeviceEntry*> hardware;
  // Two passes: for a list H, A, B where H is a hardware timing device, the order of starting is
  // A, B, H. A client that returns false or throws does not hold back the others, and the result
  // is 0 regardless.
  for (auto& entry : m_entries) {
    if (!entry->client) continue;
    if (IsHardwareTimingDevice(entry->deviceId)) {
      hardware.push_back(entry.get());
      continue;
    }
    guarded("StartData", entry->deviceId, [&] { return entry->client->StartData(); });
  }
  for (DeviceEntry* entry : hardware) guarded("StartData", entry->deviceId, [&] { return entry->client->StartData(); });
  return 0;
}

int DeviceMgr::StopAll() {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  m_app.LogMessage("Stopping all Device Clients");
  for (auto& entry : m_entries)
    if (entry->client) guarded("StopData", entry->deviceId, [&] { return entry->client->StopData(); });
  return 0;
}

bool DeviceMgr::CollectLosses(LossCounters& losses) {
  std::unique_lock<std::recursive_mutex> entries(m_entriesLock, std::try_to_lock);
  if (!entries.owns_lock()) return false;
  // Summed apart from the caller's counters, so that a client that refuses halfway leaves those
  // untouched.
  LossCounters all;
  for (auto& entry : m_entries)
    if (entry->client && !entry->client->AddLosses(all)) return false;
  losses += all;
  return true;
}

void DeviceMgr::GetDevSettings(DataWriter& writer) {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  m_app.LogMessage("Getting DevSettings from all Device Clients");
  for (auto& entry : m_entries) {
    if (!entry->client) continue;
    const char* xml = nullptr;
    guarded("GetSettingsXml", entry->deviceId, [&] {
      xml = entry->client->GetSettingsXml();
      return true;
    });
    if (!xml) continue;
    VdpBuffer vdp(vdp_layout::kHeaderBytes);
    vdp.data()[0] = VDPTYPE_DEVSETTINGS;
    // The device id is stored low byte first: 12000 (0x2EE0) puts E0 at offset 4 and 2E at offset
    // 5. The settings text follows from the payload offset, where SettingsTextOf reads it back.
    byteorder::storeLe16(vdp.data() + 4, entry->deviceId);
    if (!vdp.SetString(vdp_layout::kPayload, xml)) {
      VORN_LOG(0, "!! Settings of device %d do not fit one VDP; not saved", entry->deviceId);
      continue;
    }
    writer.Write(reinterpret_cast<const VDPHeader*>(vdp.data()));
  }
}

void DeviceMgr::AbandonClientOn(std::thread::id thread) {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  for (auto& entry : m_entries) {
    if (!entry->client || !entry->client->RunsOn(thread)) continue;
    // Dropped without a delete: the entry's destructor returns at once for a null client, and the
    // walks over the list pass the entry by. The module moves to an object that is never deleted,
    // so it is never unmapped.
    entry->client = nullptr;
    // Its code still runs on the parked thread: the module stays mapped.
    new os::Module(std::move(entry->module));
  }
}

// The lock is released on return, so a caller that goes on to use the entry must hold it around
// both steps, as the settings methods below do. The first entry with the id wins.
DeviceEntry* DeviceMgr::FindEntry(std::uint16_t deviceId) {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  for (auto& entry : m_entries)
    if (entry->deviceId == deviceId) return entry.get();
  return nullptr;
}

// Also true for an entry without a client, such as one defined with create false or one whose
// client was abandoned.
bool DeviceMgr::HasDevice(std::uint16_t deviceId) { return FindEntry(deviceId) != nullptr; }

// Looks in the names kept by the last scan, by exact file name with case. It does not tell whether
// a device is using the module.
bool DeviceMgr::IsDllLoaded(const std::string& moduleFileName) const {
  return std::find(m_dllNames.begin(), m_dllNames.end(), moduleFileName) != m_dllNames.end();
}

bool DeviceMgr::HasSettingsDialog(std::uint16_t deviceId) {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  DeviceEntry* e = FindEntry(deviceId);
  return e && e->client && guarded("HasSettingsDialog", deviceId, [&] { return e->client->HasSettingsDialog(deviceId); });
}

bool DeviceMgr::CanEditSettingsWhileRunning(std::uint16_t deviceId) {
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  DeviceEntry* e = FindEntry(deviceId);
  return e && e->client &&
         guarded("CanEditSettingsWhileRunning", deviceId,
                 [&] { return e->client->CanEditSettingsWhileRunning(deviceId); });
}

bool DeviceMgr::ShowSettingsDialog(void* parentWindow, std::uint16_t deviceId) {
  // Held until the client's dialog call returns, so the entry cannot be removed meanwhile.
  // CollectLosses on another thread returns false during that time instead of waiting.
  std::lock_guard<std::recursive_mutex> entries(m_entriesLock);

  DeviceEntry* e = FindEntry(deviceId);
  if (!e || !e->client) return false;
  const bool changed =
      guarded("ShowSettingsDialog", deviceId, [&] { return e->client->ShowSettingsDialog(parentWindow, deviceId); });
  if (changed) m_app.SetDocumentModified();
  return changed;
}
