/*
 * These tests pin down how an output file treats its bytes and its own lifetime, and how packets
 * written through it read back. A file survives on disk only when it was closed, either by Close
 * or by opening another name; one still open at destruction is removed. Most checks of the disk
 * therefore sit after an inner scope or an explicit Close. The last tests send packets through the
 * version writer and the buffered packet handler, then compare raw bytes or reload the file with
 * the reader.
 */
#include "vornlib/files/VornOutputFile.h"

#include "vornlib/files/DataFileReader.h"
#include "vornlib/files/FileDataWriteHandler.h"
#include "vornlib/files/VDPFileWriter.h"

#include "support/TestEnv.h"
#include "support/VdpFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// GoogleTest makes a new fixture for each test, so no test sees files left in the folder by
// another.
class VornOutputFileTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return m_folder.path() + "/" + name; }
  testsupport::TempFolder m_folder;
};

}  // namespace

TEST_F(VornOutputFileTest, WritesCountsAndKeepsAClosedFile) {
  {
    VornOutputFile f;
    ASSERT_TRUE(f.Open(path("a.kvx")));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Write("abc", 3), 3u);
    EXPECT_EQ(f.Write("defgh", 5), 5u);
    EXPECT_EQ(f.Tell(), 8);
    // Overwriting inside the file adds to the written count but not to the length: 3 + 5 + 1 gives
    // 9, while the file keeps 8 bytes.
    f.Seek(1);
    f.Write("X", 1);
    EXPECT_EQ(f.GetBytesWritten(), 9u);
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.IsOpen());
  }
  EXPECT_EQ(testsupport::readBytes(path("a.kvx")), (Bytes{'a', 'X', 'c', 'd', 'e', 'f', 'g', 'h'}));
}

TEST_F(VornOutputFileTest, AFileAbandonedWhileOpenIsDeleted) {
  {
    VornOutputFile f;
    ASSERT_TRUE(f.Open(path("a.vrc").c_str()));
    f.Write("partial", 7);
  }
  EXPECT_FALSE(fs::exists(path("a.vrc")));
}

// An earlier successful Close covers only the file it closed; the object deletes the next one as
// usual.
TEST_F(VornOutputFileTest, AFileAbandonedAfterAnEarlierCloseIsDeletedToo) {
  {
    VornOutputFile f;
    ASSERT_TRUE(f.Open(path("first")));
    EXPECT_TRUE(f.Close());
    ASSERT_TRUE(f.Open(path("second")));
    f.Write("partial", 7);
  }
  EXPECT_TRUE(fs::exists(path("first")));
  EXPECT_FALSE(fs::exists(path("second")));
}

TEST_F(VornOutputFileTest, OpeningASecondNameClosesTheFirstFile) {
  {
    VornOutputFile f;
    ASSERT_TRUE(f.Open(path("first")));
    f.Write("one", 3);
    ASSERT_TRUE(f.Open(path("second")));
    f.Write("two", 3);
    // The count runs on across files opened by the same object: 3 bytes in the first and 3 in the
    // second give 6.
    EXPECT_EQ(f.GetBytesWritten(), 6u);
  }
  EXPECT_EQ(testsupport::readBytes(path("first")), (Bytes{'o', 'n', 'e'}));
  EXPECT_FALSE(fs::exists(path("second")));
}

// Write answers the requested count even when the open failed, so callers can't detect a failure
// from it; here Tell gives it away with -1.
TEST_F(VornOutputFileTest, WritingToAFailedStreamStillCountsTheBytes) {
  VornOutputFile f;
  EXPECT_FALSE(f.Open(path("missing/folder/file")));
  EXPECT_EQ(f.Write("abcd", 4), 4u);
  EXPECT_EQ(f.GetBytesWritten(), 4u);
  EXPECT_EQ(f.Tell(), -1);
}

TEST_F(VornOutputFileTest, TheVersionVdpIsTheSixteenSpecifiedBytes) {
  VornOutputFile f;
  ASSERT_TRUE(f.Open(path("v.vrs")));
  VDPFileWriter w;
  EXPECT_TRUE(w.WriteVersion(f));
  EXPECT_TRUE(w.GetError().empty());
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(testsupport::readBytes(path("v.vrs")),
            (Bytes{254, 0, 0, 0, 0, 0, 0, 0, 3, 0, 'K', 'O', 'R', 'V', 'A', 'N'}));
}

TEST_F(VornOutputFileTest, TheVersionWriterReportsAStreamThatCannotWrite) {
  VornOutputFile f;
  EXPECT_FALSE(f.Open(path("missing/v.vrs")));
  VDPFileWriter w;
  EXPECT_FALSE(w.WriteVersion(f));
  EXPECT_EQ(w.GetError(), "File writing error: cannot write the Korvan version VDP!");
}

TEST_F(VornOutputFileTest, VdpsWrittenWithTheirPaddedSizeReadBackUnchanged) {
  std::vector<Bytes> vdps = {testsupport::patternVdp(0, 1), testsupport::patternVdp(1, 2),
                             testsupport::patternVdp(9, 3), testsupport::patternVdp(4000, 4)};
  VornOutputFile f;
  ASSERT_TRUE(f.Open(path("s.vrs")));
  ASSERT_TRUE(VDPFileWriter().WriteVersion(f));
  FileDataWriteHandler writer(&f);
  for (const Bytes& v : vdps) EXPECT_TRUE(writer.Write(reinterpret_cast<const VDPHeader*>(v.data())));
  // The handler writes through a pointer to the file, so its buffered packets must go out before
  // Close.
  writer.Flush();
  ASSERT_TRUE(f.Close());

  DataFileReader r(path("s.vrs"), 8192);
  ASSERT_NE(r.GetVDP(0), nullptr);
  EXPECT_EQ(r.GetVDP(0)->m_cType, VDPTYPE_VERSION);
  // The version packet takes index 0, so packet i of the list is read at i + 1.
  for (std::size_t i = 0; i < vdps.size(); ++i) {
    const VDPHeader* h = r.GetVDP(i + 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::memcmp(h, vdps[i].data(), vdps[i].size()), 0);
  }
  // One index past the last packet gives null, which shows that padding is not taken for a further
  // packet.
  EXPECT_EQ(r.GetVDP(vdps.size() + 1), nullptr);
}
