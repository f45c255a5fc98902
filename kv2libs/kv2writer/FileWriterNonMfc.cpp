/*
 * Holds one descriptor together with its path and a count of the bytes written since opening. Open
 * closes an earlier file first; Write, Tell, Seek, Flush and SetEndOfFile need an open file and
 * throw KV2FileException without one, while Close then does nothing. Each system failure is logged
 * with its error number before it is turned into an exception. Position and total are separate:
 * Seek moves the one and leaves the other alone.
 */
#include "kv2libs/kv2writer/FileWriterNonMfc.h"

#include "kv2libs/kv2writer/FILELog.h"
#include "kv2libs/kv2writer/KV2FileException.h"
#include "vornlib/base/OperationException.h"
#include "vornlib/os/FileWrite.h"

FileWriterNonMfc::~FileWriterNonMfc() {
  // A destructor is noexcept by default, so an exception from Close that got out would end the
  // process. Callers who must know whether closing worked have to call Close themselves.
  try {
    Close();
  } catch (...) {
    FILE_LOG(logERROR) << "Unable to close FileWriterNonMfc in destructor";
  }
}

bool FileWriterNonMfc::Open(const char* path) {
  if (path == nullptr) throw COperationException("Unable to open file with null path");
  // If closing the earlier file throws, the new one is neither created nor emptied.
  Close();
  m_total = 0;
  auto fd = os::createFileForWriting(path);
  if (!fd) {
    FILE_LOG(logERROR) << "FileWriterNonMfc::Open: unable to open file '" << path << "',  last error " << fd.error();
    KV2FileException::ThrowOsError(fd.error(), path);
    // Reached only when ThrowOsError returns instead of throwing.
    return false;
  }
  m_fd = std::move(fd.value());
  m_path = path;
  FILE_LOG(logDEBUG) << "opened file " << m_path;
  return true;
}

void FileWriterNonMfc::Close() {
  if (!m_fd.valid()) return;
  // The path is moved out and the members are reset before the close, so they are cleared even
  // when it fails and throws. The local copy still names the file in the messages.
  const std::string path = std::move(m_path);
  m_path.clear();
  m_total = 0;
  auto closed = os::closeFile(m_fd);
  FILE_LOG(logDEBUG) << "closed file " << path;
  if (!closed) {
    FILE_LOG(logERROR) << "unable to close file '" << path << "',  error " << closed.error();
    KV2FileException::ThrowOsError(closed.error(), path);
  }
}

void FileWriterNonMfc::RequireOpen(const char* what) const {
  if (m_fd.valid()) return;
  FILE_LOG(logERROR) << what;
  throw KV2FileException(KV2FileException::Cause::InvalidFile, 0, m_path);
}

void FileWriterNonMfc::Write(const void* buffer, std::uint32_t bytes) {
  RequireOpen("attempt to write to file with invalid handle.");
  // An empty write still needs an open file, because the check comes first.
  if (bytes == 0) return;
  auto written = os::writeFully(m_fd.get(), buffer, bytes);
  if (!written) {
    FILE_LOG(logERROR) << "unable to write to file '" << m_path << "',  error " << written.error();
    KV2FileException::ThrowOsError(written.error(), m_path);
    return;
  }
  // A short write counts as a full disk: if 60 of 100 bytes were taken, the total rises by 60 and
  // DiskFull is thrown.
  if (written.value() < bytes) {
    FILE_LOG(logERROR) << "unable to write to file '" << m_path << "',  tried " << bytes << " bytes, written "
                       << written.value();
    // What the file took counts: the total tells what reached it.
    m_total += written.value();
    throw KV2FileException(KV2FileException::Cause::DiskFull, 0, m_path);
  }
  m_total += bytes;
}

std::uint64_t FileWriterNonMfc::Tell() {
  RequireOpen("attempt to get position of a file with invalid handle.");
  auto position = os::filePosition(m_fd.get());
  if (!position) {
    FILE_LOG(logERROR) << "invalid result in get position, error " << position.error();
    KV2FileException::ThrowOsError(position.error(), m_path);
    return 0;
  }
  return position.value();
}

void FileWriterNonMfc::Seek(std::uint64_t position) {
  // Bytes rewritten after a seek count again: 100 bytes, a seek to 0 and 16 more bytes give a
  // total of 116.
  RequireOpen("attempt to seek in a file with invalid handle.");
  if (auto moved = os::seekFile(m_fd.get(), position); !moved) {
    FILE_LOG(logERROR) << "invalid result in seek, error " << moved.error();
    KV2FileException::ThrowOsError(moved.error(), m_path);
  }
}

void FileWriterNonMfc::Flush() {
  if (!m_fd.valid()) {
    FILE_LOG(logERROR) << "attempt to flush a file with invalid handle. file name:" << m_path;
    throw KV2FileException(KV2FileException::Cause::InvalidFile, 0, m_path);
  }
  if (auto synced = os::syncFile(m_fd.get()); !synced) {
    FILE_LOG(logERROR) << "invalid result in flush, error " << synced.error();
    KV2FileException::ThrowOsError(synced.error(), m_path);
  }
}

void FileWriterNonMfc::SetEndOfFile() {
  RequireOpen("attempt to set the end of a file with invalid handle.");
  // The cut is at the current position, so a caller seeks first: after Seek(100) in a 500-byte
  // file, 100 bytes remain. The total does not shrink.
  const std::uint64_t position = Tell();
  if (auto cut = os::truncateFile(m_fd.get(), position); !cut) {
    FILE_LOG(logERROR) << "invalid result in set end of file, error " << cut.error();
    KV2FileException::ThrowOsError(cut.error(), m_path);
  }
}
