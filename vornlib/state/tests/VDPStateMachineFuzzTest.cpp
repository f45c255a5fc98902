// Random and mutated VDP streams into a state machine, every query run after
// each. Each VDP sits in a heap block of exactly its own size, so the
// sanitizer build catches any read past a payload. Seeded and of a fixed
// size: a failure names its stream and replays.

#include "vornlib/state/VDPStateMachine.h"

#include "vornlib/packets/VDPParameterIds.h"

#include "support/StateMachineAnswers.h"
#include "support/StateMachineConfig.h"
#include "support/FuzzStream.h"
#include "support/StateVdps.h"

#include <gtest/gtest.h>

#include <random>

using namespace testsupport;

namespace {

constexpr int kStreams = 300;
constexpr int kVdpsPerStream = 80;

constexpr std::uint16_t kQueriedParams[] = {
    vdp_param::VORNUS_STATE, 100, 101, 120, 130, 140, 150, 160, 165, 170, 175, 180, 190, 191, 200, 220, 230,
    233, 234, 235, 242, 250, 251, 252, 280, 281, 282, 283, 284, 285, 286, 287};

class StreamMaker : public FuzzRandom {
 public:
  explicit StreamMaker(std::uint32_t seed) : FuzzRandom(seed) {}

  Bytes Stream() {
    Bytes all;
    if (Chance(2)) {
      for (const Bytes& v : realisticConfiguration()) all.insert(all.end(), v.begin(), v.end());
    }
    for (int i = 0; i < kVdpsPerStream; ++i) {
      const Bytes v = OneVdp();
      all.insert(all.end(), v.begin(), v.end());
    }
    if (Chance(2)) Mutate(all);
    return all;
  }

 private:
  std::uint8_t SourceId() { return std::uint8_t(Below(7)); }
  std::uint16_t Channel() { return Chance(8) ? std::uint16_t(Below(0x10000)) : std::uint16_t(Below(10)); }

  Bytes OneVdp() {
    switch (Below(6)) {
      case 0: return srcDef(SourceId(), 550, std::uint16_t(Below(40)));
      case 1: {
        std::vector<vdp::ChannelMapEntry> map;
        for (std::uint32_t i = Below(6); i > 0; --i) map.push_back({Channel(), Channel()});
        return srcCxn(SourceId(), SourceId(), Channel(), Channel(), std::uint16_t(Below(3)), map,
                      Chance(4) ? VDPSUBTYPE_REMACK : VDPSUBTYPE_ACK);
      }
      default: return Parameter();
    }
  }

  // A Cmd or Cfg of a queried parameter whose payload is any length, often
  // shorter than the value or unterminated.
  Bytes Parameter() {
    const std::uint16_t words = Chance(3) ? 0 : std::uint16_t(Below(Chance(10) ? 1100 : 12));
    Bytes b(VDPUnits(words) * 16, 0);
    b[0] = Chance(2) ? VDPTYPE_CMD : VDPTYPE_CFG;
    b[1] = SourceId();
    byteorder::storeLe16(&b[2], words);
    byteorder::storeLe16(&b[4], kQueriedParams[Below(std::size(kQueriedParams))]);
    b[6] = Chance(10) ? VDPSUBTYPE_REMACK : VDPSUBTYPE_ACK;
    b[7] = std::uint8_t(Below(4));
    for (std::size_t i = 8; i < b.size(); ++i) b[i] = Chance(3) ? 0 : std::uint8_t(Below(256));
    if (b[0] == VDPTYPE_CMD) byteorder::storeLe16(&b[8], Channel());
    if (Chance(2)) {
      static const char* const kPatterns[] = {"%d", "%s%n%p", "%99999d", "%%%-32.32x%d", "%"};
      const char* text = kPatterns[Below(std::size(kPatterns))];
      std::memcpy(&b[16], text, std::min(std::strlen(text), std::size_t(2) * words));
    }
    return b;
  }


};

TEST(VDPStateMachineFuzz, RandomAndMutatedStreamsAnswerEveryQueryWithinBounds) {
  for (int stream = 0; stream < kStreams; ++stream) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    StreamMaker maker(std::uint32_t(stream) * 104729u + 3u);
    const Bytes all = maker.Stream();
    VDPStateMachine m({.trackTopology = true, .checkOrder = true});
    ForEachExactVdp(all, [&](const VDPHeader* v) { EXPECT_TRUE(m.Write(v)); });
    const auto answers = allAnswers(m, {0, 1, 2, 4, 5, 6}, {0, 1, 5, 37, 0xFFFF});
    EXPECT_FALSE(answers.empty());
    for (std::uint8_t s = 0; s < 7; ++s) EXPECT_LE(m.GetChannelNameEx(s, 3).size(), 1023u);
    if (HasFailure()) return;
  }
}

}  // namespace
