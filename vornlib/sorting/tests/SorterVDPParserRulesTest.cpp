/*
 * Tests how SorterVDPParser answers commands and sorts spikes at the edges of what it accepts.
 * Builders turn values into raw packets, a parser is set up with 32 samples and 8 channels, and
 * the tests read back the verdict or unit number that the parser writes into those same bytes.
 * With echo off, a unit request is checked and applied at once; with echo on it is only checked,
 * and a second pass in the reply phase applies it and echoes its side effects into a pool. Units
 * have to be defined in ascending order, because a definition can only replace a unit or append
 * the next one.
 */
#include "vornlib/sorting/SorterVDPParser.h"

#include "support/SortPayloads.h"
#include "support/StateVdps.h"
#include "support/TestNamespace.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

namespace {

namespace p = vdp_param;
using testsupport::Bytes;
constexpr std::uint8_t kSource = 3;
constexpr int kSamples = 32;
constexpr int kChannels = 8;

// The defaults make a request from kSource. Removals pass VDPSUBTYPE_REMREQ, and another source
// makes a packet that the parsers here have to ignore.
Bytes Cmd(std::uint16_t param, std::uint16_t channel, std::uint8_t unit, const Bytes& value,
          std::uint8_t subtype = VDPSUBTYPE_REQ, std::uint8_t source = kSource) {
  return testsupport::bytesOf(vdp::buildCmd(
      {.sourceId = source, .parameterId = param, .subtype = subtype, .unit = unit, .channel = channel}, value));
}
Bytes I32(std::int32_t v) {
  Bytes b;
  sortpay::PutI32(b, v);
  return b;
}
Bytes F32(float f) {
  Bytes b;
  sortpay::PutFloat(b, f);
  return b;
}
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }
std::uint8_t SubtypeOf(const Bytes& vdp) { return vdp[vdp_layout::kSubType]; }
std::uint16_t IdOf(const Bytes& vdp) { return byteorder::loadLe16(vdp.data() + vdp_layout::kParameterId); }
std::uint16_t ChannelOf(const Bytes& vdp) { return byteorder::loadLe16(vdp.data() + vdp_layout::kParamChannel); }
Bytes PayloadOf(const Bytes& vdp) {
  // The length field counts 16-bit words, hence the factor of two: a payload of 10 words ends at
  // byte 16 + 20 = 36.
  return Bytes(vdp.begin() + 16, vdp.begin() + 16 + 2 * std::ptrdiff_t(vdp::lengthWords(vdp.data())));
}
Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& x : parts) b.insert(b.end(), x.begin(), x.end());
  return b;
}
// Works on its own copy, so a shared constant such as kSquare stays whole. n must not exceed the
// size, because the unsigned subtraction would wrap.
Bytes Cut(Bytes b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}

// Peak of class c at sample 8, trough at 14; electrode e a little smaller.
std::vector<float> Wave(int c, int e, int samples = kSamples) {
  // At sample 8 the trough term takes away only 0.5a * exp(-4), so the peak is about 0.99a; at
  // sample 14 the value is about -0.5a. Class 3 on electrode 0 thus peaks near 2.97 and dips to
  // -1.5, and electrode 1 has nine tenths of that.
  std::vector<float> w(static_cast<std::size_t>(samples));
  const float a = float(c) * (1.0f - 0.1f * float(e));
  for (int k = 0; k < samples; ++k)
    w[std::size_t(k)] = a * std::exp(-float((k - 8) * (k - 8)) / 4.0f) -
                        0.5f * a * std::exp(-float((k - 14) * (k - 14)) / 9.0f);
  return w;
}

// One definition takes 24 bytes: the id in the first two, the parameter in the next two, both
// little-endian, and zeros for the rest.
Bytes Feature(std::uint16_t id, std::uint16_t param = 1) {
  Bytes b(24, 0);
  byteorder::storeLe16(b.data(), id);
  byteorder::storeLe16(b.data() + 2, param);
  return b;
}
constexpr std::uint16_t kPeak = 1025, kValley = 1026, kNoSuchFeature = 0xFFFF;

// PCA payload: c components of s samples, electrode setting 0.
Bytes Pca(std::uint16_t c, std::uint16_t s, std::size_t floats) {
  Bytes b(8, 0);
  byteorder::storeLe16(b.data(), c);
  byteorder::storeLe16(b.data() + 2, s);
  // The number of floats is independent of c * s, so a payload can fall short of its own header:
  // Pca(2, 4, 7) declares eight floats and carries seven. In a full one the ones fall at indices 0
  // and 5, the diagonal of a 2 by 4 matrix.
  for (std::size_t i = 0; i < floats; ++i) sortpay::PutFloat(b, i % (s + 1u) == 0 ? 1.0f : 0.0f);
  return b;
}

// Unit u's definition requests under each method, distinct per unit.
std::vector<Bytes> Define(int method, int trodality, std::uint16_t first, std::uint8_t u) {
  // Neighbouring classes peak about 1 apart, so a margin of 0.3 around y keeps their definitions
  // from overlapping: unit 2 covers 1.7 to 2.3, class 2 peaks near 1.98 and class 3 near 2.97.
  const float y = float(u);
  switch (method) {
    // Nearly upright across the peak: only class u's waveform crosses it.
    case sort_method::kLine: return {Cmd(p::UNIT_LINES, first, u, sortpay::Lines({{7.9f, y - 0.3f, 8.1f, y + 0.3f}}))};
    case sort_method::kBox:
      // Boxes list value before sample, the reverse of the line's points. For unit 2 the second
      // box spans -2 to -0.6 over samples 13 to 15, which holds the trough at about -1.
      return {Cmd(p::UNIT_BOXES, first, u, sortpay::Boxes({y - 0.3f, 7, y + 0.3f, 9}, {-y, 13, -0.3f * y, 15}))};
    case sort_method::kTemplate:
    case sort_method::kBand: {
      // Templates come first, one per electrode on consecutive channels, because a tolerance for a
      // unit that does not exist yet is refused as a bad target.
      std::vector<Bytes> out;
      for (int e = 0; e < trodality; ++e)
        out.push_back(Cmd(p::UNIT_TEMPLATE, std::uint16_t(first + e), u, sortpay::Floats(Wave(u, e))));
      // A template unit gets one tolerance, sent on the trode's first channel; a band unit gets
      // one per sample on every electrode.
      if (method == sort_method::kTemplate) {
        out.push_back(Cmd(p::UNIT_SORT_TOLERANCE, first, u, F32(0.2f)));
      } else {
        for (int e = 0; e < trodality; ++e)
          out.push_back(Cmd(p::UNIT_SORT_POINT_TOLERANCES, std::uint16_t(first + e), u,
                            sortpay::Floats(std::vector<float>(kSamples, 0.3f))));
      }
      return out;
    }
    case sort_method::kPolygon2D:
      return {Cmd(p::UNIT_POLYGON, first, u,
                  sortpay::Polygon({{y - 0.3f, -0.3f}, {y + 0.3f, -0.3f}, {y + 0.3f, 0.3f}, {y - 0.3f, 0.3f}}))};
    case sort_method::kEllipse2D: return {Cmd(p::UNIT_ELLIPSE, first, u, sortpay::Ellipse(y, 0.0f, 0.3f, 0.2f, 0.0f))};
    default: return {};
  }
}

