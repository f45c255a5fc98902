#pragma once
// The VDP: a 16-byte little-endian header followed by a payload, padded with
// zeros to whole 16-byte units. Everything that moves through the system (a
// definition, a parameter value, a request and its reply, data) is one. This
// header holds the header layout, the size and validity rules, the codes every
// kind shares, the accessors that read a header without knowing its kind,
// VdpBuffer that builds one, and a walker over a buffer of consecutive VDPs.

#include "vornlib/base/ByteOrder.h"
#include "vornlib/os/Result.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

// Header, read in place from pool memory. Bytes 4 to 15 mean different things
// per kind; the members carry the names of the commonest use, and the kind
// readers name the rest.
//
//   offset  size  member          data kinds          parameter kinds         start/stop, transaction
//   0       1     m_cType         type code
//   1       1     m_cSourceId     source id
//   2       2     m_wLength       payload length in 16-bit words
//   4       2     m_wChannel      channel             parameter id            channel
//   6       1     m_cSubType      unit / count (6-7)  subtype                 subtype
//   7       1     m_cExtra        kind specific       Cmd: unit               m_cStartStop / m_cTransaction
//   8       8     m_ts            64-bit timestamp    Cfg: value; Cmd/Var: channel at 8, time at 10
struct VDPHeader {
  std::uint8_t m_cType;
  std::uint8_t m_cSourceId;
  std::uint16_t m_wLength;
  std::uint16_t m_wChannel;
  std::uint8_t m_cSubType;
  std::uint8_t m_cExtra;
  std::uint64_t m_ts;
};

namespace vdp_layout {
constexpr std::size_t kType = 0;         // u8
constexpr std::size_t kSourceId = 1;     // u8
constexpr std::size_t kLengthWords = 2;  // u16, payload length in 16-bit words
constexpr std::size_t kChannel = 4;      // u16: channel of data kinds, parameter id of parameter kinds
constexpr std::size_t kParameterId = 4;  // u16
constexpr std::size_t kCount = 6;        // u16: samples, sweeps, events, blocks of some data kinds
constexpr std::size_t kSummaryChannel = 6;  // u16 of Summary
constexpr std::size_t kSubType = 6;      // u8: parameter, start/stop kinds
constexpr std::size_t kUnit = 6;         // u8: Spike; in an n-trode spike, of its first VDP
constexpr std::size_t kExtra = 7;        // u8: Cmd unit, start/stop action, transaction
constexpr std::size_t kTrodality = 7;    // u8: Spike, electrodes of its trode group (1 for single ones)
constexpr std::size_t kTimestamp = 8;    // u64
constexpr std::size_t kParamChannel = 8; // u16 of Cmd, Var, ErrVar
constexpr std::size_t kParamTime = 10;   // 48-bit time of Cmd, Var, ErrVar: u16 bits 32-47, u32 bits 0-31
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kPayload = 16;
constexpr std::size_t kUnitBytes = 16;
}  // namespace vdp_layout

static_assert(std::endian::native == std::endian::little,
              "VDPHeader is read in place; its fields are little-endian");
static_assert(std::is_standard_layout_v<VDPHeader>);
static_assert(offsetof(VDPHeader, m_cType) == vdp_layout::kType);
static_assert(offsetof(VDPHeader, m_cSourceId) == vdp_layout::kSourceId);
static_assert(offsetof(VDPHeader, m_wLength) == vdp_layout::kLengthWords);
static_assert(offsetof(VDPHeader, m_wChannel) == vdp_layout::kChannel);
static_assert(offsetof(VDPHeader, m_cSubType) == vdp_layout::kSubType);
static_assert(offsetof(VDPHeader, m_cExtra) == vdp_layout::kExtra);
static_assert(offsetof(VDPHeader, m_ts) == vdp_layout::kTimestamp);
static_assert(sizeof(VDPHeader) == vdp_layout::kHeaderBytes);

