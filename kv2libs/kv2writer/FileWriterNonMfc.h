#pragma once
// The KV2 writer's output file on the operating system's file calls, with
// no buffering of its own: every Write is one write to the system.

#include "kv2libs/kv2writer/IWriter.h"
#include "vornlib/os/Fd.h"

#include <cstdint>
#include <string>

class FileWriterNonMfc : public IWriter {
 public:
  FileWriterNonMfc() = default;
  FileWriterNonMfc(const FileWriterNonMfc&) = delete;
  FileWriterNonMfc& operator=(const FileWriterNonMfc&) = delete;
  ~FileWriterNonMfc() override;

  // Creates or empties the file. A null path throws COperationException; a
  // system failure throws KV2FileException, or answers false without an
  // error number.
  bool Open(const char* path);
  void Close();
  bool IsOpen() const { return m_fd.valid(); }
  const std::string& GetPath() const { return m_path; }

  void Write(const void* buffer, std::uint32_t bytes) override;
  std::uint64_t Tell() override;
  void Seek(std::uint64_t position) override;
  std::uint64_t GetTotal() override { return m_total; }
  void Flush() override;
  void SetEndOfFile() override;

 private:
  void RequireOpen(const char* what) const;

  os::Fd m_fd;
  std::string m_path;
  std::uint64_t m_total = 0;
};
