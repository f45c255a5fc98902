// The chain a channel display resolves for its source, on a demo-like
// topology in the client core's mirror (no window, no server).

#include "vorncontrol/frame/SourceChain.h"

#include "vorncontrol/core/tests/ClientFixture.h"

#include <gtest/gtest.h>

#include <optional>

using namespace clienttest;

namespace {

class ControlPaneChain : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Define(Codes());
  }
  // The demo's roles: the head digitizes and sets the gain.
  static DeviceCodes Codes() {
    DeviceCodes codes = deviceCodes();
    codes.acquisition = testsupport::deviceCodeWhere([](const DeviceTypeInfo& e) {
      return (e.category == 9 || e.category == 10) && producesOnly(e, VDPTYPE_ANALOG_DEMUX_CONT) &&
             e.HasCapability(device_capability::Gain) && e.HasCapability(device_capability::Digitizing) &&
             !e.HasCapability(device_capability::Thresholding);
    });
    return codes;
  }
  // The current source made so, with its channel.
  void Select(std::uint8_t source, std::uint16_t channel) { m_app->SelectSourceChannel(source, channel); }
};

struct ChainCase {
  const char* name;
  std::uint8_t source;  // the display's source; 0 for none chosen yet
  bool follows;
  int kind;
  std::optional<std::uint8_t> current;  // made current (channel 9) first
  std::uint16_t channel;                // the display's channel before
  std::uint8_t wantSource;
  PaneSourceChain want;
  std::uint16_t wantChannel;
};

}  // namespace

TEST_F(ControlPaneChain, ResolvesEachCapabilityAlongTheChain) {
  // Chains [SPK SPKT SPKC WB] and [FP WB]; "Main" lists SPKC, FP and SPK.
  // The digitizing head is not listed: its nearest listed source downstream
  // stands for it.
  const ChainCase cases[] = {
      {"nothing chosen, following, nothing current", 0, true, 1, std::nullopt, 0, 0, {}, 0},
      {"nothing chosen, not following", 0, false, 3, kSPKC, 0, 0, {}, 0},
      {"nothing chosen, following the current spike band", 0, true, 3, kSPKC, 0, kSPKC,
       {.spike = kSPKC, .listedThresholder = kSPK, .gain = kWB, .thresholder = kSPKT, .sorter = kSPK}, 9},
      {"the spike band, its channel kept", kSPKC, false, 3, kSPKC, 4, kSPKC,
       {.spike = kSPKC, .listedThresholder = kSPK, .gain = kWB, .thresholder = kSPKT, .sorter = kSPK}, 4},
      {"the sorted spikes look upstream", kSPK, true, 1, kSPK, 0, kSPK,
       {.spike = kSPKC, .listedThresholder = kSPK, .gain = kWB, .thresholder = kSPKT, .sorter = kSPK}, 9},
      {"field potentials have no thresholder nor sorter", kFP, true, 3, kFP, 0, kFP,
       {.spike = kSPKC, .listedThresholder = 0, .gain = kWB, .thresholder = 0, .sorter = 0}, 9},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.current) Select(*c.current, 9);
    PaneSourceChain chain;
    std::uint8_t source = c.source;
    std::uint16_t channel = c.channel;
    ResolveSourceChain(*m_app, chain, source, c.follows, c.kind, channel);
    EXPECT_EQ(source, c.wantSource);
    EXPECT_EQ(chain.spike, c.want.spike);
    EXPECT_EQ(chain.listedThresholder, c.want.listedThresholder);
    EXPECT_EQ(chain.gain, c.want.gain);
    EXPECT_EQ(chain.thresholder, c.want.thresholder);
    EXPECT_EQ(chain.sorter, c.want.sorter);
    EXPECT_EQ(channel, c.wantChannel);
  }
}

TEST_F(ControlPaneChain, KeepsWhatWasFoundAndLooksAgainForWhatWasNot) {
  PaneSourceChain chain;
  std::uint8_t source = kFP;
  std::uint16_t channel = 3;
  ResolveSourceChain(*m_app, chain, source, false, 3, channel);
  ASSERT_EQ(chain.thresholder, 0);

  // A thresholder is connected to the field potentials later.
  constexpr std::uint8_t kFPT = 6;
  Feed({testsupport::srcDef(kFPT, Codes().thresholder, kChannels, "FPT", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
        testsupport::srcCxn(kFP, kFPT, kChannels, kChannels), testsupport::poolCxn(kFPT, kMainPool)});
  m_app->RebuildSourceLists();
  chain.gain = 77;  // an id already found is not looked up again
  ResolveSourceChain(*m_app, chain, source, false, 3, channel);
  EXPECT_EQ(chain.thresholder, kFPT);
  EXPECT_EQ(chain.listedThresholder, kFPT);
  EXPECT_EQ(chain.gain, 77);
  EXPECT_EQ(channel, 3);

  // Cleared, the ids of another source's chain are found afresh.
  ClearSourceChain(chain);
  source = kSPKC;
  ResolveSourceChain(*m_app, chain, source, false, 3, channel);
  EXPECT_EQ(chain.gain, kWB);
  EXPECT_EQ(chain.thresholder, kSPKT);
  EXPECT_EQ(chain.sorter, kSPK);
}
