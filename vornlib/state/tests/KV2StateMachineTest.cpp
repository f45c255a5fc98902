/*
 * Drives KV2StateMachine with hand-built records and checks which order of records it takes. One
 * test calls the static NextState with every state and input pair of a table; most others write
 * whole streams, usually an edited copy of minimalFile(), into a machine and collect the state
 * after each record. Those lists run parallel to records(), so the index of a named record serves
 * for both. Write is expected to return true even for a record that breaks the order: a refusal
 * shows only as kViolated, which then sticks.
 */
#include "vornlib/state/KV2StateMachine.h"

#include "support/KV2Fixture.h"
#include "support/VdpBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

using testsupport::KV2Record;
using testsupport::KV2Records;
using testsupport::VdpBytes;
namespace kv2 = testsupport::kv2;
using State = KV2StateMachine::State;
using SM = KV2StateMachine;

namespace {

// The pointer aims into the vector's own storage, so the bytes must stay alive and unresized while
// it is used, and must hold at least one whole header.
const VDPHeader* headerOf(const std::vector<std::uint8_t>& bytes) {
  return reinterpret_cast<const VDPHeader*>(bytes.data());
}

// The state after each record of the stream.
std::vector<State> statesAfterEach(const KV2Records& file) {
  // A new machine per call, so no state carries over from another stream.
  KV2StateMachine sut;
  std::vector<State> states;
  for (const KV2Record& r : file.records()) {
    // Expected to hold for refused records too, since the mutated files also come through here.
    EXPECT_TRUE(sut.Write(headerOf(r.bytes)));
    states.push_back(sut.GetState());
  }
  return states;
}

// An empty stream has no last state to return and counts as a machine that has read nothing. The
// cut at index 0 further down depends on this.
State finalState(const KV2Records& file) {
  const auto states = statesAfterEach(file);
  return states.empty() ? SM::kNothingRead : states.back();
}

// Relies on the numeric order of the states: kStateDumpClosed still counts as a header state,
// kInDataArea no longer does.
bool isHeaderState(State s) { return s <= SM::kLastHeaderState; }

// One sample record per input of the table; several where the input covers
// several kinds, so that each kind is seen to be classified.
struct InputSamples {
  const char* input;
  std::vector<KV2Record> samples;
};

// std::to_string takes the byte as an int, so the name shows the number and not a character.
KV2Record withType(std::uint8_t type) { return kv2::plain("type " + std::to_string(type), type); }

// Works on a copy. A second Version or FileHeader in a stream needs a name of its own, because
// records are looked up by name.
KV2Record renamed(KV2Record r, const char* name) {
  r.name = name;
  return r;
}

// Right magic, but 16 bytes more than the fixed Version record.
KV2Record versionWithPayload(const char* name) {
  KV2Record r = kv2::record(name, VDPTYPE_VERSION, 8);
  // The six magic characters go to bytes 10 to 15 without a terminator, so the length is what sets
  // this record apart from a good Version.
  std::copy_n("KORVAN", 6, r.bytes.begin() + 10);
  return r;
}

// Entry i is checked against column i of kExpected, so adding or moving an entry here means
// changing every row there.
std::vector<InputSamples> inputSamples() {
  auto versionBadMagic = kv2::version();
  // Byte 12 is the third of the six magic bytes; the type and length stay right.
  versionBadMagic.bytes[12] = 'X';
  // A known type with a wrong length belongs under Never, not under its own input: in state 1 a
  // good FileIndex leads to 2, this one to a refusal.
  auto shortFileIndex = kv2::record("FileIndex of 87 words", VDPTYPE_FILEINDEX, 87);
  auto longAnalogHeader = kv2::record("AnalogChannelHeader of 249 words", VDPTYPE_ANALOGCHANNELHEADER, 249);
  auto typeZero = kv2::plain("type 0", 0);
  return {
      {"Version", {kv2::version()}},
      {"FileIndex", {kv2::fileIndex()}},
      {"FileHeader", {kv2::fileHeader()}},
      {"SpikeHdr", {kv2::spikeChannelHeader(1, 1)}},
      {"AnalogHdr", {kv2::analogChannelHeader(1, 1)}},
      {"DigitalHdr", {kv2::digitalChannelHeader(1, 1)}},
      {"Marker", {kv2::dumpMarker("opening marker", true), kv2::dumpMarker("closing marker", false)}},
      {"DumpRecord",
       {withType(VDPTYPE_DEVDEF), withType(VDPTYPE_SRCDEF), withType(VDPTYPE_DATAPOOLDEF),
        withType(VDPTYPE_SRCCXNDEF), withType(VDPTYPE_DATAPOOLCXNDEF), withType(VDPTYPE_DEVSETTINGS),
        kv2::plain("Cfg 180", VDPTYPE_CFG, 0, 180), withType(VDPTYPE_CMD)}},
      {"Page",
       {withType(49), withType(66), withType(89), withType(90), withType(114), withType(215),
        kv2::record("full continuous page", VDPTYPE_ANALOG_DEMUX_VALUES_SHORT, 65535),
        kv2::record("full spike page", VDPTYPE_SPIKECHANWAVELONGVALUESSHORT, 1771 * 37)}},
      {"Index", {withType(221), withType(222), withType(223), withType(224), withType(226)}},
      {"Never",
       {versionBadMagic, versionWithPayload("Version with payload"), shortFileIndex, longAnalogHeader, typeZero, withType(200),
        withType(201), withType(26), withType(40), withType(63), withType(80), withType(83), withType(113)}},
      {"Other",
       {withType(VDPTYPE_DISPINFO), withType(VDPTYPE_VAR), withType(VDPTYPE_ERRVAR), withType(25), withType(27),
        withType(41), withType(62), withType(100), withType(216), withType(225)}},
  };
}

// V marks a refusal in the table below. Reading it: in state 3 an analog header leads to 4, and a
// spike header after that is refused, so the channel kinds keep their order but each may be left
// out. Both markers share one column, so it is the state that tells them apart: the first one seen
// in states 3 to 5 opens the dump (6), the next closes it (7). Never and Other differ only in
// states 7 to 9, where Other counts as non-data and leads to 9.
constexpr State V = SM::kViolated;
// Rows: states 0 to 11. Columns in the order of inputSamples().
constexpr std::array<std::array<State, 12>, 12> kExpected{{
    //  Ver Idx Hdr Spk Ana Dig Mrk Dmp Pag Ndx Nev Oth
    {{1, V, V, V, V, V, V, V, V, V, V, V}},
    {{V, 2, V, V, V, V, V, V, V, V, V, V}},
    {{V, V, 3, V, V, V, V, V, V, V, V, V}},
    {{V, V, V, 3, 4, 5, 6, V, V, V, V, V}},
    {{V, V, V, V, 4, 5, 6, V, V, V, V, V}},
    {{V, V, V, V, V, 5, 6, V, V, V, V, V}},
    {{V, V, V, V, V, V, 7, 6, V, V, V, V}},
    {{V, V, V, V, V, V, 9, 9, 8, 10, V, 9}},
    {{V, V, V, V, V, V, 9, 9, 8, 10, V, 9}},
    {{V, V, V, V, V, V, 9, 9, V, 10, V, 9}},
    {{V, V, V, V, V, V, V, V, V, 10, V, V}},
    {{V, V, V, V, V, V, V, V, V, V, V, V}},
}};

}  // namespace