// The parser answers by overwriting the subtype in vdp itself, so a caller that needs the request
// again has to keep a copy. No size is passed, so the buffer must hold all that the header's
// length field declares.
bool Send(SorterVDPParser& parser, Bytes& vdp) { return parser.Write(reinterpret_cast<const VDPHeader*>(vdp.data())); }

// A client-mode parser of kChannels channels with a sorter of method.
void Configure(SorterVDPParser& parser, int method, int trodality) {
  ASSERT_TRUE(parser.SetSamplesPerSpike(kSamples));
  ASSERT_TRUE(parser.SetTrodality(trodality));
  ASSERT_TRUE(parser.SetNumChannels(kChannels));
  // Echo has to be off here: the sorter must exist after a single Send, and with echo on
  // SORT_METHOD would only be checked.
  Bytes m = Cmd(p::SORT_METHOD, 0, 0, I32(method));
  Send(parser, m);
  ASSERT_NE(parser.GetSorter(), nullptr);
  ASSERT_TRUE(parser.GetSorter()->IsActive());
}
void DefineUnits(SorterVDPParser& parser, int method, int trodality, std::uint16_t first, int units) {
  // Ascending order is required: with two units present, unit 4 is refused until unit 3 exists.
  // Each request is a copy because Send overwrites its subtype.
  for (std::uint8_t u = 1; u <= units; ++u)
    for (Bytes r : Define(method, trodality, first, u)) {
      Send(parser, r);
      ASSERT_EQ(SubtypeOf(r), VDPSUBTYPE_ACK) << "unit " << int(u) << " parameter " << IdOf(r);
    }
  // The count proves that the requests were applied and not only acknowledged, so this helper
  // needs a parser with echo off.
  ASSERT_EQ(parser.GetSorter()->GetNumUnits(first), units);
}

// ---------------------------------------------------------------------------
// Request-phase verdicts

struct VerdictCase {
  // Becomes part of the test's name, so it has to be unique and purely alphanumeric.
  const char* label;
  int method;
  int trodality;
  Bytes request;
  std::uint8_t verdict;
  std::size_t cut = 0;  // bytes cut off the end: shorter than its own length
};

class SorterVDPParserVerdict : public ::testing::TestWithParam<VerdictCase> {};

// Channel 1 holds two units; the request is only checked, so nothing about
// the units may change whatever the verdict.
TEST_P(SorterVDPParserVerdict, RequestPhaseWritesTheVerdictIntoTheSubtypeAndChangesNoUnit) {
  const VerdictCase& vc = GetParam();
  SorterVDPParser parser(nullptr, kSource, 0);
  Configure(parser, vc.method, vc.trodality);
  DefineUnits(parser, vc.method, vc.trodality, 1, 2);
  // Echo goes on only after both units exist; from here a unit request is checked against them but
  // not carried out.
  parser.SetEcho(true);
  const std::uint64_t refusedBefore = parser.GetRefusedCount();

  Bytes request = vc.request;
  // Each request in a heap block of its exact size: a read past it is caught.
  const std::size_t size = request.size() - vc.cut;
  auto block = std::make_unique<std::uint8_t[]>(size);
  std::copy_n(request.data(), size, block.get());
  // Write returns true even for a refused request. The refusal shows in the subtype and the
  // counter instead.
  EXPECT_TRUE(parser.Write(std::span<std::uint8_t>(block.get(), size)));

  EXPECT_EQ(int(block[vdp_layout::kSubType]), int(vc.verdict));
  // Relies on the numeric order of the subtypes: the NACK codes used here lie at or above
  // VDPSUBTYPE_NACK_SCOPE, both acknowledgements below it.
  const bool refused = vc.verdict >= VDPSUBTYPE_NACK_SCOPE;
  EXPECT_EQ(parser.GetRefusedCount() - refusedBefore, refused ? 1u : 0u);
  ASSERT_NE(parser.GetSorter(), nullptr);
  // One row asks a line sorter for boxes and is acknowledged, yet the method must still be lines:
  // the change waits for the reply phase.
  EXPECT_EQ(parser.GetSorter()->GetSortMethod(), vc.method);
  EXPECT_EQ(parser.GetSorter()->GetNumUnits(1), 2);
  EXPECT_EQ(parser.GetSorter()->GetSamplesPerSpike(), kSamples);
}

constexpr std::uint8_t kAck = VDPSUBTYPE_ACK, kRemAck = VDPSUBTYPE_REMACK, kBadTarget = VDPSUBTYPE_NACK_BADTARGET,
                       kOutOfRange = VDPSUBTYPE_NACK_OUTOFRANGE, kRem = VDPSUBTYPE_REMREQ;
// Short method codes for the table. kLine below is a line payload in this namespace, not
// sort_method::kLine.
constexpr int kL = sort_method::kLine, kB = sort_method::kBox, kT = sort_method::kTemplate,
              kBd = sort_method::kBand, kP = sort_method::kPolygon2D, kE = sort_method::kEllipse2D;
