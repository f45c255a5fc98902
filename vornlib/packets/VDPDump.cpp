/*
 * Turns one VDP into a single line of readable text, chosen by the record's type byte. VDPToString
 * rejects null and too-short input, then hands the readable bytes to dump, which passes them to a
 * helper for one family of types: definitions, parameters and control, data, pages or KV2 file
 * records. The helpers append items to a shared Line, in the order of their calls, and unlisted
 * types get a generic dump of header words. Items written through field take their label from the
 * alias table that GetVDPFieldAlias searches; page and file records carry their own labels.
 */
#include "vornlib/packets/VDPDump.h"

#include "vornlib/packets/VDPDumpRead.h"
#include "vornlib/packets/VDPParameterTable.h"
#include "vornlib/packets/VDPTypeTable.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string_view>

using vdp::dump::Bytes;
using vdp::dump::load;

namespace {

struct Alias {
  const char* field;
  const char* alias;
};

// Keep this in ascending byte order of field when adding a row, because the lookup is a binary
// search. A field without a row is printed under its full name, as m_uiSize and
// m_wStartNumChannels are.
constexpr Alias kAliases[] = {
    {"m_cDataPoolId", "dp"},
    {"m_cEndDataPoolId", "edp"},
    {"m_cEndSourceId", "esrc"},
    {"m_cExtra", "unit"},
    {"m_cSourceId", "src"},
    {"m_cStartSourceId", "ssrc"},
    {"m_cStartStop", "start/stop"},
    {"m_cTransaction", "begin/end/abort"},
    {"m_ts", "ts"},
    {"m_ullOffset", "off"},
    {"m_w1", "w1"},
    {"m_w2", "w2"},
    {"m_w3", "w3"},
    {"m_w4", "w4"},
    {"m_wBugfix", "bugfix"},
    {"m_wChannel", "ch"},
    {"m_wDeviceId", "dev"},
    {"m_wLength", "len"},
    {"m_wMajor", "major"},
    {"m_wMinor", "minor"},
    {"m_wNumChannels", "chns"},
    {"m_wPhysicalStartingChan", "phschs"},
};

// Compares neighbours as string_view, since comparing the raw pointers would order addresses, not
// text. The test is strict, so a field entered twice fails the build just as a misplaced one does.
constexpr bool aliasesSorted() {
  for (std::size_t i = 1; i < std::size(kAliases); ++i)
    if (!(std::string_view(kAliases[i - 1].field) < std::string_view(kAliases[i].field))) return false;
  return true;
}
static_assert(aliasesSorted(), "GetVDPFieldAlias searches by field name");

// Offsets of the KV2 file records' payloads that the dump summarises.
namespace kv2 {
constexpr std::size_t kIndexDataStart = 8;       // FileIndex: u64 file position of the data area
constexpr std::size_t kIndexDuration = 40;       // FileIndex: int64 ticks after the time origin
constexpr std::size_t kHeaderTsFreq = 376;       // FileHeader: f64 Hz
constexpr std::size_t kHeaderNumChannels = 384;  // FileHeader: u32 channel headers
constexpr std::size_t kName = 0;                 // channel headers: char[64]
constexpr std::size_t kNameBytes = 64;
constexpr std::size_t kRate = 96;               // analog and spike headers: f64 Hz
constexpr std::size_t kUnits = 132;             // spike header: u32 number of units
// The source block starts at payload byte 80 and the device name 80 bytes into it, so the text
// begins at byte 16 + 160 = 176 of the record.
constexpr std::size_t kDeviceName = 80 + 80;    // digital header: device name of its source block
constexpr std::size_t kCreator = 80;            // channel description: char[64] origin
// Counted from the record's first byte, unlike the payload offsets above, so its users do not add
// kPayload.
constexpr std::size_t kIndexTotal = 8;          // channel indexes: int64 in the header
}  // namespace kv2

// Builds the line item by item; every read is bounded (see VDPDumpRead.h).
class Line {
 public:
  explicit Line(Bytes vdp) : m_vdp(vdp) {}

