/*
 * Reads, stamps, builds and walks VDPs as raw bytes. The header accessors switch on the type byte
 * first, because the bytes after the length change meaning with the kind. They do not know how
 * long the buffer is, so raw input goes through Walker, which hands out a VDP only after
 * IsValidVDP accepts it and its whole size fits. That size comes from the length word through
 * VDPUnits, and VdpBuffer rounds what it builds to the same 16-byte units.
 */
#include "vornlib/packets/Vdp.h"

#include "vornlib/packets/VdpDefs.h"

#include <algorithm>
#include <cassert>
#include <cstring>

using byteorder::loadLe16;
using byteorder::loadLe32;
using byteorder::loadLe64;

namespace {

// Non-null is the caller's duty: the assert is gone in builds with NDEBUG.
const std::uint8_t* bytesOf(const void* vdp) {
  assert(vdp && "accessor of a null VDP");
  return static_cast<const std::uint8_t*>(vdp);
}

// Whole units stay as they are: 16 gives 16, 17 gives 32.
std::size_t roundUpToUnit(std::size_t bytes) {
  return (bytes + vdp_layout::kUnitBytes - 1) / vdp_layout::kUnitBytes * vdp_layout::kUnitBytes;
}

}  // namespace

std::uint16_t GetVDPChannel(const void* vdp) {
  const std::uint8_t* b = bytesOf(vdp);
  switch (b[vdp_layout::kType]) {
    // These kinds keep the parameter id at offset 4, so reading the usual channel field would
    // return the id.
    case VDPTYPE_CMD:
    case VDPTYPE_VAR:
      return loadLe16(b + vdp_layout::kParamChannel);
    case VDPTYPE_STARTSTOP:
    case VDPTYPE_RECORDINGSTARTSTOP:
    case VDPTYPE_SPIKE:
    case VDPTYPE_SPIKENOWAVELONG:
    case VDPTYPE_SPIKEWAVELONG:
    case VDPTYPE_SPIKECHANWAVELONG:
    case VDPTYPE_SPIKECHANWAVEVARLONG:
    case VDPTYPE_ANALOG_DEMUX:
    case VDPTYPE_DIGITAL:
    case VDPTYPE_DIGITALLONG:
    case VDPTYPE_DIGITALBIT:
    case VDPTYPE_COORDINATES:
      return loadLe16(b + vdp_layout::kChannel);
    case VDPTYPE_SUMMARY:
      return loadLe16(b + vdp_layout::kSummaryChannel);
    default:
      // Channel 0 reads the same, so a caller that must tell them apart has to look at the type.
      return 0;
  }
}

namespace {

// Where a kind keeps its time: the 48-bit time at 10 of the parameter
// kinds, the 64-bit timestamp at 8 of the timed kinds, or nowhere.
enum class TimeField { None, Time48, Time64 };

// Shared by the getter and the setter, so both agree on where a kind keeps its time. Cfg has to
// stay None: its value occupies the last 8 header bytes, and a stored time would overwrite it.
TimeField timeFieldOf(std::uint8_t type) {
  switch (type) {
    case VDPTYPE_CMD:
    case VDPTYPE_VAR:
    case VDPTYPE_ERRVAR:
      return TimeField::Time48;
    case VDPTYPE_STARTSTOP:
    case VDPTYPE_RECORDINGSTARTSTOP:
    case VDPTYPE_TRANSACTION:
    case VDPTYPE_SPIKE:
    case VDPTYPE_ANALOG_DEMUX:
    case VDPTYPE_ANALOG_DEMUX_CONT:
    case VDPTYPE_ANALOG_MUX_CONT:
    case VDPTYPE_DIGITAL:
    case VDPTYPE_DIGITALBIT:
    case VDPTYPE_COORDINATES:
      return TimeField::Time64;
    default:
      return TimeField::None;
  }
}

}  // namespace

std::uint64_t GetVDPTimestamp(const void* vdp) {
  const std::uint8_t* b = bytesOf(vdp);
  switch (timeFieldOf(b[vdp_layout::kType])) {
    case TimeField::Time48: return byteorder::loadTime48(b + vdp_layout::kParamTime);
    case TimeField::Time64: return loadLe64(b + vdp_layout::kTimestamp);
    case TimeField::None: break;
  }
  // A 48-bit time cannot reach this value; a 64-bit field filled with ones can.
  return ~std::uint64_t(0);
}

