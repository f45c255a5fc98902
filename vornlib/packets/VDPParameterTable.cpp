/*
 * Maps a parameter id to its name, scope and value format, and prints parameter values out of
 * VDPs. The lookups by id all go through FindVDPParameter, a binary search over one constant table
 * whose size and order are checked at compile time. To print a value, the row's formatter gets the
 * VDP's bytes after they have been cut to the part that may be read, so formatters work on a
 * bounded span and never on a raw pointer. The scope names and the mapping from sort method to
 * unit parameter are plain switches that do not consult the table.
 */
#include "vornlib/packets/VDPParameterTable.h"

#include "vornlib/packets/VDPDumpRead.h"
#include "vornlib/packets/VDPValueFormatters.h"

#include <algorithm>
#include <iterator>

namespace {

namespace f = vdp::format;

// The id constant and its NAME from one spelling, so the two cannot drift.
#define VDP_PARAM(id) vdp_param::id, #id

// Columns follow VDPParameterInfo: id and name (both from the macro), scope, flag, label,
// description, formatter. VDP_PARAM(GAIN) expands to 180, "GAIN", so that row reads id 180, scope
// 2, flag 0, printed as a float. Renaming a constant therefore also changes the name that lookups
// return and dumps show. A new row belongs at its id's place in the order, and the count asserted
// below must grow with it.
constexpr VDPParameterInfo kTable[] = {
    {VDP_PARAM(NOOP), 0, 0, "Null Command", "No-op Command", f::Nothing},
    {VDP_PARAM(STATEDUMP_MARKER), 0, 0, "State Dump Marker",
     "Requests a state dump, indicates the beginning and end of a state dump", f::Int32},
    {VDP_PARAM(VORNUS_STATE), 0, 0, "Vornus State Change", "Used to request or announce a Vornus state change",
     f::Int32},
    {VDP_PARAM(CREATOR_SOFTWARE_NAME), 0, 1, "Creator Software Name", "Name of the software that created the file",
     f::Text},
    {VDP_PARAM(CREATOR_SOFTWARE_VERSION), 0, 1, "Creator Software Version",
     "Version of the software that created the file", f::Text},
    {VDP_PARAM(CREATOR_COMMENT), 0, 1, "Creator Comment", "Comment entered when the file was created", f::Text},
    {VDP_PARAM(CREATOR_DATETIME), 0, 1, "Creator Date and Time", "Date and time at which the file was created",
     f::Time},
    {VDP_PARAM(REPRO_SOFTWARE_NAME), 0, 1, "Reprocessing Software Name",
     "Name of the software that reprocessed the file", f::Text},
    {VDP_PARAM(REPRO_SOFTWARE_VERSION), 0, 1, "Reprocessing Software Version",
     "Version of the software that reprocessed the file", f::Text},
    {VDP_PARAM(REPRO_COMMENT), 0, 1, "Reprocessing Comment", "Comment entered when the file was reprocessed",
     f::Text},
    {VDP_PARAM(REPRO_DATETIME), 0, 1, "Reprocessing Date and Time",
     "Date and time at which the file was reprocessed", f::Time},
    {VDP_PARAM(ARM), 0, 1, "Arm Command", "Forces Vornus to arm for data start", f::None},
    {VDP_PARAM(TIMESTAMP_FREQ), 0, 1, "Timestamp Frequency",
     "The frequency of the clock that is generating timestamps", f::Double},
    {VDP_PARAM(CHANMAP_FILENAME), 0, 0, "Channel Map File Name", "Name of the file that holds the channel mapping",
     f::Text},
    {VDP_PARAM(SELECT_SRCCHAN), 0, 0, "Select the current Source and Channel",
     "Select a Source and Channel as being current", f::None},
    {VDP_PARAM(SELECT_UNIT), 3, 0, "Select the current Unit", "Select a Unit as being current", f::Int32},
    {VDP_PARAM(KBEVENT_REQ), 1, 0, "Command to request that a keyboard event be sent",
     "Command sent to the Keyboard Events Device to request it to generate an event", f::None},
    {VDP_PARAM(VRC_OPTIONS), 0, 1, "VornControl Global Options",
     "Holds per-Experiment option values used in VornControl, in XML format", f::Text},
    {VDP_PARAM(VRC_LAYOUT), 0, 1, "VornControl Layout Information",
     "Holds GUI layout information used in VornControl, in XML format", f::Text},
    {VDP_PARAM(CHAN_MAPPING), 0, 0, "Talvinen Channel Mapping",
     "Holds a mapping between Vornus Source/Channels and Talvinen/.kvx file channels", f::Char},
    {VDP_PARAM(ADCINPUT_VOLTAGE_RANGE), 1, 1, "ADC Input Minimum Voltage", "Voltage range at ADC input",
     f::FloatPair},
    {VDP_PARAM(CHANNEL_NAME), 2, 0, "Channel Name", "The name of the channel", f::Text},
    {VDP_PARAM(SAMPLING_FREQ), 1, 1, "Sampling Frequency", "The number of samples per second per channel",
     f::Double},
    {VDP_PARAM(SAMPLES_PER_VDP), 1, 1, "Samples Per Spike", "The number of samples per spike", f::Int32},
    {VDP_PARAM(PRETHRESHOLD_SAMPLES), 1, 1, "Samples Per Spike", "The number of samples before the trigger",
     f::Int32},
    {VDP_PARAM(ENABLE), 2, 0, "Enable", "Enables or disables the channel", f::Bool},
    {VDP_PARAM(RECORD_ENABLE), 2, 0, "Record Enable", "Enables or disables recording of the channel", f::Bool},
    {VDP_PARAM(GAIN), 2, 0, "Gain", "The gain applied to the signal", f::Float},
    {VDP_PARAM(FILTER), 2, 0, "Filter Enable", "Enables or disables digital filtering", f::Bool},
    {VDP_PARAM(FILTER_PARAMS), 2, 0, "Digital Filter Parameters", "Digital filter parameters", f::Filter},
    {VDP_PARAM(THRESHOLD), 3, 0, "Threshold", "The spike detection threshold, as a fraction of the input range",
     f::Float},
    {VDP_PARAM(SIG), 2, 0, "Signal", "The signal number assigned to the channel", f::Int32},
    {VDP_PARAM(SIGNAME), 2, 0, "Signal Name", "The name of the signal assigned to the channel", f::Text},
    {VDP_PARAM(TRODALITY), 1, 1, "Trodality", "The number of channels per electrode group", f::Int32},
    {VDP_PARAM(CHANNEL_MAP), 1, 1, "Channel Map", "The mapping of input channels to output channels", f::Text},
    {VDP_PARAM(SORT_METHOD), 3, 0, "Sort Method", "The method used to sort spikes into units", f::Int32},
    {VDP_PARAM(SORT_MAX_UNITS), 3, 0, "Maximum Units", "The maximum number of units sorted on a channel",
     f::Int32},
    {VDP_PARAM(SORT_RANGE_START), 3, 0, "Sort Range Start", "The first waveform sample used for sorting",
     f::Int32},
    {VDP_PARAM(SORT_RANGE_END), 3, 0, "Sort Range End", "The waveform sample after the last one used for sorting",
     f::Int32},
    {VDP_PARAM(SORT_FEATURESPACE_DEF), 1, 0, "Feature Space Definition",
     "The features that span the sorting feature space", f::Word},
    {VDP_PARAM(SORT_PCA), 3, 0, "Sort PCA", "The principal components used for sorting", f::NByM},
    {VDP_PARAM(SORT_ENABLE), 3, 0, "Sort Enable", "Enables or disables spike sorting", f::Bool},
    {VDP_PARAM(UNIT_LINES), 4, 0, "Unit Lines", "The lines that define a unit", f::Lines},
    {VDP_PARAM(UNIT_BOXES), 4, 0, "Unit Boxes", "The boxes that define a unit", f::Boxes},
    {VDP_PARAM(UNIT_TEMPLATE), 4, 0, "Unit Template", "The template waveform that defines a unit", f::Float},
    {VDP_PARAM(UNIT_SORT_TOLERANCE), 4, 0, "Unit Sort Tolerance", "The tolerance of a unit's template match",
     f::Float},
    {VDP_PARAM(UNIT_SORT_POINT_TOLERANCES), 4, 0, "Unit Sort Point Tolerances",
     "The tolerance of each sample of a unit's template", f::Float},
    {VDP_PARAM(UNIT_POLYGON), 4, 0, "Unit Polygon", "The polygon that defines a unit in feature space", f::Points},
    {VDP_PARAM(UNIT_ELLIPSE), 4, 0, "Unit Ellipse", "The ellipse that defines a unit in feature space",
     f::Ellipse},
    {VDP_PARAM(UNIT_ELLIPSOID), 4, 0, "Unit Ellipsoid", "The ellipsoid that defines a unit in feature space",
     f::Ellipsoid},
    {VDP_PARAM(SORT_TRODAL_FEATURESPACE_DEF), 1, 0, "Trodal Feature Space Definition",
     "The features that span the sorting feature space of an electrode group", f::Word},
    {VDP_PARAM(REFERENCE), 2, 0, "Reference", "Channel used as the reference of this channel", f::Int32},
    {VDP_PARAM(REFERENCE_DEF), 2, 0, "Reference Definition",
     "Establishes a reference channel and channels that use it", f::Empty},
    {VDP_PARAM(DIGITAL_REFERENCE), 2, 0, "Digital Reference", "Channel to be subtracted in digital referencing",
     f::Int32},
    {VDP_PARAM(ADC_REMAPPING), 1, 0, "ADC Remapping", "Remaps the channels of the A/D converter", f::Int32},
    {VDP_PARAM(SETTIMEMARK), 0, 0, "Timing Synchronization Marker",
     "Defines a time offset to be added to timestamps generated by a device client", f::Int64},
    {VDP_PARAM(GETTIMEMARK), 0, 0, "Request a Timing Synchronization Marker",
     "Asks the timing master to issue a Timing Synchronization Marker", f::None},
    {VDP_PARAM(RECORDING_FILENAME), 0, 0, "Recording File Name", "The name of the file being recorded", f::Text},
    {VDP_PARAM(RECORDING_PATHANDFILENAME), 0, 0, "Recording Path and File Name",
     "The full path and name of the file being recorded", f::Text},
    {VDP_PARAM(SORT_QUALITY_J3), 3, 0, "J3", "Sort quality measure J3", f::Float},
    {VDP_PARAM(SORT_QUALITY_LRATIO), 3, 0, "LRatio", "Sort quality measure L-ratio", f::Float},
    {VDP_PARAM(SORT_QUALITY_ISODIST), 3, 0, "IsolationDistance", "Sort quality measure isolation distance",
     f::Float},
    {VDP_PARAM(SORT_QUALITY_PSEUDOF), 3, 0, "PseudoF", "Sort quality measure pseudo-F", f::Float},
    {VDP_PARAM(SORT_ADAPTIVE_UPDATE_WEIGHT), 1, 0, "Adaptive Update Weight",
     "Weight of new spikes in the adaptive update of units", f::Float},
    {VDP_PARAM(SORT_ADAPTIVE_UPDATE_THRESH), 1, 0, "Adaptive Update Threshold",
     "Number of spikes between adaptive updates of units", f::Int32},
    {VDP_PARAM(SORT_ADAPTIVE_ENABLE), 1, 0, "Adaptive Update Enable",
     "Enables or disables the adaptive update of units", f::Bool},
    {VDP_PARAM(SORT_QUALITY_PERCENT_SORTED), 3, 0, "PercentSorted", "Percentage of spikes that are sorted",
     f::Float},
    {VDP_PARAM(USER_COMMENT), 0, 0, "User Comment", "A comment entered by the user", f::Text},
    {VDP_PARAM(NUM_VDPS), 0, 0, "Number of VDPs", "The number of VDPs in the data", f::UInt64},
    {VDP_PARAM(NUM_VDP_DATABLOCKS), 0, 0, "Number of VDP Data Blocks", "The number of VDP data blocks in the data",
     f::UInt64},
    {VDP_PARAM(MAX_VDP_LENGTH), 0, 0, "Max VDP Data Area Size",
     "Contains the length count for the longest VDP found in the data", f::Int32},
    {VDP_PARAM(FIRST_TIMESTAMP), 0, 0, "First Timestamp", "The first timestamp found in the data", f::Int64},
    {VDP_PARAM(LAST_TIMESTAMP), 0, 0, "Last Timestamp", "The last timestamp found in the data", f::Int64},
    {VDP_PARAM(START_FILEPTR), 0, 0, "Starting VDP File Pointer",
     "A file pointer (ULONGLONG offset from start) where the VDP(s) for a Source/Channel begin", f::UInt64},
    {VDP_PARAM(VIDORAMA_DATA), 1, 0, "Vidorama Data", "Vidorama Project data", f::Text},
    {VDP_PARAM(HEARTBEAT_PERIOD), 1, 0, "HeartBeat Frequency", "How often Var VDPs are injected by a heartbeater",
     f::Int32},
    {VDP_PARAM(LOGGING), 1, 0, "Logging", "Selects the logging level of a device client", f::Int32},
    {VDP_PARAM(EMULO_GENMETHOD), 1, 0, "Emulo data generator generation method",
     "Selects the algorithm used to generate the fake data", f::Int32},
    {VDP_PARAM(EMULO_GENFREQ), 1, 0, "Emulo data generator frequency", "The frequency of the generated signal",
     f::Float},
    {VDP_PARAM(EMULO_NOISE), 1, 0, "Emulo data generator noise",
     "The amplitude of the noise added to the generated signal", f::Float},
    {VDP_PARAM(HEARTBEAT), 1, 0, "HeartBeat Var", "Var injected by a heartbeater", f::Text},
    {VDP_PARAM(DROP_COUNT), 1, 0, "Drops", "The number of samples/waveforms dropped during acquisition",
     f::UInt64},
    {VDP_PARAM(THROTTLE_SPIKES), 2, 0, "SpikeThrottling",
     "Spike throttling status: 0 or 1 = no throttling, >1 = throttled", f::Float},
};

#undef VDP_PARAM

// Catches a row lost or added by accident. Together with the order check, which rules out
// duplicates, it means the table holds 83 different ids.
static_assert(std::size(kTable) == 83, "81 parameters plus NOOP and STATEDUMP_MARKER");

// Compares each row with the one before it. The test is >=, so two rows with the same id fail as
// well as two in the wrong order.
constexpr bool strictlyAscending() {
  // Starts at 1 because each step looks back at i - 1; 83 rows give 82 comparisons.
  for (std::size_t i = 1; i < std::size(kTable); ++i)
    if (kTable[i - 1].id >= kTable[i].id) return false;
  return true;
}
// A binary search over unsorted rows could miss an id that is present, and that parameter would
// then silently be named "UNKNOWN" and print no value. Failing the build here prevents that.
static_assert(strictlyAscending(), "FindVDPParameter searches by id");

}  // namespace

