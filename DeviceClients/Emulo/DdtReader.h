#pragma once
// The replay reader of a .ddt file: a 432-byte header (data offset at 4,
// channel count at 16, bits per sample at 176, little-endian) and then
// interleaved signed 16-bit sample frames to the end of the file. The file
// is read sequentially through one buffer and loops back to its first frame
// at the end. One reader serves every source of a device; its reads are
// serialised.

#include "vornlib/os/Fd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace emulo {

namespace ddt_layout {
inline constexpr std::size_t kDataOffset = 4;     // i32
inline constexpr std::size_t kChannels = 16;      // i32
inline constexpr std::size_t kBitsPerSample = 176;  // u8: 16 full scale, anything else 12-bit
inline constexpr std::size_t kHeaderBytes = 432;
}  // namespace ddt_layout

inline constexpr std::size_t kDdtMinBuffer = 1u << 20;
inline constexpr std::size_t kDdtMaxBuffer = 16u << 20;

enum class DdtError {
  None,
  CannotOpen,
  CannotReadHeader,
  BadChannelCount,  // 0 or below
  OffsetOutOfFile,  // below 0 or past the end
  NoWholeFrame,     // the data region holds no frame, or a frame exceeds the buffer
};
// The text logged for a failed load.
const char* toString(DdtError e);

class DdtReader {
 public:
  DdtReader() = default;
  DdtReader(const DdtReader&) = delete;
  DdtReader& operator=(const DdtReader&) = delete;

  // Opens and checks the file; a failure leaves the reader without a file.
  DdtError Load(const std::string& path);
  void Close();

  bool IsLoaded() const;
  const std::string& Path() const { return m_path; }
  int Channels() const { return m_channels; }
  int BitsPerSample() const { return m_bitsPerSample; }
  // The factor that brings a file sample into [-1, 1).
  float Scale() const { return m_bitsPerSample == 16 ? 1.0f / 32768.0f : 1.0f / 2048.0f; }
  std::size_t BufferSize() const { return m_buffer.size() * sizeof(std::int16_t); }
  std::int64_t DataStart() const { return m_dataStart; }
  std::int64_t Position() const { return m_position; }

  // The next count samples, looping at the end of the file; null when they
  // cannot be served (no file, more than the buffer or the data region
  // holds, or the file gives fewer bytes than it had). Valid until the next
  // read; the caller holds Mutex().
  const std::int16_t* ReadSamples(std::size_t count);
  void Rewind();
  std::mutex& Mutex() { return m_lock; }

  // The next `frames` frames, handed to consume (samples, frame count, index
  // of the chunk's first frame) in chunks that fit the buffer, under the
  // reader's lock. When nothing comes the reader rewinds and tries once
  // more; false when there is still nothing.
  using FrameSink = std::function<void(const std::int16_t*, int, int)>;
  bool ReadFrames(int frames, const FrameSink& consume);

 private:
  bool ReadChunks(int frames, const FrameSink& consume);

  std::mutex m_lock;
  std::string m_path;
  os::Fd m_file;
  std::int64_t m_length = 0;
  int m_channels = 0;
  int m_bitsPerSample = 12;
  std::int64_t m_dataStart = 0;
  std::int64_t m_position = 0;
  std::vector<std::int16_t> m_buffer;
  std::int64_t m_bufferStart = 0;  // file position of the buffer's first byte
  std::int64_t m_bufferEnd = 0;    // just after its last valid byte
};

}  // namespace emulo
