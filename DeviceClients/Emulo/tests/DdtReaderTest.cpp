/*
 * Tests the .ddt reader on files written into a fresh temporary folder: which headers and paths
 * Load refuses, how samples are scaled, and how reads advance, loop and stay within the buffer. A
 * test loads a file into the fixture's reader, then compares error codes, positions or samples.
 * ReadSamples is called with the reader's mutex held, ReadFrames without it.
 */
#include "DdtReader.h"

#include "support/DdtFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

using namespace emulo;
using enginetest::DdtHeader;
namespace fs = std::filesystem;

// The data offset the header claims and the place of the samples can differ: header(16, 1 << 20,
// 16, 432) claims 1 MiB but gives 432 for the samples.
DdtHeader header(std::int32_t channels, std::int32_t offset = 432, std::uint8_t bits = 16,
                 std::optional<std::int64_t> samplesAt = std::nullopt) {
  return {.dataOffset = offset, .channels = channels, .bitsPerSample = bits, .samplesAt = samplesAt};
}

class DdtReaderTest : public testing::Test {
 protected:
  DdtReaderTest() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/emulo-ddt-XXXXXX";
    m_folder = ::mkdtemp(pattern);
  }
  ~DdtReaderTest() override { fs::remove_all(m_folder); }
  std::string Write(const DdtHeader& header, const std::vector<std::int16_t>& samples, const char* name = "f.ddt") {
    const std::string path = m_folder + "/" + name;
    enginetest::writeDdt(path, header, samples);
    return path;
  }

  std::string m_folder;
  DdtReader m_sut;
};

TEST_F(DdtReaderTest, RefusesHeadersThatDoNotDescribeTheFile) {
  const auto frames = enginetest::ddtRamp(16, 10);
  struct Row {
    const char* label;
    DdtHeader header;
    std::size_t samples;
    DdtError error;
  };
  for (const Row& r : {
           Row{"no channels", header(0), frames.size(), DdtError::BadChannelCount},
           Row{"negative channels", header(-16), frames.size(), DdtError::BadChannelCount},
           Row{"offset past the end", header(16, 1 << 20, 16, 432), frames.size(),
               DdtError::OffsetOutOfFile},
           Row{"negative offset", header(16, -2, 16, 432), frames.size(),
               DdtError::OffsetOutOfFile},
           Row{"no whole frame", header(16), 15, DdtError::NoWholeFrame},
           Row{"no data", header(16), 0, DdtError::NoWholeFrame},
           Row{"a frame larger than the buffer", header(1 << 20), 16, DdtError::NoWholeFrame},
       }) {
    SCOPED_TRACE(r.label);
    // A frame of 16 channels takes 16 samples, so the row with 15 is one short of a frame.
    const std::vector<std::int16_t> samples(frames.begin(), frames.begin() + r.samples);
    EXPECT_EQ(m_sut.Load(Write(r.header, samples)), r.error);
    EXPECT_FALSE(m_sut.IsLoaded());
    // The lock ends with each pass, so the next row's Load runs without it.
    std::lock_guard<std::mutex> g(m_sut.Mutex());
    EXPECT_EQ(m_sut.ReadSamples(16), nullptr);
  }
}

TEST_F(DdtReaderTest, RefusesAMissingFileAndAShortHeader) {
  EXPECT_EQ(m_sut.Load(m_folder + "/missing.ddt"), DdtError::CannotOpen);
  EXPECT_EQ(m_sut.Load(m_folder), DdtError::CannotOpen) << "a folder";
  // A blocking open of a FIFO for reading waits for a writer, so a reader that did that would hang
  // here instead of failing.
  ASSERT_EQ(::mkfifo((m_folder + "/pipe.ddt").c_str(), 0600), 0);
  EXPECT_EQ(m_sut.Load(m_folder + "/pipe.ddt"), DdtError::CannotOpen) << "a pipe, without waiting for a writer";
  EXPECT_EQ(m_sut.Load("relative.ddt"), DdtError::CannotOpen);
  // One byte short of 432, the default data offset of the files here.
  std::ofstream(m_folder + "/short.ddt", std::ios::binary) << std::string(431, '\0');
  EXPECT_EQ(m_sut.Load(m_folder + "/short.ddt"), DdtError::CannotReadHeader);
  EXPECT_STREQ(toString(DdtError::CannotReadHeader), "Cannot read DDT file header");
}