  // T sets the width of the read and off counts from the record's first byte; nothing ties either
  // to name, so the three must be changed together. For example,
  // field<std::uint16_t>("m_wDeviceId", 8) writes " dev=" and the two-byte value at 8.
  template <class T>
  Line& field(const char* name, std::size_t off) {
    m_os << ' ' << GetVDPFieldAlias(name) << '=';
    vdp::dump::put(m_os, load<T>(m_vdp, off));
    return *this;
  }
  // Prints a name instead of a number, so the loaded value has to be tested here before the
  // lookup; the other items pass the load result straight to put.
  Line& subtype(std::size_t off) {
    const auto s = load<std::uint8_t>(m_vdp, off);
    m_os << ' ';
    if (s) m_os << GetVDPSubTypeName(*s);
    else m_os << vdp::dump::kShortMarker;
    return *this;
  }
  Line& text(const char* name, std::string_view value) {
    m_os << ' ' << name << "=\"" << value << '"';
    return *this;
  }
  Line& nameText() { return text("name", vdp::dump::textAt(m_vdp, vdp_layout::kPayload)); }
  Line& time48(std::size_t off) {
    m_os << " ts=";
    vdp::dump::put(m_os, vdp::dump::loadTime48(m_vdp, off));
    return *this;
  }
  // The parameter id, read from the header, selects both the printed name and the way the value is
  // formatted.
  Line& parameter() {
    const auto id = load<std::uint16_t>(m_vdp, vdp_layout::kParameterId);
    m_os << ' ' << GetVDPParameterName(*id) << '=';
    FormatVDPParameterValue(*id, m_os, m_vdp);
    return *this;
  }
  // A literal text, then the value at off.
  template <class T>
  Line& put(const char* label, std::size_t off) {
    // No space or equals sign is added here, so labels bring their own separators: the first item
    // of a record is "src=", a later one " ch=".
    m_os << label;
    vdp::dump::put(m_os, load<T>(m_vdp, off));
    return *this;
  }
  Line& putText(const char* label, std::size_t off, std::size_t field) {
    m_os << label << vdp::dump::textAt(m_vdp, off, field);
    return *this;
  }
  Line& literal(const char* text) {
    m_os << text;
    return *this;
  }
  // Ends a chain, because it returns the stream and not the Line. It serves values that are
  // computed and not read at an offset.
  std::ostream& os() { return m_os; }
  std::string str() const { return m_os.str(); }

