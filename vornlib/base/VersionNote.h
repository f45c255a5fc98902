#pragma once
// The version record compiled into every program and plug-in: an ELF note
// (section ".note.synaptra.version", owner "Synaptra", type 1), generated
// from version.txt by cmake/VersionRecord.cmake. Descriptor, little-endian:
//
//   offset  size  field
//   0       4     signature 0xFEEF04BD
//   4       4     record version 0x00010000
//   8       4     file version, major << 16 | minor
//   12      4     file version, build << 16 | revision
//   16      4     product version, major << 16 | minor
//   20      4     product version, build << 16 | revision
//   24      4     flags mask (0x3F)
//   28      4     flags (0x20: special build)
//   32      4     operating system (0)
//   36      4     file type (1 program, 2 shared library)
//   40      4     file subtype (0)
//   44      8     file date (0)
//   52      2     language of the strings
//   54      2     code page of the strings
//   56      4     number of translations (1; 0: the strings cannot be addressed)
//   60      ...   strings: key NUL value NUL pairs, ended by an empty key

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace version_note {

inline constexpr std::string_view kOwner = "Synaptra";
inline constexpr std::uint32_t kType = 1;
inline constexpr std::uint32_t kSignature = 0xFEEF04BD;

constexpr std::size_t kSignatureAt = 0;
constexpr std::size_t kFixedWords = 13;  // signature to file date
constexpr std::size_t kFileVersionMs = 8;
constexpr std::size_t kFileVersionLs = 12;
constexpr std::size_t kProductVersionMs = 16;
constexpr std::size_t kProductVersionLs = 20;
constexpr std::size_t kFlagsMask = 24;
constexpr std::size_t kFlags = 28;
constexpr std::size_t kLanguage = 52;
constexpr std::size_t kCodePage = 54;
constexpr std::size_t kTranslations = 56;
constexpr std::size_t kStrings = 60;
static_assert(kFixedWords * 4 == kLanguage);

inline constexpr std::uint32_t kSpecialBuild = 0x20;

}  // namespace version_note