const Bytes kLine = sortpay::Lines({{7.5f, 2.7f, 8.5f, 3.3f}});
// Also serves as a point tolerance payload, since both hold one float per sample; kShortWave has
// 31 samples and is four bytes too short for either.
const Bytes kWave = sortpay::Floats(Wave(3, 0));
const Bytes kShortWave = sortpay::Floats(Wave(3, 0, kSamples - 1));
const Bytes kSquare = sortpay::Polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});

// Channel 1 holds units 1 and 2, so a definition may name unit 3 but not 4. A tolerance, an enable
// or a removal needs an existing unit, so for these unit 3 is a bad target, as is channel 9 for
// unit commands; ENABLE accepts channel 9. Length rows sit just under an accepted size: boxes 30
// bytes against 32, an ellipse 46 against 48, a tolerance 2 against 4. The first row drops the
// last 16 bytes of a packet whose length field still declares them.
INSTANTIATE_TEST_SUITE_P(
    Requests, SorterVDPParserVerdict,
    ::testing::Values(
        // Lengths and counts.
        VerdictCase{"CmdShorterThanItsOwnLength", kL, 1, Cmd(p::UNIT_LINES, 1, 3, kLine), kOutOfRange, 16},
        VerdictCase{"LinesWithoutCount", kL, 1, Cmd(p::UNIT_LINES, 1, 3, {}), kOutOfRange},
        VerdictCase{"LinesFewerThanTheirCount", kL, 1,
                    Cmd(p::UNIT_LINES, 1, 3, Joined({I32(2), Bytes(kLine.begin() + 4, kLine.end())})), kOutOfRange},
        VerdictCase{"LinesNegativeCount", kL, 1, Cmd(p::UNIT_LINES, 1, 3, I32(-1)), kOutOfRange},
        VerdictCase{"BoxesOneWordShort", kB, 1, Cmd(p::UNIT_BOXES, 1, 3, Zeros(30)), kOutOfRange},
        VerdictCase{"TemplateOneSampleShort", kT, 2, Cmd(p::UNIT_TEMPLATE, 1, 3, kShortWave), kOutOfRange},
        VerdictCase{"ToleranceOneWordShort", kT, 2, Cmd(p::UNIT_SORT_TOLERANCE, 1, 1, Zeros(2)), kOutOfRange},
        VerdictCase{"PointTolerancesOneSampleShort", kBd, 2, Cmd(p::UNIT_SORT_POINT_TOLERANCES, 1, 1, kShortWave),
                    kOutOfRange},
        VerdictCase{"PolygonFewerPointsThanItsCount", kP, 1,
                    Cmd(p::UNIT_POLYGON, 1, 3, Cut(kSquare, 8)), kOutOfRange},
        VerdictCase{"PolygonHeaderShort", kP, 1, Cmd(p::UNIT_POLYGON, 1, 3, Zeros(22)), kOutOfRange},
        VerdictCase{"PolygonNegativeCount", kP, 1, Cmd(p::UNIT_POLYGON, 1, 3, Joined({I32(-1), Zeros(20)})),
                    kOutOfRange},
        VerdictCase{"EllipseOneWordShort", kE, 1, Cmd(p::UNIT_ELLIPSE, 1, 3, Zeros(46)), kOutOfRange},
        VerdictCase{"PcaFewerFloatsThanItsCounts", kL, 1, Cmd(p::SORT_PCA, 1, 0, Pca(2, 4, 7)), kOutOfRange},
        VerdictCase{"PcaWithoutComponents", kL, 1, Cmd(p::SORT_PCA, 1, 0, Pca(0, 4, 0)), kOutOfRange},
        VerdictCase{"FeatureSpaceTwoDefinitions", kP, 1,
                    Cmd(p::SORT_FEATURESPACE_DEF, 0, 0, Joined({Feature(kPeak), Feature(kValley)})), kOutOfRange},
        VerdictCase{"FeatureSpaceUnknownFeature", kP, 1,
                    Cmd(p::SORT_FEATURESPACE_DEF, 0, 0,
                        Joined({Feature(kPeak), Feature(kNoSuchFeature), Feature(kPeak)})),
                    kOutOfRange},
        VerdictCase{"TrodalFeatureSpaceUnknownFeature", kP, 1,
                    Cmd(p::SORT_TRODAL_FEATURESPACE_DEF, 0, 0, Joined({Feature(kPeak), Feature(kNoSuchFeature)})),
                    kOutOfRange},
        VerdictCase{"TrodalFeatureSpaceEmpty", kP, 1, Cmd(p::SORT_TRODAL_FEATURESPACE_DEF, 0, 0, {}), kOutOfRange},
        VerdictCase{"SortMethodWithoutCode", kL, 1, Cmd(p::SORT_METHOD, 0, 0, Zeros(2)), kOutOfRange},
        VerdictCase{"EnableWithoutPayload", kL, 1, Cmd(p::ENABLE, 0, 0, {}), kOutOfRange},
        VerdictCase{"SortEnableWithoutPayload", kL, 1, Cmd(p::SORT_ENABLE, 1, 1, {}), kOutOfRange},
        // Values.
        VerdictCase{"SamplesPerSpikeZero", kL, 1, Cmd(p::SAMPLES_PER_VDP, 0, 0, I32(0)), kOutOfRange},
        VerdictCase{"SamplesPerSpikeAboveTheLimit", kL, 1,
                    Cmd(p::SAMPLES_PER_VDP, 0, 0, I32(Sorter::kMaxSamplesPerSpike + 1)), kOutOfRange},
        VerdictCase{"SortMaxUnitsNegative", kL, 1, Cmd(p::SORT_MAX_UNITS, 1, 0, I32(-1)), kOutOfRange},
        VerdictCase{"UnitTwoPastTheCount", kL, 1, Cmd(p::UNIT_LINES, 1, 4, kLine), kOutOfRange},
        // Channels and units that are not there.
        VerdictCase{"SortMaxUnitsOnChannelZero", kL, 1, Cmd(p::SORT_MAX_UNITS, 0, 0, I32(1)), kBadTarget},
        VerdictCase{"SortMaxUnitsPastTheChannels", kL, 1, Cmd(p::SORT_MAX_UNITS, 9, 0, I32(1)), kBadTarget},
        VerdictCase{"PcaPastTheChannels", kL, 1, Cmd(p::SORT_PCA, 9, 0, Pca(1, 4, 4)), kBadTarget},
        VerdictCase{"SortEnablePastTheChannels", kL, 1, Cmd(p::SORT_ENABLE, 9, 1, {1, 0}), kBadTarget},
        VerdictCase{"SortEnableOfMissingUnit", kL, 1, Cmd(p::SORT_ENABLE, 1, 3, {1, 0}), kBadTarget},
        VerdictCase{"LinesOnChannelZero", kL, 1, Cmd(p::UNIT_LINES, 0, 1, kLine), kBadTarget},
        VerdictCase{"LinesPastTheChannels", kL, 1, Cmd(p::UNIT_LINES, 9, 1, kLine), kBadTarget},
        VerdictCase{"BoxesPastTheChannels", kB, 1, Cmd(p::UNIT_BOXES, 9, 1, Zeros(32)), kBadTarget},
        VerdictCase{"TemplatePastTheChannels", kT, 2, Cmd(p::UNIT_TEMPLATE, 9, 1, kWave), kBadTarget},
        VerdictCase{"ToleranceOnChannelZero", kT, 2, Cmd(p::UNIT_SORT_TOLERANCE, 0, 1, F32(0.1f)), kBadTarget},
        VerdictCase{"ToleranceOfMissingUnit", kT, 2, Cmd(p::UNIT_SORT_TOLERANCE, 1, 3, F32(0.1f)), kBadTarget},
        VerdictCase{"PointTolerancesPastTheChannels", kBd, 2, Cmd(p::UNIT_SORT_POINT_TOLERANCES, 9, 1, kWave),
                    kBadTarget},
        VerdictCase{"PointTolerancesOfMissingUnit", kBd, 2, Cmd(p::UNIT_SORT_POINT_TOLERANCES, 1, 3, kWave),
                    kBadTarget},
        VerdictCase{"PolygonPastTheChannels", kP, 1, Cmd(p::UNIT_POLYGON, 9, 1, kSquare), kBadTarget},
        VerdictCase{"EllipsePastTheChannels", kE, 1, Cmd(p::UNIT_ELLIPSE, 9, 1, Zeros(48)), kBadTarget},
        VerdictCase{"RemovalOfUnitZero", kL, 1, Cmd(p::UNIT_LINES, 1, 0, I32(0), kRem), kBadTarget},
        VerdictCase{"RemovalAboveTheCount", kL, 1, Cmd(p::UNIT_LINES, 1, 3, I32(0), kRem), kBadTarget},
        VerdictCase{"TemplateRemovalAboveTheCount", kT, 2, Cmd(p::UNIT_TEMPLATE, 1, 3, kWave, kRem), kBadTarget},
        // Accepted.
        VerdictCase{"SamplesPerSpikeInRange", kL, 1, Cmd(p::SAMPLES_PER_VDP, 0, 0, I32(kSamples)), kAck},
        VerdictCase{"SortMaxUnitsInRange", kL, 1, Cmd(p::SORT_MAX_UNITS, 1, 0, I32(1)), kAck},
        VerdictCase{"SortMaxUnitsOnLastChannel", kL, 1, Cmd(p::SORT_MAX_UNITS, 8, 0, I32(0)), kAck},
        VerdictCase{"SortMethodOnChannelZero", kL, 1, Cmd(p::SORT_METHOD, 0, 0, I32(kB)), kAck},
        VerdictCase{"EnableOnChannelZero", kL, 1, Cmd(p::ENABLE, 0, 0, {0, 0}), kAck},
        VerdictCase{"EnablePastTheChannels", kL, 1, Cmd(p::ENABLE, 9, 0, {0, 0}), kAck},
        VerdictCase{"FeatureSpaceOnChannelZero", kP, 1,
                    Cmd(p::SORT_FEATURESPACE_DEF, 0, 0, Joined({Feature(kPeak), Feature(kValley), Feature(kPeak)})),
                    kAck},
        VerdictCase{"TrodalFeatureSpaceOnChannelZero", kP, 1,
                    Cmd(p::SORT_TRODAL_FEATURESPACE_DEF, 0, 0, Joined({Feature(kPeak), Feature(kValley)})), kAck},
        VerdictCase{"PcaInRange", kL, 1, Cmd(p::SORT_PCA, 8, 0, Pca(2, 4, 8)), kAck},
        VerdictCase{"SortEnableOfAllUnits", kL, 1, Cmd(p::SORT_ENABLE, 1, 0, {0, 0}), kAck},
        VerdictCase{"SortEnableOfUnit", kL, 1, Cmd(p::SORT_ENABLE, 1, 2, {0, 0}), kAck},
        VerdictCase{"LinesForNextUnit", kL, 1, Cmd(p::UNIT_LINES, 1, 3, kLine), kAck},
        VerdictCase{"LinesReplacingUnit", kL, 1, Cmd(p::UNIT_LINES, 1, 1, kLine), kAck},
        VerdictCase{"LinesForUnitZero", kL, 1, Cmd(p::UNIT_LINES, 1, 0, kLine), kAck},
        VerdictCase{"LinesOnLastChannel", kL, 1, Cmd(p::UNIT_LINES, 8, 1, kLine), kAck},
        VerdictCase{"BoxesForNextUnit", kB, 1, Cmd(p::UNIT_BOXES, 1, 3, Zeros(32)), kAck},
        VerdictCase{"TemplateOnSecondElectrode", kT, 2, Cmd(p::UNIT_TEMPLATE, 2, 2, kWave), kAck},
        VerdictCase{"ToleranceOfUnit", kT, 2, Cmd(p::UNIT_SORT_TOLERANCE, 1, 2, F32(0.1f)), kAck},
        VerdictCase{"PointTolerancesOfUnit", kBd, 2, Cmd(p::UNIT_SORT_POINT_TOLERANCES, 2, 2, kWave), kAck},
        VerdictCase{"PolygonForNextUnit", kP, 1, Cmd(p::UNIT_POLYGON, 1, 3, kSquare), kAck},
        VerdictCase{"EllipseForNextUnit", kE, 1, Cmd(p::UNIT_ELLIPSE, 1, 3, sortpay::Ellipse(0, 0, 1, 1, 0)),
                    kAck},
        VerdictCase{"RemovalOfLastUnit", kL, 1, Cmd(p::UNIT_LINES, 1, 2, I32(0), kRem), kRemAck},
        VerdictCase{"RemovalOfFirstUnit", kB, 1, Cmd(p::UNIT_BOXES, 1, 1, Zeros(32), kRem), kRemAck}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SorterVDPParser, RefusesTrodalitySamplesAndChannelsOutsideTheSorterLimits) {
  SorterVDPParser parser(nullptr, kSource, 0);
  Configure(parser, kT, 2);
  EXPECT_FALSE(parser.SetTrodality(0));
  EXPECT_FALSE(parser.SetTrodality(Sorter::kMaxTrodality + 1));
  EXPECT_FALSE(parser.SetSamplesPerSpike(0));
  EXPECT_FALSE(parser.SetSamplesPerSpike(Sorter::kMaxSamplesPerSpike + 1));
  EXPECT_FALSE(parser.SetNumChannels(-1));
  EXPECT_FALSE(parser.SetNumChannels(Sorter::kMaxChannels + 1));
  // Refers to the parser's own sorter, so later reads show live values. This needs SetTrodality to
  // keep the same object.
  const Sorter& s = *parser.GetSorter();
  EXPECT_EQ(s.GetTrodality(), 2);
  EXPECT_EQ(s.GetSamplesPerSpike(), kSamples);
  EXPECT_EQ(s.GetNumChannels(), kChannels);
  // The limit itself is accepted, which pins the refusal above to the first value past it.
  EXPECT_TRUE(parser.SetTrodality(Sorter::kMaxTrodality));
  EXPECT_EQ(s.GetTrodality(), Sorter::kMaxTrodality);
}

// ---------------------------------------------------------------------------
// Echoes

class ConfigServer : public SortingServerAccess {
 public:
  // Keeps a reference, so the pool has to outlive this object.
  explicit ConfigServer(DataPool& pool) : m_pool(pool) {}
  DataPool* GetConfigDataPool() override { return &m_pool; }
  KV2StateMachine* GetStateMachine() override { return nullptr; }

 private:
  DataPool& m_pool;
};

std::vector<Bytes> ReadFrom(DataPool& pool, std::uint64_t sequence) {
  std::vector<Bytes> out;
  // The buffer starts zeroed and is larger than what is read into it, so the count n, not the end
  // of the walk, decides how many packets are real.
  Bytes buffer(1 << 18);
  const int n = pool.ReadVDPs(sequence, buffer.data(), 10000, buffer.size());
  vdp::Walker walk(std::span<const std::uint8_t>(buffer.data(), buffer.size()));
  for (int i = 0; i < n; ++i) {
    auto v = walk.next();
    if (!v) break;
    out.emplace_back(v->begin(), v->end());
  }
  return out;
}

// The plug-in's parser with echo on; each request is checked, then applied
// in the reply phase, and only the echoes land in "Config".
class SorterVDPParserEcho : public testsupport::NamespacedTest {
 protected:
  void SetUp() override { ASSERT_TRUE(m_config.Open("Config", 1 << 16, true, true)); }
  void Start(int method, int trodality) {
    Configure(m_parser, method, trodality);
    // Turned on last, or the SORT_METHOD in Configure would leave no sorter.
    m_parser.SetEcho(true);
  }
  std::uint8_t Request(Bytes request) {
    // The check runs on a copy because it overwrites the subtype, and the second pass needs the
    // original one to tell a definition from a removal.
    Bytes check = request;
    Send(m_parser, check);
    const std::uint8_t verdict = SubtypeOf(check);
    // A refused request stops here, so it is not applied and adds no echo.
    if (verdict != VDPSUBTYPE_ACK && verdict != VDPSUBTYPE_REMACK) return verdict;
    // The server is handed over for this one Send: it gives the parser the pool to echo into.
    // Afterwards the parser is back to checking.
    m_parser.SetReplyPhase(true, &m_server);
    Send(m_parser, request);
    m_parser.SetReplyPhase(false, nullptr);
    return verdict;
  }
  // Hides the free function of the same name, hence the :: in the call. Each request passes both
  // phases, so the units really exist afterwards.
  void Define(std::uint16_t first, int units) {
    for (std::uint8_t u = 1; u <= units; ++u)
      for (const Bytes& r : ::Define(m_parser.GetSorter()->GetSortMethod(), m_parser.GetSorter()->GetTrodality(),
                                     first, u))
        ASSERT_EQ(Request(r), VDPSUBTYPE_ACK);
  }
  // seen is a position in the packet list, taken with EchoCount before the step under test, not a
  // pool sequence number. The clamp yields an empty list if there are fewer packets.
  std::vector<Bytes> EchoesSince(std::size_t seen) {
    std::vector<Bytes> all = ReadFrom(m_config, 0);
    return std::vector<Bytes>(all.begin() + std::ptrdiff_t(std::min(seen, all.size())), all.end());
  }
  std::size_t EchoCount() { return ReadFrom(m_config, 0).size(); }

  DataPool m_config;
  ConfigServer m_server{m_config};
  SorterVDPParser m_parser{nullptr, kSource, 0};
};

using Echo = std::tuple<std::uint16_t, std::uint16_t, int, int>;  // parameter, channel, unit, subtype
std::vector<Echo> Summary(const std::vector<Bytes>& vdps) {
  std::vector<Echo> out;
  for (const Bytes& v : vdps) {
    // EXPECT and not ASSERT, because gtest's fatal checks cannot be used in a function that
    // returns a value.
    EXPECT_EQ(v[0], VDPTYPE_CMD);
    EXPECT_EQ(v[1], kSource);
    out.emplace_back(IdOf(v), ChannelOf(v), v[vdp_layout::kExtra], SubtypeOf(v));
  }
  return out;
}

TEST_F(SorterVDPParserEcho, RemovingUnitTwoOfFourEchoesTheRenumberedUnitsTheEmptyLastAndTheCount) {
  Start(kL, 1);
  Define(1, 4);
  const std::size_t seen = EchoCount();

  // Removal closes the gap: unit 3 becomes 2, unit 4 becomes 3, and number 4 disappears. The reply
  // speaks of number 2 alone, so echoes have to carry the rest.
  ASSERT_EQ(Request(Cmd(p::UNIT_LINES, 1, 2, I32(0), kRem)), VDPSUBTYPE_REMACK);

  const std::vector<Bytes> echoes = EchoesSince(seen);
  EXPECT_EQ(Summary(echoes), (std::vector<Echo>{{p::UNIT_LINES, 1, 2, kAck},
                                                {p::UNIT_LINES, 1, 3, kAck},
                                                {p::UNIT_LINES, 1, 4, kRemAck},
                                                {p::SORT_MAX_UNITS, 1, 0, kAck}}));
  ASSERT_EQ(echoes.size(), 4u);
  // The payload proves a real move: number 2 now carries the line that was made for unit 3.
  EXPECT_EQ(PayloadOf(echoes[0]), PayloadOf(::Define(kL, 1, 1, 3)[0]));
  EXPECT_EQ(PayloadOf(echoes[1]), PayloadOf(::Define(kL, 1, 1, 4)[0]));
  EXPECT_EQ(PayloadOf(echoes[2]), I32(0));
  EXPECT_EQ(PayloadOf(echoes[3]), I32(3));
  EXPECT_EQ(m_parser.GetSorter()->GetNumUnits(1), 3);
  EXPECT_EQ(m_parser.GetLostEchoCount(), 0u);
}

TEST_F(SorterVDPParserEcho, RemovingATemplateUnitWithdrawsItsToleranceAndEveryElectrodeTemplate) {
  Start(kT, 2);
  Define(3, 3);
  const std::size_t seen = EchoCount();

  ASSERT_EQ(Request(Cmd(p::UNIT_TEMPLATE, 3, 2, kWave, kRem)), VDPSUBTYPE_REMACK);

  // Channels 3 and 4 form the trode. The removal of unit 2's template on channel 3 is not listed
  // because it is the request's own reply, which this fixture does not write to the pool; the
  // tolerance and the second electrode have no such reply.
  EXPECT_EQ(Summary(EchoesSince(seen)), (std::vector<Echo>{// unit 2's extras
                                                           {p::UNIT_SORT_TOLERANCE, 3, 2, kRemAck},
                                                           {p::UNIT_TEMPLATE, 4, 2, kRemAck},
                                                           // unit 3 as unit 2
                                                           {p::UNIT_TEMPLATE, 3, 2, kAck},
                                                           {p::UNIT_TEMPLATE, 4, 2, kAck},
                                                           {p::UNIT_SORT_TOLERANCE, 3, 2, kAck},
                                                           // unit 3 gone
                                                           {p::UNIT_SORT_TOLERANCE, 3, 3, kRemAck},
                                                           {p::UNIT_TEMPLATE, 3, 3, kRemAck},
                                                           {p::UNIT_TEMPLATE, 4, 3, kRemAck},
                                                           {p::SORT_MAX_UNITS, 3, 0, kAck}}));
  EXPECT_EQ(m_parser.GetSorter()->GetNumUnits(3), 2);
}

TEST_F(SorterVDPParserEcho, SortMaxUnitsEchoesEachUnitItRemovesFromTheTop) {
  Start(kB, 1);
  Define(2, 3);
  const std::size_t seen = EchoCount();

  // Units go from the highest number down, 3 and then 2, so unit 1 keeps its number. The new count
  // is not echoed, being the request's own reply.
  ASSERT_EQ(Request(Cmd(p::SORT_MAX_UNITS, 2, 0, I32(1))), VDPSUBTYPE_ACK);

  const std::vector<Bytes> echoes = EchoesSince(seen);
  EXPECT_EQ(Summary(echoes), (std::vector<Echo>{{p::UNIT_BOXES, 2, 3, kRemAck}, {p::UNIT_BOXES, 2, 2, kRemAck}}));
  // A removed box unit is echoed as two boxes of four zero floats, 32 bytes.
  for (const Bytes& e : echoes) EXPECT_EQ(PayloadOf(e), Zeros(32));
  EXPECT_EQ(m_parser.GetSorter()->GetNumUnits(2), 1);
}

TEST_F(SorterVDPParserEcho, ReplacingTheSortMethodEmptiesEveryChannelAndEchoesWhatItRemoves) {
  Start(kL, 1);
  Define(1, 2);
  Define(3, 1);
  const std::size_t seen = EchoCount();

  // Channel by channel, units leave from the top and a count follows. Channels without units, such
  // as 2, produce no echo.
  ASSERT_EQ(Request(Cmd(p::SORT_METHOD, 0, 0, I32(kB))), VDPSUBTYPE_ACK);

  EXPECT_EQ(Summary(EchoesSince(seen)), (std::vector<Echo>{{p::UNIT_LINES, 1, 2, kRemAck},
                                                           {p::UNIT_LINES, 1, 1, kRemAck},
                                                           {p::SORT_MAX_UNITS, 1, 0, kAck},
                                                           {p::UNIT_LINES, 3, 1, kRemAck},
                                                           {p::SORT_MAX_UNITS, 3, 0, kAck}}));
  Sorter* s = m_parser.GetSorter();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetSortMethod(), kB);
  EXPECT_TRUE(s->IsActive());
  // Zero and negative counts both pass as empty.
  for (std::uint16_t ch = 1; ch <= kChannels; ++ch) EXPECT_LE(s->GetNumUnits(ch), 0) << "channel " << ch;
}

