/*
 * Feeds VDPs into state machines and checks what the queries, the collector's dumps, the topology
 * and the order check then report. Most cases share one fixture fed with the realistic
 * configuration, and the same table of queries is put both to that machine and to a second one
 * rebuilt from its dump. Smaller tests build their own machine with a few VDPs, so that their
 * expected numbers can be worked out by hand. Direct use of the collector happens under the lock
 * from Acquire, which the tests hold until they are done with what it returned.
 */
#include "vornlib/state/VDPStateMachine.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"

#include "support/KV2Fixture.h"
#include "support/StateMachineAnswers.h"
#include "support/StateMachineConfig.h"
#include "support/StateVdps.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace testsupport;
namespace p = vdp_param;

namespace {

// Writes in the order of the vector, which matters to tests that place a value before or after its
// source. A false return is recorded as a failure but does not stop the feed, so later
// expectations still run.
void feed(VDPStateMachine& m, const std::vector<Bytes>& vdps) {
  for (const Bytes& v : vdps) EXPECT_TRUE(m.Write(hdr(v)));
}

// GoogleTest builds a new fixture object for each test, so what one test writes cannot change the
// answers in another.
class Configured : public ::testing::Test {
 protected:
  // A constructor can use feed because it has only EXPECT inside; an ASSERT returns from its
  // function and cannot stand in a constructor.
  Configured() { feed(m_sut, realisticConfiguration()); }
  VDPStateMachine m_sut;
};

// Uses the stream's default format of six significant digits, and the expected strings rely on it:
// 1000000.0 gives "1e+06", 0.3f gives "0.3" and true gives "1". A character type would print as a
// character, not as a number.
template <class T>
std::string text(T v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// One question with its answer as text, so that numbers, names and whole records fit in one table.
// The question takes the machine as an argument, which lets the same case run against the
// fixture's machine and against a rebuilt one.
struct QueryCase {
  const char* label;
  std::function<std::string(const VDPStateMachine&)> ask;
  std::string expected;
};

std::string rangeOf(const InputVoltageRange& r) { return text(r.lower) + ":" + text(r.upper); }
// N comes from the span that the query returns, so a record of the wrong length fails the
// comparison as well as one with wrong bytes.
template <std::size_t N>
std::string recordOf(std::span<std::uint8_t, N> r) {
  return hexOf(r);
}
// The record expected when no source in the chain has a mapping. The stores are little-endian, so
// bytes 2 and 8 are 1 and the rest are 0.
std::string defaultChanMapping() {
  std::array<std::uint8_t, kChanMappingBytes> r{};
  byteorder::storeLe16(&r[2], 1);
  byteorder::storeLe32(&r[8], 1);
  return hexOf(r);
}
// The 512 ones of four bytes each fill the first 2048 bytes. The record is 2052 bytes long, so its
// last four stay zero.
std::string defaultReferenceDef() {
  std::array<std::uint8_t, kReferenceDefBytes> r{};
  for (std::size_t i = 0; i < 512; ++i) byteorder::storeLe32(&r[4 * i], 1);
  return hexOf(r);
}

// The table is built on the first call and then shared by the direct test and the dump test. Its
// expected values belong to realisticConfiguration(), so a change to that configuration has to be
// matched here.
const std::vector<QueryCase>& queryCases() {
  using M = const VDPStateMachine&;
  // The gain cases show the order of the search: source 1 has 50 for channel 37 itself, while
  // channel 8 falls back to the 20 of channel 0. Channel 5 of source 4 gets its 50 from upstream,
  // where the map turns it into channel 37, as the name "WB37" also shows. A Cmd that is present
  // but too short behaves differently: threshold channel 9 gives -0.25, not the -0.2 that channel
  // 0 holds. Source 9 serves for the plain defaults.
  static const std::vector<QueryCase> cases = {
      {"GainOfItsOwnChannel", [](M m) { return text(m.GetGain(1, 37)); }, "50"},
      {"GainFromChannelZero", [](M m) { return text(m.GetGain(1, 8)); }, "20"},
      {"GainUpstreamThroughTheCrossedMap", [](M m) { return text(m.GetGain(4, 5)); }, "50"},
      {"GainUpstreamOfTheSorter", [](M m) { return text(m.GetGain(5, 37)); }, "20"},
      {"GainDefaultWithoutSource", [](M m) { return text(m.GetGain(9, 1)); }, "1"},
      {"SamplingUpstreamChannelCmd", [](M m) { return text(m.GetSamplingFreq(4, 5)); }, "31250"},
      {"SamplingUpstreamCfg", [](M m) { return text(m.GetSamplingFreq(4, 6)); }, "30000"},
      {"SamplingOwnCfgBeforeUpstream", [](M m) { return text(m.GetSamplingFreq(3, 9)); }, "1000"},
      {"SamplingDefault", [](M m) { return text(m.GetSamplingFreq(9, 1)); }, "40000"},
      {"SourceSamplingCfgOnly", [](M m) { return text(m.GetSourceSamplingFreq(2)); }, "40000"},
      {"SourceSamplingOwnCfg", [](M m) { return text(m.GetSourceSamplingFreq(1)); }, "30000"},
      {"TimestampFreqUpstreamCfg", [](M m) { return text(m.GetTimestampFreq(5, 3)); }, "30000"},
      {"TimestampFreqDefault", [](M m) { return text(m.GetTimestampFreq(9, 0)); }, "1e+06"},
      {"ThresholdOwnChannel", [](M m) { return text(m.GetThreshold(4, 7)); }, "-0.3"},
      {"ThresholdChannelZero", [](M m) { return text(m.GetThreshold(4, 8)); }, "-0.2"},
      {"ThresholdShortCmdSkipsChannelZero", [](M m) { return text(m.GetThreshold(4, 9)); }, "-0.25"},
      {"ThresholdOfSorterFromThresholder", [](M m) { return text(m.GetThreshold(5, 7)); }, "-0.3"},
      {"ThresholdDefaultAboveTheThresholder", [](M m) { return text(m.GetThreshold(2, 7)); }, "-0.15"},
      {"ThresholdDefaultOfFieldPotentials", [](M m) { return text(m.GetThreshold(3, 1)); }, "-0.15"},
      {"VoltageRangeUpstreamCfg", [](M m) { return rangeOf(m.GetInputVoltageRange(5, 1)); }, "-5:5"},
      {"VoltageRangeDefault", [](M m) { return rangeOf(m.GetInputVoltageRange(9, 1)); }, "0:0"},
      {"EnableOffUpstream", [](M m) { return text(m.IsChannelEnabled(4, 12)); }, "0"},
      {"EnableSimpleIgnoresUpstream", [](M m) { return text(m.IsChannelEnabledSimple(4, 12)); }, "1"},
      {"EnableDefault", [](M m) { return text(m.IsChannelEnabled(4, 13)); }, "1"},
      {"RecordEnableDefault", [](M m) { return text(m.GetRecordEnable(4, 1)); }, "1"},
      {"FilterUpstreamChannelZero", [](M m) { return text(int(m.GetFilter(4, 1))); }, "3"},
      {"FilterDefault", [](M m) { return text(int(m.GetFilter(3, 1))); }, "0"},
      {"FilterParamsUpstream",
       [](M m) {
         // The query fills a buffer that the case owns, so the hex text is made before the buffer
         // goes out of scope.
         std::array<std::uint8_t, kFilterParamsBytes> r{};
         return recordOf(m.GetFilterParams(4, 8, r));
       },
       hexOf(pattern(112, 9))},
      {"FilterParamsShortRecordGivesDefault",
       [](M m) {
         // Filled with a value other than zero, so that the expected 112 zeros prove that the
         // query wrote the default over the whole record and did not just leave the buffer alone.
         std::array<std::uint8_t, kFilterParamsBytes> r;
         r.fill(0xEE);
         return recordOf(m.GetFilterParams(4, 9, r));
       },
       hexOf(Bytes(112, 0))},
      {"ChanMappingUpstreamCfgRecord",
       [](M m) {
         std::array<std::uint8_t, kChanMappingBytes> r{};
         return recordOf(m.GetChanMapping(5, 2, r));
       },
       hexOf(pattern(16, 1))},
      {"ChanMappingDefault",
       [](M m) {
         std::array<std::uint8_t, kChanMappingBytes> r{};
         return recordOf(m.GetChanMapping(9, 2, r));
       },
       defaultChanMapping()},
      {"ReferenceDefUpstream",
       [](M m) {
         std::array<std::uint8_t, kReferenceDefBytes> r{};
         return recordOf(m.GetReferenceDef(5, 2, r));
       },
       hexOf(pattern(2052, 5))},
      {"ReferenceDefDefault",
       [](M m) {
         std::array<std::uint8_t, kReferenceDefBytes> r{};
         return recordOf(m.GetReferenceDef(3, 2, r));
       },
       defaultReferenceDef()},
      {"ReferenceThroughMap", [](M m) { return text(m.GetReference(5, 4)); }, "2"},
      {"DigitalReferenceDefault", [](M m) { return text(m.GetDigitalReference(5, 4)); }, "0"},
      {"ChanMapFileNameUpstream", [](M m) { return m.GetChanMapFileName(3, 1); }, "probe.map"},
      {"ChanMapFileNameDefault", [](M m) { return m.GetChanMapFileName(9, 1); }, ""},
      {"NameFromOwnCfgPattern", [](M m) { return m.GetChannelNameEx(3, 7); }, "FP07"},
      {"NameSimpleFromOwnCfgPattern", [](M m) { return m.GetChannelName(3, 7); }, "FP07"},
      {"NameUpstreamWithMappedChannel", [](M m) { return m.GetChannelNameEx(4, 5); }, "WB37"},
      {"NameSimpleDefault", [](M m) { return m.GetChannelName(4, 5); }, "Ch. 5"},
      {"NameFixedWithoutConversion", [](M m) { return m.GetChannelNameEx(2, 3); }, "Fixed"},
      {"NameDefaultWithoutAny", [](M m) { return m.GetChannelNameEx(9, 7); }, "Ch. 7"},
      {"SamplesPerSpikeOfSorter", [](M m) { return text(m.GetSamplesPerSpike(5, 1)); }, "48"},
      {"PrethresholdDefault", [](M m) { return text(m.GetPrethresholdSamples(5, 1)); }, "8"},
      {"TrodalityDefault", [](M m) { return text(m.GetTrodality(5, 1)); }, "1"},
      {"SortMethodChannelZero", [](M m) { return text(m.GetSortMethod(5, 100)); }, "2"},
      {"UnitCountOwnChannel", [](M m) { return text(m.GetUnitCount(5, 3)); }, "4"},
      {"UnitCountSimpleOtherChannel", [](M m) { return text(m.GetUnitCountSimple(5, 4)); }, "0"},
      {"SortRangeStartChainedFindsUpstream", [](M m) { return text(m.GetSortRangeStartOrZero(5, 1)); }, "3"},
      {"SortRangeStartSimpleStopsAtSource", [](M m) { return text(m.GetSortRangeStart(5, 1)); }, "0"},
      {"SortRangeEndBoth",
       [](M m) { return text(m.GetSortRangeEnd(5, 1)) + text(m.GetSortRangeEndOrZero(5, 1)); }, "2020"},
      {"ToleranceSkipsChannelZeroOfTheUnit", [](M m) { return text(m.GetUnitSortTolerance(5, 2, 3)); }, "0.3"},
      {"ToleranceOfTheUnit", [](M m) { return text(m.GetUnitSortTolerance(5, 4, 1)); }, "0.7"},
      {"ToleranceFromCfg", [](M m) { return text(m.GetUnitSortTolerance(5, 4, 2)); }, "0.2"},
      {"ToleranceChannelZeroOfTheUnit", [](M m) { return text(m.GetUnitSortTolerance(5, 0, 3)); }, "0.5"},
      {"ToleranceDefault", [](M m) { return text(m.GetUnitSortTolerance(4, 4, 2)); }, "0.1"},
      {"SortQualityJ3", [](M m) { return text(m.GetSortQualityJ3(5, 6)); }, "1.5"},
      {"SortQualitiesDefault",
       [](M m) {
         // The four results are joined without a separator, so "0000" stands for four separate
         // zeros.
         return text(m.GetSortQualityLRatio(5, 6)) + text(m.GetSortQualityIsoDist(5, 6)) +
                text(m.GetSortQualityPseudoF(5, 6)) + text(m.GetPercentSorted(5, 6));
       },
       "0000"},
      {"AdaptiveDefaults",
       [](M m) { return text(m.GetAdaptiveUpdateWeight(5, 1)) + "/" + text(m.GetAdaptiveUpdateThreshold(5, 1)); },
       "0.01/15"},
      {"AdaptiveEnable", [](M m) { return text(m.GetAdaptiveEnable(5, 1)) + text(m.GetAdaptiveEnable(4, 1)); },
       "10"},
      {"ServerState", [](M m) { return text(m.GetServerState()); }, "7"},
      {"UpstreamGainOfTheCrossedChannelAsked", [](M m) { return text(GetUpstreamGain(m, 5, 37)); }, "50"},
      {"UpstreamGainFromChannelZero", [](M m) { return text(GetUpstreamGain(m, 5, 1)); }, "20"},
      {"UpstreamGainExcludesTheSourceItself", [](M m) { return text(GetUpstreamGain(m, 1, 37)); }, "1"},
  };
  return cases;
}

// Uses EXPECT under a trace with the label, so one wrong answer does not hide the cases after it.
TEST_F(Configured, AnswersEveryTypedQueryWithItsChainFallbackAndDefault) {
  for (const QueryCase& c : queryCases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.ask(m_sut), c.expected);
  }
}

// FindParam does not take the fallbacks of the typed queries. Channel 8 of source 1 has a gain of
// 20 through channel 0, yet no Cmd is found for it. Likewise unit 2 on channel 4 has a tolerance
// of 0.2 from a Cfg, but FindParam returns null.
TEST_F(Configured, FindParamReturnsTheStoredCmdOnly) {
  // Held to the end of the test because the header that FindParam returns is read below.
  const auto hold = m_sut.Acquire();
  const VDPHeader* gain = m_sut.FindParam(1, 37, p::GAIN, 0);
  // Has to be an ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->m_cSourceId, 1);
  EXPECT_EQ(m_sut.FindParam(1, 8, p::GAIN, 0), nullptr);
  EXPECT_NE(m_sut.FindParam(5, 4, p::UNIT_SORT_TOLERANCE, 1), nullptr);
  EXPECT_EQ(m_sut.FindParam(5, 4, p::UNIT_SORT_TOLERANCE, 2), nullptr);
}

// The kinds that each flag bit selects, and where each keeps its subtype.
const std::map<std::uint32_t, std::vector<std::uint8_t>> kKindsOfFlag = {
    {StateCollector::kDevices, {VDPTYPE_DEVDEF, VDPTYPE_DEVSETTINGS}},
    {StateCollector::kSources, {VDPTYPE_SRCDEF, VDPTYPE_SRCCXNDEF}},
    {StateCollector::kDataPools, {VDPTYPE_DATAPOOLDEF, VDPTYPE_DATAPOOLCXNDEF}},
    {StateCollector::kCfgValues, {VDPTYPE_CFG}},
    {StateCollector::kCmdValues, {VDPTYPE_CMD}},
    {StateCollector::kVarValues, {VDPTYPE_VAR}},
    {StateCollector::kDisplayInfo, {VDPTYPE_DISPINFO}},
};
// Gives the byte position of the subtype within the VDP. A result of -1 means that expectedDump
// leaves the bytes of this kind as they are.
int subtypeOffset(std::uint8_t type) {
  switch (type) {
    case VDPTYPE_DEVDEF: return 10;
    case VDPTYPE_SRCDEF: return 9;
    case VDPTYPE_DATAPOOLDEF:
    case VDPTYPE_SRCCXNDEF:
    case VDPTYPE_DATAPOOLCXNDEF: return 4;
    case VDPTYPE_CFG:
    case VDPTYPE_CMD: return 6;
    default: return -1;
  }
}

// What the collector keeps of the configuration for the flags: each VDP of
// a selected kind, with the dump's subtype, in kind order.
std::vector<Bytes> expectedDump(std::uint32_t flags, std::uint8_t subtype) {
  std::vector<Bytes> out;
  // This list is the expected order of the kinds in a dump. The test compares whole vectors, so
  // moving an entry here changes what the collector is required to write.
  for (std::uint8_t type : {10, 16, 11, 14, 12, 15, 17, 20, 22, 110}) {
    bool selected = false;
    // One matching flag is enough to select a kind, so a value with several bits set gives the
    // union of their kinds.
    for (const auto& [flag, kinds] : kKindsOfFlag)
      selected |= (flags & flag) != 0 && std::find(kinds.begin(), kinds.end(), type) != kinds.end();
    if (!selected) continue;
    // A map stands in for the collector's storage: it sorts the VDPs of a kind by key and holds
    // one for each key.
    std::map<StateCollector::Key, Bytes> ofType;
    // Taken by value because the subtype byte is overwritten below.
    for (Bytes v : realisticConfiguration()) {
      if (v[0] != type) continue;
      if (subtypeOffset(type) >= 0) v[std::size_t(subtypeOffset(type))] = subtype;
      // A later VDP with an equal key replaces the earlier one, so only the last value written is
      // expected in the dump.
      ofType[StateCollector::KeyOf(hdr(v))] = v;
    }
    for (auto& [key, v] : ofType) out.push_back(v);
  }
  return out;
}

struct DumpCase {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* label;
  std::uint32_t flags;
  bool framed;
  std::uint8_t subtype;
};

// Joins the fixture with the parameter, so each flag set is tried on a machine of its own that has
// just been fed.
class ConfiguredDump : public Configured, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(ConfiguredDump, WritesExactlyTheKindsOfItsFlags) {
  const DumpCase& c = GetParam();
  RecordingWriter out;
  {
    // The scope keeps the lock for the whole dump and releases it before the results are compared.
    const auto hold = m_sut.Acquire();
    m_sut.GetCollector().WriteState(out, c.flags, c.framed, c.subtype);
  }
  std::vector<Bytes> body = out.vdps;
  if (c.framed) {
    // Without two VDPs, taking one off each end below would run outside the vector. With exactly
    // two the body becomes empty, which the check after this block rejects.
    ASSERT_GE(body.size(), 2u);
    // Both markers must carry the subtype that was asked for, just as the VDPs between them do.
    EXPECT_EQ(body.front(), bytesOf(vdp::buildStateDumpMarker({.begin = true, .subtype = c.subtype})));
    EXPECT_EQ(body.back(), bytesOf(vdp::buildStateDumpMarker({.begin = false, .subtype = c.subtype})));
    body = std::vector<Bytes>(body.begin() + 1, body.end() - 1);
  }
  // Guards against a comparison of nothing with nothing, which would pass if the flags selected no
  // VDP at all.
  EXPECT_FALSE(body.empty());
  EXPECT_EQ(body, expectedDump(c.flags, c.subtype));
}

// The flag values are sums of bits: 31 is 1+2+4+8+16, 135 is 1+2+4+128, and 24 is 8+16. The last
// case asks for a different subtype, which shows that the dump stamps the caller's subtype on the
// stored VDPs.
INSTANTIATE_TEST_SUITE_P(CallersFlagSets, ConfiguredDump,
                         ::testing::Values(DumpCase{"KV2AndDocuments", 31, true, VDPSUBTYPE_ACK},
                                           DumpCase{"DefinitionsAndDisplay", 135, false, VDPSUBTYPE_ACK},
                                           DumpCase{"CmdOnly", 16, false, VDPSUBTYPE_ACK},
                                           DumpCase{"ValuesAsRequests", 24, false, VDPSUBTYPE_REQ}),
                         [](const auto& info) { return std::string(info.param.label); });

// Framing is asked for here too, but in this mode the first and last VDPs are summary offsets
// instead of the dump markers. The two summaries come in channel order, 1 before 2.
TEST_F(Configured, SummaryModeWritesTheSummariesBetweenTwoOffsets) {
  RecordingWriter out;
  {
    const auto hold = m_sut.Acquire();
    m_sut.GetCollector().WriteState(out, StateCollector::kSummaryOnly, true, 0);
  }
  // The lines below index up to 3, so a wrong count has to end the test here.
  ASSERT_EQ(out.vdps.size(), 4u);
  EXPECT_EQ(out.vdps[0][0], VDPTYPE_SUMMARYOFFSET);
  EXPECT_EQ(out.vdps[1], summary(5, 1, p::SORT_QUALITY_J3));
  EXPECT_EQ(out.vdps[2], summary(5, 2, p::SORT_QUALITY_J3));
  EXPECT_EQ(out.vdps[3][0], VDPTYPE_SUMMARYOFFSET);
}

// Checks that a dump with these flags is complete enough to rebuild the state. The markers are fed
// along with the rest, so Write has to accept them too.
TEST_F(Configured, FramedDumpOfFlags31ReadIntoAFreshMachineAnswersAsTheOriginal) {
  RecordingWriter out;
  {
    const auto hold = m_sut.Acquire();
    m_sut.GetCollector().WriteState(out, 31, true, VDPSUBTYPE_ACK);
  }
  VDPStateMachine fresh;
  feed(fresh, out.vdps);
  // The fixed table comes first because it knows the right values; comparing the two machines
  // alone could not show an error that both share.
  for (const QueryCase& c : queryCases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.ask(fresh), c.expected);
  }
  // The casts let auto deduce one std::initializer_list type, which needs all elements to have the
  // same type.
  const auto sources = {std::uint8_t(0), std::uint8_t(1), std::uint8_t(2), std::uint8_t(3), std::uint8_t(4),
                        std::uint8_t(5), std::uint8_t(9)};
  // Goes beyond the channels of the table, up to the largest 16-bit number, to compare the
  // fallbacks of both machines as well.
  const auto channels = {std::uint16_t(0), std::uint16_t(1), std::uint16_t(5), std::uint16_t(7),
                         std::uint16_t(9), std::uint16_t(37), std::uint16_t(129), std::uint16_t(0xFFFF)};
  // Compares the answers of the two machines with each other, so it covers combinations for which
  // the table has no expected value.
  EXPECT_EQ(allAnswers(fresh, sources, channels), allAnswers(m_sut, sources, channels));
}

