// A server engine without its window and without its control cycle, for the
// tests: it creates "Config" and "Main" in its namespace, defines a topology
// of a heartbeat (source 1), a user-data client (source 2) and the test
// plug-in of device 584 (source 3), each writing into "Main", and runs the
// clients' Define, ReportDefaults, Arm and StartData itself. A mirror feeds
// every "Config" VDP into the state machine, as a client's would.
//
//   engine_host <DeviceClients folder> [heartbeat period ms]
//
// Prints "ready" once data runs; reads commands from stdin: "quit" stops and
// shuts down in order (exit 0).

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/base/StdoutLog.h"
#include "vornlib/base/VornClock.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/DeviceMgr.h"
#include "vornus/engine/HeadlessHost.h"
#include "vornus/engine/HeartBeatDevC.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <QCoreApplication>

#include <sys/prctl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

class ConfigMirror : public DataPoolMonitor {
 public:
  ConfigMirror(DataPool* pool, VDPStateMachine& machine) : DataPoolMonitor(pool, "ConfigMirror", false), m_machine(machine) {}
  ~ConfigMirror() override { Pause(); }
  void OnVDP(const VDPHeader* vdp, DataReader&) override {
    m_machine.Write(vdp);
    m_seen.fetch_add(1);
  }
  std::uint64_t Seen() const { return m_seen.load(); }

 private:
  VDPStateMachine& m_machine;
  std::atomic<std::uint64_t> m_seen{0};
};

void defineTopology(CVornusApp& app, int heartbeatPeriod) {
  VDPStateMachine& m = *app.GetStateMachine();
  enginetest::defineEngineTopology(m);
  for (std::uint8_t s = 1; s <= 3; ++s) app.AddOutputPool(s, 1);
  // The heartbeat's settings, as a loaded document would hand them over.
  HeartBeatDevSettings settings;
  settings.m_iInjectEveryMsecs = heartbeatPeriod;
  enginetest::define(m, enginetest::devSettingsVdp(1, settings.ToXml()));
}

std::unique_ptr<DataPool> createPool(const char* name, std::uint32_t units) {
  auto pool = std::make_unique<DataPool>();
  if (!pool->Open(name, units, true, true)) {
    std::fprintf(stderr, "cannot create %s\n", name);
    std::exit(2);
  }
  return pool;
}

// Requests written so far have come back through the mirror.
void settle(ConfigMirror& mirror, DataPool& config) {
  for (int i = 0; i < 2000 && mirror.Seen() < config.GetVDPsWritten(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 2) return 2;
  const int period = argc > 2 ? std::atoi(argv[2]) : 1000;
  QCoreApplication qapp(argc, argv);
  HeadlessHost host;
  CVornusApp app(host, argv[1]);
  // Every log line as "log: <text>", told apart from the other lines.
  StdoutLog stdoutLog("log: ");
  app.GetLog()->AddSubscriber(&stdoutLog);
  InitHighResTimer();
  app.GetClock().SetRate(40000.0);
  app.SetConfigDataPool(createPool("Config", 262144));
  app.SetDataPool(1, createPool("Main", 262144));
  ConfigMirror mirror(app.GetConfigDataPool(), *app.GetStateMachine());
  mirror.Start();
  defineTopology(app, period);

  DeviceMgr& devices = app.GetDeviceMgr();
  devices.ScanDeviceClientDlls();
  if (devices.DefineDevices(app.GetStateMachine(), true) != 0) {
    std::printf("define failed\n");
    return 3;
  }
  app.SetServerState(3);
  devices.ReportDefaultsAll();
  settle(mirror, *app.GetConfigDataPool());
  app.SetServerState(6);
  if (devices.ArmAll() != 0) {
    std::printf("arm failed\n");
    return 4;
  }
  app.GetClock().Start(GetSeconds());
  devices.StartAll();
  app.SetServerState(7);
  std::printf("ready\n");
  std::fflush(stdout);

  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    host.RunOnMainThread([] { QCoreApplication::quit(); });
  });
  qapp.exec();
  input.join();
  devices.StopAll();
  app.SetServerState(6);
  mirror.Pause();
  app.ShutDown();
  app.GetLog()->RemoveSubscriber(&stdoutLog);
  std::printf("stopped\n");
  return 0;
}