 private:
  Bytes m_vdp;
  std::ostringstream m_os;
};

constexpr std::size_t kPayload = vdp_layout::kPayload;
constexpr std::uint8_t kSummaryOffset = 200;  // KV2: where the summary starts

// Each definition type has its own header layout, so offsets cannot be shared between cases: the
// subtype, for instance, is at 10, 9 or 4, and device settings print none.
void dumpDefinition(Line& l, std::uint8_t type, Bytes vdp) {
  switch (type) {
    case VDPTYPE_DEVDEF:
      l.subtype(10).field<std::uint16_t>("m_wDeviceId", 8).field<std::uint16_t>("m_wNumChannels", 4);
      l.field<std::uint16_t>("m_wLength", 2).nameText();
      return;
    case VDPTYPE_SRCDEF:
      l.subtype(9).field<std::uint8_t>("m_cSourceId", 1).field<std::uint16_t>("m_wDeviceId", 4);
      // Byte 8 lies inside the 16-byte header that VDPToString has already required, so the loaded
      // value is used without a test.
      l.field<std::uint16_t>("m_wLength", 2).text("vdp", GetVDPTypeName(*load<std::uint8_t>(vdp, 8)));
      l.field<std::uint16_t>("m_wPhysicalStartingChan", 12).field<std::uint16_t>("m_wNumChannels", 14);
      l.nameText();
      return;
    case VDPTYPE_DATAPOOLDEF:
      l.subtype(4).field<std::uint8_t>("m_cDataPoolId", 6).field<std::uint32_t>("m_uiSize", 8).nameText();
      return;
    case VDPTYPE_SRCCXNDEF:
      l.subtype(4).field<std::uint8_t>("m_cStartSourceId", 6).field<std::uint8_t>("m_cEndSourceId", 7);
      l.field<std::uint16_t>("m_wStartNumChannels", 10).field<std::uint16_t>("m_wEndNumChannels", 14);
      return;
    case VDPTYPE_DATAPOOLCXNDEF:
      l.subtype(4).field<std::uint8_t>("m_cStartSourceId", 6).field<std::uint8_t>("m_cEndDataPoolId", 7);
      l.field<std::uint16_t>("m_wNumChannels", 8);
      return;
    case VDPTYPE_DEVSETTINGS:
      l.field<std::uint16_t>("m_wDeviceId", 4).field<std::uint16_t>("m_wLength", 2).nameText();
      return;
  }
}

// Where a parameter is printed it comes last, after the fields that say what it applies to. The
// channel is at 8 for commands and variables but at 6 for summaries.
void dumpParameterOrControl(Line& l, std::uint8_t type) {
  switch (type) {
    case VDPTYPE_CFG:
      l.subtype(6).field<std::uint8_t>("m_cSourceId", 1).parameter();
      return;
    case VDPTYPE_CMD:
      l.subtype(6).field<std::uint8_t>("m_cSourceId", 1).field<std::uint16_t>("m_wChannel", 8);
      // The 48-bit time takes bytes 10 to 15, the end of the header, directly after the channel at
      // 8.
      l.field<std::uint8_t>("m_cExtra", 7).time48(10).parameter();
      return;
    case VDPTYPE_VAR:
      l.subtype(6).field<std::uint8_t>("m_cSourceId", 1).field<std::uint16_t>("m_wChannel", 8);
      l.time48(10).parameter();
      return;
    case VDPTYPE_SUMMARY:
      l.field<std::uint8_t>("m_cSourceId", 1).field<std::uint16_t>("m_wChannel", 6).parameter();
      return;
    case VDPTYPE_STARTSTOP:
      l.subtype(6).field<std::uint8_t>("m_cSourceId", 1).field<std::uint8_t>("m_cStartStop", 7);
      l.field<std::int64_t>("m_ts", 8);
      return;
    case VDPTYPE_RECORDINGSTARTSTOP:
      l.subtype(6).field<std::uint8_t>("m_cStartStop", 7).field<std::int64_t>("m_ts", 8);
      return;
    case VDPTYPE_TRANSACTION:
      l.field<std::uint8_t>("m_cTransaction", 7).field<std::int64_t>("m_ts", 8);
      return;
  }
}

// The source is at byte 1 for all these types, but the word at 4 is a channel number in some and a
// channel count in the continuous ones.
void dumpData(Line& l, std::uint8_t type) {
  l.field<std::uint8_t>("m_cSourceId", 1);
  switch (type) {
    case VDPTYPE_SPIKE:
    case VDPTYPE_ANALOG_DEMUX:
      l.field<std::uint16_t>("m_wChannel", 4).field<std::uint16_t>("m_wLength", 2).field<std::int64_t>("m_ts", 8);
      return;
    case VDPTYPE_ANALOG_DEMUX_CONT:
      l.field<std::uint16_t>("m_wNumChannels", 4).field<std::uint16_t>("m_wNumSamplesPerChan", 6);
      l.field<std::int64_t>("m_ts", 8);
      return;
    case VDPTYPE_ANALOG_MUX_CONT:
      l.field<std::uint16_t>("m_wNumChannels", 4).field<std::uint16_t>("m_wNumSweeps", 6);
      l.field<std::int64_t>("m_ts", 8);
      return;
    case VDPTYPE_DIGITALLONG:
      l.field<std::uint16_t>("m_wChannel", 4).field<std::uint16_t>("m_wLength", 2);
      l.field<std::uint16_t>("m_wBlockLength", 6);
      return;
  }
}

// Types 49, 66, 89, 90, 113 and 114: pages and foreign data, written as
// their own texts without the field aliases.
void dumpPage(Line& l, std::uint8_t type, Bytes vdp) {
  // Leaves before the source and channel are written, so a start/stop page shows just its event
  // count.
  if (type == VDPTYPE_STARTSTOPTSTHENVALUES) {
    l.put<std::uint16_t>("events=", 6);
    return;
  }
  l.put<std::uint8_t>("src=", 1).put<std::uint16_t>(" ch=", 4);
  switch (type) {
    case VDPTYPE_SPIKECHANWAVELONGVALUESSHORT:
      // The count is at 8 here, not at 6 as in the other counted pages, because a spike page keeps
      // its samples per waveform at 6.
      l.put<std::uint16_t>(" spikes=", 8);
      return;
    case VDPTYPE_ANALOG_DEMUX_VALUES_SHORT:
      l.put<std::int64_t>(" ts=", 8).put<std::uint16_t>(" samples=", 6);
      return;
    case VDPTYPE_DIGITALLONGTSTHENVALUES:
      l.put<std::uint16_t>(" events=", 6);
      return;
    case VDPTYPE_NONSYNAPTRAVALUES:
      // The length in words is halved by integer division, so 7 words print as 3.
      l.put<std::int64_t>(" ts=", 8).literal(" length=").os() << vdp::lengthWords(vdp.data()) / 2;
      return;
    case VDPTYPE_NONSYNAPTRAVALUES_MULTI:
      l.put<std::int64_t>(" ts=", 8).put<std::uint16_t>(" blocks=", 6);
      return;
  }
}

// Must list the same types as dumpPage, or a page falls through to a later branch of dump. It is
// not interchangeable with kv2_layout::isPageType, which also accepts the channel description and
// leaves out VDPTYPE_NONSYNAPTRAVALUES.
bool isPage(std::uint8_t type) {
  switch (type) {
    case VDPTYPE_SPIKECHANWAVELONGVALUESSHORT:
    case VDPTYPE_ANALOG_DEMUX_VALUES_SHORT:
    case VDPTYPE_STARTSTOPTSTHENVALUES:
    case VDPTYPE_DIGITALLONGTSTHENVALUES:
    case VDPTYPE_NONSYNAPTRAVALUES:
    case VDPTYPE_NONSYNAPTRAVALUES_MULTI:
      return true;
    default:
      return false;
  }
}

// KV2 file records: type codes of the file format, not of pool traffic.
constexpr std::uint8_t kFileIndex = 210;
constexpr std::uint8_t kFileHeader = 211;
constexpr std::uint8_t kAnalogChannelHeader = 212;
constexpr std::uint8_t kSpikeChannelHeader = 213;
constexpr std::uint8_t kDigitalChannelHeader = 214;
constexpr std::uint8_t kChannelDescription = 215;
constexpr std::uint8_t kAnalogChannelIndex = 221;
constexpr std::uint8_t kSpikeChannelIndex = 222;
constexpr std::uint8_t kDigitalChannelIndex = 223;
constexpr std::uint8_t kStartStopChannelIndex = 224;
constexpr std::uint8_t kNonSynaptraChannelIndex = 226;

// Accepts 210 to 215, 221 to 224, and 226. Codes in the gaps, such as 220 or 225, go to dumpOther.
bool isFileRecord(std::uint8_t type) {
  return (type >= kFileIndex && type <= kChannelDescription) ||
         (type >= kAnalogChannelIndex && type <= kStartStopChannelIndex) || type == kNonSynaptraChannelIndex;
}

void dumpChannelHeader(Line& l, std::uint8_t type) {
  l.put<std::uint8_t>("src=", 1).put<std::uint16_t>(" ch=", 4);
  // Index codes all lie above the header codes, so this one comparison stops them before the name:
  // their payload holds positions, times and counts, not text.
  if (type >= kAnalogChannelIndex) return;
  l.putText(" name=", kPayload + kv2::kName, kv2::kNameBytes);
  switch (type) {
    case kAnalogChannelHeader:
      l.put<double>(", rate=", kPayload + kv2::kRate).literal(" Hz");
      return;
    case kSpikeChannelHeader:
      l.put<double>(", rate=", kPayload + kv2::kRate).literal(" Hz");
      l.put<std::uint32_t>(" units=", kPayload + kv2::kUnits);
      return;
    case kDigitalChannelHeader:
      l.putText(", device=", kPayload + kv2::kDeviceName, kv2::kNameBytes);
      return;
    case kChannelDescription:
      l.putText(" creator=", kPayload + kv2::kCreator, kv2::kNameBytes);
      return;
  }
}

// Works in two stages. Records that belong to no single channel are finished in the first switch;
// the others get source and channel from dumpChannelHeader, and the second switch then adds a
// total for the index records alone.
void dumpFileRecord(Line& l, std::uint8_t type) {
  switch (type) {
    case kFileIndex:
      l.put<std::int64_t>("duration=", kPayload + kv2::kIndexDuration);
      // The label opens with the unit of the duration written just before it, so these two items
      // must stay together and in this order.
      l.put<std::uint64_t>(" ticks, data start pos.=", kPayload + kv2::kIndexDataStart).literal(" bytes from start");
      return;
    case kFileHeader:
      l.put<double>("ts freq.=", kPayload + kv2::kHeaderTsFreq);
      l.put<std::uint32_t>(" Hz, num. ch. headers=", kPayload + kv2::kHeaderNumChannels);
      return;
    case kStartStopChannelIndex:
      l.put<std::int64_t>("events=", kv2::kIndexTotal);
      return;
  }
  dumpChannelHeader(l, type);
  switch (type) {
    case kAnalogChannelIndex: l.put<std::int64_t>(" values=", kv2::kIndexTotal); return;
    case kSpikeChannelIndex: l.put<std::int64_t>(" spikes=", kv2::kIndexTotal); return;
    case kDigitalChannelIndex: l.put<std::int64_t>(" events=", kv2::kIndexTotal); return;
  }
}

// The four raw words cover bytes 8 to 15, so this fallback stays within the header and needs no
// knowledge of the payload.
void dumpOther(Line& l) {
  l.field<std::uint8_t>("m_cSourceId", 1).field<std::uint16_t>("m_wChannel", 4).field<std::uint16_t>("m_wLength", 2);
  l.field<std::uint16_t>("m_w1", 8).field<std::uint16_t>("m_w2", 10).field<std::uint16_t>("m_w3", 12);
  l.field<std::uint16_t>("m_w4", 14);
}

void dump(Line& l, Bytes vdp) {
  // This index is unchecked and relies on the minimum length tested in VDPToString.
  const std::uint8_t type = vdp[vdp_layout::kType];
  switch (type) {
    case VDPTYPE_DEVDEF:
    case VDPTYPE_SRCDEF:
    case VDPTYPE_DATAPOOLDEF:
    case VDPTYPE_SRCCXNDEF:
    case VDPTYPE_DATAPOOLCXNDEF:
    case VDPTYPE_DEVSETTINGS:
      return dumpDefinition(l, type, vdp);
    case VDPTYPE_CFG:
    case VDPTYPE_CMD:
    case VDPTYPE_VAR:
    case VDPTYPE_SUMMARY:
    case VDPTYPE_STARTSTOP:
    case VDPTYPE_RECORDINGSTARTSTOP:
    case VDPTYPE_TRANSACTION:
      return dumpParameterOrControl(l, type);
    case VDPTYPE_SPIKE:
    case VDPTYPE_ANALOG_DEMUX:
    case VDPTYPE_ANALOG_DEMUX_CONT:
    case VDPTYPE_ANALOG_MUX_CONT:
    case VDPTYPE_DIGITALLONG:
      return dumpData(l, type);
    case VDPTYPE_VERSION:
      l.field<std::uint16_t>("m_wMajor", 4).field<std::uint16_t>("m_wMinor", 6).field<std::uint16_t>("m_wBugfix", 8);
      return;
    // Handled here because 200 lies outside the ranges of isFileRecord and would otherwise reach
    // dumpOther.
    case kSummaryOffset:
      l.field<std::uint64_t>("m_ullOffset", 8);
      return;
  }
  if (isPage(type)) return dumpPage(l, type, vdp);
  if (isFileRecord(type)) return dumpFileRecord(l, type);
  dumpOther(l);
}

}  // namespace

