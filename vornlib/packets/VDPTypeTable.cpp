/*
 * Turns a VDP type byte into a name and a description by plain array indexing. The rows list just
 * the codes that have a kind; at compile time buildTable spreads them over 256 entries, one for
 * each value a byte can take, and gives the gaps a placeholder. Both public functions read that
 * one constant array, so a lookup needs no search and no set-up call. The names and descriptions
 * are string literals, so pointers taken from an entry stay valid for the whole run.
 */
#include "vornlib/packets/VDPTypeTable.h"

namespace {

// One listed code with its texts. The code travels with the row because the codes have gaps (12 is
// followed by 14), so a row's position says nothing about its code and rows may stand in any
// order.
struct TypeRow {
  std::uint8_t code;
  VDPTypeInfo info;
};

// Descriptions are kept as the files and older tools have them, trailing
// blanks and spelling included.
constexpr TypeRow kRows[] = {
    {10, {"DevDef", "defines/describes a Device"}},
    {11, {"SrcDef", "defines/describes a Source of data"}},
    {12, {"DataPoolDef", "defines/describes a Data Pool"}},
    {14, {"SrcCxnDef", "defines/describes a connection between two Sources"}},
    {15, {"DataPoolCxnDef", "defines/describes a connection from a Source to a Data Pool"}},
    {16, {"DevSettings", "device-specific settings of a Device, in XML format"}},
    {17, {"DispInfo", "display-oriented settings for Vornus/VornControl"}},
    {20, {"Cfg", "set a parameter during configuration phase"}},
    {22, {"Cmd", "set a parameter, anytime"}},
    {25, {"StartStop", "start/stop data acquisition"}},
    {26, {"RecordingStartStop", "start/stop/pause/resume data recording"}},
    {27, {"Transaction", "begin/end a transaction "}},
    {40, {"Spike", "single spike with (optional) waveform"}},
    {41, {"SpikeNoWaveLong", "one channel: many timestamped spikes without waveforms"}},
    {42, {"SpikeWaveLong", "one channel: many timestamped spikes with waveforms"}},
    {43, {"SpikeChanWaveLong", "many channels: timestamped spikes with channel and waveform"}},
    {44, {"SpikeChanWaveVarLong", "many channels: timestamped spikes with channel and variable-length waveform"}},
    {49, {"SpikeChanWaveLongValuesShort", "one channel: timestamps, then units, then short waveform values"}},
    {62, {"Analog_Demux", "one channel: timestamped array of continuous A/D samples"}},
    {63, {"Analog_Demux_Cont",
          "multiple channels: series of demuxed continuous A/D sample arrays, i.e. N samples from first "
          "chan, N samples from second chan, etc."}},
    {64, {"Analog_Mux_Cont", "multiple channels: series of muxed continuous A/D scans, one sample per channel"}},
    {66, {"Analog_Demux_Values_Short", "one channel: timestamped array of short continuous A/D samples"}},
    {80, {"Digital", "one channel: a single timestamped value, 16 bits"}},
    {81, {"DigitalLong", "one channel: many untimestamped values"}},
    {83, {"DigitalBit", "one channel: a single timestamped value, 1 bit"}},
    {84, {"DigitalBitLong", "one channel: many untimestamped values, 1 bit each"}},
    {89, {"StartStopTsThenValues", "recording start/stop: timestamps, then values"}},
    {90, {"DigitalLongTsThenValues", "one channel: timestamps, then values"}},
    {100, {"Coordinates", "one channel: a single timestamped tuple of coordinates"}},
    {110, {"Var", "one timestamped block of arbitrary data identified by a paramaterId"}},
    {112, {"ErrVar", "error report: one timestamped block of arbitrary data identified by a paramaterId"}},
    {113, {"NonSynaptraValues", "non-synaptra data: one timestamped block of arbitrary data"}},
    {114, {"NonSynaptraValues_Multi", "non-synaptra data: one timestamped block of arbitrary data"}},
    {200, {"SummaryOffset", "indicates where the summary starts in a KV2 file"}},
    {201, {"Summary", "one summary value of a Source/Channel identified by a paramaterId"}},
    {210, {"FileIndex", "KV2 file index. Must be the second VDP in KV2 files"}},
    {211, {"FileHeader", "KV2 file header. Must be the third VDP in KV2 files"}},
    {212, {"AnalogChannelHeader", "KV2 analog channel header"}},
    {213, {"SpikeChannelHeader", "KV2 spike channel header"}},
    {214, {"DigitalChannelHeader", "KV2 digital channel header"}},
    {215, {"NonSynaptraChannelDescription", "KV2 non-synaptra channel description"}},
    {221, {"AnalogChannelIndex", "KV2 analog channel index"}},
    {222, {"SpikeChannelIndex", "KV2 spike channel index"}},
    {223, {"DigitalChannelIndex", "KV2 digital channel index"}},
    {224, {"StartStopDigitalChannelIndex", "KV2 recording start/stop channel index"}},
    {226, {"NonSynaptraChannelIndex", "KV2 non-synaptra channel index"}},
    {254, {"Version", "defines the VDP data format revision. Must be first in KV2 files.  "}},
};
// Adding or removing a row means changing this number too. It counts rows, not distinct codes: a
// second row for code 40 in place of another row would still pass.
static_assert(std::size(kRows) == 47, "the type table fills 47 codes");

constexpr std::array<VDPTypeInfo, 256> buildTable() {
  std::array<VDPTypeInfo, 256> table{};
  // Has to come before the rows are copied in, or it would wipe them. Without it an unlisted code
  // such as 13 would keep the null pointers of the value-initialised array, and printing its name
  // would be undefined.
  table.fill({"Unknown", ""});
  // The code is the index. If two rows shared a code, the later one would silently win.
  for (const TypeRow& row : kRows) table[row.code] = row.info;
  return table;
}

// Constant-initialised, so every static initialiser of the program can use it.
constexpr std::array<VDPTypeInfo, 256> kTable = buildTable();

}  // namespace

const std::array<VDPTypeInfo, 256>& VDPTypeTable() { return kTable; }

// A byte cannot index past 255, so no range check is needed and the result is never null: 254
// gives "Version", 13 gives "Unknown". A wider argument is cut to its low byte before the call, so
// 266 would be looked up as 10.
const char* GetVDPTypeName(std::uint8_t type) { return kTable[type].name; }