TEST(KV2StateMachine, FollowsTheTransitionTableForEveryStateAndInput) {
  const auto inputs = inputSamples();
  // Must stop the test on a mismatch, because i indexes the table's rows below.
  ASSERT_EQ(inputs.size(), kExpected[0].size());
  for (State state = 0; state < State(kExpected.size()); ++state) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      for (const KV2Record& sample : inputs[i].samples) {
        SCOPED_TRACE("state " + std::to_string(state) + ", " + inputs[i].input + ": " + sample.name);
        // NextState is static and takes the state as an argument, so each row is tested without
        // first finding a stream that leads there.
        EXPECT_EQ(SM::NextState(state, *headerOf(sample.bytes)), kExpected[std::size_t(state)][i]);
      }
    }
  }
}

TEST(KV2StateMachine, StatesOutsideTheTableNeverChange) {
  const auto version = kv2::version();
  // 12 is one past the last row and -1 one before the first. Both come back as they are, not as
  // kViolated, and must not be used to index a table.
  EXPECT_EQ(SM::NextState(12, *headerOf(version.bytes)), 12);
  EXPECT_EQ(SM::NextState(-1, *headerOf(version.bytes)), -1);
}

TEST(KV2StateMachine, NullVdpChangesNothingAndIsTaken) {
  KV2StateMachine sut;
  EXPECT_TRUE(sut.Write(nullptr));
  EXPECT_EQ(sut.GetState(), SM::kNothingRead);
  const auto version = kv2::version();
  // Moves the machine on, so that the second null shows that the state is kept and not reset.
  sut.Write(headerOf(version.bytes));
  EXPECT_TRUE(sut.Write(nullptr));
  EXPECT_EQ(sut.GetState(), SM::kVersionRead);
}