TEST_F(DdtReaderTest, ScalesTwelveAndSixteenBitSamples) {
  ASSERT_EQ(m_sut.Load(Write(header(1, 432, 12), {2047})), DdtError::None);
  // Full scale is 2048 for 12 bits and 32768 for 16. Both are powers of two, so the float results
  // can be compared exactly.
  EXPECT_EQ(2047 * m_sut.Scale(), 2047.0f / 2048.0f);
  ASSERT_EQ(m_sut.Load(Write(header(1), {-32768})), DdtError::None);
  EXPECT_EQ(-32768 * m_sut.Scale(), -1.0f);
}

TEST_F(DdtReaderTest, ServesARequestEndingAtTheEndThenLoops) {
  // Three frames of 4 bytes occupy bytes 500 to 512. The reads below take 500 to 504, then 504 to
  // 512, then start over at 500; 8 samples would need 16 bytes of the 12.
  ASSERT_EQ(m_sut.Load(Write(header(2, 500), {1, 2, 3, 4, 5, 6})), DdtError::None);
  EXPECT_EQ(m_sut.DataStart(), 500);
  EXPECT_EQ(m_sut.BufferSize(), kDdtMinBuffer) << "a small file still gets the smallest buffer";
  std::lock_guard<std::mutex> g(m_sut.Mutex());
  const std::int16_t* a = m_sut.ReadSamples(2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 1);
  const std::int16_t* b = m_sut.ReadSamples(4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[3], 6);
  EXPECT_EQ(m_sut.Position(), 512) << "ends exactly at the end of the file";
  const std::int16_t* c = m_sut.ReadSamples(2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[0], 1) << "starts again at the first frame";
  EXPECT_EQ(m_sut.ReadSamples(8), nullptr) << "more than the data region holds";
}

TEST_F(DdtReaderTest, BoundsEveryReadByTheBuffer) {
  // 20000 channels of 480 frames are 19.2 MB, beyond the largest buffer; the
  // file is sparse, so it costs no disk.
  std::vector<std::int16_t> frame0(20000, 0);
  frame0.back() = 1234;
  const std::string path = Write(header(20000), frame0, "big.ddt");
  fs::resize_file(path, 100u << 20);
  ASSERT_EQ(m_sut.Load(path), DdtError::None);
  EXPECT_EQ(m_sut.BufferSize(), kDdtMaxBuffer) << "a 100 MiB file gets the largest buffer";
  int frames = 0, chunks = 0;
  ASSERT_TRUE(m_sut.ReadFrames(480, [&](const std::int16_t* samples, int count, int first) {
    // Chunks must follow each other without gap or overlap: each starts at the number of frames
    // already delivered.
    EXPECT_EQ(first, frames);
    if (first == 0) {
      EXPECT_EQ(samples[19999], 1234);
    }
    EXPECT_LE(std::size_t(count) * 20000 * 2, kDdtMaxBuffer);
    frames += count;
    ++chunks;
  }));
  EXPECT_EQ(frames, 480);
  EXPECT_GE(chunks, 2);
  std::lock_guard<std::mutex> g(m_sut.Mutex());
  // One 2-byte sample more than the largest buffer holds.
  EXPECT_EQ(m_sut.ReadSamples(kDdtMaxBuffer / 2 + 1), nullptr);
}

TEST_F(DdtReaderTest, AFileThatShrankGivesNothing) {
  const std::string path = Write(header(4), enginetest::ddtRamp(4, 100));
  ASSERT_EQ(m_sut.Load(path), DdtError::None);
  // Leaves one frame of four channels. The 40 samples, 80 bytes, fit the 800 bytes present at Load
  // but not the 8 left now.
  fs::resize_file(path, 432 + 8);
  std::lock_guard<std::mutex> g(m_sut.Mutex());
  EXPECT_EQ(m_sut.ReadSamples(40), nullptr);
}

}  // namespace