// Type codes of the kinds that the core library reads or writes itself.
inline constexpr std::uint8_t VDPTYPE_DEVDEF = 10;
inline constexpr std::uint8_t VDPTYPE_SRCDEF = 11;
inline constexpr std::uint8_t VDPTYPE_DATAPOOLDEF = 12;
inline constexpr std::uint8_t VDPTYPE_SRCCXNDEF = 14;
inline constexpr std::uint8_t VDPTYPE_DATAPOOLCXNDEF = 15;
inline constexpr std::uint8_t VDPTYPE_DEVSETTINGS = 16;
inline constexpr std::uint8_t VDPTYPE_DISPINFO = 17;
inline constexpr std::uint8_t VDPTYPE_CFG = 20;
inline constexpr std::uint8_t VDPTYPE_CMD = 22;
inline constexpr std::uint8_t VDPTYPE_STARTSTOP = 25;
inline constexpr std::uint8_t VDPTYPE_RECORDINGSTARTSTOP = 26;
inline constexpr std::uint8_t VDPTYPE_TRANSACTION = 27;
inline constexpr std::uint8_t VDPTYPE_SPIKE = 40;
inline constexpr std::uint8_t VDPTYPE_SPIKENOWAVELONG = 41;
inline constexpr std::uint8_t VDPTYPE_SPIKEWAVELONG = 42;
inline constexpr std::uint8_t VDPTYPE_SPIKECHANWAVELONG = 43;
inline constexpr std::uint8_t VDPTYPE_SPIKECHANWAVEVARLONG = 44;
inline constexpr std::uint8_t VDPTYPE_SPIKECHANWAVELONGVALUESSHORT = 49;
inline constexpr std::uint8_t VDPTYPE_ANALOG_DEMUX = 62;
inline constexpr std::uint8_t VDPTYPE_ANALOG_DEMUX_CONT = 63;
inline constexpr std::uint8_t VDPTYPE_ANALOG_MUX_CONT = 64;
inline constexpr std::uint8_t VDPTYPE_ANALOG_DEMUX_VALUES_SHORT = 66;
inline constexpr std::uint8_t VDPTYPE_DIGITAL = 80;
inline constexpr std::uint8_t VDPTYPE_DIGITALLONG = 81;
inline constexpr std::uint8_t VDPTYPE_DIGITALBIT = 83;
inline constexpr std::uint8_t VDPTYPE_DIGITALBITLONG = 84;
inline constexpr std::uint8_t VDPTYPE_STARTSTOPTSTHENVALUES = 89;
inline constexpr std::uint8_t VDPTYPE_DIGITALLONGTSTHENVALUES = 90;
inline constexpr std::uint8_t VDPTYPE_COORDINATES = 100;
inline constexpr std::uint8_t VDPTYPE_VAR = 110;
inline constexpr std::uint8_t VDPTYPE_ERRVAR = 112;
inline constexpr std::uint8_t VDPTYPE_NONSYNAPTRAVALUES = 113;
inline constexpr std::uint8_t VDPTYPE_NONSYNAPTRAVALUES_MULTI = 114;
inline constexpr std::uint8_t VDPTYPE_SUMMARYOFFSET = 200;
inline constexpr std::uint8_t VDPTYPE_SUMMARY = 201;
inline constexpr std::uint8_t VDPTYPE_FILEINDEX = 210;
inline constexpr std::uint8_t VDPTYPE_FILEHEADER = 211;
inline constexpr std::uint8_t VDPTYPE_ANALOGCHANNELHEADER = 212;
inline constexpr std::uint8_t VDPTYPE_SPIKECHANNELHEADER = 213;
inline constexpr std::uint8_t VDPTYPE_DIGITALCHANNELHEADER = 214;
inline constexpr std::uint8_t VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION = 215;
inline constexpr std::uint8_t VDPTYPE_ANALOGCHANNELINDEX = 221;
inline constexpr std::uint8_t VDPTYPE_SPIKECHANNELINDEX = 222;
inline constexpr std::uint8_t VDPTYPE_DIGITALCHANNELINDEX = 223;
inline constexpr std::uint8_t VDPTYPE_STARTSTOPDIGITALCHANNELINDEX = 224;
inline constexpr std::uint8_t VDPTYPE_NONSYNAPTRACHANNELINDEX = 226;
inline constexpr std::uint8_t VDPTYPE_VERSION = 254;

