/*
 * Checks a replay file's header once, then serves its samples as one endless stream through a
 * single read buffer. Loading fixes the channel count, data region and buffer size, and every
 * later read relies on those limits. ReadFrames splits a request into chunks, each chunk comes
 * from ReadSamples, and both move the same file position, so sources sharing a reader take
 * successive parts of the file. ReadFrames takes the lock itself; the other methods leave locking
 * to their caller.
 */
#include "DdtReader.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/os/FileAccess.h"

#include <algorithm>
#include <array>

namespace emulo {

const char* toString(DdtError e) {
  switch (e) {
    case DdtError::None:
      return "no error";
    case DdtError::CannotOpen:
      return "Cannot open data file!";
    case DdtError::CannotReadHeader:
      return "Cannot read DDT file header";
    case DdtError::BadChannelCount:
      return "DDT file header gives no channels";
    case DdtError::OffsetOutOfFile:
      return "DDT file header places the data outside the file";
    case DdtError::NoWholeFrame:
      return "DDT file holds no whole sample frame";
  }
  return "unknown error";
}

// Members describing the file are set only after the last check, so an early return leaves the
// closed state from Close. The path is kept even then.
DdtError DdtReader::Load(const std::string& path) {
  Close();
  m_path = path;
  // Only a regular file: opening a pipe or a device named here would block.
  if (!FileExists(path)) return DdtError::CannotOpen;
  auto file = os::openExistingFile(path, true);
  if (!file) return DdtError::CannotOpen;
  auto status = os::fileStatus(file->get());
  if (!status || !status->regular) return DdtError::CannotOpen;
  std::array<std::uint8_t, ddt_layout::kHeaderBytes> header{};
  auto got = os::readAt(file->get(), 0, header.data(), header.size());
  if (!got || *got < header.size()) return DdtError::CannotReadHeader;

  const auto length = static_cast<std::int64_t>(status->size);
  const auto channels = static_cast<std::int32_t>(byteorder::loadLe32(header.data() + ddt_layout::kChannels));
  const auto offset = static_cast<std::int32_t>(byteorder::loadLe32(header.data() + ddt_layout::kDataOffset));
  // The header comes from outside: every read below is sized by it.
  if (channels <= 0) return DdtError::BadChannelCount;
  if (offset < 0 || offset > length) return DdtError::OffsetOutOfFile;
  // The buffer follows the file size within its two limits: a 300 KiB file gets 1 MiB, a 50 MiB
  // file 16 MiB.
  const std::size_t bufferBytes =
      std::max(kDdtMinBuffer, std::min(static_cast<std::size_t>(length), kDdtMaxBuffer));
  const std::int64_t frameBytes = 2 * static_cast<std::int64_t>(channels);
  if (length - offset < frameBytes || frameBytes > static_cast<std::int64_t>(bufferBytes))
    return DdtError::NoWholeFrame;

  m_file = std::move(*file);
  m_length = length;
  m_channels = channels;
  m_bitsPerSample = header[ddt_layout::kBitsPerSample];
  m_dataStart = offset;
  m_position = offset;
  m_buffer.assign(bufferBytes / sizeof(std::int16_t), 0);
  // An empty range makes the first read fill the buffer.
  m_bufferStart = m_bufferEnd = offset;
  return DdtError::None;
}

void DdtReader::Close() {
  m_file.reset();
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  m_length = 0;
  m_channels = 0;
  m_bitsPerSample = 12;
  m_dataStart = m_position = m_bufferStart = m_bufferEnd = 0;
}

bool DdtReader::IsLoaded() const { return m_file.get() >= 0 && m_channels > 0; }

void DdtReader::Rewind() {
  m_position = m_dataStart;
  m_bufferStart = m_bufferEnd = m_dataStart;
}

// Positions count bytes, so n is twice the sample count. A request is not joined across the end:
// with data from 432 to 1432 and n = 400, the third read would end at 1632, so it restarts at 432
// and the last 200 bytes are passed over.
const std::int16_t* DdtReader::ReadSamples(std::size_t count) {
  if (!IsLoaded() || count == 0) return nullptr;
  const auto n = static_cast<std::int64_t>(count) * 2;
  if (n > static_cast<std::int64_t>(BufferSize()) || n > m_length - m_dataStart) return nullptr;
  if (m_position + n > m_length) Rewind();
  if (m_position < m_bufferStart || m_position + n > m_bufferEnd) {
    auto got = os::readAt(m_file.get(), static_cast<std::uint64_t>(m_position), m_buffer.data(), BufferSize());
    m_bufferStart = m_position;
    m_bufferEnd = m_position + (got ? static_cast<std::int64_t>(*got) : 0);
    // The file shrank since it was loaded.
    if (m_position + n > m_bufferEnd) return nullptr;
  }
  const auto* at = m_buffer.data() + (m_position - m_bufferStart) / 2;
  m_position += n;
  return at;
}

// Needs a loaded file, as it divides by the frame size. With 4 channels a frame is 8 bytes, so a
// 1000-byte data region gives at most 125 frames per read.
bool DdtReader::ReadChunks(int frames, const FrameSink& consume) {
  const std::int64_t frameBytes = 2 * static_cast<std::int64_t>(m_channels);
  const std::int64_t limit = std::min<std::int64_t>(static_cast<std::int64_t>(BufferSize()), m_length - m_dataStart);
  const int perRead = static_cast<int>(std::max<std::int64_t>(1, limit / frameBytes));
  for (int done = 0; done < frames;) {
    const int chunk = std::min(perRead, frames - done);
    const std::int16_t* samples = ReadSamples(static_cast<std::size_t>(chunk) * m_channels);
    if (!samples) return false;
    consume(samples, chunk, done);
    done += chunk;
  }
  return true;
}

// The second try counts from frame 0 again, so consume may see the same indexes twice and must
// overwrite, not append. It runs under the lock and must not call back into ReadFrames.
bool DdtReader::ReadFrames(int frames, const FrameSink& consume) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!IsLoaded() || frames <= 0) return false;
  if (ReadChunks(frames, consume)) return true;
  Rewind();
  return ReadChunks(frames, consume);
}

}  // namespace emulo