// The type byte must be set first, since it picks the field: on a zeroed buffer the call does
// nothing.
void SetVDPTimestamp(void* vdp, std::uint64_t time) {
  assert(vdp && "accessor of a null VDP");
  auto* b = static_cast<std::uint8_t*>(vdp);
  switch (timeFieldOf(b[vdp_layout::kType])) {
    case TimeField::Time48: byteorder::storeTime48(b + vdp_layout::kParamTime, time); return;
    case TimeField::Time64: byteorder::storeLe64(b + vdp_layout::kTimestamp, time); return;
    case TimeField::None: return;
  }
}

std::uint8_t GetVDPSubtype(const void* vdp) {
  const std::uint8_t* b = bytesOf(vdp);
  switch (b[vdp_layout::kType]) {
    case VDPTYPE_DEVDEF: return b[vdp_layout::dev_def::kSubType];
    case VDPTYPE_SRCDEF: return b[vdp_layout::src_def::kSubType];
    case VDPTYPE_DATAPOOLDEF: return b[vdp_layout::data_pool_def::kSubType];
    case VDPTYPE_SRCCXNDEF: return b[vdp_layout::src_cxn_def::kSubType];
    case VDPTYPE_DATAPOOLCXNDEF: return b[vdp_layout::data_pool_cxn_def::kSubType];
    case VDPTYPE_CFG:
    case VDPTYPE_CMD: return b[vdp_layout::kSubType];
    // Equal to VDPSUBTYPE_NACK, so check the kind before taking 255 for a refusal. Var and
    // StartStop end up here as well.
    default: return 0xFF;
  }
}

// The ranges are narrower than the families of names: 49, 66, 89 and 90 fall through to Other.
int GetVDPCategory(std::uint8_t type) {
  if (type >= 40 && type <= 48) return VDPCATEGORY_SPIKE;
  if (type >= 80 && type <= 88) return VDPCATEGORY_DIGITAL_EVENT;
  if (type >= 60 && type <= 65) return VDPCATEGORY_ANALOG;
  if (type == VDPTYPE_COORDINATES) return VDPCATEGORY_COORDINATES;
  if (type == VDPTYPE_NONSYNAPTRAVALUES || type == VDPTYPE_NONSYNAPTRAVALUES_MULTI)
    return VDPCATEGORY_NON_SYNAPTRA;
  return VDPCATEGORY_OTHER;
}

const char* GetVDPCategoryName(int category) {
  switch (category) {
    case VDPCATEGORY_SPIKE: return "Spike";
    case VDPCATEGORY_DIGITAL_EVENT: return "Digital Event";
    case VDPCATEGORY_ANALOG: return "Analog";
    case VDPCATEGORY_COORDINATES: return "Coordinates";
    case VDPCATEGORY_OTHER: return "Other";
    case VDPCATEGORY_NON_SYNAPTRA: return "Non-Synaptra";
    // Not reachable with a result of GetVDPCategory; for other numbers test for null before
    // printing.
    default: return nullptr;
  }
}

const char* GetVDPSubTypeName(int subtype) {
  // The cast lets a subtype that was read as a signed byte match: -1 becomes 255, "nack".
  switch (static_cast<std::uint8_t>(subtype)) {
    case VDPSUBTYPE_ACK: return "ack";
    case VDPSUBTYPE_REMACK: return "remack";
    case VDPSUBTYPE_REQ: return "req";
    case VDPSUBTYPE_ADDREQ: return "addreq";
    case VDPSUBTYPE_REMREQ: return "remreq";
    case VDPSUBTYPE_NACK_SCOPE: return "nack(scope)";
    case VDPSUBTYPE_NACK_BADTARGET: return "nack(bad target)";
    case VDPSUBTYPE_NACK_OUTOFRANGE: return "nack(out of range)";
    case VDPSUBTYPE_NACK_WRONGSTATE: return "nack(wrong state)";
    case VDPSUBTYPE_NACK_NA: return "nack(N/A)";
    case VDPSUBTYPE_NACK: return "nack";
    default: return "Unknown";
  }
}

// Reads just the type and the length, and does not ask whether the type is a listed one: 13
// passes.
bool IsValidVDP(const void* vdp) {
  const std::uint8_t* b = bytesOf(vdp);
  return b[vdp_layout::kType] != 0 && vdp::lengthWords(b) <= vdp::kMaxLengthWords;
}

