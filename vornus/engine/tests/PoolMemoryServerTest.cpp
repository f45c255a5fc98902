// The real SynaptraServer asked, through its own settings file, for a pool
// larger than the whole shared-memory file system. Larger than the file
// system, not merely than what is free: a check that let it through would
// meet posix_fallocate's refusal, never the out-of-memory killer of a machine
// that others share.

#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "support/TestNamespace.h"
#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornui/core/SettingsDocument.h"
#include "vornus/engine/VornusOptions.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

class PoolMemoryServer : public testsupport::NamespacedTest {
 protected:
  ProgramFolder m_program;
};

TEST_F(PoolMemoryServer, AFileAskingForMoreThanTheMachineCanBackIsRefusedAtOpen) {
  struct statvfs shm {};
  ASSERT_EQ(::statvfs("/dev/shm", &shm), 0);
  const std::uint64_t shmBytes = static_cast<std::uint64_t>(shm.f_blocks) * shm.f_frsize;
  // Twice the file system, in the blocks of 1024 units the option counts.
  const std::uint64_t blocks = 2 * shmBytes / (16 * 1024) + 1;
  if (blocks * 1024 > 0xFFFFFFFFull) GTEST_SKIP() << "a pool cannot be made larger than this shared-memory file system";

  const std::string dir = m_program.DataFolder() + "/Korvan/Config_SynaptraServer";
  fs::create_directories(dir);
  VornusOptions options;
  VornusColorOptions colors;
  options.m_ulDefaultPoolSize = static_cast<std::uint32_t>(blocks);
  options.m_bServerEmulEnabled2 = false;
  SettingsDocument settings;
  ASSERT_TRUE(SaveServerSettings(settings, dir + "/Settings_V160.xml", options, colors));

  // Size 0 takes the default of the settings file.
  VDPStateMachine m;
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 0, .name = "Main"}).value());
  defineDevice(m, 1, 1, VDPTYPE_DIGITALBIT, 1, "HeartBeat");
  const std::string vrs = m_program.Path() + "/huge.vrs";
  writeVrs(vrs, m);

  auto server = m_program.StartServer({"--no-autoload", vrs});
  std::vector<std::string> log;
  const bool refused = ProgramFolder::WaitForLine(server, "more than the memory available to back them", &log);
  EXPECT_TRUE(refused);
  EXPECT_EQ(server.waitExit(20000), 1) << "a file named on the command line that cannot be opened ends the start";
  if (!refused) return;
  const std::string& line = log.back();
  const std::uint64_t asked = pool_layout::mappingSize(blocks * 1024);
  char size[32];
  std::snprintf(size, sizeof size, "%.2f MB", static_cast<double>(asked) / 1048576.0);
  EXPECT_NE(line.find(vrs), std::string::npos) << line;
  EXPECT_NE(line.find(std::string("The data pools need ") + size), std::string::npos) << line;
  EXPECT_NE(line.find("MB free for shared memory"), std::string::npos) << line;
  EXPECT_NE(line.find("MB of memory available"), std::string::npos) << line;
  for (const std::string& l : log) EXPECT_EQ(l.find("Opened Data Pool"), std::string::npos) << l;
}

}  // namespace