// The map pairs an upstream channel with a downstream one: {3, 1} makes channel 1 of source 2 read
// channel 3 of source 1. Source 2 has no gain of its own, so channel 1 gives 2, channel 2 reads
// upstream channel 4 and gives 8, and channels 3 and 200 have no entry and get the 4 of channel 0.
TEST(VDPStateMachine, ChannelBeyondTheMapContinuesUpstreamWithChannelZero) {
  VDPStateMachine m;
  feed(m, {srcDef(1, 550, 8), srcDef(2, 550, 4), srcCxn(1, 2, 8, 4, 0, {{3, 1}, {4, 2}}),
           cmdOf(1, 0, p::GAIN, 4.0f), cmdOf(1, 3, p::GAIN, 2.0f), cmdOf(1, 4, p::GAIN, 8.0f)});
  EXPECT_EQ(m.GetGain(2, 1), 2.0f);
  EXPECT_EQ(m.GetGain(2, 2), 8.0f);
  EXPECT_EQ(m.GetGain(2, 3), 4.0f);  // 3 is not mapped: 0 upstream
  EXPECT_EQ(m.GetGain(2, 200), 4.0f);
}

// The product runs over the sources above the one asked about, and only those whose device has the
// gain capability count. For source 4 that is 20 * 50 = 1000; the 7 of source 3 is left out
// because its device is a plain one.
TEST(VDPStateMachine, UpstreamGainMultipliesTheGainDevicesAndSkipsZero) {
  const std::uint16_t gainDev = deviceCodeWith(true, false, false);
  const std::uint16_t plainDev = deviceCodeWith(false, false, false);
  // Looks for a second device with the gain capability but another code, so the product spans two
  // different device types.
  const std::uint16_t otherGainDev = deviceCodeWhere([&](const DeviceTypeInfo& e) {
    return e.code != gainDev && e.HasCapability(device_capability::Gain);
  });
  VDPStateMachine m;
  feed(m, {srcDef(1, gainDev), srcDef(2, otherGainDev), srcDef(3, plainDev), srcDef(4, plainDev), srcCxn(1, 2),
           srcCxn(2, 3), srcCxn(3, 4), cmdOf(1, 0, p::GAIN, 20.0f), cmdOf(2, 0, p::GAIN, 50.0f),
           cmdOf(3, 0, p::GAIN, 7.0f)});
  EXPECT_EQ(GetUpstreamGain(m, 4, 1), 1000.0f);
  // Replaces the 50 of source 2 with 0. The zero is skipped and not multiplied in, so the result
  // is 20, not 0. A source that was not defined, such as 9, gives the neutral factor 1.
  m.Write(hdr(cmdOf(2, 0, p::GAIN, 0.0f)));
  EXPECT_EQ(GetUpstreamGain(m, 4, 1), 20.0f);
  EXPECT_EQ(GetUpstreamGain(m, 9, 1), 1.0f);
}

