#pragma once
// The parameter table: name, label, description, scope and value format of
// every parameter id that Cfg, Cmd, Var, ErrVar and Summary packets carry.
// Constant data, sorted by id; read from any thread without a lock.

#include "vornlib/packets/VDPParameterIds.h"

#include <cstdint>
#include <iosfwd>
#include <span>

// Writes the value of a VDP that carries the parameter. vdp holds the VDP as
// far as it may be read (see FormatVDPParameterValue); a value that does not
// fit prints as a marker.
using VDPValueFormatter = void (*)(std::ostream& os, std::span<const std::uint8_t> vdp);

// Scope 4: a per-unit parameter, its values told apart by the unit byte too.
inline constexpr std::uint32_t kVDPParameterScopeUnit = 4;

struct VDPParameterInfo {
  std::uint16_t id;
  const char* name;     // upper-case identifier of dumps and files
  std::uint32_t scope;  // 0 to 4
  std::uint8_t flag;    // 0 or 1
  const char* label;
  const char* description;
  VDPValueFormatter formatter;
};

// All 83 records, ascending by id.
std::span<const VDPParameterInfo> VDPParameterTable();

// Null when the id is not in the table.
const VDPParameterInfo* FindVDPParameter(std::uint16_t id);
// "UNKNOWN" when the id is not in the table.
const char* GetVDPParameterName(std::uint16_t id);
// 0 when the id is not in the table.
std::uint32_t GetVDPParameterScope(std::uint16_t id);

// Writes the value with the parameter's formatter; nothing for an unknown
// id. Reads no further than the VDP's header and its m_wLength of payload,
// and never past the buffer.
void FormatVDPParameterValue(std::uint16_t id, std::ostream& os, std::span<const std::uint8_t> buffer);
// The VDP is trusted to be whole as its length word says.
void FormatVDPParameterValue(std::uint16_t id, std::ostream& os, const void* vdp);

// "Always Enabled", "Device", "Source", "Channel"; "Unknown" for any other
// scope, the unit scope included. Also names a device type's enabling, gain
// and filtering scopes.
const char* GetParameterScopeName(std::uint32_t scope);

// The parameter that carries a unit's definition for a sort method; 0 for a
// method without one.
std::uint16_t GetUnitParameterForSortMethod(std::int16_t sortMethod);