// One unit for the header plus the payload rounded up to units of 8 words: 0 words give 1, 1 to 8
// give 2, 9 give 3. The largest valid length, 63872, gives 7985.
std::uint32_t VDPUnits(std::uint32_t lengthWords) {
  // 64-bit so that no length wraps to a small size.
  return std::uint32_t(((std::uint64_t(lengthWords) + 7) >> 3) + 1);
}

namespace vdp {

const char* toString(Error e) {
  switch (e) {
    case Error::Truncated: return "truncated";
    case Error::Invalid: return "invalid";
    case Error::WrongType: return "wrong type";
    case Error::UnterminatedText: return "unterminated text";
    case Error::TooLong: return "too long";
  }
  return "unknown";
}

// The view points into bytes and lives no longer than they do. A leading NUL gives an empty text,
// which is not the same as none.
std::optional<std::string_view> textIn(std::span<const std::uint8_t> bytes) {
  const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
  if (!nul) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<const std::uint8_t*>(nul) - bytes.data());
}

// Each check makes the next one possible: a full header must be there before its length is read,
// and the length must be valid before it is used as a size. Any status but Walking is final, so
// later calls return none. One to 15 bytes left over count as Truncated, not as End.
std::optional<std::span<const std::uint8_t>> Walker::next() {
  if (m_status != Status::Walking) return std::nullopt;
  const std::span<const std::uint8_t> rest = m_buffer.subspan(m_offset);
  if (rest.empty()) {
    m_status = Status::End;
    return std::nullopt;
  }
  if (rest.size() < vdp_layout::kHeaderBytes) {
    m_status = Status::Truncated;
    return std::nullopt;
  }
  if (!IsValidVDP(rest.data())) {
    m_status = Status::Invalid;
    return std::nullopt;
  }
  const std::size_t size = sizeBytes(rest.data());
  if (size > rest.size()) {
    m_status = Status::Truncated;
    return std::nullopt;
  }
  // Moves only past a VDP that is handed out, so after a failure offset() is still the start of
  // the refused one.
  m_offset += size;
  return rest.first(size);
}

}  // namespace vdp

// With offset 16, "abc" takes 4 bytes, the size becomes 32 and m_wLength 8. A null text gives 16
// and 0, while an empty one still stores its NUL and gives 32 and 8. The text must not lie in this
// buffer, which is resized and cleared before the copy.
os::Result<void, vdp::Error> VdpBuffer::SetString(std::size_t offset, const char* text) {
  assert(offset >= vdp_layout::kHeaderBytes && "a text never overwrites the header");
  const std::size_t chars = text ? std::strlen(text) : 0;
  std::size_t textBytes = text ? chars + 1 : 0;
  textBytes += textBytes & 1;
  const std::size_t size = roundUpToUnit(offset + textBytes);
  // A larger size would wrap m_wLength and make the VDP claim a short payload.
  if (size > vdp::kMaxBytes) return os::Unexpected{vdp::Error::TooLong};
  m_bytes.resize(size, 0);
  // resize zeroes only the bytes it adds; this clears what an earlier, longer text left behind and
  // also supplies the NUL that the copy leaves out.
  std::fill(m_bytes.begin() + std::ptrdiff_t(offset), m_bytes.end(), 0);
  if (text) std::memcpy(m_bytes.data() + offset, text, chars);
  byteorder::storeLe16(bytes(), vdp_layout::kLengthWords,
                       std::uint16_t((size - vdp_layout::kHeaderBytes) / 2));
  return {};
}

// The limit is itself a whole number of units, so rounding up cannot exceed the largest VDP. A
// payload of 5 bytes gives a buffer of 32, yet until the builder sets m_wLength the header claims
// 16 bytes and a walker would step into the payload.
os::Result<void, vdp::Error> VdpBuffer::MakeCmd(std::size_t payloadBytes) {
  if (payloadBytes > vdp::kMaxPayloadBytes) return os::Unexpected{vdp::Error::TooLong};
  // The whole buffer, not only the header: a reused buffer must not carry an
  // earlier payload into this one's padding.
  m_bytes.assign(roundUpToUnit(vdp_layout::kHeaderBytes + payloadBytes), 0);
  m_bytes[vdp_layout::kType] = VDPTYPE_CMD;
  return {};
}
