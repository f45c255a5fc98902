/*
 * Tests the manager that finds plug-in modules, creates a client for each defined device and
 * drives those clients through their control cycle. The tests install modules in a private folder,
 * describe devices in the engine's state, call DefineDevices and then look at the entries, the
 * log's warnings and a trace file. The test module writes its creation, definition, start and
 * destruction to that trace, which is how order becomes visible. Tests that care only about later
 * steps delete the trace first. A missing plug-in folder ends the process, so that case runs in a
 * child.
 */
#include "vornus/engine/DeviceMgr.h"

#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/PresenceLock.h"
#include "vornus/engine/VornusHost.h"

#include <QCoreApplication>
#include "vornus/engine/NullDevC.h"
#include "vornus/engine/UserDataDevC.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

class DeviceManager : public EngineFixture {
 protected:
  // The variable must be set before a module is loaded into this process, since the modules learn
  // from it where to write.
  DeviceManager() {
    m_trace = m_folder + "/trace.txt";
    ::setenv("TEST_PLUGIN_TRACE", m_trace.c_str(), 1);
  }
  // Removed again so that a later test in the same process does not inherit a path in this
  // fixture's folder.
  ~DeviceManager() override { ::unsetenv("TEST_PLUGIN_TRACE"); }

  // Reads the file afresh on each call; a trace that was deleted and not written since gives an
  // empty list.
  std::vector<std::string> Trace() const {
    std::vector<std::string> lines;
    std::ifstream in(m_trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    VornLog* log = m_app->GetLog();
    // The newest value is the index of the last entry, not a count, so the loop includes it.
    for (int i = 0; i <= log->newest.load(); ++i) {
      const std::string m = log->GetEntryMessage(i);
      // rfind with position 0 matches only at the start of the message. The prefix is 10
      // characters long, which is what substr cuts off.
      if (m.rfind("WARNING : ", 0) == 0) out.push_back(m.substr(10));
    }
    return out;
  }
  DeviceMgr& Mgr() { return m_app->GetDeviceMgr(); }

  std::string m_trace;
};

TEST_F(DeviceManager, ScanListsOnlyDeviceClientModules) {
  // The same working module under three names: the hidden one and Sortivad.so are passed over by
  // name, without a warning, so only one counts.
  InstallModule("Lowpass.so", ".hidden.so");
  InstallModule("Lowpass.so", "Lowpass.so");
  InstallModule("Lowpass.so", "Sortivad.so");
  InstallModule("NotAPlugin.so", "NotAPlugin.so");
  std::ofstream(PluginFolder() + "/Broken.so") << "not an ELF file";
  // With full owner permissions the file's mode cannot be the reason it fails to load; its content
  // is.
  fs::permissions(PluginFolder() + "/Broken.so", fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(Mgr().ScanDeviceClientDlls(), 1);
  EXPECT_EQ(Mgr().GetDllNames(), std::vector<std::string>{"Lowpass.so"});
  EXPECT_TRUE(Mgr().IsDllLoaded("Lowpass.so"));
  // Module names are compared with case.
  EXPECT_FALSE(Mgr().IsDllLoaded("lowpass.so"));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "Could not load 'Broken.so'; ignoring DLL. If this prevents Synaptra from starting, please "
                            "contact Korvan.",
                            "'NotAPlugin.so' is a DLL but is not an Synaptra device client; ignoring DLL. If this "
                            "prevents Synaptra from starting, please contact Korvan."}));
}

TEST_F(DeviceManager, ScanOfAnEmptyFolderWarns) {
  EXPECT_EQ(Mgr().ScanDeviceClientDlls(), 0);
  EXPECT_EQ(Warnings(), std::vector<std::string>{"No DLLs found in DeviceClients directory! Looked at : " +
                                                 PluginFolder()});
}

// Each module in a fixture (and folder) of its own: the loader may keep a
// module of the same path mapped.
class PluginLifetime : public DeviceManager, public testing::WithParamInterface<const char*> {};

