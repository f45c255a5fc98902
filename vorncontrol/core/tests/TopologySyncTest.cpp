/*
 * Feeds small topologies into an application, synchronises it and reads back which source is
 * current, overall and for each kind. Choices saved in the frame's options are honoured where they
 * still fit the source's type; otherwise a source is picked from the list. The saved choices
 * therefore have to be in place before the synchronisation runs.
 */
#include "vorncontrol/core/CVornControlApp.h"

#include "ClientFixture.h"

using namespace clienttest;

namespace {

class TopologySync : public ClientFixture {
 protected:
  // A topology of the given sources (id, data type), each on a device of its
  // own and each in "Main".
  void DefineSources(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& sources) {
    using namespace testsupport;
    const DeviceCodes codes = deviceCodes();
    // Each source takes the next code, so a topology can have five sources at most; a sixth would
    // read past the array.
    const std::uint16_t devices[] = {codes.acquisition, codes.spikeFilter, codes.fpFilter, codes.thresholder,
                                     codes.sorter};
    std::vector<Bytes> v{poolDef(kMainPool, "Main")};
    std::size_t i = 0;
    for (const auto& [id, type] : sources) {
      v.push_back(devDef(devices[i], kChannels, "dev"));
      v.push_back(srcDef(id, devices[i++], kChannels, "src", VDPSUBTYPE_ACK, type));
      v.push_back(poolCxn(id, kMainPool));
    }
    Feed(v);
    m_app->SetTopologyValid(true);
  }
};

}  // namespace

// Among several spike sources the first is taken, among several continuous ones the last. A spike
// source also becomes the overall current one, even when a continuous source precedes it: 2, not
// 1, in the first case.
TEST_F(TopologySync, CurrentSourcesArePickedByKindInListOrder) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> sources;
    std::uint8_t current, spike, continuous, digital;
  };
  const Case cases[] = {
      {"SpikeFirstWins", {{1, VDPTYPE_ANALOG_DEMUX_CONT}, {2, VDPTYPE_SPIKE}, {3, VDPTYPE_SPIKE}}, 2, 2, 1, 0},
      {"LastContinuous", {{1, VDPTYPE_ANALOG_DEMUX_CONT}, {2, VDPTYPE_ANALOG_DEMUX_CONT}}, 2, 0, 2, 0},
      {"OtherKindsOnly", {{4, VDPTYPE_DIGITAL}, {5, VDPTYPE_NONSYNAPTRAVALUES}}, 4, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The frame serves all cases, so its saved choices go back to the defaults before the next
    // application is built on it.
    m_frame.m_vrcOptions = VornControlVrcOptions();
    m_app = std::make_unique<CVornControlApp>(m_frame, kReplyPolls);
    DefineSources(c.sources);
    ASSERT_EQ(m_app->SyncWithTopology(), 0);
    EXPECT_EQ(m_app->GetCurrentSource(), c.current);
    EXPECT_EQ(m_app->GetCurrentSourceOfKind(1), c.spike);
    EXPECT_EQ(m_app->GetCurrentSourceOfKind(3), c.continuous);
    EXPECT_EQ(m_app->GetCurrentSourceOfKind(2), c.digital);
    for (const auto& [id, type] : c.sources) EXPECT_EQ(m_app->GetCurrentChannel(id), 1) << int(id);
  }
}

TEST_F(TopologySync, SavedCurrentSourcesCountOnlyWhenTheirKindStillFits) {
  // Source 1 is continuous, so it is refused as the spike choice and 2 is taken instead. As the
  // continuous and the overall choice it fits and stays.
  m_frame.m_vrcOptions.m_idCurrSrcForChanType[1] = 1;  // names a continuous source
  m_frame.m_vrcOptions.m_idCurrSrcForChanType[3] = 1;
  m_frame.m_vrcOptions.m_idCurrSrc = 1;
  DefineSources({{1, VDPTYPE_ANALOG_DEMUX_CONT}, {2, VDPTYPE_SPIKE}});
  ASSERT_EQ(m_app->SyncWithTopology(), 0);
  EXPECT_EQ(m_app->GetCurrentSource(), 1);
  EXPECT_EQ(m_app->GetCurrentSourceOfKind(1), 2);
  EXPECT_EQ(m_app->GetCurrentSourceOfKind(3), 1);
  EXPECT_EQ(m_frame.Count(vorn_notify::kDefinitionsChanged), 1);
  EXPECT_TRUE(m_app->IsDataReady());
}

TEST_F(TopologySync, ACurrentSourceTheTopologyLostOrChangedIsChosenAnew) {
  DefineSources({{1, VDPTYPE_ANALOG_DEMUX_CONT}, {2, VDPTYPE_SPIKE}, {3, VDPTYPE_SPIKE}});
  ASSERT_EQ(m_app->SyncWithTopology(), 0);
  // Choosing a source overall also makes it the current one of its kind.
  m_app->SetCurrentSource(3);
  ASSERT_EQ(m_app->GetCurrentSourceOfKind(1), 3);
  // Source 3 is gone and source 2 is continuous now.
  m_app->GetStateMachine().Clear();
  DefineSources({{1, VDPTYPE_ANALOG_DEMUX_CONT}, {2, VDPTYPE_ANALOG_DEMUX_CONT}, {4, VDPTYPE_SPIKE}});
  m_app->RebuildSourceLists();
  m_app->ChooseCurrentSources();
  // Source 4 is the only spike source left and replaces 3. Source 1 is still continuous, so it
  // stays current although 2 is now the last of that kind.
  EXPECT_EQ(m_app->GetCurrentSource(), 4);
  EXPECT_EQ(m_app->GetCurrentSourceOfKind(1), 4);
  EXPECT_EQ(m_app->GetCurrentSourceOfKind(3), 1);
}

TEST_F(TopologySync, ATopologyWithoutSourcesCannotBeSynchronised) {
  Feed(testsupport::poolDef(kMainPool, "Main"));
  EXPECT_EQ(m_app->SyncWithTopology(), -1);
  EXPECT_FALSE(m_app->IsDataReady());
}
