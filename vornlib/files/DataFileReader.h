#pragma once
// The VDPs of a settings file or a KV2 recording, one after another by index,
// through a window of the file. Forward only; Rewind starts a pass again.

#include "vornlib/packets/DataReader.h"
#include "vornlib/files/FileMapping.h"

#include <cstdint>
#include <string>

class DataFileReader : public DataReader {
 public:
  // Throws VornException ("Can't open file: " and the path, and the others of
  // FileMapping::Open). Every user passes a window of 8192 bytes.
  DataFileReader(const std::string& path, std::uint32_t windowBytes);
  ~DataFileReader() override;
  DataFileReader(const DataFileReader&) = delete;
  DataFileReader& operator=(const DataFileReader&) = delete;

  void Rewind();

  bool IsFile() override { return true; }
  std::uint64_t GetFirst() override { return 0; }
  // The VDPs are not counted; read until GetVDP gives none.
  int GetCount() override { return 1; }
  // The VDP with that index (0 the first), whole, valid until the next call on
  // the reader; none past the end, backwards, for an invalid or truncated VDP,
  // or when the file shrank under the reader.
  const VDPHeader* GetVDP(std::uint64_t index) override;

 private:
  bool SeekWhole(std::uint64_t offset);
  bool IsWholeVdpAt(std::uint64_t offset) const;

  FileMapping m_mapping;
  FileView m_view;
  std::uint32_t m_windowBytes;
  std::uint64_t m_index = 0;
  bool m_reportedShrink = false;
};