// Subtype codes. Read as a signed byte, every reply is below 10 and every
// request is not; reply matching relies on that.
inline constexpr std::uint8_t VDPSUBTYPE_ACK = 0;
inline constexpr std::uint8_t VDPSUBTYPE_REMACK = 1;
inline constexpr std::uint8_t VDPSUBTYPE_REQ = 10;
inline constexpr std::uint8_t VDPSUBTYPE_ADDREQ = 11;
inline constexpr std::uint8_t VDPSUBTYPE_REMREQ = 12;
inline constexpr std::uint8_t VDPSUBTYPE_NACK_SCOPE = 250;
inline constexpr std::uint8_t VDPSUBTYPE_NACK_BADTARGET = 251;
inline constexpr std::uint8_t VDPSUBTYPE_NACK_OUTOFRANGE = 252;
inline constexpr std::uint8_t VDPSUBTYPE_NACK_WRONGSTATE = 253;
inline constexpr std::uint8_t VDPSUBTYPE_NACK_NA = 254;
inline constexpr std::uint8_t VDPSUBTYPE_NACK = 255;

// Actions of StartStop and RecordingStartStop (pause and resume: recording only).
inline constexpr std::uint8_t VDPSTARTSTOP_STOP = 0;
inline constexpr std::uint8_t VDPSTARTSTOP_START = 1;
inline constexpr std::uint8_t VDPSTARTSTOP_PAUSE = 2;
inline constexpr std::uint8_t VDPSTARTSTOP_RESUME = 3;
inline constexpr std::uint8_t VDPTRANSACTION_BEGIN = 0;
inline constexpr std::uint8_t VDPTRANSACTION_END = 1;

inline constexpr int VDPCATEGORY_SPIKE = 1;
inline constexpr int VDPCATEGORY_DIGITAL_EVENT = 2;
inline constexpr int VDPCATEGORY_ANALOG = 3;
inline constexpr int VDPCATEGORY_COORDINATES = 4;
inline constexpr int VDPCATEGORY_OTHER = 5;
inline constexpr int VDPCATEGORY_NON_SYNAPTRA = 6;

// Accessors: vdp points at the first byte of a whole header (16 bytes).
// Channel: Cmd and Var the word at 8; 25, 26, 40-44, 62, 80, 81, 83, 100 the
// word at 4; Summary the word at 6; every other kind (ErrVar too) 0.
std::uint16_t GetVDPChannel(const void* vdp);
// All ones for kinds without a timestamp.
std::uint64_t GetVDPTimestamp(const void* vdp);
// The counterpart: Cmd, Var and ErrVar keep the low 48 bits at 10, the
// timed kinds all 64 at 8; other kinds are left unchanged.
void SetVDPTimestamp(void* vdp, std::uint64_t time);
// The subtype byte of the definition kinds (DevDef 10, SrcDef 9, DataPoolDef,
// SrcCxnDef and DataPoolCxnDef 4) and of Cfg and Cmd (6); 255 for the rest.
std::uint8_t GetVDPSubtype(const void* vdp);
int GetVDPCategory(std::uint8_t type);
const char* GetVDPCategoryName(int category);  // null outside 1-6
const char* GetVDPSubTypeName(int subtype);    // of the low byte; "Unknown" for other codes
bool IsValidVDP(const void* vdp);
std::uint32_t VDPUnits(std::uint32_t lengthWords);

namespace vdp {

inline constexpr std::uint32_t kMaxLengthWords = 63872;  // 0xF980
inline constexpr std::uint32_t kMaxUnits = 7985;
inline constexpr std::size_t kMaxBytes = 127760;
inline constexpr std::size_t kMaxPayloadBytes = kMaxBytes - vdp_layout::kHeaderBytes;
static_assert(kMaxUnits * vdp_layout::kUnitBytes == kMaxBytes);

// Spike units: 1 is unit a, 2 unit b, and so on. An n-trode spike is n
// consecutive spike VDPs, one per electrode, each waveform in 32-bit floats
// (m_wLength = 2 x samples).
inline constexpr std::uint8_t kSpikeUnsorted = 0;
inline constexpr std::uint8_t kSpikeInvalid = 255;

// "Any" in queries and removals of mirrored state.
inline constexpr std::uint8_t kAnyByteId = 255;     // source, pool, kind, unit
inline constexpr std::uint16_t kAnyWordId = 0xFFFF;  // device, channel, parameter id

// Why a VDP or a buffer of them was refused.
enum class Error {
  Truncated,         // the buffer ends before the VDP (or the field) does
  Invalid,           // type 0, or a length above the largest valid VDP
  WrongType,         // not the kind the reader reads
  UnterminatedText,  // a text without its NUL inside the payload
  TooLong,           // what was to be built does not fit the largest valid VDP
};
const char* toString(Error e);

inline std::uint16_t lengthWords(const void* vdp) {
  return byteorder::loadLe16(static_cast<const std::uint8_t*>(vdp) + vdp_layout::kLengthWords);
}
// Bytes the VDP occupies, header and padding included, from its length alone.
inline std::size_t sizeBytes(const void* vdp) { return VDPUnits(lengthWords(vdp)) * vdp_layout::kUnitBytes; }
inline VDPHeader loadHeader(const void* vdp) {
  VDPHeader h;
  std::memcpy(&h, vdp, sizeof h);
  return h;
}
// True for the reply codes (0, 1, 250-255), false for requests (10-12).
inline bool isReplySubtype(std::uint8_t subtype) { return static_cast<std::int8_t>(subtype) < 10; }
// The text at the front of bytes up to its NUL; none when the NUL is missing.
std::optional<std::string_view> textIn(std::span<const std::uint8_t> bytes);

}  // namespace vdp

