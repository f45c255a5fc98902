// A .vrc load against the real server marks every snapshot analysed when
// the option asks for it, so that no automatic gain, threshold, PCA or sort
// runs over the settings just loaded, also where the load's own replies
// restarted a collection; without the option they stay as they were.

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

  // The load re-initialises the spike sets, whose first snapshot of nothing
  // counts as analysed: without the option only the continuous set shows
  // that the load left the marks alone.
  const struct {
    bool disable;
    std::vector<SampleSet*> marked, unmarked;
  } cases[] = {{false, {}, {continuous}}, {true, {continuous, spikes}, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disable);
    m_frame.Options().m_bDisableAutoAfterLoadingVRC = c.disable;
    for (SampleSet* set : {continuous, spikes}) set->SetChannelAnalysed(0, false);
    m_app->NewDocument();
    ASSERT_TRUE(m_app->OpenDocumentFile(path)) << m_lines.Tail();
    // The replies restart the collections they touch in the ticks that read
    // them; the marks hold once the tick has read them all.
    EXPECT_EQ(m_app->IsRenewingAnalysedMarks(), c.disable);
    ASSERT_TRUE(TickUntil([&] { return !m_app->IsRenewingAnalysedMarks(); }));
    for (int i = 0; i < 5; ++i) m_app->ProcessDataPools();
    for (const bool analysed : {true, false})
      for (SampleSet* set : analysed ? c.marked : c.unmarked)
        for (std::uint16_t ch = 1; ch <= demo.channels; ++ch)
          EXPECT_EQ(set->IsChannelAnalysed(ch), analysed) << "source " << int(set->GetOptions()->m_idSrc) << " ch " << ch;
  }
}

}  // namespace
