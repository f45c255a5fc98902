#pragma once
// A binary output file that counts the bytes written and deletes a file that
// was abandoned in the middle of writing (an exception during a save), so that
// no half-written settings or data file remains. Used by the settings
// documents and for each data file of a recording.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

class VornOutputFile {
 public:
  VornOutputFile() = default;
  VornOutputFile(const VornOutputFile&) = delete;
  VornOutputFile& operator=(const VornOutputFile&) = delete;
  // Closes and deletes the file when it is still open and was not closed.
  virtual ~VornOutputFile();

  // Creates or truncates the file for binary writing; others may read and
  // write it. An open file is closed first, and a failed close fails the open.
  virtual bool Open(const std::string& name);
  virtual bool Open(const char* name);
  // True when the stream closed without error.
  virtual bool Close();
  // Returns count, and adds it to the bytes written, whatever the stream's state.
  virtual std::size_t Write(const void* bytes, std::size_t count);
  virtual void Flush();
  // The write position; -1 when the stream has failed.
  virtual std::int64_t Tell();
  virtual std::uint64_t GetBytesWritten();
  virtual void Seek(std::uint64_t position);
  virtual bool IsOpen();
  // False once a write, seek or flush has failed (a full disk, a size
  // limit), or the file could not be opened. Cheap: no system call.
  virtual bool IsGood();

  const std::string& GetName() const { return m_name; }

 private:
  std::string m_name;
  std::ofstream m_stream;
  bool m_closedNormally = false;
  std::uint64_t m_bytesWritten = 0;
};
