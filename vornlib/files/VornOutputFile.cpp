#include "vornlib/files/VornOutputFile.h"

#include <filesystem>
#include <system_error>

VornOutputFile::~VornOutputFile() {
  if (!m_stream.is_open() || m_closedNormally) return;
  m_stream.close();
  std::error_code ec;
  // Only a file we created: a device such as /dev/null is never removed.
  if (std::filesystem::is_regular_file(m_name, ec)) std::filesystem::remove(m_name, ec);
}

bool VornOutputFile::Open(const std::string& name) {
  if (m_stream.is_open() && !Close()) return false;
  m_name = name;
  // Reset for each file, so that a later file abandoned after an earlier
  // normal close is still deleted.
  m_closedNormally = false;
  m_stream.clear();
  m_stream.open(name, std::ios::out | std::ios::binary | std::ios::trunc);
  return m_stream.good();
}

bool VornOutputFile::Open(const char* name) { return Open(std::string(name ? name : "")); }

bool VornOutputFile::Close() {
  m_stream.close();
  bool ok = !m_stream.fail();
  m_name.clear();
  m_closedNormally = true;
  return ok;
}

std::size_t VornOutputFile::Write(const void* bytes, std::size_t count) {
  m_stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  m_bytesWritten += count;
  return count;
}

void VornOutputFile::Flush() { m_stream.flush(); }

std::int64_t VornOutputFile::Tell() {
  if (m_stream.fail()) return -1;
  return static_cast<std::int64_t>(m_stream.tellp());
}

std::uint64_t VornOutputFile::GetBytesWritten() { return m_bytesWritten; }

void VornOutputFile::Seek(std::uint64_t position) { m_stream.seekp(static_cast<std::streamoff>(position)); }

bool VornOutputFile::IsOpen() { return m_stream.is_open(); }

bool VornOutputFile::IsGood() { return m_stream.good(); }
