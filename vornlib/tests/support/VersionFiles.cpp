/*
 * Builds version records from the inside out: the descriptor's bytes are wrapped in a note, and
 * the note becomes the one real section of a minimal ELF file. elfWithVersion runs the whole
 * chain, while a test can call a single step and damage its result before passing it on. The put
 * helpers append to the end of a vector, so the order of the calls is the layout of the bytes.
 */
#include "support/VersionFiles.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VersionNote.h"

#include <algorithm>
#include <iterator>

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  byteorder::storeLe32(b.data() + b.size() - 4, v);
}
void put64(Bytes& b, std::uint64_t v) {
  b.resize(b.size() + 8);
  byteorder::storeLe64(b.data() + b.size() - 8, v);
}
void putText(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
// Rounds the length up to a multiple of 4 with zeros: 5 becomes 8, 8 stays. It counts from the
// start of the vector.
void pad4(Bytes& b) { b.resize((b.size() + 3) / 4 * 4); }

}  // namespace

Bytes versionDescriptor(const VersionRecord& r) {
  Bytes d;
  auto ms = r.product.major << 16 | r.product.minor, ls = r.product.build << 16 | r.product.revision;
  for (std::uint32_t w : {version_note::kSignature, 0x10000u, ms, ls, ms, ls, r.flagsMask, r.flags, 0u, 1u, 0u, 0u, 0u})
    put32(d, w);
  // The next two values are stored by offset, not appended, so their room must exist first.
  d.resize(d.size() + 4);
  byteorder::storeLe16(d.data() + version_note::kLanguage, 0x0409);
  byteorder::storeLe16(d.data() + version_note::kCodePage, 0x04b0);
  put32(d, r.translations);
  for (const auto& [k, v] : r.strings) putText(d, k), putText(d, v);
  d.push_back(0);
  return d;
}

Bytes elfNote(std::string_view owner, std::uint32_t type, const Bytes& desc) {
  Bytes n;
  // The owner's size counts its closing NUL but no padding: a four-letter owner is stored as 5 and
  // takes 8 bytes.
  put32(n, std::uint32_t(owner.size() + 1));
  put32(n, std::uint32_t(desc.size()));
  put32(n, type);
  putText(n, owner);
  pad4(n);
  n.insert(n.end(), desc.begin(), desc.end());
  pad4(n);
  return n;
}

// Header, the note, and a section table of the null section and the note.
Bytes elfWithNotes(const Bytes& noteSection) {
  Bytes f(64, 0);
  const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), f.begin());
  f.insert(f.end(), noteSection.begin(), noteSection.end());
  pad4(f);
  // Taken after the padding, so the header points at the real start of the table: a 30-byte
  // section ends at 94 and the table starts at 96.
  std::uint64_t table = f.size();
  f.resize(f.size() + 64, 0);  // null section
  Bytes sh;
  put32(sh, 0);
  put32(sh, 7);  // SHT_NOTE
  put64(sh, 2);
  put64(sh, 0);
  // The section's offset: it follows the 64-byte header directly. The size after it leaves out the
  // padding.
  put64(sh, 64);
  put64(sh, noteSection.size());
  put32(sh, 0);
  put32(sh, 0);
  put64(sh, 4);
  put64(sh, 0);
  f.insert(f.end(), sh.begin(), sh.end());
  // The ELF header fields for the section table: its offset, the size of an entry and the number
  // of entries.
  byteorder::storeLe64(f.data() + 40, table);
  byteorder::storeLe16(f.data() + 58, 64);
  byteorder::storeLe16(f.data() + 60, 2);
  return f;
}

Bytes elfWithVersion(const VersionRecord& r) {
  return elfWithNotes(elfNote(version_note::kOwner, version_note::kType, versionDescriptor(r)));
}

}  // namespace testsupport