TEST_F(SorterVDPParserEcho, RequestPhaseChecksUnitsWithoutCreatingThemAndClientModeCreatesAtOnce) {
  Start(kB, 1);
  Define(1, 2);
  // Two units exist, so 3 is the next number and 4 would leave a gap.
  Bytes four = ::Define(kB, 1, 1, 4)[0], three = ::Define(kB, 1, 1, 3)[0];
  Send(m_parser, four);
  Send(m_parser, three);
  EXPECT_EQ(SubtypeOf(four), kOutOfRange);
  EXPECT_EQ(SubtypeOf(three), kAck);
  EXPECT_EQ(m_parser.GetSorter()->GetNumUnits(1), 2);

  m_parser.SetEcho(false);
  // Built anew because the first Send left its verdict in the old bytes.
  three = ::Define(kB, 1, 1, 3)[0];
  Send(m_parser, three);
  EXPECT_EQ(SubtypeOf(three), kAck);
  EXPECT_EQ(m_parser.GetSorter()->GetNumUnits(1), 3);
}

// ---------------------------------------------------------------------------
// Sort methods without a sorter, foreign VDPs, ENABLE

TEST(SorterVDPParser, SortMethodWithoutASorterLeavesNoneAndLaterUnitsAreIgnored) {
  // Each of these codes, including one wider than 16 bits, is acknowledged and yet leaves the
  // parser without a sorter; the line sorter from Configure is gone too.
  for (std::int32_t method : {7, 0, 99, 0x10000}) {
    SCOPED_TRACE(method);
    SorterVDPParser parser(nullptr, kSource, 0);
    Configure(parser, kL, 1);
    Bytes m = Cmd(p::SORT_METHOD, 0, 0, I32(method));
    Send(parser, m);
    EXPECT_EQ(SubtypeOf(m), kAck);
    EXPECT_EQ(parser.GetSorter(), nullptr);
    Bytes lines = Cmd(p::UNIT_LINES, 1, 1, kLine);
    // Without a sorter the subtype stays REQ, neither acknowledged nor refused, though Write still
    // returns true.
    EXPECT_TRUE(Send(parser, lines));
    EXPECT_EQ(SubtypeOf(lines), VDPSUBTYPE_REQ);
    Bytes max = Cmd(p::SORT_MAX_UNITS, 1, 0, I32(2));
    Send(parser, max);
    EXPECT_EQ(SubtypeOf(max), VDPSUBTYPE_REQ);
    EXPECT_EQ(parser.GetSorter(), nullptr);
  }
}