// A payload that declares less than the value needs, at every level, gives
// the default; nothing reads past it (the sanitizer build checks).
TEST(VDPStateMachine, ShortPayloadsAtEveryLevelGiveTheDefault) {
  VDPStateMachine m;
  // Each payload falls short in its own way: the numbers have too few bytes, the texts have no
  // terminator, and the filter record has 110 of its 112 bytes. The channel name is broken both as
  // Cmd and as Cfg, so the search cannot rescue it at the second level.
  feed(m, {cmdBytes(1, 2, p::SAMPLING_FREQ, pattern(4, 1)), cmdBytes(1, 2, p::GAIN, pattern(2, 1)),
           cmdBytes(1, 2, p::CHANNEL_NAME, pattern(2, 'a')), cmdBytes(1, 0, p::CHANMAP_FILENAME, pattern(8, 'a')),
           cfgRecord(1, p::FILTER_PARAMS, pattern(110, 1)), cfgRecord(1, p::CHANNEL_NAME, pattern(8, 'a'))});
  EXPECT_EQ(m.GetSamplingFreq(1, 2), 40000.0);
  EXPECT_EQ(m.GetGain(1, 2), 1.0f);
  EXPECT_EQ(m.GetChannelNameEx(1, 2), "Ch. 2");  // neither text is terminated
  EXPECT_EQ(m.GetChanMapFileName(1, 2), "");
  std::array<std::uint8_t, kFilterParamsBytes> r;
  // Set to ones first, so that the zeros expected below must have been written by the query.
  r.fill(1);
  m.GetFilterParams(1, 2, r);
  EXPECT_EQ(r, (std::array<std::uint8_t, kFilterParamsBytes>{}));
}

