#pragma once
// The output of the KV2 writer: a file written at a position that can be
// moved back, so that header records are rewritten in place. Failures are
// thrown as KV2FileException.

#include <cstdint>

class IWriter {
 public:
  virtual ~IWriter() = default;
  virtual void Write(const void* buffer, std::uint32_t bytes) = 0;
  virtual std::uint64_t Tell() = 0;
  // From the start of the file.
  virtual void Seek(std::uint64_t position) = 0;
  // Bytes written since the file was opened, rewrites included.
  virtual std::uint64_t GetTotal() = 0;
  // What was written reaches the disk.
  virtual void Flush() = 0;
  // The file ends at the current position: what lay behind it is gone.
  virtual void SetEndOfFile() = 0;
};