TEST(KV2StateMachine, AcceptsTheMinimalFileAndEndsInTheChannelIndexes) {
  const KV2Records file = KV2Records::minimalFile();
  const auto states = statesAfterEach(file);
  // Checked record by record so that a failure names the first record refused, which the last
  // state alone would not tell.
  for (std::size_t i = 0; i < states.size(); ++i)
    EXPECT_NE(states[i], SM::kViolated) << file.records()[i].name;
  EXPECT_EQ(states.back(), SM::kInChannelIndexArea);
}

TEST(KV2StateMachine, PassesThroughEachAreaOfTheFileInOrder) {
  const KV2Records file = KV2Records::minimalFile();
  const auto states = statesAfterEach(file);
  auto after = [&](const char* name) { return states[file.indexOf(name)]; };
  EXPECT_EQ(after("Version"), SM::kVersionRead);
  EXPECT_EQ(after("FileIndex"), SM::kFileIndexRead);
  // The file header leads straight into the spike header state. There is no state for a file
  // header alone, which is why a file without spike channels needs no special case.
  EXPECT_EQ(after("FileHeader"), SM::kInSpikeChannelHeaders);
  EXPECT_EQ(after("SpikeChannelHeader"), SM::kInSpikeChannelHeaders);
  EXPECT_EQ(after("AnalogChannelHeader"), SM::kInAnalogChannelHeaders);
  EXPECT_EQ(after("DigitalChannelHeader"), SM::kInDigitalChannelHeaders);
  EXPECT_EQ(after("DumpBegin"), SM::kInStateDump);
  EXPECT_EQ(after("ThresholdCmd"), SM::kInStateDump);
  EXPECT_EQ(after("DumpEnd"), SM::kStateDumpClosed);
  EXPECT_EQ(after("StartStopPage"), SM::kInDataArea);
  EXPECT_EQ(after("NonDataStartStop"), SM::kInNonDataArea);
  EXPECT_EQ(after("SpikeIndex"), SM::kInChannelIndexArea);
}

TEST(KV2StateMachine, HeaderReaderStopsAtTheFirstRecordAfterTheStateDump) {
  const KV2Records file = KV2Records::minimalFile();
  KV2StateMachine sut;
  std::size_t read = 0;
  // The state is tested before each read, so the record that ends the header has already been
  // consumed when the loop stops. The size check ends the loop if the header states are never
  // left.
  while (isHeaderState(sut.GetState()) && read < file.records().size())
    sut.Write(headerOf(file.records()[read++].bytes));
  // read was incremented past the last record written, so read - 1 is that record.
  EXPECT_EQ(file.records()[read - 1].name, file.records()[file.indexOf("DumpEnd") + 1].name);
  EXPECT_EQ(sut.GetState(), SM::kInDataArea);
}

TEST(KV2StateMachine, FileWithoutChannelsOrDataIsAcceptedUpToItsNonDataRecords) {
  KV2Records file = KV2Records::minimalFile();
  for (const char* name : {"SpikeChannelHeader", "AnalogChannelHeader", "DigitalChannelHeader",
                           "NonNativeDescription", "SpikePage", "AnalogPage", "EventPage", "NonNativePage",
                           "StartStopPage", "SpikeIndex", "AnalogIndex", "EventIndex", "NonNativeIndex",
                           "StartStopIndex"})
    file.erase(name);
  // With the three channel headers erased, the record after FileHeader is the opening marker:
  // state 3 goes directly to 6.
  EXPECT_EQ(statesAfterEach(file)[file.indexOf("FileHeader") + 1], SM::kInStateDump);
  // Without pages the machine goes from the closed dump (7) to the non-data area (9) and skips the
  // data area.
  EXPECT_EQ(finalState(file), SM::kInNonDataArea);
}