// Both machines get the same two VDPs, so the differences come from the switches alone. The
// default one follows the topology and leaves the order check untouched. The playback one reports
// a violation, because the stream starts with a Cfg value, and keeps its topology empty.
TEST(VDPStateMachine, SwitchesDecideWhichPartsAreFed) {
  VDPStateMachine tracking;
  VDPStateMachine playback({.trackTopology = false, .checkOrder = true});
  const Bytes first = cfgValue(1, p::GAIN, 0);
  for (VDPStateMachine* m : {&tracking, &playback}) {
    m->Write(hdr(first));
    m->Write(hdr(srcDef(1, 550)));
  }
  EXPECT_EQ(tracking.GetOrderCheckState(), KV2StateMachine::kNothingRead);
  EXPECT_NE(tracking.GetTopology().FindSource(1), nullptr);
  EXPECT_EQ(playback.GetOrderCheckState(), KV2StateMachine::kViolated);
  EXPECT_TRUE(playback.GetTopology().Sources().empty());
  // The lock covers both Find and End, so the two iterators belong to the same state of the
  // collector. The source definition is stored even though topology tracking is off.
  const auto hold = playback.Acquire();
  EXPECT_NE(playback.GetCollector().Find(hdr(srcDef(1, 550))), playback.GetCollector().End());
}