// The span views static constant storage, so it and pointers to its rows stay valid for the whole
// run and need no freeing.
std::span<const VDPParameterInfo> VDPParameterTable() { return kTable; }

const VDPParameterInfo* FindVDPParameter(std::uint16_t id) {
  // Finds the first row whose id is not below the key, in about seven steps for 83 rows. The
  // comparison takes a row on the left and a bare id on the right, the order in which lower_bound
  // passes them, so no dummy row has to be built for the key.
  const auto* it = std::lower_bound(std::begin(kTable), std::end(kTable), id,
                                    [](const VDPParameterInfo& p, std::uint16_t key) { return p.id < key; });
  // The search yields a position even for an id that is absent. For 107 it stops at KBEVENT_REQ
  // (115), and the id test rejects it; for 60002 it reaches the end, which must be tested first
  // because there is no row to read there.
  if (it == std::end(kTable) || it->id != id) return nullptr;
  return it;
}

const char* GetVDPParameterName(std::uint16_t id) {
  const VDPParameterInfo* p = FindVDPParameter(id);
  return p ? p->name : "UNKNOWN";
}

std::uint32_t GetVDPParameterScope(std::uint16_t id) {
  const VDPParameterInfo* p = FindVDPParameter(id);
  // 0 is also the true scope of many rows, TIMESTAMP_FREQ among them, so the result alone does not
  // show that an id is unknown. Call FindVDPParameter where that matters.
  return p ? p->scope : 0;
}