TEST(SorterVDPParser, VdpsOfAnotherSourceOrOutsideTheChannelFilterChangeNothing) {
  // The parser filters on channel 2. SORT_METHOD on channel 0 in Configure still gets through, so
  // the rows below use other channels, 1, 3 and 4, to be ignored.
  constexpr std::uint16_t kFiltered = 2;
  const struct {
    const char* label;
    Bytes vdp;
  } rows[] = {
      {"MethodOfAnotherSource", Cmd(p::SORT_METHOD, 0, 0, I32(kB), VDPSUBTYPE_REQ, kSource + 1)},
      {"UnitOfAnotherSource", Cmd(p::UNIT_LINES, kFiltered, 3, kLine, VDPSUBTYPE_REQ, kSource + 1)},
      {"RemovalOnAnotherChannel", Cmd(p::UNIT_LINES, 3, 1, I32(0), kRem)},
      {"SortMaxUnitsOnAnotherChannel", Cmd(p::SORT_MAX_UNITS, 1, 0, I32(0))},
      {"EnableOnAnotherChannel", Cmd(p::ENABLE, 4, 0, {0, 0})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    SorterVDPParser parser(nullptr, kSource, kFiltered);
    Configure(parser, kL, 1);
    DefineUnits(parser, kL, 1, kFiltered, 2);
    Bytes vdp = row.vdp;
    EXPECT_TRUE(Send(parser, vdp));
    // Comparing the whole packet shows that not even the subtype was touched.
    EXPECT_EQ(vdp, row.vdp);
    Sorter* s = parser.GetSorter();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSortMethod(), kL);
    // The maximum turns a negative count into 0. Channel 2 must keep its two units.
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch) EXPECT_EQ(std::max(s->GetNumUnits(ch), 0), ch == kFiltered ? 2 : 0);
    EXPECT_EQ(s->m_channelEnabled, std::vector<bool>(kChannels, true));
    EXPECT_EQ(parser.GetRefusedCount(), 0u);
  }
}

