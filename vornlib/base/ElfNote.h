#pragma once
// Finds a note (by owner and type) in a 64-bit little-endian ELF file: how the
// version record is read back from our programs and plug-ins. The file is
// outside input: anything that is not ELF, is truncated, points outside the
// file or lacks the note gives none, never a read out of bounds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elf_layout {

// File header (64 bytes), of the fields read here.
constexpr std::size_t kIdentClass = 4;  // u8, 2: 64-bit
constexpr std::size_t kIdentData = 5;   // u8, 1: little-endian
constexpr std::size_t kSectionTable = 40;       // u64 e_shoff
constexpr std::size_t kSectionEntrySize = 58;   // u16 e_shentsize
constexpr std::size_t kSectionCount = 60;       // u16 e_shnum; 0: in section 0's size
constexpr std::size_t kHeaderBytes = 64;

// Section header (64 bytes).
constexpr std::size_t kShType = 4;       // u32
constexpr std::size_t kShOffset = 24;    // u64
constexpr std::size_t kShSize = 32;      // u64
constexpr std::size_t kShAlign = 48;     // u64
constexpr std::size_t kShBytes = 64;

constexpr std::uint32_t kNoteSection = 7;  // SHT_NOTE

// A note: u32 name size, u32 descriptor size, u32 type, then the name and the
// descriptor, each padded to the section's alignment (4, or 8).
constexpr std::size_t kNoteHeaderBytes = 12;

}  // namespace elf_layout

// The descriptor of the first note of owner `owner` and `type` in the file at path.
std::optional<std::vector<std::uint8_t>> ReadElfNote(const std::string& path, std::string_view owner,
                                                     std::uint32_t type);
// The same over the bytes of a note section.
std::optional<std::vector<std::uint8_t>> FindNoteIn(const std::vector<std::uint8_t>& section, std::size_t align,
                                                    std::string_view owner, std::uint32_t type);
