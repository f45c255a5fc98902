#pragma once
// An engine in the benchmark process: a headless host on a Qt core
// application and the application object over a temporary program folder
// whose DeviceClients folder holds the modules given; removed at the end.

#include "vornlib/VDPStateMachine.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/HeadlessHost.h"
#include "vornus/engine/VornusOptions.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <QCoreApplication>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct BenchEngine {
  // Each module as (built file, name in DeviceClients).
  explicit BenchEngine(const std::vector<std::pair<std::string, std::string>>& modules) {
    namespace fs = std::filesystem;
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    char pattern[] = "/tmp/synaptra-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    const std::string plugins = folder + "/DeviceClients";
    fs::create_directory(plugins);
    fs::permissions(plugins, fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& [built, as] : modules) fs::copy_file(built, plugins + "/" + as);
    host = std::make_unique<HeadlessHost>();
    host->GetOptions().m_ulConfigPoolSize = 256;
    app = std::make_unique<CVornusApp>(*host, plugins);
    app->InitVornus();
  }
  ~BenchEngine() {
    app.reset();
    host.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;

  // Defines the topology through a settings file, as the server opens one.
  bool Open(VDPStateMachine& m) {
    const std::string vrs = folder + "/bench.vrs";
    enginetest::writeVrs(vrs, m);
    return app->OpenDocumentFile(vrs) && app->GetServerState() == 3;
  }

  std::string folder;
  std::unique_ptr<HeadlessHost> host;
  std::unique_ptr<CVornusApp> app;
};
