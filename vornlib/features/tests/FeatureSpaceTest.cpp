/*
 * Pins how spike bytes become feature numbers. Helpers build spikes and definition packets in
 * memory; the tests fill a FeatureSpace by hand or from a packet, then compute single values, a
 * whole list of definitions, a run of spikes or two PCA features at once. PCA features also depend
 * on m_pPCASupplier, which is asked for the record of the spike's channel. A refused packet must
 * leave the definitions alone, whereas a refused spike must clear the output.
 */
#include "vornlib/features/FeatureSpace.h"

#include "vornlib/features/SpikePCA.h"
#include "vornlib/base/VornException.h"
#include "support/SpikeStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The peak 0.9 is at index 3 and the valley -0.7 at index 4. The expected values of many tests
// below are worked from these eight samples, so changing one means reworking them.
const std::vector<float> kWave = {0.1f, 0.5f, -0.3f, 0.9f, -0.7f, 0.2f, 0.0f, -0.1f};

Bytes SingleSpike(std::vector<float> samples = kWave, std::uint16_t channel = 1) {
  return spikes::Stream({{.channel = channel, .timestamp = 123456789, .samples = std::move(samples)}});
}

// Trode of channels first..first+n-1 whose sample s of electrode e is 100 e + s.
Bytes NumberedTrode(int n, int samples, std::uint16_t first) {
  std::vector<spikes::Spike> list;
  for (int e = 1; e <= n; ++e) {
    // Each electrode is a spike record of its own, on its own channel, and all of them carry the
    // trodality n.
    spikes::Spike s;
    s.channel = std::uint16_t(first + e - 1);
    s.trodality = std::uint8_t(n);
    for (int k = 0; k < samples; ++k) s.samples.push_back(float(100 * e + k));
    list.push_back(s);
  }
  return spikes::Stream(list);
}

// A ratio feature of 0 means that the value is not divided.
FeatureDefinition Def(std::uint16_t id, std::uint16_t param = 0, std::uint16_t ratio = 0, std::uint16_t ratioParam = 0) {
  FeatureDefinition d;
  d.m_wFeature = id, d.m_wParam = param, d.m_wRatioFeature = ratio, d.m_wRatioParam = ratioParam;
  return d;
}

// Builds a packet: type in byte 0, payload length in 16-bit words at byte 2, definitions of 24
// bytes each from byte 16. Three definitions take 72 bytes, so their length is 36. The length is
// written as given and may disagree with the number of definitions, which the refusal cases use.
Bytes DefinitionVdp(const std::vector<FeatureDefinition>& defs, std::uint16_t lengthWords) {
  // Sized for the larger of the stated length and the definitions, so the store loop stays inside
  // the buffer even when the stated length is too small.
  Bytes v(16 + std::max<std::size_t>(2 * lengthWords, defs.size() * 24), 0);
  v[0] = VDPTYPE_CMD;
  byteorder::storeLe16(v.data() + 2, lengthWords);
  for (std::size_t i = 0; i < defs.size(); ++i) StoreFeatureDefinition(v.data() + 16 + 24 * i, defs[i]);
  return v;
}

// Calls CalcFeature directly, without a definition and so without a ratio. The param selects an
// electrode counted from 1; 0 selects none.
float Feature(const FeatureSpace& fs, std::uint16_t id, const Bytes& spike, unsigned param = 0) {
  const SpikeEvent event(spike);
  return fs.CalcFeature(id, event, param);
}

// Holds a record for channel 1 only and returns null for the rest. It counts each request,
// including those answered with null, so a test can show that the supplier was not asked at all.
class OnePCA : public PCASupplier {
 public:
  SpikePCA* GetPCA(std::uint16_t channel) override {
    ++asked;
    return channel == 1 ? &pca : nullptr;
  }
  SpikePCA pca;
  int asked = 0;
};

}  // namespace

struct FeatureCase {
  const char* label;
  std::uint16_t id;
  float value;
};

class FeatureOfLiteralSpike : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(FeatureOfLiteralSpike, IsComputedAsItsIdSays) {
  FeatureSpace fs;
  EXPECT_NEAR(Feature(fs, GetParam().id, SingleSpike()), GetParam().value, 1e-5);
}

