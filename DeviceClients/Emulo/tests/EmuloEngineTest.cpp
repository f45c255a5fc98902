// Emulo.so loaded by an engine of the test process from its DeviceClients
// folder, through the server's control cycle and settings document.

#include "EmuloSettings.h"

#include "support/EngineFixture.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/CVornusDoc.h"
#include "vornus/engine/VornusOptions.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

class EmuloEngine : public EngineFixture {
 protected:
  EmuloEngine() {
    InitWithSmallPools();
    const std::string target = PluginFolder() + "/Emulo.so";
    fs::copy_file(EMULO_MODULE, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
  }
  bool Logged(const std::string& text) const {
    VornLog* log = m_app->GetLog();
    for (int i = 0; i <= log->newest.load(); ++i)
      if (std::string(log->GetEntryMessage(i)).find(text) != std::string::npos) return true;
    return false;
  }
};

// Armed without a source the client shuts itself down, and its settings
// still go into the next save of the settings file.
TEST_F(EmuloEngine, SettingsOutliveAnArmWithoutSources) {
  VDPStateMachine m;
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 256, .name = "Main"}).value());
  define(m, vdp::buildDevDef({.numChannels = 32, .numParts = 1, .deviceId = 500, .name = "Emulo"}).value());
  EmuloSettings settings;
  settings.m_dSqWvFreq = 33.0f;
  define(m, devSettingsVdp(500, settings.ToXml()));
  const std::string vrs = m_folder + "/emulo.vrs";
  writeVrs(vrs, m);
  ASSERT_TRUE(m_app->OpenDocumentFile(vrs));
  ASSERT_TRUE(m_app->Arm());
  EXPECT_TRUE(Logged("No Sources on Emulo Device - shutting down"));
  const std::string saved = m_folder + "/saved.vrs";
  ASSERT_TRUE(m_app->GetDocument()->OnSaveDocument(saved));
  std::ifstream in(saved, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("<m_dSqWvFreq>33</m_dSqWvFreq>"), std::string::npos);
}

}  // namespace
