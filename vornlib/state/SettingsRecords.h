#pragma once
// What a settings file (the server's .vrs, the client's .vrc) may hold after
// its Version record, checked record by record before a record is applied:
// only definitions, their framing and parameter values, each whole and
// valid, connections only between sources the file defined, pools only
// with a name Define can open. Both programs read their files through it.

#include "vornlib/state/VornTopology.h"

#include <cstdint>
#include <span>

namespace settings_records {

// Definitions, DevSettings, DispInfo, Cfg and Cmd.
bool IsSettingsKind(std::uint8_t type);
// A pool definition whose name keeps the naming rule for outside names.
bool HasUsablePoolName(std::span<const std::uint8_t> record);
// The record is of a settings kind, valid, and fits the topology read so far
// (the file's own, built from its earlier records).
bool Fits(std::span<const std::uint8_t> record, const VornTopology& topology);

}  // namespace settings_records