TEST_P(PluginLifetime, PluginIsCreatedDefinedWithItsSettingsAndDestroyedBeforeItsModule) {
  {
    const char* built = GetParam();
    // Both builds are installed under the one name that device 584 asks for, so the two runs
    // differ only in how the client is deleted.
    InstallModule(built, "Lowpass.so");
    defineDevice(State(), 584, 3, VDPTYPE_DIGITALBIT, 4, "Global Filters");
    // The settings have to be in the state before DefineDevices, which passes them to the new
    // client. The label is unescaped on the way in, as "defined a&b 9" shows, and escaped again by
    // GetSettingsXml.
    define(State(), devSettingsVdp(584, "<TestPluginSettings><m_iValue>9</m_iValue><m_strLabel>a&amp;b</m_strLabel>"
                                        "</TestPluginSettings>"));
    ASSERT_EQ(Mgr().ScanDeviceClientDlls(), 1);
    fs::remove(m_trace);  // the scan loads and unloads the module too
    ASSERT_EQ(Mgr().DefineDevices(&State(), true), 0);
    DeviceEntry* entry = Mgr().FindEntry(584);
    ASSERT_NE(entry, nullptr);
    // The manager keeps what the plug-in's Define returned; 42 is the test module's answer.
    EXPECT_EQ(entry->defineResult, 42);
    EXPECT_EQ(entry->name, "Global Filters");
    EXPECT_TRUE(entry->module.valid());
    EXPECT_STREQ(entry->client->GetSettingsXml(),
                 "<TestPluginSettings>\n\t<m_iValue>9</m_iValue>\n\t<m_strLabel>a&amp;b</m_strLabel>\n"
                 "</TestPluginSettings>\n");
    // From here on the entry pointer must not be used, as its entry is gone.
    Mgr().RemoveAllClients();
    EXPECT_FALSE(Mgr().HasDevice(584));
    const bool ownDeleter = std::string(built).find("with-delete") != std::string::npos;
    std::vector<std::string> expected{"client created", "defined a&b 9"};
    // A module that brings its own deleter is asked to delete its client, so its line comes before
    // the one from the destructor.
    if (ownDeleter) expected.push_back("deleted by module");
    expected.push_back("client destroyed");
    // The loader may keep the module mapped while threads that ran its code
    // live on (this one did); it never goes before its client.
    auto trace = Trace();
    std::erase(trace, "module unloaded");
    EXPECT_EQ(trace, expected);
    // Checked on the unfiltered trace, because the erase above would hide a module that went
    // first.
    EXPECT_NE(Trace().front(), "module unloaded");
  }
}

TEST_F(DeviceManager, SettingsDialogIsFlaggedWhileShownAndMarksTheDocumentModified) {
  InstallModule("Lowpass.so", "Lowpass.so");
  defineDevice(State(), 584, 3, VDPTYPE_DIGITALBIT, 4, "Global Filters");
  // No scan comes before this: defining the device is enough to load its module.
  ASSERT_EQ(Mgr().DefineDevices(&State(), true), 0);
  std::uintptr_t modified = 0;
  // The message is delivered through the event loop, so the value stays 0 until processEvents runs
  // below.
  m_host->SetMessageHandler(vornus_msg::kSetModified, [&](std::uintptr_t w, std::intptr_t) { modified = w; });
  fs::remove(m_trace);
  EXPECT_TRUE(Mgr().HasSettingsDialog(584));
  EXPECT_TRUE(m_app->ShowDeviceSettings(nullptr, 584));
  // The module writes this line while its dialog is open and the presence lock exists; the next
  // check shows that the lock is released afterwards.
  EXPECT_EQ(Trace(), std::vector<std::string>{"dialog flagged"});
  EXPECT_FALSE(os::PresenceLock::exists("VornusIsDisplayingDevSettingsDlg"));
  QCoreApplication::processEvents();
  EXPECT_EQ(modified, 1u);
  EXPECT_FALSE(m_app->ShowDeviceSettings(nullptr, 1)) << "no such device";
}

// The name function goes by position, so the plain build must stay first in the list or the two
// names change places.
INSTANTIATE_TEST_SUITE_P(Deleters, PluginLifetime, testing::Values("Lowpass.so", "with-delete/Lowpass.so"),
                         [](const auto& info) { return info.index == 0 ? "VirtualDestructor" : "ModulesOwnDeleter"; });

// The second argument says whether a client is wanted. With true, an unknown type or a missing
// module fails and leaves no entry behind; with false, the entry is made with a null client and
// needs no module.
TEST_F(DeviceManager, CreateClientRefusesWhatCannotBeMade) {
  EXPECT_FALSE(Mgr().CreateClient(4242, true, &State())) << "no such device type";
  EXPECT_FALSE(Mgr().CreateClient(584, true, &State())) << "module not installed";
  EXPECT_TRUE(Mgr().GetEntries().empty());
  EXPECT_TRUE(Mgr().CreateClient(584, false, &State())) << "an entry without client";
  ASSERT_NE(Mgr().FindEntry(584), nullptr);
  EXPECT_EQ(Mgr().FindEntry(584)->client, nullptr);
}

