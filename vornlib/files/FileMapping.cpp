/*
 * Opens files and moves a window over them. Attach sets the window size and hands the first range
 * to MapAt, which aligns the start down to a granule and has Fill load the bytes; Seek goes
 * through MapAt only when the range lies outside the loaded bytes. Opening failures are thrown,
 * while a view reports failure by returning false. A view keeps a plain pointer to its mapping, so
 * the mapping must stay open while the view is in use.
 */
#include "vornlib/files/FileMapping.h"

#include "vornlib/base/VornException.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kG = os::kMapGranularity;
constexpr std::uint64_t kFourGiB = std::uint64_t(1) << 32;

// Rounds up to whole granules: 0 stays 0, 1 gives one granule, and an exact multiple is unchanged.
std::uint64_t roundUp(std::uint64_t n) { return (n + kG - 1) / kG * kG; }

[[noreturn]] void fail(const char* message, const std::string& path, int line) {
  throw VornException(std::string(message) + path, __FILE__, line);
}

}  // namespace

FileWrapper::~FileWrapper() { Close(); }

bool FileWrapper::Open(const std::string& path, bool readOnly) {
  Close();
  // The descriptor stays in this local until its status is read, so a throw from either failure
  // leaves the object closed.
  auto fd = os::openExistingFile(path, readOnly);
  if (!fd) fail("Can't open file: ", path, __LINE__);
  auto st = os::fileStatus(fd->get());
  if (!st) fail("Can't read file's size: ", path, __LINE__);
  m_file = std::move(fd.value());
  m_readOnly = readOnly;
  m_size = st->size;
  m_times = st->times;
  m_regular = st->regular;
  m_path = path;
  return true;
}

bool FileWrapper::Close() {
  bool wasOpen = m_file.valid();
  m_file.reset();
  m_size = 0;
  m_path.clear();
  return wasOpen;
}

FileMapping::~FileMapping() { Close(); }

bool FileMapping::Open(const std::string& path, bool readOnly) {
  Close();
  FileWrapper::Open(path, readOnly);
  // Tested before the size, so that a device or pipe reporting size 0 gets the mapping message and
  // not the empty one.
  if (!IsRegular()) {
    FileWrapper::Close();
    fail("Can't create file mapping: ", path, __LINE__);
  }
  if (GetSize() == 0) {
    FileWrapper::Close();
    fail("File is empty: ", path, __LINE__);
  }
  m_mapped = true;
  return true;
}

bool FileMapping::Close() {
  bool wasMapped = std::exchange(m_mapped, false);
  bool wasOpen = FileWrapper::Close();
  return wasMapped && wasOpen;
}

FileView::~FileView() { Unmap(); }

bool FileView::Attach(FileMapping* mapping, std::uint32_t windowBytes, std::uint64_t offset) {
  if (!mapping || !mapping->IsMapped()) return false;
  std::uint64_t w = windowBytes;
  if (w == 0) {
    if (mapping->GetSize() >= kFourGiB) return false;
    w = mapping->GetSize();
  }
  if (offset > mapping->GetSize()) return false;
  if (m_mapping) Unmap();
  // With granules of 65536 bytes, a request for 8192 is raised to 131072, and the extra granule,
  // which takes up the unaligned start, makes 196608.
  std::uint64_t m = std::max(roundUp(w), 2 * kG);
  m_mapping = mapping;
  m_windowSize = static_cast<std::size_t>(m + kG);
  // The first window covers what the file holds of it: MapAt refuses ranges
  // that reach past the end.
  std::uint64_t length = std::min(m - offset % kG, mapping->GetSize() - offset);
  return MapAt(offset, static_cast<std::size_t>(length));
}

bool FileView::MapAt(std::uint64_t offset, std::size_t length) {
  if (!m_mapping) return false;
  std::uint64_t p = offset % kG;
  std::uint64_t start = offset - p;
  if (length == 0 || roundUp(p + length) > m_windowSize) return false;
  // The old window goes first, which leaves m_base stale; a failed Fill must therefore detach.
  m_map.unmap();
  if (!Fill(start, static_cast<std::size_t>(p + length))) {
    Detach();
    return false;
  }
  m_viewOffset = start;
  m_position = static_cast<std::size_t>(p);
  m_current = m_base + p;
  return true;
}

// Reads or maps the window from start, at least `needed` bytes of it, as far
// as the file reaches now.
bool FileView::Fill(std::uint64_t start, std::size_t needed) {
  auto st = os::fileStatus(m_mapping->Descriptor());
  // The start is compared first so that the subtraction cannot wrap below zero.
  if (!st || start >= st->size || needed > st->size - start) return false;
  std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(m_windowSize, st->size - start));
  if (!m_mapping->IsReadOnly()) {
    auto map = os::Mapping::map(m_mapping->Descriptor(), start, length, true);
    if (!map) return false;
    m_map = std::move(map.value());
    m_base = m_map.data();
    m_mappedLength = length;
    return true;
  }
  m_read.resize(m_windowSize);
  auto got = os::readAt(m_mapping->Descriptor(), start, m_read.data(), length);
  // Shorter than asked: the file shrank since the size was read.
  if (!got || got.value() < needed) return false;
  m_base = m_read.data();
  // A short read that still covers the needed bytes is accepted, and its true length keeps Seek
  // off the unfilled rest.
  m_mappedLength = got.value();
  return true;
}

bool FileView::Seek(std::uint64_t offset, std::size_t length) {
  if (!m_mapping) return false;
  // Each comparison guards the subtraction after it against wrapping.
  bool inside = offset >= m_viewOffset && offset - m_viewOffset <= m_mappedLength &&
                length <= m_mappedLength - (offset - m_viewOffset) && m_base;
  if (!inside) return MapAt(offset, length);
  m_position = static_cast<std::size_t>(offset - m_viewOffset);
  m_current = m_base + m_position;
  return true;
}

bool FileView::Unmap() {
  if (!m_mapping) return false;
  Detach();
  return true;
}

// With no mapping and a window size of 0, MapAt and Seek refuse until the next Attach.
void FileView::Detach() {
  m_map.unmap();
  m_read.clear();
  m_read.shrink_to_fit();
  m_mapping = nullptr;
  m_base = nullptr;
  m_current = nullptr;
  m_viewOffset = 0;
  m_mappedLength = 0;
  m_position = 0;
  m_windowSize = 0;
}