// Returns either a string literal from the table or the caller's own pointer, so an unaliased
// result lives only as long as the argument. Null comes back as null.
const char* GetVDPFieldAlias(const char* fieldName) {
  if (!fieldName) return fieldName;
  const std::string_view key(fieldName);
  const auto* it = std::lower_bound(std::begin(kAliases), std::end(kAliases), key,
                                    [](const Alias& a, std::string_view k) { return std::string_view(a.field) < k; });
  // The search yields the first row not below the key, which need not match. "m_uiSize" lands on
  // the row for "m_ullOffset", and without the equality test it would be printed as "off".
  if (it == std::end(kAliases) || key != it->field) return fieldName;
  return it->alias;
}

std::string VDPToString(std::span<const std::uint8_t> buffer) {
  // Tested before the size, so an empty span without data gives "NULL", while a non-null buffer
  // under 16 bytes gives the short marker.
  if (!buffer.data()) return "NULL";
  if (buffer.size() < vdp_layout::kHeaderBytes) return std::string(vdp::dump::kShortMarker);
  const Bytes vdp = vdp::dump::readable(buffer);
  Line line(vdp);
  dump(line, vdp);
  return line.str();
}

// The caller passes no length, so the extent comes from readable(vdp); null is answered before
// that call.
std::string VDPToString(const void* vdp) {
  if (!vdp) return "NULL";
  return VDPToString(vdp::dump::readable(vdp));
}
