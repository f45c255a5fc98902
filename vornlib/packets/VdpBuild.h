#pragma once
// Private to the packet builders: a zeroed header and the two ways a payload
// is attached (a text as SetString writes it, or raw bytes).

#include "vornlib/packets/Vdp.h"

#include <algorithm>
#include <span>

namespace vdp::build {

inline VdpBuffer header(std::uint8_t type) {
  VdpBuffer vdp(vdp_layout::kHeaderBytes);
  vdp.data()[vdp_layout::kType] = type;
  return vdp;
}

inline os::Result<VdpBuffer, Error> withText(VdpBuffer vdp, const char* text) {
  auto set = vdp.SetString(vdp_layout::kPayload, text);
  if (!set) return os::Unexpected{set.error()};
  return vdp;
}

// m_wLength counts the odd byte's padding as a whole word.
inline os::Result<VdpBuffer, Error> withPayload(VdpBuffer vdp, std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxPayloadBytes) return os::Unexpected{Error::TooLong};
  const std::size_t units = VDPUnits(std::uint32_t((payload.size() + 1) / 2));
  vdp.resize(units * vdp_layout::kUnitBytes);
  std::copy(payload.begin(), payload.end(), vdp.data() + vdp_layout::kPayload);
  byteorder::storeLe16(vdp.bytes(), vdp_layout::kLengthWords, std::uint16_t((payload.size() + 1) / 2));
  return vdp;
}

}  // namespace vdp::build