// The caller supplies the id; it is not read from the buffer, so an id that differs from the
// packet's own prints the payload in the wrong format.
void FormatVDPParameterValue(std::uint16_t id, std::ostream& os, std::span<const std::uint8_t> buffer) {
  const VDPParameterInfo* p = FindVDPParameter(id);
  // readable() keeps the header plus two bytes per length word: with a length of 4, the formatter
  // sees 8 payload bytes and none of the padding. A buffer shorter than a header is passed on
  // whole, without its length word being read.
  if (p) p->formatter(os, vdp::dump::readable(buffer));
}

void FormatVDPParameterValue(std::uint16_t id, std::ostream& os, const void* vdp) {
  const VDPParameterInfo* p = FindVDPParameter(id);
  // The null test has to come before readable(), which takes the length word through the pointer.
  // A null VDP writes nothing, just like an unknown id.
  if (p && vdp) p->formatter(os, vdp::dump::readable(vdp));
}

const char* GetParameterScopeName(std::uint32_t scope) {
  switch (scope) {
    case 0: return "Always Enabled";
    case 1: return "Device";
    case 2: return "Source";
    case 3: return "Channel";
    // GetVDPParameterScope(UNIT_LINES) is 4 and ends up here, so a caller that wants to name the
    // unit scope must compare with kVDPParameterScopeUnit itself.
    default: return "Unknown";
  }
}

// The cases are spelled out because the ids do not run in step with the methods: 2 gives 240, but
// 5 gives 244, as the two tolerance parameters 242 and 243 lie between.
std::uint16_t GetUnitParameterForSortMethod(std::int16_t sortMethod) {
  switch (sortMethod) {
    case 1: return vdp_param::UNIT_LINES;
    case 2: return vdp_param::UNIT_BOXES;
    case 3:  // templates
    // Two methods share one parameter, so the mapping cannot be reversed: UNIT_TEMPLATE alone does
    // not tell method 3 from method 4.
    case 4:  // bands are stored as templates
      return vdp_param::UNIT_TEMPLATE;
    case 5: return vdp_param::UNIT_POLYGON;
    case 6: return vdp_param::UNIT_ELLIPSE;
    case 7: return vdp_param::UNIT_ELLIPSOID;
    // Also taken by 0 and negative methods. The result equals NOOP, which has a table row, so
    // looking it up would succeed and give "Null Command"; check for 0 first.
    default: return 0;
  }
}