TEST_F(DeviceManager, BuiltInsAndTheNullClientComeByDeviceKind) {
  clearState(State());
  defineDevice(State(), 12000, 2, VDPTYPE_NONSYNAPTRAVALUES, 2, "UserData");
  defineDevice(State(), 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  // A type without a client of its own.
  const DeviceTypeInfo* none = nullptr;
  // Any type with package 0 will do; without a break the loop ends on the last one.
  for (const DeviceTypeInfo& t : DeviceTypeTable::Instance().Entries())
    if (t.package == 0) none = &t;
  ASSERT_NE(none, nullptr);
  defineDevice(State(), none->code, 5, VDPTYPE_SPIKE, 1, "None");
  ASSERT_EQ(Mgr().DefineDevices(&State(), true), 0);
  EXPECT_NE(dynamic_cast<UserDataDevC*>(Mgr().FindEntry(12000)->client), nullptr);
  EXPECT_NE(dynamic_cast<CNullDevC*>(Mgr().FindEntry(none->code)->client), nullptr);
  // The null client has no settings to save; the others do.
  struct Collect : DataWriter {
    std::vector<std::uint16_t> devices;
    bool Write(const VDPHeader* vdp) override {
      // The device number is the little-endian 16-bit value at byte 4 of the header.
      devices.push_back(byteorder::loadLe16(reinterpret_cast<const std::uint8_t*>(vdp) + 4));
      return true;
    }
  } saved;
  Mgr().GetDevSettings(saved);
  // Device 1 comes first although 12000 was defined first, so a change in the order of saving
  // shows up here.
  EXPECT_EQ(saved.devices, (std::vector<std::uint16_t>{1, 12000}));
}

struct FamilyCase {
  const char* label;
  std::vector<std::uint16_t> devices;
  int result;
  int family;
};

// Each row is defined without clients, so no modules are needed. Two devices of one family agree,
// as 550 and 551 both give 4, while 500 and 510 clash: the result is -1 and the family 0, yet both
// entries are still made.
TEST_F(DeviceManager, HardwareFamilyFollowsTheDevicesAndRefusesAMix) {
  for (const FamilyCase& c : {FamilyCase{"None", {1}, 0, 0}, FamilyCase{"Emulator", {500}, 0, 1},
                              FamilyCase{"Quellon", {510}, 0, 2}, FamilyCase{"VoltaraPair", {550, 551}, 0, 4},
                              FamilyCase{"KestraVoltara", {552}, 0, 8}, FamilyCase{"Conflict", {500, 510}, -1, 0}}) {
    SCOPED_TRACE(c.label);
    clearState(State());
    std::uint8_t source = 1;
    for (std::uint16_t d : c.devices) defineDevice(State(), d, source++, VDPTYPE_ANALOG_DEMUX_CONT, 4, "D");
    // A value no row expects, so a family of 0 afterwards proves that DefineDevices set it.
    m_app->SetHardwareFamily(99);
    Mgr().RemoveAllClients();
    EXPECT_EQ(Mgr().DefineDevices(&State(), false), c.result);
    EXPECT_EQ(m_app->GetHardwareFamily(), c.family);
    EXPECT_EQ(Mgr().GetEntries().size(), c.devices.size());
  }
}

TEST_F(DeviceManager, HardwareTimingClientsStartAfterEveryOther) {
  // One build under three names is enough, since it traces the device it was started for.
  for (const char* name : {"QuellonSDevC.so", "Voltara.so", "Lowpass.so"}) InstallModule("Lowpass.so", name);
  clearState(State());
  defineDevice(State(), 510, 1, VDPTYPE_ANALOG_DEMUX_CONT, 4, "Q");
  defineDevice(State(), 550, 2, VDPTYPE_ANALOG_DEMUX_CONT, 4, "V");
  defineDevice(State(), 551, 3, VDPTYPE_ANALOG_DEMUX_CONT, 4, "MV");
  defineDevice(State(), 584, 4, VDPTYPE_ANALOG_DEMUX_CONT, 4, "LP");
  Mgr().ScanDeviceClientDlls();
  // The conflict is reported, but the clients exist all the same and can be started.
  EXPECT_EQ(Mgr().DefineDevices(&State(), true), -1) << "510 and 550 do not go together";
  fs::remove(m_trace);
  EXPECT_EQ(Mgr().StartAll(), 0);
  // Device 584 is defined last and starts first; the timing devices follow in the order of their
  // definition.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"started 584", "started 510", "started 550", "started 551"}));
}

TEST_F(DeviceManager, ControlCycleCallsReachEveryClientAndCountFailures) {
  clearState(State());
  defineDevice(State(), 12000, 2, VDPTYPE_NONSYNAPTRAVALUES, 2, "UserData");
  ASSERT_EQ(Mgr().DefineDevices(&State(), true), 0);
  // Each of these calls returns the number of clients that failed, so 0 means that all went
  // through.
  EXPECT_EQ(Mgr().ReportDefaultsAll(), 0);
  EXPECT_EQ(Mgr().ArmAll(), 0);
  EXPECT_EQ(Mgr().StartAll(), 0);
  EXPECT_EQ(Mgr().StopAll(), 0);
  EXPECT_EQ(Mgr().ShutdownAll(), 0);
  // A client armed before it was defined fails, and the manager says which.
  UserDataDevC undefined(m_app.get());
  EXPECT_FALSE(undefined.Arm());
  EXPECT_EQ(Warnings().back(), "User Data Device Client not Defined!");
}

// The server ends when its plug-in folder is missing: in a process of its own.
TEST_F(DeviceManager, MissingPluginFolderIsFatal) {
  // Ending the process would take the test runner with it, so the exit code of a child is checked
  // instead.
  testsupport::ChildProcess host("engine_host", {m_folder + "/NoSuchFolder"});
  EXPECT_EQ(host.waitExit(20000), 1);
}

}  // namespace