// Worked from kWave: the squares add up to 1.70, so the energy is 100 / 8 * 1.70 = 21.25 and its
// root form is sqrt(1.70). The timestamp 123456789 is divided by 1000 and loses its remainder.
// Slice ids count samples from 1: 4003 reads index 2, which is -0.3, and 4009 asks for a ninth
// sample of eight and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Ids, FeatureOfLiteralSpike,
    ::testing::Values(FeatureCase{"Peak", 1025, 0.9f}, FeatureCase{"Valley", 1026, -0.7f},
                      FeatureCase{"PeakValley", 1027, 1.6f}, FeatureCase{"Energy", 1028, 21.25f},
                      FeatureCase{"SqrtEnergy", 1029, 1.3038405f}, FeatureCase{"NLEnergy", 1030, 9.8f},
                      FeatureCase{"Timestamp", 2000, 123456.0f}, FeatureCase{"Slice3", 4003, -0.3f},
                      FeatureCase{"SliceBeyondTheWaveform", 4009, 0.0f}, FeatureCase{"PeakFwhm", 3000, 0.0f},
                      FeatureCase{"ValPeakTicks", 3006, 0.0f}, FeatureCase{"TemplateDiff", 6001, 0.0f},
                      FeatureCase{"TemplateDiffLast", 6254, 0.0f}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FeatureSpace, AnEmptyRangeGivesTheStartingValues) {
  // Equal bounds, reversed bounds and a start beyond the eight samples leave nothing to scan. The
  // maximum then stays at its start of -2 and the minimum at 2, which makes peak minus valley -4;
  // the energies come out as 0 although there are no samples to divide by.
  for (auto [start, end] : {std::pair{5, 5}, std::pair{6, 2}, std::pair{20, 0}}) {
    SCOPED_TRACE(start);
    FeatureSpace fs;
    fs.m_wSortRangeStart = std::uint16_t(start), fs.m_wSortRangeEnd = std::uint16_t(end);
    EXPECT_EQ(Feature(fs, 1025, SingleSpike()), -2.0f);
    EXPECT_EQ(Feature(fs, 1026, SingleSpike()), 2.0f);
    EXPECT_EQ(Feature(fs, 1027, SingleSpike()), -4.0f);
    EXPECT_EQ(Feature(fs, 1029, SingleSpike()), 0.0f);
    EXPECT_EQ(Feature(fs, 1030, SingleSpike()), 0.0f);
    EXPECT_EQ(Feature(fs, 1028, SingleSpike()), 0.0f);
  }
}

TEST(FeatureSpace, TheRangeLimitsAmplitudeFeaturesAndIsCutAtTheWaveformsEnd) {
  FeatureSpace fs;
  // The end is exclusive, so this range holds indexes 4 and 5: -0.7 and 0.2.
  fs.m_wSortRangeStart = 4, fs.m_wSortRangeEnd = 6;
  EXPECT_FLOAT_EQ(Feature(fs, 1025, SingleSpike()), 0.2f);
  EXPECT_FLOAT_EQ(Feature(fs, 1026, SingleSpike()), -0.7f);
  fs.m_wSortRangeEnd = 60000;
  EXPECT_FLOAT_EQ(Feature(fs, 1026, SingleSpike()), -0.7f);
  // The end of 60000 is cut to 8, leaving indexes 4 to 7. The divisor is the 4 samples in the
  // range, not the 8 of the waveform: 25 * 0.54 = 13.5.
  EXPECT_FLOAT_EQ(Feature(fs, 1028, SingleSpike()), 100.0f / 4 * (0.49f + 0.04f + 0.01f));
}

