// A spike set's unit side: sort quality of its snapshot and what goes to the
// server, unit finding on the responder's acknowledgements, the automatic
// sort of a whole source, and the unit bytes the set clears and restores.

#include "SpikeAnalysisSupport.h"

#include "vornlib/sorting/UnitClassifierValleySeeking.h"

#include <map>
#include <set>
#include <thread>

namespace spiketest {
namespace {

using clienttest::DeviceCodes;
using clienttest::Sent;
using clienttest::cmd;

// A set whose related sources the test may change.
class OpenSet : public SpikeSampleSet {
 public:
  using SpikeSampleSet::SpikeSampleSet;
  using SampleSet::m_idSorterSrc;
};

class SpikeSortingTest : public SpikeAnalysisFixture {
 protected:
  // The base SetUp has to run first, since m_app is used right after it. The three axes fix the
  // feature space for the tests that don't set others.
  void SetUp() override {
    SpikeAnalysisFixture::SetUp();
    m_app->SetFeatureAxes(1025, 1026, 1028);  // peak, valley, energy
  }
  // Cmd requests of the quality parameters, in order.
  std::vector<Sent> QualitySends() {
    // The filter takes a whole range of parameter codes, so it depends on the quality codes lying
    // together between J3 and PERCENT_SORTED.
    std::vector<Sent> out;
    for (const Sent& s : Sends())
      if (s.parameter >= vdp_param::SORT_QUALITY_J3 && s.parameter <= vdp_param::SORT_QUALITY_PERCENT_SORTED)
        out.push_back(s);
    return out;
  }
  // Units of the snapshot spikes of ch's trode, oldest first.
  static std::vector<int> SnapshotUnits(SpikeSampleSet& set, std::uint16_t ch) {
    // The lock is held over both the count and the reads, so that they see the same snapshot.
    std::vector<int> units;
    auto stores = set.LockStores();
    for (std::uint32_t i = 0; i < set.GetStoreCount(ch, true); ++i)
      units.push_back(set.GetSpike(ch, i, true)[vdp_layout::kUnit]);
    return units;
  }
  // Writes the unit byte of each stored spike in place, with no message to the server. The value
  // is cut to 8 bits, so unit must return 0 to 255.
  static void SetSnapshotUnits(SpikeSampleSet& set, std::uint16_t ch, const std::function<int(std::uint32_t)>& unit) {
    auto stores = set.LockStores();
    for (std::uint32_t i = 0; i < set.GetStoreCount(ch, true); ++i)
      set.GetSpike(ch, i, true)[vdp_layout::kUnit] = std::uint8_t(unit(i));
  }
};

TEST_F(SpikeSortingTest, SortQualityCodes) {
  struct Case {
    const char* name;
    int trodality;
    int spikes;
    std::uint16_t samples;
    std::uint16_t ch;
    int units;
    std::int32_t maxUnits;  // SORT_MAX_UNITS in the mirror
    bool noSorter;
    int code;
  };
  // Several failing rows sit next to a passing one that differs in a single value: 99 against 100
  // spikes, or 65 against 64 samples, which is 260 against 256 samples over a tetrode's four
  // channels. Given 0 units, the call falls back on the mirror's count.
  const Case cases[] = {
      {"channel 0", 1, 200, 32, 0, 2, 2, false, sort_quality::kNoChannel},
      {"no sorter source", 1, 200, 32, 1, 2, 2, true, sort_quality::kNoSorterSource},
      {"no units given, none in the mirror", 1, 200, 32, 1, 0, 0, false, sort_quality::kNoUnits},
      {"no units given, the mirror's two", 1, 200, 32, 1, 0, 2, false, 0},
      {"99 spikes", 1, 99, 32, 1, 2, 2, false, sort_quality::kTooFewSpikes},
      {"100 spikes", 1, 100, 32, 1, 2, 2, false, 0},
      {"tetrode of 65 samples a channel", 4, 150, 65, 1, 2, 2, false, sort_quality::kWaveformTooLong},
      {"tetrode of 64 samples a channel", 4, 150, 64, 1, 2, 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTrodality(kSPK, c.trodality);
    SetUnits(kSPK, 1, c.maxUnits);
    // A new set per row keeps snapshots and earlier quality values from reaching the next one.
    // OpenSet makes the sorter source writable for the row without one.
    auto set = std::make_unique<OpenSet>(*m_app);
    set->Configure(kSPK, kChannels, std::uint16_t(c.trodality), 1000);
    ASSERT_TRUE(set->Init());
    Lcg noise(3);
    set->GetSpikeOptions()->m_eSnapshotMode = 2;
    set->StartCollection(0, false);
    // Each spike of a trode is added as one packet per channel, all with time i. Even i give unit
    // 1 and odd i unit 2, each with its own shape, so the two units form separate clusters.
    for (int i = 0; i < c.spikes; ++i)
      for (int p = 0; p < c.trodality; ++p)
        set->AddSpike(hdrOf(shapedSpikeVdp({.channel = std::uint16_t(1 + p), .trodality = std::uint8_t(c.trodality),
                                            .samples = c.samples, .unit = std::uint8_t(1 + i % 2), .shape = i % 2},
                                           std::uint64_t(i), noise)));
    set->TakeSnapshot(1, false);
    // Cleared only after the snapshot is taken, so collection runs as in the other rows and just
    // the quality check sees no sorter.
    if (c.noSorter) set->m_idSorterSrc = 0;
    // Starting from -1 tells an output that was set to 0 from one that was never written.
    float j3 = -1, pseudoF = -1, lRatio = -1, isoDist = -1, percent = -1;
    EXPECT_EQ(set->ComputeSortQuality(c.ch, 1000, c.units, true, &j3, &pseudoF, &lRatio, &isoDist, &percent, false),
              c.code);
    // In the passing rows each spike carries unit 1 or 2, so all of them count as sorted.
    if (c.code != 0) EXPECT_EQ(percent, 0.0f);  // every output set to 0 first
    else EXPECT_EQ(percent, 100.0f);
  }
  // A trodality above 4 is refused before anything else.
  SetTrodality(kSPK, 8);
  // This set holds no spikes, so a check of the spike count made earlier would have answered
  // kTooFewSpikes instead.
  auto wide = MakeSet(8, 100);
  EXPECT_EQ(wide->ComputeSortQuality(1, 1000, 2, true, nullptr, nullptr, nullptr, nullptr, nullptr, false),
            sort_quality::kTrodalityAbove4);
}

TEST_F(SpikeSortingTest, SortQualityCountsUnitsAboveTheLimitInvalidAndSmoothsAsAsked) {
  SetUnits(kSPK, 1, 30);
  auto set = MakeSet(1, 300);
  set->GetSpikeOptions()->m_bJ3 = true;
  FillSnapshot(*set, 300);
  // A third unsorted, a third units 1 and 2, a third unit 27 (no slot).
  SetSnapshotUnits(*set, 1, [](std::uint32_t i) { return i % 3 == 0 ? 0 : i % 3 == 1 ? 1 + (i / 3) % 2 : 27; });
  float j3 = 0, percent = 0;
  ASSERT_EQ(set->ComputeSortQuality(1, 1000, 2, true, &j3, nullptr, nullptr, nullptr, &percent, true), 0);
  // Units repeat as 0, 1, 27, 0, 2, 27: 100 unsorted, 100 sorted, and 100 of unit 27 that drop out
  // of the total, so 100 / 200 gives 50 percent.
  EXPECT_NEAR(percent, 50.0f, 0.5f);  // of the 200 valid spikes, 100 sorted
  ASSERT_GT(j3, 0.0f);
  // Smoothing 2 mixes in half of the previous value; 4 behaves like 2.
  struct Case {
    int smoothing;
    float weight;
  };
  for (const Case c : {Case{0, 0.0f}, Case{2, 0.5f}, Case{4, 0.5f}, Case{3, 0.75f}}) {
    SCOPED_TRACE(c.smoothing);
    set->GetSpikeOptions()->m_SQSmoothing = 0;
    float fresh = 0;
    ASSERT_EQ(set->ComputeSortQuality(1, 1000, 2, true, &fresh, nullptr, nullptr, nullptr, nullptr, true), 0);
    // The previous value is 2 x fresh after this fake round.
    set->GetSpikeOptions()->m_SQSmoothing = 0;
    SetSnapshotUnits(*set, 1, [](std::uint32_t i) { return i % 3 == 0 ? 0 : i % 3 == 1 ? 1 + (i / 3) % 2 : 27; });
    float again = 0;
    set->GetSpikeOptions()->m_SQSmoothing = c.smoothing;
    ASSERT_EQ(set->ComputeSortQuality(1, 1000, 2, true, &again, nullptr, nullptr, nullptr, nullptr, false), 0);
    EXPECT_NEAR(again, fresh * (1 - c.weight) + fresh * c.weight, 1e-3f * fresh);
    float stored = 0;
    ASSERT_EQ(set->GetLastUnitQualityStats(1, &stored, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(stored, again);
  }
  EXPECT_EQ(set->GetLastUnitQualityStats(0, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(SpikeSortingTest, SortQualityOfChannel600StaysInsideTheSetsTables) {
  Define(clienttest::deviceCodes(), 600);
  SetUnits(kSPK, 600, 2);
  auto set = std::make_unique<SpikeSampleSet>(*m_app);
  set->Configure(kSPK, 600, 1, 150);
  ASSERT_TRUE(set->Init());
  set->GetSpikeOptions()->m_eSnapshotMode = 2;
  // Only channel 600 collects, the highest index the set's tables have to hold.
  set->StartCollection(600, false);
  Lcg noise(5);
  for (int i = 0; i < 150; ++i)
    set->AddSpike(hdrOf(shapedSpikeVdp({.channel = 600, .unit = std::uint8_t(1 + i % 2), .shape = i % 2}, i, noise)));
  set->TakeSnapshot(600, false);
  float isoDist = 0, pseudoF = 0, percent = 0;
  ASSERT_EQ(set->ComputeSortQuality(600, 1000, 2, true, nullptr, &pseudoF, nullptr, &isoDist, &percent, true), 0);
  EXPECT_GT(pseudoF, 0.0f);
  EXPECT_EQ(percent, 100.0f);
  float storedF = 0, storedIso = 0;
  ASSERT_EQ(set->GetLastUnitQualityStats(600, nullptr, &storedF, nullptr, &storedIso), 0);
  EXPECT_EQ(storedF, pseudoF);
  EXPECT_EQ(storedIso, isoDist);
  // Channel 599 was never rated: the query succeeds and writes 0 over the -1, so the results of
  // channel 600 did not spill into its neighbour.
  float other = -1;
  ASSERT_EQ(set->GetLastUnitQualityStats(599, nullptr, &other, nullptr, nullptr), 0);
  EXPECT_EQ(other, 0.0f);
}

TEST_F(SpikeSortingTest, SendSortQualitySendsOnlyTheGivenValuesInTheirOrder) {
  auto set = MakeSet(1, 100);
  const float j3 = 1.5f, pseudoF = 2.5f, lRatio = 0.25f, isoDist = 30.0f, percent = 75.0f;
  struct Case {
    const char* name;
    // The flags stand for J3, pseudo-F, L-ratio, isolation distance and percent sorted; a false
    // one becomes a null pointer, which sends nothing.
    bool given[5];
    std::vector<std::uint16_t> parameters;
  };
  using namespace vdp_param;
  const Case cases[] = {
      {"all five", {true, true, true, true, true},
       {SORT_QUALITY_J3, SORT_QUALITY_PSEUDOF, SORT_QUALITY_LRATIO, SORT_QUALITY_ISODIST, SORT_QUALITY_PERCENT_SORTED}},
      {"the defaults' three", {false, true, false, true, true},
       {SORT_QUALITY_PSEUDOF, SORT_QUALITY_ISODIST, SORT_QUALITY_PERCENT_SORTED}},
      {"none", {false, false, false, false, false}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecords();
    set->SendSortQuality(kSPK, 9, c.given[0] ? &j3 : nullptr, c.given[1] ? &pseudoF : nullptr,
                         c.given[2] ? &lRatio : nullptr, c.given[3] ? &isoDist : nullptr,
                         c.given[4] ? &percent : nullptr);
    const std::vector<Bytes> sent = Requests();
    ASSERT_EQ(sent.size(), c.parameters.size());
    // Looked up by parameter and not by position, since the values left out shift the places of
    // the rest.
    const std::map<std::uint16_t, float> value = {{SORT_QUALITY_J3, j3},
                                                  {SORT_QUALITY_PSEUDOF, pseudoF},
                                                  {SORT_QUALITY_LRATIO, lRatio},
                                                  {SORT_QUALITY_ISODIST, isoDist},
                                                  {SORT_QUALITY_PERCENT_SORTED, percent}};
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(clienttest::sentOf(sent[i]), cmd(c.parameters[i], kSPK, 9));
      EXPECT_EQ(sent[i][vdp_layout::kSubType], VDPSUBTYPE_REQ);
      // One 4-byte float is two 16-bit words of payload, read from byte 16 of the packet.
      EXPECT_EQ(le16(sent[i], vdp_layout::kLengthWords), 2);
      EXPECT_EQ(floatAt(sent[i], 16), value.at(c.parameters[i]));
    }
  }
}

TEST_F(SpikeSortingTest, ClearingAndRestoringUnitBytes) {
  auto set = MakeSet(1, 9);
  FillSnapshot(*set, 9);
  // Spikes 0, 1, 2 get units 0, 4, 255 and the pattern repeats. Unit 255 marks an excluded spike:
  // clearing turns 4 into 0 but leaves 255, and only the restore below turns that into 0 too.
  SetSnapshotUnits(*set, 2, [](std::uint32_t i) { return i % 3 == 0 ? 0 : i % 3 == 1 ? 4 : 255; });
  ClearRecords();
  set->ClearUnitAssignments(2);
  EXPECT_EQ(SnapshotUnits(*set, 2), (std::vector<int>{0, 0, 255, 0, 0, 255, 0, 0, 255}));
  EXPECT_EQ(QualitySends().size(), 5u);
  for (const Sent& s : QualitySends()) EXPECT_EQ(s.channel, 2);
  set->RestoreExcludedSpikes(2);
  EXPECT_EQ(SnapshotUnits(*set, 2), std::vector<int>(9, 0));
  EXPECT_EQ(m_safe.PostedCount(spikeset_hint::kSnapshotSorted, kSPK, 2), 1);
}

TEST_F(SpikeSortingTest, ANewSortMethodClearsTheSourcesUnitBytes) {
  // The set is the application's own, because SetSortMethod gets only the source and has to find
  // the set by it.
  SpikeSampleSet* set = m_app->GetSpikeSampleSet(kSPK);
  ASSERT_NE(set, nullptr);
  FillSnapshot(*set, 9);
  for (std::uint16_t ch : {1, 5})
    SetSnapshotUnits(*set, ch, [](std::uint32_t i) { return i % 3 == 0 ? 2 : i % 3 == 1 ? 4 : 255; });
  m_app->SetSortMethod(kSPK, 3);
  for (std::uint16_t ch : {1, 5}) EXPECT_EQ(SnapshotUnits(*set, ch), (std::vector<int>{0, 0, 255, 0, 0, 255, 0, 0, 255}));
}

TEST_F(SpikeSortingTest, UnitFindingDoesNothingForBoxesAndEllipses) {
  auto set = MakeSet(1, 200);
  FillSnapshot(*set, 200);
  // With a classifier in place, the false result below comes from the sort method and not from a
  // missing classifier.
  set->SetUnitClassifier(std::make_unique<UnitClassifierValleySeeking>());
  for (const std::int32_t method : {2, 6}) {
    SCOPED_TRACE(method);
    Feed(testsupport::cmdOf(kSPK, 0, vdp_param::SORT_METHOD, method));
    ClearRecords();
    EXPECT_FALSE(set->FindUnits(1, true));
    EXPECT_TRUE(Requests().empty());
  }
}

TEST_F(SpikeSortingTest, UnitFindingReplacesTheChannelsUnitsWithTheOnesFound) {
  Feed(testsupport::cmdOf(kSPK, 0, vdp_param::SORT_METHOD, std::int32_t(3)));  // templates
  auto set = MakeSet(1, 400);
  FillSnapshot(*set, 400);
  set->SetUnitClassifier(std::make_unique<UnitClassifierValleySeeking>());
  m_app->SelectSourceChannel(kSPK, 1);
  ClearRecords();
  ASSERT_TRUE(set->FindUnits(1, true));
  using namespace vdp_param;
  std::vector<Sent> sends = Sends();
  // Apart from the quality the sort sends and the selection of the unit.
  std::erase_if(sends, [](const Sent& s) {
    // Both kinds can be sent between the steps, and would shift the fixed positions checked below.
    return (s.parameter >= SORT_QUALITY_J3 && s.parameter <= SORT_QUALITY_PERCENT_SORTED) || s.parameter == SELECT_UNIT;
  });
  // Indexes 0 to 2 and the last entry are read below, so the list has to be long enough first;
  // ASSERT stops the test before an access past the end.
  ASSERT_GE(sends.size(), 4u);
  // The old units go first, then one template per unit found, then sorting on.
  EXPECT_EQ(sends[0], cmd(SORT_ENABLE, kSPK, 1));
  EXPECT_EQ(sends[1], cmd(SORT_MAX_UNITS, kSPK, 1));
  EXPECT_EQ(sends[2], cmd(SORT_ENABLE, kSPK, 1));
  int templates = 0;
  for (const Sent& s : sends) templates += s.parameter == UNIT_TEMPLATE && s.type == VDPTYPE_CMD;
  EXPECT_GE(templates, 2);
  EXPECT_EQ(sends.back(), cmd(SORT_ENABLE, kSPK, 1));
  EXPECT_EQ(m_safe.PostedCount(spikeset_hint::kUnitsFound, kSPK, 1), 1);
  // On the GUI thread the current unit follows at once.
  EXPECT_EQ(m_app->GetCurrentUnit(), templates);
}

// Five classes of one shape far apart in peak and valley: the classifier
// finds more units than the old sorter's device type admits (4).
TEST_F(SpikeSortingTest, UnitFindingBeyondTheDevicesUnitLimitKeepsTheOldUnits) {
  struct Case {
    const char* name;
    std::uint16_t sorterCode;  // 0: the test topology's own sorter (no limit: 26)
    bool found;
  };
  const Case cases[] = {
      {"no limit of the device: 26", 0, true},
      {"a device of at most 4 units", 30, false},
  };
  constexpr int kClasses = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceCodes codes = clienttest::deviceCodes();
    if (c.sorterCode != 0) codes.sorter = c.sorterCode;
    Define(codes);
    Feed(testsupport::cmdOf(kSPK, 0, vdp_param::SORT_METHOD, std::int32_t(sort_method::kTemplate)));
    auto set = MakeSet(1, 600);
    set->GetSpikeOptions()->m_eSnapshotMode = 2;
    set->StartCollection(1, false);
    Lcg noise(21);
    // With i % 5 the amplitudes run 0.15, 0.30, 0.45, 0.60, 0.75, giving 120 spikes of each. All
    // start as unit 1, so any change of units shows afterwards.
    for (int i = 0; i < 600; ++i)
      set->AddSpike(hdrOf(shapedSpikeVdp({.channel = 1, .unit = 1, .amplitude = 0.15f * float(1 + i % kClasses)},
                                         std::uint64_t(i), noise)));
    set->TakeSnapshot(1, false);
    set->SetUnitClassifier(std::make_unique<UnitClassifierValleySeeking>());
    m_app->SelectSourceChannel(kSPK, 1);
    ClearRecords();
    // Log lines add up over the rows, so the count before the call is the base for the check of
    // one more failure.
    const int failures = m_lines.Count("Unit finding failed!");
    EXPECT_EQ(set->FindUnits(1, true), c.found);
    int templates = 0, deletions = 0;
    for (const Sent& s : Sends()) {
      templates += s.parameter == vdp_param::UNIT_TEMPLATE;
      deletions += s.parameter == vdp_param::SORT_MAX_UNITS;
    }
    if (c.found) {
      EXPECT_EQ(templates, kClasses);  // more than the old device would take
      EXPECT_EQ(deletions, 1);
    } else {
      EXPECT_EQ(m_lines.Count("Unit finding failed!"), failures + 1);
      EXPECT_TRUE(Sends().empty());  // nothing deleted, nothing defined
      EXPECT_EQ(SnapshotUnits(*set, 1), std::vector<int>(600, 1));
      EXPECT_EQ(m_safe.PostedCount(spikeset_hint::kUnitsFound, kSPK, 1), 0);
    }
  }
}

TEST_F(SpikeSortingTest, AutoSortOfA96ChannelSourceRatesChannels1To16Only) {
  Define(clienttest::deviceCodes(), 96);
  Feed(testsupport::cmdOf(kSPK, 0, vdp_param::SORT_METHOD, std::int32_t(3)));
  auto set = std::make_unique<SpikeSampleSet>(*m_app);
  set->Configure(kSPK, 96, 1, 20);
  ASSERT_TRUE(set->Init());
  FillSnapshot(*set, 20);
  ClearRecords();
  // Without a classifier nothing is found; the sort and its quality run.
  EXPECT_FALSE(set->AutoSort(0));
  // A set of channels, as one rated channel sends several values.
  std::set<std::uint16_t> rated;
  for (const Sent& s : QualitySends()) rated.insert(s.channel);
  std::set<std::uint16_t> expected;
  for (std::uint16_t ch = 1; ch <= 16; ++ch) expected.insert(ch);
  EXPECT_EQ(rated, expected);
  int enables = 0;
  // All 96 channels get sorting switched on although only 16 are rated, so the limit touches the
  // quality figures alone.
  for (const Sent& s : Sends()) enables += s.parameter == vdp_param::SORT_ENABLE;
  EXPECT_EQ(enables, 96);
  // The auto-sort flag and the analysis state must be back at rest even though no units were
  // found.
  EXPECT_FALSE(m_app->IsAutoSorting());
  EXPECT_EQ(set->GetAnalysisState(0), 0);
  EXPECT_EQ(m_safe.Count(vorn_notify::kFullRefresh), 1);
  // Outside an auto-sort every channel is rated.
  ClearRecords();
  // Channel 40 lies above the auto-sort's limit of 16. Its three values are pseudo-F, isolation
  // distance and percent sorted, the default choice.
  set->SortSnapshot(40, false);
  EXPECT_EQ(QualitySends().size(), 3u);
}

TEST_F(SpikeSortingTest, TwoSetsRatedAtOnceEachUseTheirOwnPCA) {
  // On these axes the features come from each set's own principal components, so a PCA shared
  // between sets would change the results.
  m_app->SetFeatureAxes(1, 2, 3);  // principal components
  SetUnits(kSPK, 1, 2);
  auto a = MakeSet(1, 300);
  auto b = MakeSet(1, 300);
  FillSnapshot(*a, 300, {0.6f}, true, 11);
  FillSnapshot(*b, 300, {0.1f}, true, 12);
  ASSERT_TRUE(a->ComputePCA(1));
  ASSERT_TRUE(b->ComputePCA(1));
  // EXPECT and not ASSERT, because a fatal check can only stand in a function that returns void.
  auto quality = [](SpikeSampleSet& set) {
    float pseudoF = 0, isoDist = 0;
    EXPECT_EQ(set.ComputeSortQuality(1, 1000, 2, false, nullptr, &pseudoF, nullptr, &isoDist, nullptr, true), 0);
    return std::pair(pseudoF, isoDist);
  };
  const auto alone = std::pair(quality(*a), quality(*b));
  // If both sets gave the same figures, a mix-up of their PCAs could not show.
  ASSERT_NE(alone.first, alone.second);
  // Whether the two ratings overlap is up to the scheduler, so ten rounds give a clash more
  // chances to appear.
  for (int round = 0; round < 10; ++round) {
    std::pair<float, float> qa, qb;
    std::thread ta([&] { qa = quality(*a); });
    std::thread tb([&] { qb = quality(*b); });
    // Both joins come before the checks, since the threads write qa and qb by reference.
    ta.join();
    tb.join();
    EXPECT_EQ(qa, alone.first);
    EXPECT_EQ(qb, alone.second);
  }
}

}  // namespace
}  // namespace spiketest
