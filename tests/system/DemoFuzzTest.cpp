// Random and mutated requests written into "Config" by another process (this
// one) while the demo acquires: the server never crashes or hangs, answers a
// state request between every few hundred, and every stream goes on flowing
// into "Main". The seed is fixed, so a failure repeats.

#include "DemoSystem.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/packets/VdpParams.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using namespace systemtest;
using enginetest::DemoTopology;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRequests = 5000;
constexpr int kStateRequestEvery = 250;

// Requests that stop the data on purpose, that arm while data runs, or that
// name a file for the server to write, stay out: what is tested is that
// nothing else stops it.
bool StopsOrWritesOnPurpose(const Bytes& v) {
  const std::uint8_t type = v[0];
  const std::uint16_t param = byteorder::loadLe16(&v[4]);
  if (type == VDPTYPE_STARTSTOP || type == VDPTYPE_RECORDINGSTARTSTOP) return true;
  if (type == VDPTYPE_CFG && (param == 98 || param == 2000)) return true;
  constexpr std::uint16_t kEnable = 170, kRecordingPath = 271;
  if (type == VDPTYPE_CMD && param == kRecordingPath) return true;
  if ((type == VDPTYPE_CMD || type == VDPTYPE_CFG) && param == kEnable) return true;
  return false;
}

class RequestFuzzer {
 public:
  explicit RequestFuzzer(const DemoTopology& demo) : m_rng(20261217) {
    for (auto stage : {DemoTopology::kEmulo, DemoTopology::kSpikeBand, DemoTopology::kFieldPotential,
                       DemoTopology::kThreshold, DemoTopology::kSorted})
      m_sources.push_back(demo.Source(stage, 0));
  }

  // One request: framed as a VDP (the pool refuses anything else), with
  // whatever inside.
  Bytes Next() {
    for (;;) {
      Bytes v = Shape();
      if (!StopsOrWritesOnPurpose(v)) return v;
    }
  }

 private:
  Bytes Shape() {
    switch (Pick(6)) {
      case 0: return Parameter(VDPTYPE_CFG);
      case 1: return Parameter(VDPTYPE_CMD);
      case 2: return Definition();
      case 3: return Text();
      case 4: return Mutated(Parameter(Pick(2) ? VDPTYPE_CFG : VDPTYPE_CMD));
      default: return Raw(std::uint8_t(Pick(256)));
    }
  }

  // Header of 16 bytes and a payload of `words` 16-bit words, padded to units.
  static Bytes Frame(std::uint8_t type, std::uint8_t source, std::size_t words) {
    Bytes v((words + 7) / 8 * 16 + 16, 0);
    v[0] = type;
    v[1] = source;
    byteorder::storeLe16(&v[2], std::uint16_t(words));
    return v;
  }

  std::uint8_t Source() {
    if (Pick(4) == 0) return std::uint8_t(Pick(256));
    if (Pick(6) == 0) return 0;
    return m_sources[Pick(m_sources.size())];
  }

  std::uint16_t Param() {
    static constexpr std::uint16_t kKnown[] = {1,   2,   100, 101, 105, 106, 130, 140, 150, 160,
                                               165, 175, 180, 191, 200, 210, 220, 252, 300, 20103};
    return Pick(3) == 0 ? std::uint16_t(Pick(65536)) : kKnown[Pick(std::size(kKnown))];
  }

  // A value as a handler may read it: integers, floats and doubles that are
  // ordinary, absurd or not numbers at all.
  void Value(std::uint8_t* at, std::size_t bytes) {
    static const double kDoubles[] = {0.0, 1.0, -1.0, 40000.0, 1e12, -1e300, 1e-300,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
      switch (Pick(4)) {
        case 0: {
          const double d = kDoubles[Pick(std::size(kDoubles))];
          std::memcpy(at + i, &d, 8);
          break;
        }
        case 1: {
          const float f[2] = {float(kDoubles[Pick(std::size(kDoubles))]), float(Pick(100000)) - 50000.0f};
          std::memcpy(at + i, f, 8);
          break;
        }
        case 2: byteorder::storeLe64(at + i, m_rng()); break;
        default: byteorder::storeLe64(at + i, Pick(3)); break;
      }
    }
  }

  Bytes Parameter(std::uint8_t type) {
    const std::size_t words = Pick(4) == 0 ? Pick(80) : std::size_t(Pick(3)) * 28;
    Bytes v = Frame(type, Source(), words);
    byteorder::storeLe16(&v[4], Param());
    v[6] = std::uint8_t(10 + Pick(3));
    Value(v.data() + 8, v.size() - 8);
    // Channels: the whole source, one that exists, one that does not.
    static constexpr std::uint16_t kChannels[] = {0, 1, 32, 33, 1024, 65535};
    if (type == VDPTYPE_CMD) byteorder::storeLe16(&v[8], kChannels[Pick(std::size(kChannels))]);
    return v;
  }

