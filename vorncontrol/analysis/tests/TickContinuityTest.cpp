// The data tick hands the continuous blocks of "Main" to the continuous
// manager and reports a gap in a source's timestamps as one drop.

#include "AnalysisFixture.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vornlib/pools/ClientCxn.h"
#include "vornlib/pools/DataPool.h"

#include <gtest/gtest.h>

namespace analysistest {
namespace {

constexpr double kClock = 40000.0;
// Ten seconds of the clock: earlier blocks are the start of acquisition.
constexpr std::uint64_t kTenSeconds = 400000;

class TickContinuity : public AnalysisFixture {
 protected:
  void SetUp() override {
    AnalysisFixture::SetUp();
    ASSERT_TRUE(m_main.Open("Main", 1 << 16, true, true));
    ASSERT_EQ(m_mainCxn.Open("Main", true, true), 0);
    ASSERT_EQ(m_configCxn.Open("Config", false, true), 0);
    m_app->AttachPools(m_mainCxn, m_configCxn);
    std::vector<Bytes> dump{testsupport::bytesOf(vdp::buildStateDumpMarker({.begin = true}))};
    for (const Bytes& b : demoTopology(deviceCodes(), 4)) dump.push_back(b);
    dump.push_back(testsupport::cmdOf(0, 0, vdp_param::TIMESTAMP_FREQ, kClock));
    dump.push_back(testsupport::bytesOf(vdp::buildStateDumpMarker({.begin = false})));
    for (const Bytes& b : dump) ASSERT_TRUE(m_config.WriteVDP(b.data()));
    m_app->ProcessDataPools();
    ASSERT_TRUE(m_app->IsTopologyValid());
    ASSERT_EQ(m_app->SyncWithTopology(), 0);
  }
  void TearDown() override {
    m_app.reset();
    ClientFixture::TearDown();
  }
  // A block of 100 samples on each of the 4 channels of SPKC.
  void Write(std::uint64_t ts) {
    HeapVdp p(VDPTYPE_ANALOG_DEMUX_CONT, kSPKC, 4, 4 * 100 * 2);
    p.header().m_cSubType = 100;
    p.header().m_ts = ts;
    for (int i = 0; i < 400; ++i) p.floats()[i] = 0.01f * float(i % 7);
    ASSERT_TRUE(m_main.WriteVDP(p.bytes.get()));
  }

  DataPool m_main;
  ClientCxn m_mainCxn;
  ClientCxn m_configCxn;
};

TEST_F(TickContinuity, AGapAfterTheFirstTenSecondsIsADrop) {
  ContSampleSet* set = m_app->GetContSampleSet(kSPKC);
  ASSERT_NE(set, nullptr);
  set->GetOptions()->m_bDoAutoGain = set->GetOptions()->m_bDoAutoThresh = false;
  set->StartCollection(0, false);
  // Within the first ten seconds a gap is no drop.
  Write(1000);
  Write(1250);
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiReports, 0u);
  EXPECT_EQ(set->GetCount(1), 200u);
  // After them: the jump there is one, then a block in time none, then
  // one 150 ticks late another.
  Write(kTenSeconds + 1);
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiReports, 1u);
  Write(kTenSeconds + 101);
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiReports, 1u);
  Write(kTenSeconds + 351);
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiReports, 2u);
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiTotalDrops, 2u);
  EXPECT_EQ(set->GetCount(1), 500u);
  // With drops shown only while recording, a stopped server reports none.
  m_safe.m_options.m_bOnlyShowDropsWhileRecording = true;
  Write(kTenSeconds + 1000);
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiReports, 2u);
}

}  // namespace
}  // namespace analysistest