TEST(VDPStateMachine, PlaybackReadsAKV2HeaderToItsEnd) {
  VDPStateMachine playback({.trackTopology = false, .checkOrder = true});
  const KV2Records file = KV2Records::minimalFile();
  for (const KV2Record& r : file.records()) {
    // Tested before each write, so no record follows the one that takes the state past the header.
    // The final check then requires that state to be the data area.
    if (playback.GetOrderCheckState() > KV2StateMachine::kLastHeaderState) break;
    playback.Write(hdr(r.bytes));
  }
  EXPECT_EQ(playback.GetOrderCheckState(), KV2StateMachine::kInDataArea);
}

// A null VDP counts as a successful write, but neither the order check nor the collector may move.
TEST(VDPStateMachine, NullVdpChangesNothing) {
  VDPStateMachine m({.trackTopology = true, .checkOrder = true});
  EXPECT_TRUE(m.Write(nullptr));
  EXPECT_EQ(m.GetOrderCheckState(), KV2StateMachine::kNothingRead);
  const auto hold = m.Acquire();
  EXPECT_EQ(m.GetCollector().Size(), 0u);
}

// The lock is re-entrant, and a query never sees a half-applied Write.
TEST(VDPStateMachine, QueriesFromAnotherThreadSeeWholeValues) {
  VDPStateMachine m;
  feed(m, {srcDef(1, 550), srcDef(2, 550), srcCxn(1, 2)});
  // The writer changes the gain and the connection in separate calls, so the reader can meet any
  // state between two writes, but not one inside a write.
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      m.Write(hdr(cmdOf(1, 0, p::GAIN, i % 2 ? 2.0f : 4.0f)));
      m.Write(hdr(i % 3 ? srcCxn(1, 2, 16, 16, 1, {}, VDPSUBTYPE_REMACK) : srcCxn(1, 2)));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const float g = m.GetGain(2, 1);
    // The 2 and 4 come from the writer. The 1 is the default, which is right before the first gain
    // has arrived or while source 2 has no upstream source to take it from.
    EXPECT_TRUE(g == 1.0f || g == 2.0f || g == 4.0f) << g;
    // The query below takes the lock again on the same thread, which would block forever if the
    // lock were not re-entrant.
    const auto hold = m.Acquire();
    EXPECT_GE(m.GetThreshold(2, 1), -1.0f);
  }
  // Must be reached on every path, because destroying a std::thread that is still joinable ends
  // the program. That is why the loop above uses EXPECT and not ASSERT, which would return early.
  writer.join();
}

}  // namespace