// One VDP under construction. Builders set the header fields through byte
// offsets; the size is always whole 16-byte units and the padding zeros.
class VdpBuffer {
 public:
  VdpBuffer() = default;
  explicit VdpBuffer(std::size_t bytes) : m_bytes(bytes, 0) {}
  // A copy of one whole VDP, as long as its own header says (header and
  // padding included); vdp must hold that many bytes.
  explicit VdpBuffer(const VDPHeader& vdp)
      : m_bytes(reinterpret_cast<const std::uint8_t*>(&vdp),
                reinterpret_cast<const std::uint8_t*>(&vdp) + vdp::sizeBytes(&vdp)) {}

  // Copies text with its NUL to offset (at least the header size), adds a
  // zero byte when text and NUL are odd, rounds to whole units with zeros and
  // sets m_wLength to cover everything after the header. A null text keeps
  // the offset only, rounded up. Refused (buffer unchanged) when the result
  // would be larger than the largest valid VDP.
  os::Result<void, vdp::Error> SetString(std::size_t offset, const char* text);
  // A zeroed Cmd of payloadBytes, rounded up to units; m_wLength stays 0 for
  // the builder that fills the payload to set.
  os::Result<void, vdp::Error> MakeCmd(std::size_t payloadBytes);

  // Sort-parameter values on a Cmd that MakeCmd started: each sizes the
  // buffer to the VDP and sets m_wLength, the parameter id and the payload.
  void MakeSortMaxUnits(std::int32_t value);
  void MakeUnitLines(std::int32_t count);
  void MakeUnitBoxes(std::span<const std::uint8_t, 32> boxes);
  void MakeUnitTemplate(float value);
  void MakeUnitSortTolerance(float value);
  void MakeUnitPointTolerances(float value);
  void MakeUnitPolygon(std::span<const std::uint8_t, 24> header);
  void MakeUnitEllipse(std::span<const std::uint8_t, 48> block);

  std::uint8_t* data() { return m_bytes.data(); }
  const std::uint8_t* data() const { return m_bytes.data(); }
  std::size_t size() const { return m_bytes.size(); }
  std::span<std::uint8_t> bytes() { return m_bytes; }
  std::span<const std::uint8_t> bytes() const { return m_bytes; }
  // Grows with zeros or cuts.
  void resize(std::size_t bytes) { m_bytes.resize(bytes, 0); }

 private:
  std::vector<std::uint8_t> m_bytes;
};

namespace vdp {

// Walks a buffer of consecutive VDPs by the size rule. Never reads past the
// buffer: a VDP that is invalid or does not fit ends the walk, and status()
// says which, at offset().
class Walker {
 public:
  enum class Status { Walking, End, Invalid, Truncated };

  explicit Walker(std::span<const std::uint8_t> buffer) : m_buffer(buffer) {}
  // The next whole VDP (padding included), or none when the walk has ended.
  std::optional<std::span<const std::uint8_t>> next();
  Status status() const { return m_status; }
  // Start of the next VDP; where the walk stopped once it has.
  std::size_t offset() const { return m_offset; }

 private:
  std::span<const std::uint8_t> m_buffer;
  std::size_t m_offset = 0;
  Status m_status = Status::Walking;
};

}  // namespace vdp
