#pragma once
// Locked channels: per source one range (first, last); first 0 locks the
// whole source. Kept in the option text "%d : " (entry count) followed by
// "(%d,%d,%d) " per entry (source, first, last).

#include <cstdint>
#include <map>
#include <string>
#include <utility>

using LockedChannelMap = std::map<std::uint8_t, std::pair<std::uint16_t, std::uint16_t>>;

// Entries of source 0, and groups that do not read as three numbers in
// range, are left out.
LockedChannelMap ParseLockedChannels(const std::string& text);
std::string FormatLockedChannels(const LockedChannelMap& locks);