namespace {

// Owners may clear or write the collector directly under the lock; the
// queries still see everything it holds.
TEST(VDPStateMachine, QueriesSeeValuesWrittenIntoTheCollectorDirectly) {
  VDPStateMachine m;
  feed(m, {srcDef(1, 550), srcDef(2, 550), srcCxn(1, 2), cmdOf(1, 0, p::GAIN, 3.0f)});
  // Asked before the direct write so that the machine has already answered once for this channel;
  // an answer remembered from here would show up as a wrong 3 below.
  EXPECT_EQ(m.GetGain(2, 4), 3.0f);
  {
    const auto hold = m.Acquire();
    // Goes past the machine's own Write. The new value sits on source 2 itself, so it has to win
    // over the 3 from upstream.
    m.GetCollector().Write(hdr(cmdOf(2, 4, p::GAIN, 5.0f)));
  }
  EXPECT_EQ(m.GetGain(2, 4), 5.0f);
  {
    const auto hold = m.Acquire();
    // Empties the collector but not the topology. The connection from 1 to 2 is not written again,
    // yet the gain of 6 on source 1 still has to reach source 2.
    m.GetCollector().Clear();
  }
  m.Write(hdr(cmdOf(1, 4, p::GAIN, 6.0f)));
  EXPECT_EQ(m.GetGain(2, 4), 6.0f);
}

// A client clears its mirror for each state dump and reads the next one
// without a query in between; a dump longer than the last holds values
// that the last had none of.
TEST(VDPStateMachine, QueriesAfterAClearSeeADumpLongerThanTheLast) {
  // Runs once for each way to clear, since owners can reach the collector without going through
  // the machine.
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "the collector cleared" : "the machine cleared");
    VDPStateMachine m;
    feed(m, {srcDef(1, 550), srcDef(2, 550), srcCxn(1, 2)});
    // No gain exists yet, so this gives the default 1 and makes the machine look through its
    // first, shorter state before the clear.
    EXPECT_EQ(m.GetGain(2, 1), 1.0f);
    {
      const auto hold = m.Acquire();
      if (direct)
        m.GetCollector().Clear();
      else
        m.Clear();
    }
    // Five VDPs follow where three were held, with no query in between, so a larger size alone
    // does not reveal that the old content is gone. The first gain also arrives before its source
    // is defined and must still count.
    feed(m, {cmdOf(1, 0, p::GAIN, 3.0f), srcDef(1, 550), srcDef(2, 550), srcCxn(1, 2), cmdOf(2, 2, p::GAIN, 5.0f)});
    // Source 2 has no value for channel 1, so the 3 comes from channel 0 of source 1; channel 2
    // has its own 5.
    EXPECT_EQ(m.GetGain(2, 1), 3.0f);
    EXPECT_EQ(m.GetGain(2, 2), 5.0f);
  }
}

// A state dump clears the machine and writes the state again; values of the
// new state's first VDPs count even when it grows past the old one's size.
TEST(VDPStateMachine, QueriesSeeEveryValueWrittenAfterAClear) {
  // Unlike the test before, no query runs ahead of the clear, so the machine has answered nothing
  // when the new state arrives.
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "the collector cleared" : "the machine cleared");
    VDPStateMachine m;
    feed(m, {srcDef(1, 550), srcDef(2, 550)});
    if (direct) {
      const auto hold = m.Acquire();
      m.GetCollector().Clear();
    } else {
      // Called without holding the lock here, while the test above calls it with the lock held;
      // both ways have to work.
      m.Clear();
    }
    // The gain comes second, at a position the two old VDPs had already filled, and the new state
    // then grows to four. Channel 4 of source 2 finds it through the connection and channel 0 of
    // source 1.
    feed(m, {srcDef(1, 550), cmdOf(1, 0, p::GAIN, 3.0f), srcDef(2, 550), srcCxn(1, 2)});
    EXPECT_EQ(m.GetGain(2, 4), 3.0f);
  }
}

}  // namespace