TEST(SorterVDPParser, SourceZeroAddressesEveryParser) {
  SorterVDPParser parser(nullptr, kSource, 0);
  Configure(parser, kL, 1);
  // Source 0 reaches a parser whose own source is 3, so the method changes from lines to boxes.
  Bytes m = Cmd(p::SORT_METHOD, 0, 0, I32(kB), VDPSUBTYPE_REQ, 0);
  Send(parser, m);
  ASSERT_NE(parser.GetSorter(), nullptr);
  EXPECT_EQ(parser.GetSorter()->GetSortMethod(), kB);
}

TEST(SorterVDPParser, EnableOnChannelZeroSetsEveryBitAndBeyondTheChannelsNone) {
  SorterVDPParser parser(nullptr, kSource, 0);
  Configure(parser, kL, 1);
  // Bound to the sorter's own vector, so each call below shows at once. The index is the channel
  // minus one: channel 3 is bits[2].
  const std::vector<bool>& bits = parser.GetSorter()->m_channelEnabled;
  auto enable = [&](std::uint16_t ch, std::uint8_t on) {
    Bytes e = Cmd(p::ENABLE, ch, 0, {on, 0});
    Send(parser, e);
    EXPECT_EQ(SubtypeOf(e), kAck);
  };

  enable(0, 0);
  EXPECT_EQ(bits, std::vector<bool>(kChannels, false));
  enable(3, 1);
  EXPECT_EQ(bits, (std::vector<bool>{false, false, true, false, false, false, false, false}));
  // Both channels lie past the last one: acknowledged, but without effect.
  enable(kChannels + 1, 1);
  enable(0xFFFF, 1);
  EXPECT_EQ(bits, (std::vector<bool>{false, false, true, false, false, false, false, false}));
  enable(0, 1);
  EXPECT_EQ(bits, std::vector<bool>(kChannels, true));

  // Applied when checked: the accepted reply changes nothing more.
  parser.SetEcho(true);
  parser.SetReplyPhase(true, nullptr);
  enable(0, 0);
  EXPECT_EQ(bits, std::vector<bool>(kChannels, true));
}