TEST(KV2StateMachine, FileCutInTheDataAreaIsStillInOrder) {
  // What a crash leaves: no non-data area, no indexes after the last page.
  KV2Records file = KV2Records::minimalFile();
  // Drops the named record and all that follow it.
  file.cutBefore("NonDataCmd");
  EXPECT_EQ(finalState(file), SM::kInDataArea);
}

TEST(KV2StateMachine, StreamCutAnywhereBeforeTheDataLeavesTheHeaderIncompleteButNotRefused) {
  const KV2Records whole = KV2Records::minimalFile();
  const std::size_t firstData = whole.indexOf("DumpEnd") + 1;
  // Both ends count: cut 0 leaves an empty stream, and cut firstData leaves a whole header ending
  // in DumpEnd, whose state is still a header state.
  for (std::size_t cut = 0; cut <= firstData; ++cut) {
    KV2Records file = whole;
    const std::string at = whole.records()[cut].name;
    SCOPED_TRACE("cut before " + at);
    file.cutBefore(at);
    const State s = finalState(file);
    EXPECT_TRUE(isHeaderState(s)) << s;
    // Checked on its own so that the test does not depend on where kViolated lies in the order
    // that isHeaderState uses.
    EXPECT_NE(s, SM::kViolated);
  }
}

TEST(KV2StateMachine, StaysRefusedWhateverFollows) {
  KV2Records file = KV2Records::minimalFile();
  // Var is refused in state 1, right after Version. The records behind it are in good order, so
  // only the stickiness of kViolated can keep them refused.
  file.insertBefore("FileIndex", kv2::plain("Var", VDPTYPE_VAR));
  const auto states = statesAfterEach(file);
  for (std::size_t i = file.indexOf("Var"); i < states.size(); ++i)
    EXPECT_EQ(states[i], SM::kViolated) << file.records()[i].name;
}