  // Definition requests of every kind, fields anywhere from sane to absurd;
  // while data runs they must be refused, never half done.
  Bytes Definition() {
    static constexpr std::uint8_t kTypes[] = {VDPTYPE_DEVDEF, VDPTYPE_SRCDEF, VDPTYPE_DATAPOOLDEF,
                                              VDPTYPE_SRCCXNDEF, VDPTYPE_DATAPOOLCXNDEF};
    const std::uint8_t type = kTypes[Pick(std::size(kTypes))];
    Bytes v = Frame(type, Source(), Pick(40));
    for (std::size_t i = 4; i < v.size(); ++i) v[i] = std::uint8_t(m_rng());
    const std::size_t subtypeAt = type == VDPTYPE_DEVDEF ? 10 : type == VDPTYPE_SRCDEF ? 9 : 4;
    if (subtypeAt < v.size()) v[subtypeAt] = std::uint8_t(10 + Pick(3));
    if (type == VDPTYPE_DATAPOOLDEF && v.size() >= 16) {
      static constexpr std::uint32_t kBlocks[] = {0, 1, 64, 1000000, 0xffffffffu};
      byteorder::storeLe32(&v[8], kBlocks[Pick(std::size(kBlocks))]);
    }
    return v;
  }

  // Names, comments and user data whose text has no end, or ends anywhere.
  Bytes Text() {
    static constexpr std::uint16_t kTextParams[] = {140, 101, 113, 200};
    const std::size_t words = 1 + Pick(60);
    Bytes v = Frame(VDPTYPE_CMD, Source(), words);
    byteorder::storeLe16(&v[4], kTextParams[Pick(std::size(kTextParams))]);
    v[6] = 10;
    byteorder::storeLe16(&v[8], std::uint16_t(Pick(40)));
    for (std::size_t i = 16; i < 16 + words * 2; ++i) v[i] = std::uint8_t('A' + Pick(26));
    if (Pick(2)) v[16 + Pick(words * 2)] = 0;
    return v;
  }

  // A request cut short, grown, or with bytes changed.
  Bytes Mutated(Bytes v) {
    const std::size_t words = byteorder::loadLe16(&v[2]);
    switch (Pick(3)) {
      case 0: {
        const std::size_t shorter = words ? Pick(words) : 0;
        v.resize((shorter + 7) / 8 * 16 + 16);
        byteorder::storeLe16(&v[2], std::uint16_t(shorter));
        break;
      }
      case 1: {
        const std::size_t longer = words + 1 + Pick(64);
        v.resize((longer + 7) / 8 * 16 + 16, std::uint8_t(m_rng()));
        byteorder::storeLe16(&v[2], std::uint16_t(longer));
        break;
      }
      default:
        for (int k = 0; k < 4; ++k) v[8 + Pick(v.size() - 8)] = std::uint8_t(m_rng());
    }
    return v;
  }

  Bytes Raw(std::uint8_t type) {
    Bytes v = Frame(type, Source(), Pick(120));
    for (std::size_t i = 4; i < v.size(); ++i) v[i] = std::uint8_t(m_rng());
    return v;
  }

  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng); }

  std::mt19937_64 m_rng;
  std::vector<std::uint8_t> m_sources;
};

TEST_F(DemoSystem, FuzzedRequestsNeitherCrashNorStallTheAcquisition) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartData());
  DataPool config;
  ASSERT_TRUE(config.Open("Config", 0, false, true));
  RequestFuzzer fuzz(m_demo);
  int written = 0;
  for (int i = 1; i <= kRequests; ++i) {
    const Bytes v = fuzz.Next();
    written += config.WriteVDP(v.data());
    // Paced like a busy client, so the server's answers keep up.
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (i % kStateRequestEvery == 0) {
      ASSERT_GE(m_api->RequestServerState(), 0) << "after request " << i << "\n" << m_log->Tail();
    }
  }
  EXPECT_GT(written, kRequests / 2) << "most requests are framed as the pool takes them";
  ASSERT_GE(m_api->RequestServerState(), 0) << "after the last request\n" << m_log->Tail();

  // Afterwards every stream of the demo still flows into "Main".
  auto reader = StartReader();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  StopAcquisition();
  const ReaderReport r = StopReader(reader);
  ASSERT_TRUE(r.complete) << r.text;
  for (auto stage : {DemoTopology::kSpikeBand, DemoTopology::kFieldPotential}) {
    const ReaderReport::Record* c = r.Find("continuous", m_demo.Source(stage, 0));
    ASSERT_NE(c, nullptr) << "stage " << stage << "\n" << r.text << m_log->Tail();
    EXPECT_GT(c->U("samples"), 0u) << "stage " << stage << "\n" << r.text;
  }
  for (const std::string& line : m_log->Lines())
    EXPECT_EQ(line.find("terminated"), std::string::npos) << "a thread of the server ended: " << line;
  ShutDown();
}

}  // namespace