// ---------------------------------------------------------------------------
// Data path

struct SpikeCase {
  const char* label;
  int method;
  int trodality;
  Bytes spike;
  std::size_t keep;  // bytes of it handed over; 0: all
  // Expected unit byte: 0 for unsorted, 0xAA for a byte the parser left alone.
  int unit;
};

Bytes TrodeSpike(int c, int electrodes, int samples, std::uint16_t first = 1, int trodalityByte = -1) {
  std::vector<std::vector<float>> waves;
  for (int e = 0; e < electrodes; ++e) waves.push_back(Wave(c, e, samples));
  Bytes b = sortpay::Spike(waves, first);
  // The electrodes have equal sample counts, so the first packet's size is the stride for the
  // whole event. Even with zero samples a packet has its 16-byte header, so the loop moves on.
  const std::size_t size = vdp::sizeBytes(b.data());
  for (std::size_t off = 0; off < b.size(); off += size) {
    b[off + vdp_layout::kSourceId] = kSource;
    b[off + vdp_layout::kUnit] = 0xAA;  // must be overwritten
    if (trodalityByte >= 0) b[off + vdp_layout::kTrodality] = std::uint8_t(trodalityByte);
  }
  return b;
}
// 16 header bytes plus 32 floats make 144, the offset where the second electrode begins.
constexpr std::size_t kWholeElectrode = 16 + 4 * kSamples;

