#pragma once
// The parameters that only the recording files read: the creator's name,
// version, comment and date-time, and a channel's sorting flag. Each looks
// for the channel's Cmd, the channel-0 Cmd, the source's Cfg, then the same
// at each upstream source with the channel carried through the connections'
// channel maps; each takes the state machine's lock by itself.

#include "vornlib/state/VDPStateMachine.h"

#include <array>
#include <cstdint>
#include <string>

using KV2CreatorDateTime = std::array<std::uint8_t, 40>;

std::string GetCreatorSoftwareName(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel);
std::string GetCreatorSoftwareVersion(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel);
std::string GetCreatorComment(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel);
// Nine int32 of a broken-down calendar time and 4 more bytes; absent, all
// zero but the daylight-saving flag (int32 at 32), which is -1.
KV2CreatorDateTime GetCreatorDateTime(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel);
std::uint8_t GetSortEnable(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel);