TEST(FeatureSpace, ARatioFeatureBelowATenthInMagnitudeDividesByATenthAndZeroByOne) {
  FeatureSpace fs;
  // Divides the peak by the first sample. A divisor of 0.05 becomes 0.1 and gives 1 / 0.1 = 10;
  // -0.05 becomes -0.1, keeping its sign, and gives -10; 0 becomes 1; 0.5 is large enough to be
  // used as it is.
  const FeatureDefinition d = Def(1025, 0, 4001);
  EXPECT_FLOAT_EQ(fs.CalcFeatureValue(&d, SingleSpike({0.05f, 1.0f})), 10.0f);
  EXPECT_FLOAT_EQ(fs.CalcFeatureValue(&d, SingleSpike({-0.05f, 1.0f})), -10.0f);
  EXPECT_FLOAT_EQ(fs.CalcFeatureValue(&d, SingleSpike({0.0f, 1.0f})), 1.0f);
  EXPECT_FLOAT_EQ(fs.CalcFeatureValue(&d, SingleSpike({0.5f, 1.0f})), 2.0f);
}

struct SliceCase {
  const char* label;
  int samples;
  std::uint16_t id;
  unsigned param;
  float value;
};

class TrodeSlice : public ::testing::TestWithParam<SliceCase> {};

TEST_P(TrodeSlice, ReadsTheSampleOfTheSelectedElectrode) {
  FeatureSpace fs;
  EXPECT_EQ(Feature(fs, GetParam().id, NumberedTrode(4, GetParam().samples, 5), GetParam().param), GetParam().value);
}

