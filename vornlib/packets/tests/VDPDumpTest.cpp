/*
 * Pins the exact text that the VDP dump produces, both for a single parameter value and for a
 * whole VDP. Helpers assemble VDPs byte by byte, and tables of cases pair them with the expected
 * string, down to spaces and number formatting. Many cases give the length word and the buffer
 * different sizes, because a field may be read only where both cover it; otherwise the text shows
 * a marker or ends early. The closing tests cover null input, the overload that takes a bare
 * pointer, and the short field names used in the dumps.
 */
#include "vornlib/packets/VDPDump.h"
#include "vornlib/packets/VDPParameterTable.h"

#include "support/VdpBytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

using testsupport::VdpBytes;
namespace p = vdp_param;

namespace {

// The type decides where a value is read: a Cfg keeps numbers at byte 8 of the header, while Cmd
// and Var keep them in the payload from byte 16.
constexpr std::uint8_t kCfg = 20;
constexpr std::uint8_t kCmd = 22;
constexpr std::uint8_t kVar = 110;

// A Cmd whose m_wLength covers payloadBytes, in a buffer of whole units.
VdpBytes cmd(std::uint16_t id, std::size_t payloadBytes) {
  // Rounds the payload up to whole 16-byte units after the header: 36 bytes take 48, so the buffer
  // has 64 bytes, and 2 bytes take 16, so it has 32.
  VdpBytes v(kCmd, 16 + (payloadBytes + 15) / 16 * 16);
  // The length word follows the requested payload and not the padded buffer: 36 bytes give 18
  // words. Cases can therefore place a value inside the buffer yet beyond the stated length.
  v.u16(4, id).lengthWords(std::uint16_t((payloadBytes + 1) / 2));
  return v;
}
// Header only; the cases add their value at byte 8.
VdpBytes cfg(std::uint16_t id) { return VdpBytes(kCfg).u16(4, id); }

// The payload holds three groups of 16, 16 and 12 bytes, at 16, 32 and 48. Each starts with an
// enable byte followed by 32-bit fields from its fourth byte on. The high-pass type is a parameter
// so that a type without a name can be tried; enable 5 must print as 1.
VdpBytes filterRecord(std::int32_t hpfType) {
  return cmd(p::FILTER_PARAMS, 44)
      .u8(16, 1).i32(20, hpfType).i32(24, 4).f32(28, 300)
      .u8(32, 0).i32(36, 2).i32(40, 2).f32(44, 6000)
      .u8(48, 5).i32(52, 60).i32(56, 3);
}

// Nine 32-bit integers in the order of the C struct tm: seconds, minutes, hours, day of month,
// month, year, weekday, day of year and daylight saving flag. Months count from 0 and years from
// 1900, so month 8 and year 73 mean September 1973.
VdpBytes calendarTime(std::int32_t wday, std::int32_t mon, std::int32_t year) {
  return cmd(p::CREATOR_DATETIME, 36)
      .i32(16, 52).i32(20, 3).i32(24, 1).i32(28, 16).i32(32, mon).i32(36, year).i32(40, wday).i32(44, 258).i32(48, 0);
}

// The id is passed to the formatter separately from the VDP, so a case states it twice: here and
// in the bytes at offset 4.
struct FormatCase {
  const char* label;
  std::uint16_t id;
  VdpBytes vdp;
  std::string expected;
};

class VDPValueFormat : public ::testing::TestWithParam<FormatCase> {};

// A value must lie inside both the length word and the buffer. With a length of one word a float
// at byte 16 has 2 of its 4 bytes covered, and a header-only buffer has none even if the length
// says 2 words; both print the marker. A text has no marker: it ends at its NUL or at the nearer
// limit, so four payload bytes of "ABCDEFGH" print "ABCD".
TEST_P(VDPValueFormat, WritesTheValueItsFormatReadsOrAMarkerWhereTheVdpEnds) {
  std::ostringstream os;
  FormatVDPParameterValue(GetParam().id, os, GetParam().vdp.span());
  EXPECT_EQ(os.str(), GetParam().expected);
}

// The first case holds 1.5 at byte 8 and 9.0 at byte 16, so reading the wrong place shows at once;
// text is read from the payload even in a Cfg. Doubles print with six significant digits, turning
// 1234567 into 1.23457e+06. Weekday 7 and month 12 are outside their name tables and print as
// question marks, while year 8100 gives 10000 and INT_MIN gives -2147481748. Boxes store amplitude
// and sample number in turn, but print two amplitudes before two samples. A date of 34 bytes
// instead of 36 is refused whole, whereas a filter record marks each missing field.
INSTANTIATE_TEST_SUITE_P(
    Formats, VDPValueFormat,
    ::testing::Values(
        FormatCase{"CfgReadsItsFloatFromTheHeader",
                   p::GAIN, VdpBytes(kCfg, 32).u16(4, p::GAIN).f32(8, 1.5f).lengthWords(2).f32(16, 9.0f), "1.5"},
        FormatCase{"CmdReadsItsFloatFromThePayload", p::GAIN, cmd(p::GAIN, 4).u16(8, 3).f32(16, 2.5f), "2.5"},
        FormatCase{"CfgTextIgnoresTheHeaderValue", p::CHANNEL_NAME,
                   VdpBytes(kCfg, 32).u16(4, p::CHANNEL_NAME).u32(8, 0x41414141).lengthWords(8).chars(16, "FP%02d"),
                   "FP%02d"},
        FormatCase{"BoolOfTwoIsOne", p::ENABLE, cmd(p::ENABLE, 2).u8(16, 2), "1"},
        FormatCase{"BoolOfZeroIsZero", p::ENABLE, cfg(p::ENABLE).u8(8, 0), "0"},
        FormatCase{"Int32", p::SORT_MAX_UNITS, cmd(p::SORT_MAX_UNITS, 4).i32(16, -3), "-3"},
        FormatCase{"Int64", p::SETTIMEMARK, cmd(p::SETTIMEMARK, 8).i64(16, -1), "-1"},
        FormatCase{"UInt64OfAVar", p::DROP_COUNT,
                   VdpBytes(kVar, 32).u16(4, p::DROP_COUNT).lengthWords(4).u64(16, ~0ull), "18446744073709551615"},
        FormatCase{"DoubleWithSixSignificantDigits", p::TIMESTAMP_FREQ,
                   cfg(p::TIMESTAMP_FREQ).f64(8, 1234567.0), "1.23457e+06"},
        FormatCase{"DoubleWhole", p::SAMPLING_FREQ, cfg(p::SAMPLING_FREQ).f64(8, 30000.0), "30000"},
        FormatCase{"NonePrintsANullAddress", p::ARM, cfg(p::ARM).u32(8, 7), "00000000"},
        FormatCase{"NothingForNoop", p::NOOP, cfg(p::NOOP).u32(8, 7), ""},
        FormatCase{"EmptyForReferenceDefinition", p::REFERENCE_DEF, cmd(p::REFERENCE_DEF, 4).u32(16, 7), ""},
        FormatCase{"TimeAsTheCDateText", p::CREATOR_DATETIME, calendarTime(0, 8, 73), "Sun Sep 16 01:03:52 1973\n"},
        FormatCase{"TimeOutOfRangeNamesItsFieldsUnknown", p::CREATOR_DATETIME, calendarTime(7, 12, 8100),
                   "??? ??? 16 01:03:52 10000\n"},
        FormatCase{"TimeOfTheLowestYear", p::CREATOR_DATETIME, calendarTime(-1, -1, INT_MIN),
                   "??? ??? 16 01:03:52 -2147481748\n"},
        FormatCase{"CharAsOneCharacter", p::CHAN_MAPPING, cmd(p::CHAN_MAPPING, 2).u8(16, 'A'), "A"},
        FormatCase{"Word", p::SORT_FEATURESPACE_DEF, cmd(p::SORT_FEATURESPACE_DEF, 2).u16(16, 0x1234), "4660"},
        FormatCase{"FloatPairOfACfg", p::ADCINPUT_VOLTAGE_RANGE,
                   cfg(p::ADCINPUT_VOLTAGE_RANGE).f32(8, -5.0f).f32(12, 5.0f), "-5, 5"},
        FormatCase{"NByM", p::SORT_PCA, cmd(p::SORT_PCA, 4).u16(16, 3).u16(18, 32), "3 by 32"},
        FormatCase{"Lines", p::UNIT_LINES, cmd(p::UNIT_LINES, 4).i32(16, 2), "2 lines"},
        FormatCase{"Points", p::UNIT_POLYGON, cmd(p::UNIT_POLYGON, 4).i32(16, 5), "5 points"},
        FormatCase{"BoxesAmplitudesBeforeSamples", p::UNIT_BOXES,
                   cmd(p::UNIT_BOXES, 32)
                       .f32(16, 0.5f).i32(20, 3).f32(24, -0.25f).i32(28, 7)
                       .f32(32, 1.0f).i32(36, 10).f32(40, 2.0f).i32(44, 12),
                   "0.5, -0.25, 3, 7, 1, 2, 10, 12"},
        FormatCase{"Ellipse", p::UNIT_ELLIPSE, cmd(p::UNIT_ELLIPSE, 16).f32(24, 1.5f).f32(28, 2.5f), "1.5, 2.5"},
        FormatCase{"Ellipsoid", p::UNIT_ELLIPSOID,
                   cmd(p::UNIT_ELLIPSOID, 24).f32(28, 1.0f).f32(32, 2.0f).f32(36, 3.0f), "1, 2, 3"},
        FormatCase{"Filter", p::FILTER_PARAMS, filterRecord(1),
                   "HPFEnable=1, HPFType=Butterworth, HPFPoles=4, HPFFreq=300, LPFEnable=0, LPFType=Bessel, "
                   "LPFPoles=2, LPFFreq=6000, PLIEnable=1, PLIFreq=60, PLINumHarmonics=3"},
        FormatCase{"FilterTypeZeroPrintsNoName", p::FILTER_PARAMS, filterRecord(0),
                   "HPFEnable=1, HPFType=, HPFPoles=4, HPFFreq=300, LPFEnable=0, LPFType=Bessel, "
                   "LPFPoles=2, LPFFreq=6000, PLIEnable=1, PLIFreq=60, PLINumHarmonics=3"},
        FormatCase{"FloatBeyondTheLengthWord", p::GAIN, cmd(p::GAIN, 2).f32(16, 2.5f), "<short>"},
        FormatCase{"FloatBeyondTheBuffer", p::GAIN, VdpBytes(kCmd).u16(4, p::GAIN).lengthWords(2), "<short>"},
        FormatCase{"HalfAPairInside", p::ADCINPUT_VOLTAGE_RANGE,
                   cmd(p::ADCINPUT_VOLTAGE_RANGE, 4).f32(16, -5.0f).f32(20, 5.0f), "-5, <short>"},
        FormatCase{"TextWithoutNulEndsWithTheLengthWord", p::CHANNEL_NAME,
                   cmd(p::CHANNEL_NAME, 4).chars(16, "ABCDEFGH"), "ABCD"},
        FormatCase{"TextOfAHeaderOnlyBuffer", p::CHANNEL_NAME,
                   VdpBytes(kCmd).u16(4, p::CHANNEL_NAME).lengthWords(8), ""},
        FormatCase{"FilterCutShort", p::FILTER_PARAMS, cmd(p::FILTER_PARAMS, 8).u8(16, 1).i32(20, 1),
                   "HPFEnable=1, HPFType=Butterworth, HPFPoles=<short>, HPFFreq=<short>, LPFEnable=<short>, "
                   "LPFType=<short>, LPFPoles=<short>, LPFFreq=<short>, PLIEnable=<short>, PLIFreq=<short>, "
                   "PLINumHarmonics=<short>"},
        FormatCase{"TimeCutShort", p::CREATOR_DATETIME, cmd(p::CREATOR_DATETIME, 34), "<short>"},
        FormatCase{"BufferShorterThanAHeader", p::GAIN, VdpBytes(kCfg, 8).u16(4, p::GAIN), "<short>"}),
    [](const auto& info) { return std::string(info.param.label); });

// The expected text includes the leading space that many types print before their first item, so
// it must be kept when a case is edited.
struct DumpCase {
  const char* label;
  VdpBytes vdp;
  std::string expected;
};

// Shared by the five groups of types below; the first argument of each instantiation keeps their
// test names apart.
class VDPDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(VDPDump, WritesTheItemsOfItsType) { EXPECT_EQ(VDPToString(GetParam().vdp.span()), GetParam().expected); }

// The place of the subtype depends on the type: byte 9 holds 11 for "addreq" in the source
// definition, while byte 4 holds 12 for "remreq" and 1 for "remack" in the two connection types.
// The source definition also names the type of its data, so 40 at byte 8 prints as "Spike". The
// printed len is the raw length word: 8 stands for 16 payload bytes. Fields without a short alias
// appear under their member name, as m_uiSize does.
INSTANTIATE_TEST_SUITE_P(
    Definitions, VDPDump,
    ::testing::Values(
        DumpCase{"DevDef",
                 VdpBytes(10, 32).u16(4, 288).u16(6, 2).u16(8, 510).lengthWords(8).chars(16, "Emulo"),
                 " ack dev=510 chns=288 len=8 name=\"Emulo\""},
        DumpCase{"SrcDef",
                 VdpBytes(11, 32).u8(1, 3).lengthWords(8).u16(4, 510).u8(8, 40).u8(9, 11).u16(12, 17).u16(14, 16)
                     .chars(16, "Spikes"),
                 " addreq src=3 dev=510 len=8 vdp=\"Spike\" phschs=17 chns=16 name=\"Spikes\""},
        DumpCase{"DataPoolDefKeepsTheSizeFieldName",
                 VdpBytes(12, 32).u8(6, 1).u32(8, 64).lengthWords(8).chars(16, "Main"),
                 " ack dp=1 m_uiSize=64 name=\"Main\""},
        DumpCase{"SrcCxnDef", VdpBytes(14).u8(4, 12).u8(6, 2).u8(7, 3).u16(10, 16).u16(14, 8),
                 " remreq ssrc=2 esrc=3 m_wStartNumChannels=16 m_wEndNumChannels=8"},
        DumpCase{"DataPoolCxnDef", VdpBytes(15).u8(4, 1).u8(6, 2).u8(7, 1).u16(8, 16),
                 " remack ssrc=2 edp=1 chns=16"},
        DumpCase{"DevSettings", VdpBytes(16, 32).u16(4, 500).lengthWords(8).chars(16, "<x/>"),
                 " dev=500 len=8 name=\"<x/>\""}),
    [](const auto& info) { return std::string(info.param.label); });

// The Cmd case splits its 48-bit time: the upper word 1 at byte 10 and the lower half 2 at byte 12
// make 1 * 2^32 + 2 = 4294967298. Its subtype 250 prints as "nack(scope)", and 10 prints as "req"
// elsewhere. Start/stop times are signed, so -1 stays -1. An id outside the parameter table still
// prints "UNKNOWN=" with no value after it. The transaction prints no subtype, and the version
// leaves out the text at byte 10.
INSTANTIATE_TEST_SUITE_P(
    ParametersAndControl, VDPDump,
    ::testing::Values(
        DumpCase{"Cfg", VdpBytes(kCfg).u8(1, 4).u16(4, p::GAIN).u8(6, 10).f32(8, 0.5f), " req src=4 GAIN=0.5"},
        DumpCase{"CfgOfAnUnknownParameter", VdpBytes(kCfg).u16(4, 3).u32(8, 1), " ack src=0 UNKNOWN="},
        DumpCase{"Cmd",
                 cmd(p::THRESHOLD, 4).u8(1, 4).u8(6, 250).u8(7, 2).u16(8, 5).u16(10, 1).u32(12, 2).f32(16, -0.25f),
                 " nack(scope) src=4 ch=5 unit=2 ts=4294967298 THRESHOLD=-0.25"},
        DumpCase{"Var",
                 VdpBytes(kVar, 32).u8(1, 1).u16(4, p::HEARTBEAT).u32(12, 99).lengthWords(8).chars(16, "beat"),
                 " ack src=1 ch=0 ts=99 HEARTBEAT=beat"},
        DumpCase{"Summary", VdpBytes(201).u8(1, 3).u16(4, p::NUM_VDPS).u16(6, 2).u64(8, 42),
                 " src=3 ch=2 NUM_VDPS=42"},
        DumpCase{"StartStopWithoutTimestamp", VdpBytes(25).u8(7, 1).i64(8, -1), " ack src=0 start/stop=1 ts=-1"},
        DumpCase{"RecordingStartStop", VdpBytes(26).u8(6, 10).u8(7, 2).u64(8, 12345),
                 " req start/stop=2 ts=12345"},
        DumpCase{"Transaction", VdpBytes(27).u8(7, 1).u64(8, 7), " begin/end/abort=1 ts=7"},
        DumpCase{"Version", VdpBytes(254).u16(8, 3).chars(10, "KORVAN"), " major=0 minor=0 bugfix=3"},
        DumpCase{"SummaryOffset", VdpBytes(200).u64(8, 4096), " off=4096"}),
    [](const auto& info) { return std::string(info.param.label); });

// The page types and type 113 start without a space, unlike the others here. Type 112 has no
// format of its own and is dumped like an unknown type: the word at byte 4 is shown as the
// channel, so the parameter id DROP_COUNT appears as ch=60000, and w1 to w4 are the words at bytes
// 8, 10, 12 and 14. For type 113 a length word of 5 prints as length=2, half of it rounded down.
INSTANTIATE_TEST_SUITE_P(
    Data, VDPDump,
    ::testing::Values(
        DumpCase{"Spike", VdpBytes(40, 32).u8(1, 9).u16(4, 3).lengthWords(8).u64(8, 1000),
                 " src=9 ch=3 len=8 ts=1000"},
        DumpCase{"AnalogDemuxCont", VdpBytes(63).u8(1, 2).u16(4, 32).u16(6, 100).u64(8, 5),
                 " src=2 chns=32 m_wNumSamplesPerChan=100 ts=5"},
        DumpCase{"AnalogMuxCont", VdpBytes(64).u8(1, 2).u16(4, 4).u16(6, 10).u64(8, 6),
                 " src=2 chns=4 m_wNumSweeps=10 ts=6"},
        DumpCase{"DigitalLong", VdpBytes(81, 32).u8(1, 1).u16(4, 7).lengthWords(8).u16(6, 4),
                 " src=1 ch=7 len=8 m_wBlockLength=4"},
        DumpCase{"SpikePage", VdpBytes(49).u8(1, 5).u16(4, 2).u16(6, 32).u16(8, 17), "src=5 ch=2 spikes=17"},
        DumpCase{"ContinuousPage", VdpBytes(66).u8(1, 5).u16(4, 2).u16(6, 300).i64(8, -1),
                 "src=5 ch=2 ts=-1 samples=300"},
        DumpCase{"StartStopPage", VdpBytes(89).u16(6, 4), "events=4"},
        DumpCase{"EventPage", VdpBytes(90).u8(1, 6).u16(4, 1).u16(6, 9), "src=6 ch=1 events=9"},
        DumpCase{"NonSynaptraValues", VdpBytes(113, 32).u8(1, 7).u16(4, 1).u64(8, 77).lengthWords(5),
                 "src=7 ch=1 ts=77 length=2"},
        DumpCase{"NonSynaptraPage", VdpBytes(114).u8(1, 7).u16(4, 1).u64(8, 78).u16(6, 3),
                 "src=7 ch=1 ts=78 blocks=3"},
        DumpCase{"ErrVarAsAnyOtherType",
                 VdpBytes(112, 32).u8(1, 1).u16(4, p::DROP_COUNT).lengthWords(4).u16(8, 2).u16(12, 9),
                 " src=1 ch=60000 len=4 w1=2 w2=0 w3=9 w4=0"},
        DumpCase{"UnknownType", VdpBytes(13).u8(1, 1).u16(4, 2).u16(8, 3).u16(10, 4).u16(12, 5).u16(14, 6),
                 " src=1 ch=2 len=0 w1=3 w2=4 w3=5 w4=6"}),
    [](const auto& info) { return std::string(info.param.label); });

// Offsets written as 16 + n are positions within the payload. The length words match the buffers
// exactly, for example 16 + 2 * 464 = 944 for the file header, so every field that is printed can
// be read. The index records need no payload: their count is the 64-bit number at byte 8. Type 226
// prints just source and channel, although its case stores 5000 there.
INSTANTIATE_TEST_SUITE_P(
    FileRecords, VDPDump,
    ::testing::Values(
        DumpCase{"FileIndex", VdpBytes(210, 192).lengthWords(88).u64(16 + 8, 1152).i64(16 + 40, 40000),
                 "duration=40000 ticks, data start pos.=1152 bytes from start"},
        DumpCase{"FileHeader", VdpBytes(211, 944).lengthWords(464).f64(16 + 376, 1e6).u32(16 + 384, 3),
                 "ts freq.=1e+06 Hz, num. ch. headers=3"},
        DumpCase{"AnalogChannelHeader",
                 VdpBytes(212, 512).lengthWords(248).u8(1, 2).u16(4, 1).chars(16, "FP01").f64(16 + 96, 1000),
                 "src=2 ch=1 name=FP01, rate=1000 Hz"},
        DumpCase{"SpikeChannelHeader",
                 VdpBytes(213, 2592).lengthWords(1288).u8(1, 1).u16(4, 3).chars(16, "sig003").f64(16 + 96, 40000)
                     .u32(16 + 132, 4),
                 "src=1 ch=3 name=sig003, rate=40000 Hz units=4"},
        DumpCase{"DigitalChannelHeader",
                 VdpBytes(214, 368).lengthWords(176).u8(1, 4).u16(4, 1).chars(16, "Strobe").chars(16 + 160, "DIO"),
                 "src=4 ch=1 name=Strobe, device=DIO"},
        DumpCase{"ChannelDescription",
                 VdpBytes(215, 4256).lengthWords(2120).u8(1, 8).u16(4, 1).chars(16, "Comments")
                     .chars(96, "Synaptra (non-Synaptra data)"),
                 "src=8 ch=1 name=Comments creator=Synaptra (non-Synaptra data)"},
        DumpCase{"AnalogChannelIndex", VdpBytes(221).u8(1, 2).u16(4, 1).i64(8, 70000), "src=2 ch=1 values=70000"},
        DumpCase{"SpikeChannelIndex", VdpBytes(222).u8(1, 2).u16(4, 1).i64(8, 12), "src=2 ch=1 spikes=12"},
        DumpCase{"DigitalChannelIndex", VdpBytes(223).u8(1, 2).u16(4, 1).i64(8, 13), "src=2 ch=1 events=13"},
        DumpCase{"StartStopChannelIndex", VdpBytes(224).i64(8, 3), "events=3"},
        DumpCase{"NonSynaptraChannelIndex", VdpBytes(226).u8(1, 8).u16(4, 1).i64(8, 5000), "src=8 ch=1"}),
    [](const auto& info) { return std::string(info.param.label); });

// A length of 100 words claims 200 payload bytes, but the buffer has 16, so the name stops there;
// a length of 2 words stops it after "<set". The file header claims 464 words in a 32-byte buffer,
// which leaves its fields at bytes 392 and 400 out of reach. The 64 letters fill bytes 16 to 79
// with no NUL, and the letters stored at byte 80 would show up in the name if reading ran past the
// field.
INSTANTIATE_TEST_SUITE_P(
    ShortAndLying, VDPDump,
    ::testing::Values(
        DumpCase{"BufferShorterThanAHeader", VdpBytes(20, 8), "<short>"},
        DumpCase{"NameCutAtTheBufferWhenTheLengthLies",
                 VdpBytes(10, 32).lengthWords(100).chars(16, "EmuloEmuloEmulo!"),
                 " ack dev=0 chns=0 len=100 name=\"EmuloEmuloEmulo!\""},
        DumpCase{"NameCutAtTheLengthWord", VdpBytes(16, 32).lengthWords(2).chars(16, "<settings/>"),
                 " dev=0 len=2 name=\"<set\""},
        DumpCase{"FileHeaderWhoseLengthLies", VdpBytes(211, 32).lengthWords(464),
                 "ts freq.=<short> Hz, num. ch. headers=<short>"},
        DumpCase{"ChannelNameThatFillsItsField",
                 VdpBytes(212, 512).lengthWords(248).chars(16, std::string(64, 'a').c_str()).u32(80, 0x41414141)
                     .f64(16 + 96, 1),
                 "src=0 ch=0 name=" + std::string(64, 'a') + ", rate=1 Hz"},
        DumpCase{"CmdValueBeyondTheLengthWord", cmd(p::GAIN, 2).f32(16, 1.0f),
                 " ack src=0 ch=0 unit=0 ts=0 GAIN=<short>"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(VDPDumpOfNothing, IsNull) {
  // The cast selects the pointer overload; the line below expects the same text from an empty
  // span.
  EXPECT_EQ(VDPToString(static_cast<const void*>(nullptr)), "NULL");
  EXPECT_EQ(VDPToString(std::span<const std::uint8_t>()), "NULL");
}

// A bare pointer carries no size, so the length word alone sets the limit and the buffer must
// really hold that much. Here 8 payload bytes fit into the 32-byte buffer, and both overloads must
// agree.
TEST(VDPDumpOfAPointer, ReadsTheVdpAsItsLengthWordSays) {
  const auto vdp = cmd(p::CHANNEL_NAME, 8).u8(1, 2).u16(8, 3).chars(16, "FP03");
  EXPECT_EQ(VDPToString(vdp.bytes().data()), VDPToString(vdp.span()));
  EXPECT_EQ(VDPToString(vdp.bytes().data()), " ack src=2 ch=3 unit=0 ts=0 CHANNEL_NAME=FP03");
}

// Names must match in full: "m_cSource" and "m_wLengthX" come close to known fields and still
// return unchanged, as does the empty name.
TEST(VDPFieldAlias, ShortensKnownFieldsAndKeepsTheOthers) {
  const std::pair<const char*, const char*> rows[] = {
      {"m_cDataPoolId", "dp"},       {"m_cExtra", "unit"},          {"m_cTransaction", "begin/end/abort"},
      {"m_ts", "ts"},                {"m_w1", "w1"},                {"m_wPhysicalStartingChan", "phschs"},
      {"m_uiSize", "m_uiSize"},      {"m_wNumSweeps", "m_wNumSweeps"}, {"", ""},
      {"m_cSource", "m_cSource"},    {"m_wLengthX", "m_wLengthX"},
  };
  // Compares the text and not the pointers; the field name is added to tell which row failed.
  for (const auto& [field, alias] : rows) EXPECT_STREQ(GetVDPFieldAlias(field), alias) << field;
}

}  // namespace
