// A .vrc load against the real server marks every snapshot analysed when
// the option asks for it, so that no automatic gain, threshold, PCA or sort
// runs over the settings just loaded; without the option they stay as they
// were.

#include "vorncontrol/analysis/ContSampleSet.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"

#include "RealServerFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

using namespace clienttest;
using enginetest::DemoTopology;

namespace {

class VrcLoadSnapshots : public RealServerFixture {
 protected:
  VrcLoadSnapshots() { m_topologyOnly = true; }

  testsupport::UserFoldersForTest m_folders;
};

TEST_F(VrcLoadSnapshots, TheLoadMarksEverySnapshotAnalysedWhenTheOptionSaysSo) {
  DemoTopology demo;
  demo.channels = 8;
  ASSERT_NO_FATAL_FAILURE(StartServer(demo));
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  const std::string path = m_program.Path() + "/settings.vrc";
  ASSERT_TRUE(m_app->SaveDocumentAs(path)) << m_lines.Tail();
  SampleSet* continuous = m_app->GetContSampleSet(demo.Source(DemoTopology::kSpikeBand, 0));
  SampleSet* spikes = m_app->GetSpikeSampleSet(demo.Source(DemoTopology::kSorted, 0));
  ASSERT_NE(continuous, nullptr);
  ASSERT_NE(spikes, nullptr);

  for (const bool disable : {false, true}) {
    SCOPED_TRACE(disable);
    m_frame.Options().m_bDisableAutoAfterLoadingVRC = disable;
    for (SampleSet* set : {continuous, spikes}) set->SetChannelAnalysed(0, false);
    m_app->NewDocument();
    ASSERT_TRUE(m_app->OpenDocumentFile(path)) << m_lines.Tail();
    for (SampleSet* set : {continuous, spikes})
      for (std::uint16_t ch = 1; ch <= demo.channels; ++ch) EXPECT_EQ(set->IsChannelAnalysed(ch), disable) << ch;
  }
}

}  // namespace