// With param 0 the slice number runs end to end over the electrodes: sample 40 at 32 per electrode
// is the eighth of electrode 2, index 7, hence 207. With param 3 it stays within electrode 3:
// index 39 of 48 gives 339. Sample 33 of electrode 2 therefore gives 0 and does not run on into
// electrode 3.
INSTANTIATE_TEST_SUITE_P(
    Selectors, TrodeSlice,
    ::testing::Values(SliceCase{"EndToEndReachesElectrodeTwo", 32, 4040, 0, 207.0f},
                      SliceCase{"ElectrodeThreeOf48", 48, 4040, 3, 339.0f},
                      SliceCase{"LastSampleEndToEnd", 32, 4128, 0, 431.0f},
                      SliceCase{"PastTheTrodeEndToEnd", 32, 4129, 0, 0.0f},
                      SliceCase{"PastTheElectrodesWaveform", 32, 4033, 2, 0.0f},
                      SliceCase{"ElectrodeTheTrodeLacks", 32, 4001, 5, 0.0f},
                      SliceCase{"NoSamplesAtAll", 0, 4001, 0, 0.0f}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FeatureSpace, TrodeAmplitudesPoolAllElectrodesOrTakeTheSelectedOne) {
  FeatureSpace fs;
  const Bytes trode = NumberedTrode(4, 8, 1);
  EXPECT_EQ(Feature(fs, 1025, trode, 0), 407.0f);
  // The smallest sample is 100, which never gets below the starting value.
  EXPECT_EQ(Feature(fs, 1026, trode, 0), 2.0f);  // the minimum starts at 2
  EXPECT_EQ(Feature(fs, 1025, trode, 2), 207.0f);
  // An electrode the trode lacks gives plain 0, not the -2 that an empty range leaves.
  EXPECT_EQ(Feature(fs, 1025, trode, 9), 0.0f);
}

TEST(FeatureSpace, PCAFeaturesProjectOnTheSuppliersRecordOfTheSpikesChannel) {
  OnePCA supplier;
  // A PCA payload has 8 header bytes, with the component count at 0 and the points per component
  // at 2, followed by one row of floats per component.
  Bytes payload(8 + 2 * 8 * 4, 0);
  byteorder::storeLe16(payload.data(), 2);
  byteorder::storeLe16(payload.data() + 2, 8);
  // Each row holds a single 1, so a projection just picks a sample: row 0 picks index 0, which is
  // 0.1, and row 1, starting at entry 8, picks index 3, which is 0.9.
  const float rows[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  std::memcpy(payload.data() + 8, rows, sizeof rows);
  ASSERT_TRUE(supplier.pca.SetFromVDP(payload));
  FeatureSpace fs;
  EXPECT_EQ(Feature(fs, 1, SingleSpike()), 0.0f);  // no supplier
  fs.m_pPCASupplier = &supplier;
  EXPECT_FLOAT_EQ(Feature(fs, 1, SingleSpike()), 0.1f);
  EXPECT_FLOAT_EQ(Feature(fs, 2, SingleSpike()), 0.9f);
  EXPECT_EQ(Feature(fs, 3, SingleSpike()), 0.0f);      // not enough components
  EXPECT_EQ(Feature(fs, 1, SingleSpike(kWave, 2)), 0.0f);  // no record
  // Taken before the call on channel 0, which must return without asking the supplier.
  const int asked = supplier.asked;
  EXPECT_EQ(Feature(fs, 1, SingleSpike(kWave, 0)), 0.0f);  // channel 0: no trode
  EXPECT_EQ(supplier.asked, asked);
}

TEST(FeatureSpace, CanCalcFeaturesOnlyWithEnoughComponentsForEveryPCAFeature) {
  OnePCA supplier;
  FeatureSpace fs;
  // A space without definitions has nothing to compute and says no, even for a valid channel.
  EXPECT_FALSE(fs.CanCalcFeatures(1));
  ASSERT_TRUE(fs.SetDefinition(0, Def(1025)));
  EXPECT_TRUE(fs.CanCalcFeatures(1));
  ASSERT_TRUE(fs.SetDefinition(1, Def(2)));
  EXPECT_FALSE(fs.CanCalcFeatures(1));
  fs.m_pPCASupplier = &supplier;
  // The supplier now answers for channel 1, but its record has not been set and so lacks the
  // second component.
  EXPECT_FALSE(fs.CanCalcFeatures(1));
  Bytes payload(8 + 2 * 4 * 4, 0);
  byteorder::storeLe16(payload.data(), 2);
  byteorder::storeLe16(payload.data() + 2, 4);
  ASSERT_TRUE(supplier.pca.SetFromVDP(payload));
  EXPECT_TRUE(fs.CanCalcFeatures(1));
  // The peak needs no record, yet one PCA feature without a record on the channel makes the answer
  // no for the whole space.
  EXPECT_FALSE(fs.CanCalcFeatures(2));
  EXPECT_FALSE(fs.CanCalcFeatures(0));
}

TEST(FeatureSpace, SetFromVDPSetsTheFirstThreeDefinitions) {
  FeatureSpace fs;
  ASSERT_TRUE(fs.SetFromVDP(DefinitionVdp({Def(1), Def(1026, 2), Def(4010, 0, 1025, 1)}, 36)));
  ASSERT_EQ(fs.GetNumFeatures(), 3u);
  EXPECT_EQ(*fs.GetFeature(2), Def(4010, 0, 1025, 1));
  EXPECT_EQ(fs.GetFeature(3), nullptr);
}

struct RefusalCase {
  const char* label;
  Bytes vdp;
};

class FeatureSpaceSetFromVDP : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FeatureSpaceSetFromVDP, RefusesAndLeavesTheSpaceAsItWas) {
  FeatureSpace fs;
  ASSERT_TRUE(fs.SetDefinition(0, Def(1025)));
  EXPECT_FALSE(fs.SetFromVDP(GetParam().vdp));
  EXPECT_FALSE(fs.SetTrodalFromVDP(GetParam().vdp));
  // Some packets begin with a valid definition and fail on a later one, so finding entry 0
  // unchanged shows that nothing is stored until the packet has passed.
  EXPECT_EQ(fs.GetNumFeatures(), 1u);
  EXPECT_EQ(fs.GetFeature(0)->m_wFeature, 1025);
}

// A length of 8 words is 16 bytes, less than one definition. Ids 5024 and 4000 have names in
// GetFeatureName but are refused here, the first as a feature and the second as a ratio.
INSTANTIATE_TEST_SUITE_P(
    Refusals, FeatureSpaceSetFromVDP,
    ::testing::Values(
        RefusalCase{"ShorterThanAHeader", Bytes(10, 0)},
        RefusalCase{"BytesEndBeforeTheLength", [] {
                      // The header promises 72 payload bytes, and only 60 remain after the cut.
                      Bytes v = DefinitionVdp({Def(1), Def(2), Def(3)}, 36);
                      v.resize(16 + 60);
                      return v;
                    }()},
        RefusalCase{"PayloadOfNoDefinition", DefinitionVdp({}, 8)},
        RefusalCase{"UnknownFeature", DefinitionVdp({Def(1), Def(1031), Def(3)}, 36)},
        RefusalCase{"FeatureZero", DefinitionVdp({Def(0), Def(2), Def(3)}, 36)},
        RefusalCase{"NamedButNotComputed", DefinitionVdp({Def(1), Def(2), Def(5024)}, 36)},
        RefusalCase{"UnknownRatioFeature", DefinitionVdp({Def(1), Def(2, 0, 4000), Def(3)}, 36)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FeatureSpace, SetFromVDPRefusesFewerThanThreeDefinitions) {
  FeatureSpace fs;
  // 24 words hold exactly two definitions, so the packet is consistent and is refused for their
  // number alone.
  EXPECT_FALSE(fs.SetFromVDP(DefinitionVdp({Def(1), Def(2)}, 24)));
  EXPECT_EQ(fs.GetNumFeatures(), 0u);
}

TEST(FeatureSpace, SetTrodalFromVDPWithFourDefinitionsLeavesEntriesFourToSevenAlone) {
  FeatureSpace fs;
  // The params 1 to 8 mark the entries, so a moved or overwritten one shows up in the final
  // comparison.
  for (std::uint16_t i = 0; i < 8; ++i) ASSERT_TRUE(fs.SetDefinition(i, Def(1025, i + 1)));
  ASSERT_TRUE(fs.SetTrodalFromVDP(DefinitionVdp({Def(1026, 1), Def(1026, 2), Def(1026, 3), Def(1026, 4)}, 48)));
  ASSERT_EQ(fs.GetNumFeatures(), 8u);
  for (std::uint16_t i = 0; i < 8; ++i) EXPECT_EQ(*fs.GetFeature(i), Def(i < 4 ? 1026 : 1025, i + 1));
}

TEST(FeatureSpace, SetDefinitionGrowsWithZeroEntriesAndRefusesUnknownIds) {
  FeatureSpace fs;
  // Setting index 2 in an empty space also creates entries 0 and 1, both zero. Those zero entries
  // exist although a packet may not bring in feature 0.
  ASSERT_TRUE(fs.SetDefinition(2, Def(2000)));
  EXPECT_EQ(fs.GetNumFeatures(), 3u);
  EXPECT_EQ(*fs.GetFeature(0), FeatureDefinition{});
  // Id 1024 has a name but cannot be defined, and kMaxDefinitions is the first index out of range.
  // Neither call may grow the list.
  EXPECT_FALSE(fs.SetDefinition(0, Def(1024)));
  EXPECT_FALSE(fs.SetDefinition(FeatureSpace::kMaxDefinitions, Def(1)));
  EXPECT_EQ(fs.GetNumFeatures(), 3u);
}

TEST(FeatureSpace, CalcFeatureThrowsForAnIdOutsideEveryRangeButTheDataPathDoesNot) {
  FeatureSpace fs;
  const Bytes spike = SingleSpike();
  // Caught by hand, because the message is checked as well as the type.
  try {
    (void)Feature(fs, 1031, spike);
    FAIL() << "no exception";
  } catch (const VornAssertion& e) {
    EXPECT_STREQ(e.what(), "Assertion \"false\" failed");
  }
  // Through a definition the same bad id gives 0 and does not throw; a null definition still does.
  const FeatureDefinition bad = Def(1031);
  EXPECT_EQ(fs.CalcFeatureValue(&bad, spike), 0.0f);
  EXPECT_THROW((void)fs.CalcFeatureValue(nullptr, spike), VornAssertion);
}

TEST(FeatureSpace, CalcFeaturesWritesOneValuePerDefinitionAndRefusesACutSpike) {
  FeatureSpace fs;
  ASSERT_TRUE(fs.SetDefinition(0, Def(1025)));
  ASSERT_TRUE(fs.SetDefinition(1, Def(1026)));
  ASSERT_TRUE(fs.SetDefinition(2, Def(4002)));
  // Filled with 9 so that values left unwritten would show.
  std::vector<float> out(3, 9.0f);
  ASSERT_TRUE(fs.CalcFeatures(SingleSpike(), out));
  EXPECT_EQ(out, (std::vector<float>{0.9f, -0.7f, 0.5f}));
  const Bytes spike = SingleSpike();
  EXPECT_FALSE(fs.CalcFeatures(std::span(spike).first(40), out));
  // The earlier results are overwritten with zeros, so a caller that ignores the return value does
  // not read the previous spike's features.
  EXPECT_EQ(out, std::vector<float>(3, 0.0f));
  // A tetrode whose last electrode is missing.
  const Bytes trode = NumberedTrode(4, 8, 1);
  EXPECT_FALSE(fs.CalcFeatures(std::span(trode).first(trode.size() / 4 * 3), out));
}

TEST(FeatureSpace, CalcFeaturesForSpikesStepsOverWholeTrodeEvents) {
  FeatureSpace fs;
  ASSERT_TRUE(fs.SetDefinition(0, Def(1025, 1)));
  ASSERT_TRUE(fs.SetDefinition(1, Def(1025, 2)));
  // The two events differ in size, 4 and 6 samples per electrode, so the step must come from each
  // event itself. The peaks are the last samples: 103 and 203, then 105 and 205.
  Bytes two = NumberedTrode(2, 4, 3);
  const Bytes second = NumberedTrode(2, 6, 1);
  two.insert(two.end(), second.begin(), second.end());
  std::vector<float> out(4);
  ASSERT_TRUE(fs.CalcFeaturesForSpikes(2, two, out));
  EXPECT_EQ(out, (std::vector<float>{103, 203, 105, 205}));
  std::vector<float> six(6), three(3);
  // Asking for three spikes when the bytes hold two is refused, as is an output of 3 floats where
  // 2 spikes by 2 definitions need 4. A count of 0 or a space without definitions throws instead.
  EXPECT_FALSE(fs.CalcFeaturesForSpikes(3, two, six));
  EXPECT_FALSE(fs.CalcFeaturesForSpikes(2, two, three));
  EXPECT_THROW((void)fs.CalcFeaturesForSpikes(0, two, out), VornAssertion);
  EXPECT_THROW((void)FeatureSpace().CalcFeaturesForSpikes(1, two, out), VornAssertion);
}

TEST(FeatureSpace, IsSameAsComparesOnlyTheFeatureIds) {
  FeatureSpace a, b;
  ASSERT_TRUE(a.SetDefinition(0, Def(1, 0)));
  ASSERT_TRUE(a.SetDefinition(1, Def(1025, 2, 1026, 1)));
  // The params differ from those in a, and the second definition also drops the ratio, yet the
  // spaces count as the same. A differing number of definitions is enough to tell them apart.
  ASSERT_TRUE(b.SetDefinition(0, Def(1, 3)));
  ASSERT_TRUE(b.SetDefinition(1, Def(1025, 1)));
  EXPECT_TRUE(a.IsSameAs(b));
  ASSERT_TRUE(b.SetDefinition(2, Def(2)));
  EXPECT_FALSE(a.IsSameAs(b));
}

struct FeatureNameCase {
  const char* label;
  unsigned id;
  const char* name;
};

class FeatureName : public ::testing::TestWithParam<FeatureNameCase> {};

TEST_P(FeatureName, FollowsTheIdTable) { EXPECT_EQ(GetFeatureName(GetParam().id), GetParam().name); }

// The number in a name is the distance from the start of its range: 4012 gives 12 and 6255 gives
// 255. An id between ranges, such as 1500, gets a fixed text and does not throw.
INSTANTIATE_TEST_SUITE_P(
    Ids, FeatureName,
    ::testing::Values(FeatureNameCase{"None", 0, "N/A"}, FeatureNameCase{"PC1", 1, "PC1"}, FeatureNameCase{"PC1024", 1024, "PC1024"},
                      FeatureNameCase{"Peak", 1025, "Peak"}, FeatureNameCase{"NLEnergy", 1030, "N.L. Energy"},
                      FeatureNameCase{"Timestamp", 2000, "Timestamp"}, FeatureNameCase{"ValleyTick", 3003, "Valley Tick"},
                      FeatureNameCase{"ValPeakTicks", 3006, "Val-Peak Ticks"}, FeatureNameCase{"Slice", 4000, "Slice"},
                      FeatureNameCase{"Slice12", 4012, "Slice@12"}, FeatureNameCase{"Slice1024", 5024, "Slice@1024"},
                      FeatureNameCase{"Template", 6255, "Tmpl.Diff unit255"}, FeatureNameCase{"Gap", 1500, "Unknown"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(GetFeatureLabel, AddsTheElectrodeOnlyWhenOneIsSelected) {
  EXPECT_EQ(GetFeatureLabel(Def(1026, 2)), "Valley EL 2");
  EXPECT_EQ(GetFeatureLabel(Def(1026, 0)), "Valley");
}

TEST(FeatureDefinition, TravelsAsTwentyFourLittleEndianBytesWithTheReservedOnesCopied) {
  // The first four little-endian words are feature, param, ratio feature and ratio param: bytes 01
  // 04 read as 0x0401 = 1025. The other 16 bytes must survive a load and a store.
  const Bytes wire = {0x01, 0x04, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
                      9, 10, 11, 12, 13, 14, 15, 16};
  const FeatureDefinition d = LoadFeatureDefinition(wire.data());
  EXPECT_EQ(d.m_wFeature, 1025);
  EXPECT_EQ(d.m_wParam, 2);
  EXPECT_EQ(d.m_wRatioParam, 3);
  Bytes back(24);
  StoreFeatureDefinition(back.data(), d);
  EXPECT_EQ(back, wire);
}

// The sorters take two PCA features in one pass: it must give exactly the
// values of the features one at a time, and decline what it does not cover.
TEST(FeatureSpace, PCAPairGivesBitForBitTheSingleFeatureValues) {
  OnePCA supplier;
  Bytes payload(8 + 3 * 8 * 4, 0);
  byteorder::storeLe16(payload.data(), 3);
  byteorder::storeLe16(payload.data() + 2, 8);
  // Mixed signs and uneven fractions make rounding matter, so the exact comparisons below can
  // detect a pass that sums differently.
  const float rows[24] = {0.31f, -0.7f, 0.12f, 0.05f, -0.44f, 0.9f,  0.21f, -0.13f, 0.6f,  0.11f, -0.2f, 0.37f,
                          0.08f, -0.5f, 0.77f, -0.3f, 0.19f,  -0.6f, 0.45f, 0.02f,  -0.9f, 0.33f, 0.7f, -0.25f};
  std::memcpy(payload.data() + 8, rows, sizeof rows);
  ASSERT_TRUE(supplier.pca.SetFromVDP(payload));
  FeatureSpace fs;
  fs.m_pPCASupplier = &supplier;
  const Bytes spike = SingleSpike();
  const SpikeEvent event(spike);
  // Runs all nine ordered pairs, including a component paired with itself.
  for (std::uint16_t i : {1, 2, 3})
    for (std::uint16_t j : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
      FeatureDefinition a, b;
      a.m_wFeature = i;
      b.m_wFeature = j;
      float va = 0, vb = 0;
      ASSERT_TRUE(fs.CalcPCAPair(a, b, event, va, vb));
      EXPECT_EQ(va, fs.CalcFeatureValue(a, event));
      EXPECT_EQ(vb, fs.CalcFeatureValue(b, event));
    }
  // Each of these makes the pair call return false: a component beyond the three held, a ratio on
  // either feature's definition, a feature that is not PCA, and a channel without a record.
  FeatureDefinition pc1, pc4, ratio, peak;
  pc1.m_wFeature = 1;
  pc4.m_wFeature = 4;  // more than the record holds
  ratio.m_wFeature = 2;
  ratio.m_wRatioFeature = 1;
  peak.m_wFeature = 2000;
  float va = 0, vb = 0;
  EXPECT_FALSE(fs.CalcPCAPair(pc1, pc4, event, va, vb));
  EXPECT_FALSE(fs.CalcPCAPair(pc1, ratio, event, va, vb));
  EXPECT_FALSE(fs.CalcPCAPair(peak, pc1, event, va, vb));
  const Bytes otherChannel = SingleSpike(kWave, 2);
  EXPECT_FALSE(fs.CalcPCAPair(pc1, pc1, SpikeEvent(otherChannel), va, vb));
}
