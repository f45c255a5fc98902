#pragma once
// Files of VDPs (settings files, KV2 recordings) read through a sliding window
// rather than read whole: FileWrapper opens an existing file, FileMapping
// prepares it for windows, FileView holds one window of it.
//
// Windows of read-only files are filled with positional reads, not mapped:
// such files may be rewritten or truncated by another process while we read
// them (a recording played back while it is replaced), and a mapping would
// then fault on the next touch. A read window only sees a short read, which
// the view reports as a failed move. Windows of writable files are mapped
// shared, so writes through them reach the file; before every move the file's
// size is read again, so no window ever reaches past its current end.

#include "vornlib/os/FileAccess.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FileWrapper {
 public:
  FileWrapper() = default;
  FileWrapper(const FileWrapper&) = delete;
  FileWrapper& operator=(const FileWrapper&) = delete;
  virtual ~FileWrapper();

  // Opens an existing file (an open one is closed first). Read-only: others
  // may read and write it meanwhile, which Linux never prevents. Throws
  // VornException "Can't open file: ", "Can't read file's size: " followed by
  // the path.
  bool Open(const std::string& path, bool readOnly);
  bool Close();

  bool IsOpen() const { return m_file.valid(); }
  bool IsReadOnly() const { return m_readOnly; }
  // As read at open.
  std::uint64_t GetSize() const { return m_size; }
  const os::FileTimes& GetTimes() const { return m_times; }
  int Descriptor() const { return m_file.get(); }
  const std::string& GetPath() const { return m_path; }

 protected:
  bool IsRegular() const { return m_regular; }

 private:
  os::Fd m_file;
  bool m_readOnly = true;
  std::uint64_t m_size = 0;
  os::FileTimes m_times;
  bool m_regular = false;
  std::string m_path;
};

class FileMapping : public FileWrapper {
 public:
  ~FileMapping() override;

  // FileWrapper::Open, then refuses an empty file ("File is empty: ") and one
  // that cannot be windowed, such as a device or a pipe ("Can't create file
  // mapping: "); both throw VornException and leave the file closed.
  bool Open(const std::string& path, bool readOnly);
  // True only when both the mapping and the file were open.
  bool Close();
  bool IsMapped() const { return m_mapped; }

 private:
  // Linux maps straight from the descriptor; this stands for the mapping
  // object that the file is checked to allow.
  bool m_mapped = false;
};

class FileView {
 public:
  FileView() = default;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView();

  // Attaches to an open mapping (not owned) with a window of at least
  // windowBytes, two granules and one granule more for the start offset, and
  // moves to offset. windowBytes 0 means the whole file, refused from 4 GiB up.
  bool Attach(FileMapping* mapping, std::uint32_t windowBytes, std::uint64_t offset);
  // Makes [offset, offset + length) addressable at the current pointer. False,
  // and detached, when the range is empty, does not fit the window, or is not
  // wholly inside the file as it is now.
  bool MapAt(std::uint64_t offset, std::size_t length);
  // As MapAt, without touching the file when the range is inside the window.
  bool Seek(std::uint64_t offset, std::size_t length);
  bool Unmap();

  bool IsAttached() const { return m_mapping != nullptr; }
  std::uint8_t* GetPointer() const { return m_current; }
  // File offset of the window's first byte, and of the current pointer.
  std::uint64_t GetViewOffset() const { return m_viewOffset; }
  std::uint64_t GetOffset() const { return m_viewOffset + m_position; }
  std::size_t GetWindowSize() const { return m_windowSize; }
  std::size_t GetMappedLength() const { return m_mappedLength; }

 private:
  bool Fill(std::uint64_t start, std::size_t length);
  void Detach();

  FileMapping* m_mapping = nullptr;
  std::uint64_t m_viewOffset = 0;
  std::uint8_t* m_base = nullptr;
  std::size_t m_windowSize = 0;
  std::size_t m_mappedLength = 0;
  std::uint8_t* m_current = nullptr;
  std::size_t m_position = 0;
  os::Mapping m_map;                // windows of writable files
  std::vector<std::uint8_t> m_read;  // windows of read-only files
};
