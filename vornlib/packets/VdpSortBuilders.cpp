// The sort-parameter builders of VdpBuffer: the echoes that keep "Config"
// consistent when the sorting plug-in removes or renumbers units.
#include "vornlib/packets/Vdp.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <algorithm>
#include <bit>

namespace {

// Writes just the length word, the parameter id and the payload; type, source, subtype and time
// are not set here.
void setValue(VdpBuffer& b, std::uint16_t parameterId, std::span<const std::uint8_t> payload) {
  // m_wLength counts 16-bit words, so an odd byte count rounds up: 4 bytes give 2 words, 24 give
  // 12.
  const std::size_t words = (payload.size() + 1) / 2;
  // Resizing comes before the stores because they need the room, and b.data() is fetched anew
  // afterwards.
  b.resize(VDPUnits(std::uint32_t(words)) * vdp_layout::kUnitBytes);
  byteorder::storeLe16(b.data() + vdp_layout::kLengthWords, std::uint16_t(words));
  byteorder::storeLe16(b.data() + vdp_layout::param::kParameterId, parameterId);
  std::copy(payload.begin(), payload.end(), b.data() + vdp_layout::kPayload);
}

void setWord(VdpBuffer& b, std::uint16_t parameterId, std::uint32_t value) {
  std::uint8_t v[4];
  byteorder::storeLe32(v, value);
  setValue(b, parameterId, v);
}

}  // namespace

void VdpBuffer::MakeSortMaxUnits(std::int32_t value) {
  setWord(*this, vdp_param::SORT_MAX_UNITS, std::uint32_t(value));
}
void VdpBuffer::MakeUnitLines(std::int32_t count) { setWord(*this, vdp_param::UNIT_LINES, std::uint32_t(count)); }
// The 32 bytes are copied as they stand, so the caller supplies their fields already in
// little-endian order.
void VdpBuffer::MakeUnitBoxes(std::span<const std::uint8_t, 32> boxes) {
  setValue(*this, vdp_param::UNIT_BOXES, boxes);
}
// The float travels as its bit pattern: 1.5f is stored as 0x3FC00000, where a numeric conversion
// would store 1.
void VdpBuffer::MakeUnitTemplate(float value) {
  setWord(*this, vdp_param::UNIT_TEMPLATE, std::bit_cast<std::uint32_t>(value));
}
void VdpBuffer::MakeUnitSortTolerance(float value) {
  setWord(*this, vdp_param::UNIT_SORT_TOLERANCE, std::bit_cast<std::uint32_t>(value));
}
void VdpBuffer::MakeUnitPointTolerances(float value) {
  setWord(*this, vdp_param::UNIT_SORT_POINT_TOLERANCES, std::bit_cast<std::uint32_t>(value));
}
void VdpBuffer::MakeUnitPolygon(std::span<const std::uint8_t, 24> header) {
  setValue(*this, vdp_param::UNIT_POLYGON, header);
}
void VdpBuffer::MakeUnitEllipse(std::span<const std::uint8_t, 48> block) {
  setValue(*this, vdp_param::UNIT_ELLIPSE, block);
}
