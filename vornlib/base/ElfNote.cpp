/*
 * Looks for a note by walking the section headers of an ELF file and, inside each note section,
 * the chain of notes. ReadElfNote checks the file header, then hands each note section's bytes to
 * FindNoteIn, and the first match ends the search. File reads go through ElfFile, which compares
 * offset and length with the file size before it allocates anything.
 */
#include "vornlib/base/ElfNote.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/os/FileAccess.h"

#include <cstring>

namespace {

using namespace elf_layout;

// No note section of ours is near this; a larger one is not read.
constexpr std::uint64_t kMaxSectionBytes = 1 << 20;
constexpr std::uint64_t kMaxSections = 1 << 16;

class ElfFile {
 public:
  ElfFile(os::Fd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}

  // Exactly length bytes at offset, or none (outside the file, or a short read).
  std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t length) const {
    // Subtracting from the size avoids offset + length, which could wrap around for a huge offset
    // and pass the test.
    if (offset > m_size || length > m_size - offset) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    auto got = os::readAt(m_fd.get(), offset, bytes.data(), bytes.size());
    if (!got || got.value() != bytes.size()) return std::nullopt;
    return bytes;
  }

 private:
  os::Fd m_fd;
  std::uint64_t m_size;
};

bool isElf64Le(const std::vector<std::uint8_t>& h) {
  return std::memcmp(h.data(), "\x7f" "ELF", 4) == 0 && h[kIdentClass] == 2 && h[kIdentData] == 1;
}

// Rounds up to a multiple of align: 7 with align 4 gives 10 / 4 * 4 = 8, and 8 stays 8.
std::size_t padTo(std::size_t n, std::size_t align) { return (n + align - 1) / align * align; }

std::optional<std::uint64_t> sectionCount(const ElfFile& file, const std::vector<std::uint8_t>& h) {
  std::uint64_t count = byteorder::loadLe16(h.data() + kSectionCount);
  if (count != 0) return count;
  // Files of very many sections keep the count in section 0.
  auto first = file.read(byteorder::loadLe64(h.data() + kSectionTable), kShBytes);
  if (!first) return std::nullopt;
  return byteorder::loadLe64(first->data() + kShSize);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> FindNoteIn(const std::vector<std::uint8_t>& section, std::size_t align,
                                                    std::string_view owner, std::uint32_t type) {
  std::size_t at = 0;
  while (section.size() - at >= kNoteHeaderBytes) {
    const std::uint8_t* n = section.data() + at;
    std::uint64_t nameSize = byteorder::loadLe32(n);
    std::uint64_t descSize = byteorder::loadLe32(n + 4);
    std::uint32_t noteType = byteorder::loadLe32(n + 8);
    std::uint64_t rest = section.size() - at - kNoteHeaderBytes;
    // The sizes are 32-bit values held in 64 bits, so padding them cannot wrap. A name size of 7
    // with align 4 takes 8 bytes, which puts the descriptor 20 bytes after the note's start.
    std::uint64_t namePadded = padTo(nameSize, align);
    if (namePadded > rest || descSize > rest - namePadded) return std::nullopt;
    // The size test must stay first in the condition below: it ensures that the owner's bytes and
    // the NUL lie within the name.
    const char* name = reinterpret_cast<const char*>(n + kNoteHeaderBytes);
    // The name size counts its NUL.
    bool ours = nameSize == owner.size() + 1 && std::string_view(name, owner.size()) == owner &&
                name[owner.size()] == '\0' && noteType == type;
    const std::uint8_t* desc = n + kNoteHeaderBytes + namePadded;
    if (ours) return std::vector<std::uint8_t>(desc, desc + descSize);
    // The last descriptor may lack its padding: with 5 bytes left and a padded size of 8, the step
    // is 5. Without the minimum, at would pass the end and section.size() - at would wrap around.
    at += kNoteHeaderBytes + namePadded + std::min<std::uint64_t>(padTo(descSize, align), rest - namePadded);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ReadElfNote(const std::string& path, std::string_view owner,
                                                     std::uint32_t type) {
  auto fd = os::openExistingFile(path, true);
  if (!fd) return std::nullopt;
  auto st = os::fileStatus(fd->get());
  if (!st || !st->regular) return std::nullopt;
  ElfFile file(std::move(fd.value()), st->size);
  auto header = file.read(0, kHeaderBytes);
  if (!header || !isElf64Le(*header)) return std::nullopt;
  std::uint64_t table = byteorder::loadLe64(header->data() + kSectionTable);
  std::uint64_t entry = byteorder::loadLe16(header->data() + kSectionEntrySize);
  auto count = sectionCount(file, *header);
  // With at most 65536 entries of at most 65535 bytes each, i * entry stays below 2^32. Entries
  // larger than 64 bytes are accepted, and only their first 64 are read.
  if (table == 0 || table >= st->size || entry < kShBytes || !count || *count > kMaxSections) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto sh = file.read(table + i * entry, kShBytes);
    if (!sh) return std::nullopt;
    if (byteorder::loadLe32(sh->data() + kShType) != kNoteSection) continue;
    std::uint64_t size = byteorder::loadLe64(sh->data() + kShSize);
    if (size > kMaxSectionBytes) continue;
    auto bytes = file.read(byteorder::loadLe64(sh->data() + kShOffset), size);
    // An unreadable or oversized note section is skipped, whereas an unreadable section header
    // ends the search.
    if (!bytes) continue;
    std::size_t align = byteorder::loadLe64(sh->data() + kShAlign) == 8 ? 8 : 4;
    if (auto note = FindNoteIn(*bytes, align, owner, type)) return note;
  }
  return std::nullopt;
}
