// The application's unit operations on the responder: deleting all units
// of a channel or a source (and where it lets the display breathe), the
// automatic sort's refusal without a snapshot and the classifier it leaves
// the set, and calls queued for the GUI thread.

#include "ClientFixture.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vornlib/sorting/LineUnitInfo.h"
#include "vornlib/sorting/UnitClassifierPeakSeeking.h"
#include "vornlib/sorting/UnitClassifierTDistEM.h"
#include "vornlib/sorting/UnitClassifierValleySeeking.h"

#include "support/SpikeStream.h"

#include <thread>

namespace clienttest {
namespace {

using namespace vdp_param;

class AppUnitsTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Define();
    // Each pump notes how many requests had been written by then.
    m_frame.tick = [this] { m_pumpedAt.push_back(Requests().size()); };
  }
  std::vector<std::size_t> m_pumpedAt;
};

TEST_F(AppUnitsTest, DeletingAllUnitsOfASourcePumpsBetweenItsPasses) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::int32_t trodality;
    std::vector<std::size_t> pumpedAt;
  };
  // Every pass pumps at its end, and the second and third also after 32 trodes. With 33 trodes
  // that gives 33, then 33 + 32 = 65 and 66, then 98 and 99. Tetrodes make only 16 trodes, too few
  // for a pump inside a pass.
  const Case cases[] = {
      // Three passes of 64: after the first, at trodes 33 and 65 of the others.
      {"64 single channels", 64, 1, {64, 96, 128, 160, 192}},
      {"64 channels as tetrodes", 64, 4, {16, 32, 48}},
      {"33 single channels", 33, 1, {33, 65, 66, 98, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the topology from SetUp with one of the case's size; the requests this causes are
    // cleared below before counting starts.
    Define(deviceCodes(), c.channels);
    // No spike set: the mirror's trodality.
    SetTrodality(kSPK, c.trodality);
    ClearRecords();
    m_pumpedAt.clear();
    const std::uint64_t pumpsBefore = m_app->GetPumpCount();
    EXPECT_EQ(m_app->DeleteAllUnits(kSPK, 0, true), 0);
    EXPECT_EQ(m_app->GetPumpCount() - pumpsBefore, m_pumpedAt.size());
    EXPECT_EQ(m_pumpedAt, c.pumpedAt);
    const std::vector<Sent> sent = Sends();
    // Rounds up, so a partly filled last trode would count: (64 + 3) / 4 = 16 and (33 + 0) / 1 =
    // 33.
    const std::size_t trodes = (c.channels + c.trodality - 1) / c.trodality;
    ASSERT_EQ(sent.size(), 3 * trodes);
    for (std::size_t i = 0; i < trodes; ++i) {
      // Only the first channel of a trode is addressed: 1, 5, 9 and so on for tetrodes. Each pass
      // covers all trodes before the next begins, so trode i appears at i, trodes + i and 2 *
      // trodes + i.
      const auto ch = std::uint16_t(1 + i * std::size_t(c.trodality));
      EXPECT_EQ(sent[i], cmd(SORT_ENABLE, kSPK, ch));
      EXPECT_EQ(sent[trodes + i], cmd(SORT_MAX_UNITS, kSPK, ch));
      EXPECT_EQ(sent[2 * trodes + i], cmd(SORT_ENABLE, kSPK, ch));
    }
  }
}

TEST_F(AppUnitsTest, DeletingTheUnitsOfOneChannel) {
  SetUnits(kSPK, 3, 4);
  m_app->SetCurrentSource(kSPK);
  m_app->SelectSourceChannel(kSPK, 3);
  m_app->SetCurrentUnit(2);
  ASSERT_EQ(m_app->GetCurrentUnit(), 2);
  ClearRecords();
  // With the middle request refused the call reports -1, yet the closing sort enable is still
  // sent, the current unit drops to 0 and the frame is told.
  m_responder->Refuse(SORT_MAX_UNITS);
  EXPECT_EQ(m_app->DeleteAllUnits(kSPK, 3, true), -1);
  std::vector<Sent> sent = Sends();
  // Changing the current unit sends requests of its own; they are left out so that only the
  // deletion is compared.
  std::erase_if(sent, [](const Sent& s) { return s.parameter == SELECT_UNIT; });
  EXPECT_EQ(sent, (std::vector<Sent>{cmd(SORT_ENABLE, kSPK, 3), cmd(SORT_MAX_UNITS, kSPK, 3),
                                     cmd(SORT_ENABLE, kSPK, 3)}));
  EXPECT_EQ(m_app->GetCurrentUnit(), 0);
  EXPECT_EQ(std::count(m_frame.hints.begin(), m_frame.hints.end(),
                       Hint{vorn_notify::kUnitsDeleted, PackHintArgument(kSPK, 3), true}),
            1);
}

TEST_F(AppUnitsTest, AutoSortWithoutASnapshotSaysSo) {
  // Channel 0 asks for the whole source and 4 for one channel; both are refused with a single
  // prompt and send nothing.
  for (std::uint16_t ch : {0, 4}) {
    m_frame.prompts.clear();
    EXPECT_FALSE(m_app->AutoSort(kSPK, ch));
    EXPECT_EQ(m_frame.prompts, std::vector<std::string>{"You must take a spike snapshot before performing an autosort."});
  }
  EXPECT_TRUE(Sends().empty());
}

TEST_F(AppUnitsTest, AutoSortKeepsAClassifierOfTheSetsMethodAndGivesItTheOptions) {
  SpikeSampleSet* set = m_app->GetSpikeSampleSet(kSPK);
  ASSERT_NE(set, nullptr);
  set->GetSpikeOptions()->m_eSnapshotMode = 2;  // the test takes the snapshot
  set->StartCollection(1, false);
  // The waveforms are flat at 0, 0.1 or 0.2 in turn, enough to fill the store. What the sort finds
  // in them is not checked.
  for (int i = 0; i < 20; ++i) {
    std::vector<std::uint8_t> b;
    spikes::Append(b, {.channel = 1, .timestamp = i, .samples = std::vector<float>(32, 0.1f * float(i % 3))});
    // The spike is given its source here, before the set reads the header; the buffer lasts only
    // for this round of the loop.
    b[vdp_layout::kSourceId] = kSPK;
    set->AddSpike(*reinterpret_cast<const VDPHeader*>(b.data()));
  }
  set->TakeSnapshot(1, false);
  // Without stored spikes the sort would be refused and no classifier would be made, so the cases
  // below would mean nothing.
  ASSERT_GT(set->GetStoreCount(1, true), 0u);

  struct Case {
    const char* name;
    std::int32_t method;
    bool use3D;
    float parameter;  // Parzen, degrees-of-freedom multiplier or peak sigmas
    bool autoMerge;
    float mergeTol;
    bool kept;  // the classifier before stays
  };
  const Case cases[] = {
      {"valley seeking, none before", 100, true, 0.9f, false, 0.5f, false},
      {"valley seeking again", 100, false, 0.4f, false, 0.5f, true},
      {"t-distribution EM replaces valley seeking", 200, true, 7.0f, false, 0.5f, false},
      {"t-distribution EM again", 200, false, 3.0f, false, 0.5f, true},
      {"peak seeking replaces it", 400, false, 2.0f, true, 0.3f, false},
      {"peak seeking again", 400, true, 1.5f, false, 0.8f, true},
      {"standard EM replaces it", 300, true, 0.0f, false, 0.5f, false},
      {"standard EM stays", 300, false, 0.0f, false, 0.5f, true},
      {"valley seeking replaces standard EM", 100, false, 0.6f, false, 0.5f, false},
  };
  // The cases build on one another: each starts with the classifier the previous one left in the
  // set, so their order must be kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After the sort this pointer may refer to a destroyed classifier. It may be compared, as
    // below, but not followed.
    const UnitClassifier* before = set->GetUnitClassifier();
    SpikeSampleSet::Options& o = *set->GetSpikeOptions();
    o.m_eUnitFindingAlgo = c.method;
    o.m_bUse3DForSorting = c.use3D;
    // Options of the other methods get fixed values, so a parameter taken from the wrong option
    // would show up as a difference.
    o.m_fParzenMult = c.method == 100 ? c.parameter : 0.7f;
    o.m_fDOFMult = c.method == 200 ? c.parameter : 5.0f;
    o.m_peakSigmas = c.method == 400 ? c.parameter : 1.0f;
    o.m_bAutoMerge = c.autoMerge;
    o.m_autoMergeTol = c.mergeTol;
    m_app->AutoSort(kSPK, 1);
    const UnitClassifier* now = set->GetUnitClassifier();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->m_nUnitFindingCode, c.method);
    // A replacement is made before the old one goes: never the same address.
    EXPECT_EQ(now == before, c.kept);
    switch (c.method) {
      case 100: {
        // A cast to a reference throws on the wrong type, so this line also checks the class
        // behind the method code. The comparisons hold for a kept classifier as well: it must take
        // over the new options.
        const auto& v = dynamic_cast<const UnitClassifierValleySeeking&>(*now);
        EXPECT_EQ(v.m_bUse3D, c.use3D);
        EXPECT_EQ(v.m_fParzenMult, c.parameter);
        break;
      }
      case 200: {
        const auto& t = dynamic_cast<const UnitClassifierTDistEM&>(*now);
        EXPECT_EQ(t.m_bUse3D, c.use3D);
        EXPECT_EQ(t.m_fDOFMult, c.parameter);
        break;
      }
      case 400: {
        const auto& p = dynamic_cast<const UnitClassifierPeakSeeking&>(*now);
        EXPECT_EQ(p.m_bUse3D, c.use3D);
        EXPECT_EQ(p.m_peakSigmas, c.parameter);
        EXPECT_EQ(p.m_bAutoMerge != 0, c.autoMerge);
        EXPECT_EQ(p.m_autoMergeTol, c.mergeTol);
        break;
      }
      default:
        // Standard EM takes nothing from the options: the 3-D flag stays as made.
        EXPECT_FALSE(now->m_bUse3D);
        break;
    }
  }
}

TEST_F(AppUnitsTest, CallsFromOtherThreadsRunOnTheNextTickOnly) {
  int ran = 0;
  std::thread other([&] { m_app->PostGuiCall([&] { ++ran; }); });
  // Joining first makes sure the call has been queued, and lets ran be read without a race. Zero
  // then shows that posting did not run it on the other thread.
  other.join();
  EXPECT_EQ(ran, 0);
  m_app->RunGuiCalls();
  EXPECT_EQ(ran, 1);
  m_app->PostGuiCall([&] { ++ran; });  // on the GUI thread: at once
  EXPECT_EQ(ran, 2);
}

TEST_F(AppUnitsTest, LineUnitsNeedTheSourcesSpikeSet) {
  std::vector<LineUnitInfo> units;
  units.emplace_back(kSPK, 1, 1, 32);
  // A list with one unit and an empty list are both turned down, and neither leaves a request
  // behind.
  EXPECT_FALSE(m_app->DefineLineUnits(units, true));
  EXPECT_FALSE(m_app->DefineLineUnits({}, true));
  EXPECT_TRUE(Sends().empty());
}

}  // namespace
}  // namespace clienttest
