#pragma once
// A request's payload, read in place: the bytes its own length declares,
// never more. A value the payload is too short for is none, so that callers
// refuse it instead of reading it as zeros.

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/packets/VdpParams.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

inline std::span<const std::uint8_t> payloadOf(const VDPHeader* request) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(request);
  return {b + vdp_layout::kPayload, 2 * std::size_t(request->m_wLength)};
}

// The channel a Cmd, Var or ErrVar addresses (0: the source as a whole).
inline std::uint16_t cmdChannel(const VDPHeader* request) {
  return byteorder::loadLe16(reinterpret_cast<const std::uint8_t*>(request) + vdp_layout::param::kChannel);
}

// The payload's first 32-bit word, signed; none when it holds fewer than four bytes.
inline std::optional<std::int32_t> payloadInt(const VDPHeader* request) {
  const auto payload = payloadOf(request);
  if (payload.size() < 4) return std::nullopt;
  return static_cast<std::int32_t>(byteorder::loadLe32(payload.data()));
}