class SorterVDPParserSpikes : public ::testing::TestWithParam<SpikeCase> {};

// Units 1..3 of trode 1 match classes 1..3. Each spike lies in a heap block
// of exactly the bytes handed over, so a read past it is caught.
TEST_P(SorterVDPParserSpikes, SortsOnlyTheSamplesThatTheBytesHold) {
  const SpikeCase& sc = GetParam();
  SorterVDPParser parser(nullptr, kSource, 0);
  Configure(parser, sc.method, sc.trodality);
  DefineUnits(parser, sc.method, sc.trodality, 1, 3);

  const std::size_t size = sc.keep ? sc.keep : sc.spike.size();
  auto block = std::make_unique<std::uint8_t[]>(size);
  std::copy_n(sc.spike.data(), size, block.get());
  EXPECT_TRUE(parser.Write(std::span<std::uint8_t>(block.get(), size)));
  EXPECT_EQ(int(block[vdp_layout::kUnit]), sc.unit);

  // The header form takes no size, so a cut spike must not go this way: its declared length
  // exceeds the block.
  if (sc.keep == 0) {
    // A whole event may also come by header; it is read the same.
    auto again = std::make_unique<std::uint8_t[]>(size);
    // A fresh copy, since the first Write already put the unit into the other block.
    std::copy_n(sc.spike.data(), size, again.get());
    EXPECT_TRUE(parser.Write(reinterpret_cast<const VDPHeader*>(again.get())));
    EXPECT_EQ(int(again[vdp_layout::kUnit]), sc.unit);
  }
}

// A one-electrode spike on a stereotrode sorts as 3, but a two-electrode spike cut to its first
// 144 bytes expects 0. The same holds for a cut inside an electrode: the line spike of 16 + 4 * 12
// = 64 bytes expects 0 although its 12 samples reach past the line at 8. Whole but short spikes
// are sorted on what they hold: 16 samples include peak and trough, 6 end before the line, and 10
// reach the first box but not the second. With 8 bytes there is no full header, so 0xAA stays.
INSTANTIATE_TEST_SUITE_P(
    Spikes, SorterVDPParserSpikes,
    ::testing::Values(
        SpikeCase{"WholeStereotrodeSpike", kT, 2, TrodeSpike(2, 2, kSamples), 0, 2},
        SpikeCase{"StereotrodeSpikeOfHalfTheSamples", kT, 2, TrodeSpike(2, 2, kSamples / 2), 0, 2},
        // No waveform to compare: left unsorted, never given to the first unit.
        SpikeCase{"StereotrodeSpikeWithoutSamples", kT, 2, TrodeSpike(2, 2, 0), 0, 0},
        SpikeCase{"SingleElectrodeSpikeOnStereotrode", kT, 2, TrodeSpike(3, 1, kSamples), 0, 3},
        SpikeCase{"TetrodeSpikeOnStereotrode", kT, 2, TrodeSpike(1, 4, kSamples), 0, 1},
        SpikeCase{"TruncatedInTheSecondElectrodesSamples", kT, 2, TrodeSpike(2, 2, kSamples),
                  kWholeElectrode + 16 + 4 * 8, 0},
        SpikeCase{"TruncatedInTheSecondElectrodesHeader", kT, 2, TrodeSpike(2, 2, kSamples), kWholeElectrode + 8, 0},
        SpikeCase{"TruncatedAfterTheFirstElectrode", kT, 2, TrodeSpike(2, 2, kSamples), kWholeElectrode, 0},
        SpikeCase{"TruncatedInTheFirstElectrode", kT, 2, TrodeSpike(2, 2, kSamples), 16 + 4 * 20, 0},
        SpikeCase{"TruncatedTetrodeInTheLastElectrode", kBd, 2, TrodeSpike(2, 4, kSamples),
                  3 * kWholeElectrode + 40, 0},
        SpikeCase{"WholeBandSpike", kBd, 2, TrodeSpike(2, 2, kSamples), 0, 2},
        SpikeCase{"LineSpike", kL, 1, TrodeSpike(3, 1, kSamples), 0, 3},
        SpikeCase{"LineSpikeEndingBeforeTheLine", kL, 1, TrodeSpike(3, 1, 6), 0, 0},
        SpikeCase{"LineSpikeTruncatedBeforeTheLine", kL, 1, TrodeSpike(3, 1, kSamples), 16 + 4 * 12, 0},
        SpikeCase{"BoxSpike", kB, 1, TrodeSpike(1, 1, kSamples), 0, 1},
        SpikeCase{"BoxSpikeEndingBetweenTheBoxes", kB, 1, TrodeSpike(1, 1, 10), 0, 0},
        SpikeCase{"StereotrodeSpikeOnBoxes", kB, 1, TrodeSpike(2, 2, kSamples), 0, 2},
        SpikeCase{"HeaderOnly", kL, 1, TrodeSpike(3, 1, kSamples), 16, 0},
        SpikeCase{"ShorterThanAHeader", kL, 1, TrodeSpike(3, 1, kSamples), 8, 0xAA}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