namespace {

// refusedAt has to name a record that is in the edited file, since the test looks up its index.
struct Mutation {
  const char* label;
  KV2Records file;
  const char* refusedAt;  // the record whose reading must give kViolated
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in Mutation's namespace;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const Mutation& m, std::ostream* os) { *os << m.label; }

// Returns a fresh file each time, so the edits chained onto it cannot leak into another case.
KV2Records minimal() { return KV2Records::minimalFile(); }

std::vector<Mutation> mutations() {
  // A record is replaced by inserting the new one before the old and then erasing the old. The
  // insertion needs the old record as its anchor, and the new one needs another name, such as
  // "Version+", so that the erase hits the right one. For a moved record, refusedAt is the one
  // that comes too late or too early: with the analog header moved ahead, it is the spike header
  // that fails.
  std::vector<Mutation> m{
      {"MissingVersion", minimal().erase("Version"), "FileIndex"},
      {"VersionWithPayload", minimal().insertBefore("Version", versionWithPayload("Version+")).erase("Version"),
       "Version+"},
      {"FileIndexMissing", minimal().erase("FileIndex"), "FileHeader"},
      {"FileHeaderBeforeFileIndex", minimal().moveBefore("FileHeader", "FileIndex"), "FileHeader"},
      {"FileHeaderOfWrongLength",
       minimal().insertBefore("FileHeader", kv2::record("FileHeader-", VDPTYPE_FILEHEADER, 463)).erase("FileHeader"),
       "FileHeader-"},
      {"AnalogHeaderBeforeSpikeHeader", minimal().moveBefore("AnalogChannelHeader", "SpikeChannelHeader"),
       "SpikeChannelHeader"},
      {"DigitalHeaderBeforeAnalogHeader", minimal().moveBefore("DigitalChannelHeader", "AnalogChannelHeader"),
       "AnalogChannelHeader"},
      {"ChannelHeaderInsideTheDump", minimal().moveBefore("DigitalChannelHeader", "DevDef"),
       "DigitalChannelHeader"},
      {"DumpWithoutOpeningMarker", minimal().erase("DumpBegin"), "DevDef"},
      {"StateDumpBeforeTheChannelHeaders", minimal().moveBefore("SpikeChannelHeader", "NonNativeDescription")
                                                  .moveBefore("AnalogChannelHeader", "NonNativeDescription")
                                                  .moveBefore("DigitalChannelHeader", "NonNativeDescription"),
       "SpikeChannelHeader"},
      {"DataPageBeforeTheHeaderIsComplete", minimal().moveBefore("SpikePage", "DumpBegin"), "SpikePage"},
      {"DataPageInsideTheDump", minimal().moveBefore("SpikePage", "DumpEnd"), "SpikePage"},
      {"RawSpikeInsideTheDump", minimal().insertBefore("DumpEnd", kv2::plain("Spike", VDPTYPE_SPIKE, 3, 1)),
       "Spike"},
      {"VarInsideTheDump", minimal().insertBefore("DumpEnd", kv2::plain("Var", VDPTYPE_VAR)), "Var"},
      {"DispInfoInsideTheDump", minimal().insertBefore("DumpEnd", kv2::plain("DispInfo", VDPTYPE_DISPINFO)),
       "DispInfo"},
      {"RecordingStartInsteadOfTheClosingMarker",
       minimal().insertBefore("DumpEnd", kv2::plain("RecordingStart", VDPTYPE_RECORDINGSTARTSTOP)).erase("DumpEnd"),
       "RecordingStart"},
      {"RawSpikeInTheDataArea", minimal().insertBefore("AnalogPage", kv2::plain("Spike", VDPTYPE_SPIKE, 3, 1)),
       "Spike"},
      {"RawContinuousInTheNonDataArea",
       minimal().insertBefore("NonDataCfg", kv2::plain("Analog", VDPTYPE_ANALOG_DEMUX_CONT, 4, 1)), "Analog"},
      {"PageAfterTheNonDataArea", minimal().moveBefore("EventPage", "SpikeIndex"), "EventPage"},
      {"NonDataRecordAmongTheIndexes", minimal().moveBefore("NonDataCfg", "StartStopIndex"), "NonDataCfg"},
      {"PageAmongTheIndexes", minimal().moveBefore("StartStopPage", "StartStopIndex"), "StartStopPage"},
      {"SecondVersionInTheData", minimal().insertBefore("EventPage", renamed(kv2::version(), "Version2")),
       "Version2"},
      {"FileHeaderRepeatedInTheData", minimal().insertBefore("NonDataCmd", renamed(kv2::fileHeader(), "FileHeader2")),
       "FileHeader2"},
      {"SummaryOffsetAfterTheData", minimal().insertBefore("SpikeIndex", kv2::plain("SummaryOffset", 200)),
       "SummaryOffset"},
      {"SummaryAmongTheIndexes", minimal().insertBefore("StartStopIndex", kv2::plain("Summary", 201)), "Summary"},
  };
  for (std::size_t b = 0; b < 6; ++b) {
    static const char* const labels[] = {"MagicByte0", "MagicByte1", "MagicByte2",
                                         "MagicByte3", "MagicByte4", "MagicByte5"};
    // One case per magic byte, at offsets 10 to 15. The lower-case k differs from all six
    // capitals, and in the first case it also shows that the comparison minds case.
    m.push_back({labels[b], minimal().setByte("Version", 10 + b, 'k'), "Version"});
  }
  return m;
}

class KV2Mutation : public ::testing::TestWithParam<Mutation> {};

}  // namespace

TEST_P(KV2Mutation, IsRefusedAtTheRecordThatBreaksTheFile) {
  const KV2Records& file = GetParam().file;
  const std::size_t at = file.indexOf(GetParam().refusedAt);
  const auto states = statesAfterEach(file);
  // Edits to the first record are refused at index 0, where at - 1 would wrap around to a huge
  // index.
  if (at > 0) {
    EXPECT_NE(states[at - 1], SM::kViolated) << "refused before " << GetParam().refusedAt;
  }
  EXPECT_EQ(states[at], SM::kViolated);
  // The rest of the stream must not bring the machine back.
  EXPECT_EQ(states.back(), SM::kViolated);
}

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Edits, KV2Mutation, ::testing::ValuesIn(mutations()),
                         [](const auto& info) { return std::string(info.param.label); });
