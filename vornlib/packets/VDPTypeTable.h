#pragma once
// Name and description of every VDP type code, for dumps, logs and the views
// that list packet kinds. Constant data: read from any thread without a lock.

#include <array>
#include <cstdint>

struct VDPTypeInfo {
  const char* name;
  const char* description;
};

// Indexed by the type byte; codes without a kind of their own are
// {"Unknown", ""}.
const std::array<VDPTypeInfo, 256>& VDPTypeTable();

const char* GetVDPTypeName(std::uint8_t type);
