// Mutated settings files and recordings opened by the engine: each is refused
// with a message or opened sanely, and a recording that opens plays and
// stops; nothing hangs or crashes (the sanitizer build sees the rest). The
// seed is fixed, so a failure repeats.

#include "support/EngineFixture.h"
#include "support/VdpFiles.h"
#include "support/Kv2Pages.h"
#include "support/ProgramFolder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/VornusOptions.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace enginetest;

constexpr int kSettingsFiles = 300;
constexpr int kRecordings = 100;

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : m_rng(seed) {}

  // Bytes flipped, a cut anywhere or at a unit boundary, a piece repeated,
  // or a 16- 32- or 64-bit field set to an edge value.
  Bytes Mutate(Bytes b) {
    if (b.empty()) return b;
    switch (Pick(5)) {
      case 0:
        for (std::size_t k = 1 + Pick(8); k > 0; --k) b[Pick(b.size())] = std::uint8_t(m_rng());
        break;
      case 1: b.resize(Pick(b.size())); break;
      case 2: b.resize(Pick(b.size() / 16) * 16); break;
      case 3: {
        const std::size_t from = Pick(b.size()), length = 1 + Pick(std::min<std::size_t>(256, b.size() - from));
        const Bytes piece(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + length));
        b.insert(b.begin() + std::ptrdiff_t(Pick(b.size())), piece.begin(), piece.end());
        break;
      }
      default: {
        static constexpr std::uint64_t kEdges[] = {0, 1, 0x7f, 0xff, 0xffff, 0x7fffffff, 0xffffffff,
                                                   0x7fffffffffffffff, 0xffffffffffffffff};
        const std::size_t width = std::size_t(1) << (1 + Pick(3));
        if (b.size() < width) break;
        const std::size_t at = Pick(b.size() - width + 1) & ~(width - 1);
        const std::uint64_t v = kEdges[Pick(std::size(kEdges))];
        for (std::size_t i = 0; i < width; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
      }
    }
    return b;
  }

 private:
  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng); }
  std::mt19937_64 m_rng;
};

class FileFuzz : public EngineFixture {
 protected:
  FileFuzz() {
    m_host->GetOptions().m_bServerEmulEnabled2 = false;
    InitWithSmallPools();
    InstallModule("Lowpass.so", "Lowpass.so");
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = m_folder + "/" + name;
    testsupport::writeBytes(path, bytes);
    return path;
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  int LogSize() const { return m_app->GetLog()->newest.load(); }

  // Refused with a word in the log, or opened into a state Define can end in.
  void ExpectRefusedOrSane(bool opened, int logBefore, const std::string& what) {
    if (!opened) {
      EXPECT_GT(LogSize(), logBefore) << what << " was refused without a message";
      return;
    }
    const int state = m_app->GetServerState();
    EXPECT_TRUE(state >= 1 && state <= 6) << what << " opened into state " << state;
  }
};

TEST_F(FileFuzz, MutatedSettingsFilesAreRefusedWithAMessageOrOpenSanely) {
  VDPStateMachine topology;
  defineEngineTopology(topology);
  writeVrs(m_folder + "/good.vrs", topology);
  const Bytes good = Read(m_folder + "/good.vrs");
  ASSERT_FALSE(good.empty());
  Mutator mutate(20261217);
  for (int i = 0; i < kSettingsFiles; ++i) {
    const std::string path = Write("fuzz.vrs", mutate.Mutate(good));
    const int before = LogSize();
    const bool opened = m_app->OpenDocumentFile(path);
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedOrSane(opened, before, "settings file " + std::to_string(i)));
  }
}

TEST_F(FileFuzz, MutatedRecordingsAreRefusedWithAMessageOrPlayAndStop) {
  const Bytes good = kv2pages::spikeSecondRecording(40000.0, 5, 64);
  Mutator mutate(1729);
  int played = 0;
  for (int i = 0; i < kRecordings; ++i) {
    const std::string what = "recording " + std::to_string(i);
    const std::string path = Write("fuzz.kv2", mutate.Mutate(good));
    const int before = LogSize();
    const bool opened = m_app->OpenDocumentFile(path);
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedOrSane(opened, before, what));
    if (!opened || m_app->GetServerState() < 3) continue;
    // It plays, or ends with a word, and stops when told.
    EXPECT_TRUE(m_app->StartData()) << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(m_app->StopData()) << what;
    ++played;
  }
  EXPECT_GT(played, 0) << "some mutations leave a recording that plays";
}

// A few of them named on the server's command line: it ends its start with
// 1 (a damaged file) or defines the system and ends in order on SIGINT.
class FileFuzzServer : public testsupport::NamespacedTest {};

TEST_F(FileFuzzServer, MutatedSettingsFilesOnTheCommandLineEndTheStartOrRunSanely) {
  ProgramFolder program;
  program.InstallPlugin(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/Lowpass.so", "Lowpass.so");
  VDPStateMachine topology;
  defineEngineTopology(topology);
  const std::string goodPath = program.Path() + "/good.vrs";
  writeVrs(goodPath, topology);
  std::ifstream in(goodPath, std::ios::binary);
  const Bytes good{std::istreambuf_iterator<char>(in), {}};
  Mutator mutate(4242);
  for (int i = 0; i < 5; ++i) {
    const std::string path = program.Path() + "/fuzz" + std::to_string(i) + ".vrs";
    const Bytes bytes = mutate.Mutate(good);
    testsupport::writeBytes(path, bytes);
    auto server = program.StartServer({"--no-autoload", path});
    std::vector<std::string> seen;
    if (ProgramFolder::WaitForLine(server, "Define completed.", &seen)) {
      server.kill(SIGINT);
      EXPECT_EQ(server.waitExit(30000), 0) << "file " << i;
    } else {
      EXPECT_EQ(server.waitExit(30000), 1) << "file " << i << ": neither defined nor refused";
    }
  }
}

}  // namespace
