#pragma once
// One-line text dump of any VDP, for debug logging of "Config" and "Main"
// traffic. Reentrant: each call builds its own stream.

#include <cstdint>
#include <span>
#include <string>

// Short name of a header field in the dump ("m_cSourceId" is "src"); the
// name itself when it has none.
const char* GetVDPFieldAlias(const char* fieldName);

// "NULL" for a null pointer. The VDP is trusted to be whole as its length
// word says.
std::string VDPToString(const void* vdp);
// Reads no further than the VDP's header and m_wLength of payload, and never
// past the buffer: a value that lies beyond prints as "<short>", and a
// buffer shorter than a header dumps as "<short>" alone.
std::string VDPToString(std::span<const std::uint8_t> buffer);
