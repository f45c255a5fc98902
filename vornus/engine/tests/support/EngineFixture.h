#pragma once
// An engine in the test process: a headless host on a Qt core application,
// the application object with "Config" and "Main" in the test's namespace,
// the engine topology in its state machine, and a probe that writes
// requests into "Config" and collects the replies the clients write back.

#include "support/TestEnv.h"
#include "support/TestNamespace.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/Vdp.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/HeadlessHost.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace enginetest {

using Bytes = std::vector<std::uint8_t>;

// A Cmd or Cfg request of the tests.
Bytes cmdRequest(std::uint8_t source, std::uint16_t parameterId, std::uint16_t channel,
                 std::vector<std::uint8_t> payload = {}, std::uint8_t subtype = VDPSUBTYPE_REQ);
Bytes cmdIntRequest(std::uint8_t source, std::uint16_t parameterId, std::uint16_t channel, std::int32_t value);
Bytes cmdTextRequest(std::uint8_t source, std::uint16_t parameterId, std::uint16_t channel, const char* text);
Bytes cfgRequest(std::uint8_t source, std::uint16_t parameterId);
// The request that has the test plug-in write these whole VDPs into every
// output pool of its source, as one block: a process other than the server
// may not write into the server's private pools itself.
inline constexpr std::uint16_t kForwardParam = 20103;
Bytes forwardRequest(std::uint8_t source, const std::vector<Bytes>& vdps);

class ConfigProbe {
 public:
  explicit ConfigProbe(DataPool& pool) : m_pool(pool) {}
  // Writes the request and then a request that every client of `sentinel`
  // answers at once (a channel name for its source); returns the replies to
  // the request written before `sentinelReplies` answers to the sentinel came.
  std::vector<Bytes> Ask(const Bytes& request, std::uint8_t sentinel, int sentinelReplies = 1);
  // Every VDP written into the pool from `after` on that matches the filter.
  std::vector<Bytes> Collect(std::uint64_t after, std::uint8_t type);
  std::uint64_t Written() const { return m_pool.GetVDPsWritten(); }

 private:
  DataPool& m_pool;
};

// Waits until fn holds, polling; false after the time-out.
bool waitFor(const std::function<bool()>& fn, int timeoutMs = 5000);

// The VDPs of that type from that source.
std::vector<Bytes> ofKind(const std::vector<Bytes>& vdps, std::uint8_t type, std::uint8_t source);

// Every VDP of a pool from `after` on, copied.
std::vector<Bytes> poolVdps(DataPool& pool, std::uint64_t after = 0);

// True once "Config" announces the server state after `after` (7: data
// started, the clients armed and running; 6: every client stopped).
bool waitForServerState(DataPool& config, std::uint64_t after, std::uint32_t state, int timeoutMs = 10000);

class EngineFixture : public testsupport::NamespacedTest {
 protected:
  EngineFixture();
  ~EngineFixture() override;

  // A temporary program folder's DeviceClients folder (0700).
  const std::string& PluginFolder() const { return m_pluginFolder; }
  DataPool& Config() { return *m_app->GetConfigDataPool(); }
  DataPool& Main() { return *m_app->GetDataPool(1); }
  VDPStateMachine& State() { return *m_app->GetStateMachine(); }
  // Copies a built test module into the plug-in folder under a name.
  void InstallModule(const std::string& built, const std::string& as);
  // Initialises the engine with "Config" and "Main" of 64 K units, small
  // enough for many engines at once; other options are set before.
  void InitWithSmallPools();

  // First, so that it outlives the engine: what the engine writes into the
  // user's settings (profiles, the on-line clients' Handle) stays the test's.
  testsupport::UserFoldersForTest m_userFolders;
  std::unique_ptr<HeadlessHost> m_host;
  std::unique_ptr<CVornusApp> m_app;
  std::unique_ptr<ConfigProbe> m_probe;
  std::string m_folder;
  std::string m_pluginFolder;
};

}  // namespace enginetest
