#pragma once
// The client core on the demo chain's topology at a given channel count, in
// pools of the benchmark's own namespace: what the data-tick and the
// analysis benchmarks share.

#include "vorncontrol/core/CVornControlApp.h"

#include "BenchNamespace.h"
#include "support/DemoTopology.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/pools/ClientCxn.h"
#include "vornlib/pools/DataPool.h"

#include <memory>

namespace benchclient {

class BenchFrame : public ClientFrame {
 public:
  VornControlOptions& Options() override { return m_options; }
  VornControlVrcOptions& VrcOptions() override { return m_vrc; }
  VornControlColorOptions& ColorOptions() override { return m_colors; }
  void NotifyPanesExcept(int, const void*, std::uint32_t) override { ++hints; }
  void PostNotify(int, std::uint8_t, std::uint16_t) override { ++hints; }
  void PostCommand(int) override {}
  void StartDataTimer(unsigned, std::function<void()>) override {}
  void PumpMessages() override {}
  void RemoveInvalidPanes() override {}
  bool HasSavedLayout() const override { return true; }
  void CreateViewLayout() override {}
  void ShowMainWindow() override {}
  bool OpenSettingsFile(const std::string&) override { return false; }
  vornui::PromptAnswer Ask(const vornui::PromptRequest& r) override { return r.defaultAnswer; }
  void SetStatusText(int, const std::string&) override {}
  VornControlOptions m_options;
  VornControlVrcOptions m_vrc;
  VornControlColorOptions m_colors;
  long hints = 0;
};

class PoolWriterOf : public DataWriter {
 public:
  explicit PoolWriterOf(DataPool& pool) : m_pool(pool) {}
  bool Write(const VDPHeader* vdp) override { return m_pool.WriteVDP(vdp); }

 private:
  DataPool& m_pool;
};

// The application attached to "Main" and "Config", the demo topology of
// channels (as many lanes as that takes) defined and synchronised.
struct DemoClient {
  explicit DemoClient(std::uint16_t channels) {
    topology.channels = channels;
    topology.sourcesPerStage = enginetest::DemoTopology::SourcesNeeded(channels);
    bool existed = false;
    // Not the master: the selection is not told to a server that is not there.
    netClient = std::move(os::PresenceLock::create("VornusIsClient", existed).value());
    main.Open("Main", PoolReader::kMainUnits, true, true);
    config.Open("Config", PoolReader::kConfigUnits, true, true);
    mainCxn.Open("Main", true, true);
    configCxn.Open("Config", false, true);
    app = std::make_unique<CVornControlApp>(frame, 10);
    app->AttachPools(mainCxn, configCxn);
    VDPStateMachine demo;
    enginetest::defineDemoTopology(demo, topology);
    PoolWriterOf writer(config);
    demo.GetTopology().WriteDefinitions(writer, true);
    app->ProcessDataPools();
    app->SyncWithTopology();
  }

  BenchNamespace ns;
  os::PresenceLock netClient;
  enginetest::DemoTopology topology;
  DataPool main, config;
  ClientCxn mainCxn, configCxn;
  BenchFrame frame;
  std::unique_ptr<CVornControlApp> app;
};

}  // namespace benchclient
