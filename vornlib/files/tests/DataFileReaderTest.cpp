/*
 * Writes files of VDPs into a temporary folder, reads them back by index and compares the bytes.
 * The reader tests cover order, window edges, broken or truncated ends, failures to open and a
 * file that shrinks during reading. Two further tests drive FileMapping and FileView directly,
 * where the position of the window can be seen. Most sizes are chosen against the granule, so that
 * a VDP starts in one window and would end beyond it.
 */
#include "vornlib/files/DataFileReader.h"

#include "vornlib/base/VornException.h"

#include "support/TestEnv.h"
#include "support/VdpFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

using testsupport::patternVdp;
using testsupport::versionVdp;
using Vdps = std::vector<std::vector<std::uint8_t>>;

namespace {

constexpr std::uint32_t kWindow = 8192;
// Must equal the granule the view rounds to, as the window sizes and offsets below are computed
// from it.
constexpr std::size_t kGranule = 64 * 1024;

class DataFileReaderTest : public ::testing::Test {
 protected:
  std::string write(const Vdps& vdps) {
    testsupport::writeFile(m_path, vdps);
    return m_path;
  }
  // The VDP at index is exactly these bytes.
  static void expectVdp(DataFileReader& r, std::uint64_t index, const std::vector<std::uint8_t>& bytes) {
    const VDPHeader* h = r.GetVDP(index);
    // A null ends this helper but not the test that called it, so later indices are still checked.
    ASSERT_NE(h, nullptr) << "index " << index;
    EXPECT_EQ(std::memcmp(h, bytes.data(), bytes.size()), 0) << "index " << index;
  }

  // Declared before the path, whose initializer uses it.
  testsupport::TempFolder m_folder;
  std::string m_path = m_folder.path() + "/file.vrs";
};

// Sizes that cross window edges at many points, with a fixed seed.
Vdps manyVdps(std::size_t count) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> words(0, 6000);
  Vdps vdps{versionVdp()};
  // The second argument wraps after 255, but neighbours still differ in it, so a VDP returned for
  // the wrong index is noticed.
  for (std::size_t i = 1; i < count; ++i) vdps.push_back(patternVdp(std::uint16_t(words(rng)), std::uint8_t(i)));
  return vdps;
}

}  // namespace

TEST_F(DataFileReaderTest, AFileOfOneVersionVdpGivesItAndThenNone) {
  DataFileReader r(write({versionVdp()}), kWindow);
  EXPECT_TRUE(r.IsFile());
  EXPECT_EQ(r.GetFirst(), 0u);
  EXPECT_EQ(r.GetCount(), 1);
  const VDPHeader* h = r.GetVDP(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->m_cType, VDPTYPE_VERSION);
  EXPECT_EQ(r.GetVDP(1), nullptr);
  // The failed step past the end must leave the reader at index 0; otherwise this would count as a
  // backward read and give none.
  EXPECT_NE(r.GetVDP(0), nullptr);
}

TEST_F(DataFileReaderTest, ReadsForwardOnlyAndRewindStartsAgain) {
  Vdps vdps = manyVdps(8);
  DataFileReader r(write(vdps), kWindow);
  expectVdp(r, 5, vdps[5]);
  // Asking for the current index again is not a step backwards.
  expectVdp(r, 5, vdps[5]);
  EXPECT_EQ(r.GetVDP(3), nullptr);
  r.Rewind();
  expectVdp(r, 0, vdps[0]);
  expectVdp(r, 7, vdps[7]);
}

TEST_F(DataFileReaderTest, EveryVdpOfALargeFileComesBackWholeAcrossWindowEdges) {
  Vdps vdps = manyVdps(600);  // about 3.6 MB, many windows
  DataFileReader r(write(vdps), kWindow);
  // A window holds 196608 bytes, roughly 32 of these VDPs, so the pass has to move it many times.
  for (std::size_t i = 0; i < vdps.size(); ++i) expectVdp(r, i, vdps[i]);
  EXPECT_EQ(r.GetVDP(vdps.size()), nullptr);
}

TEST_F(DataFileReaderTest, SkippingAheadReachesTheSameVdps) {
  Vdps vdps = manyVdps(200);
  DataFileReader r(write(vdps), kWindow);
  for (std::size_t i = 3; i < vdps.size(); i += 37) expectVdp(r, i, vdps[i]);
}

TEST_F(DataFileReaderTest, TheLargestVdpAtTheEndOfAGranuleFitsTheWindow) {
  // Version (16 bytes) and a filler end 16 bytes before the first granule edge.
  std::size_t fillerBytes = kGranule - 16 - 16;
  // The filler is 65504 bytes: 16 of header and 65488 of payload, which is 32744 words and needs
  // no padding.
  auto filler = patternVdp(std::uint16_t((fillerBytes - 16) / 2), 3);
  ASSERT_EQ(filler.size(), fillerBytes);
  auto largest = patternVdp(std::uint16_t(vdp::kMaxLengthWords), 9);
  ASSERT_EQ(largest.size(), vdp::kMaxBytes);
  // The largest VDP starts at 16 + 65504 = 65520, the last unit of the first granule. A window of
  // three granules then leaves it 196608 - 65520 = 131088 bytes, which is why the view adds a
  // granule for the start offset.
  Vdps vdps{versionVdp(), filler, largest, versionVdp()};
  DataFileReader r(write(vdps), kWindow);
  for (std::size_t i = 0; i < vdps.size(); ++i) expectVdp(r, i, vdps[i]);
}

TEST_F(DataFileReaderTest, ATruncatedLastVdpIsNotReturned) {
  Vdps vdps = manyVdps(4);
  auto last = patternVdp(500, 1);
  // Padding is at most 15 bytes, so cutting 32 removes real payload while the header stays intact
  // and still states the full length.
  last.resize(last.size() - 32);
  vdps.push_back(last);
  DataFileReader r(write(vdps), kWindow);
  expectVdp(r, 3, vdps[3]);
  EXPECT_EQ(r.GetVDP(4), nullptr);
  EXPECT_EQ(r.GetVDP(5), nullptr);
}

TEST_F(DataFileReaderTest, ABrokenTailOrAnInvalidVdpEndsTheFile) {
  struct Case { const char* label; std::vector<std::uint8_t> tail; };
  std::vector<std::uint8_t> tooLong = patternVdp(8, 1);
  byteorder::storeLe16(tooLong.data() + vdp_layout::kLengthWords, 0xFFFF);
  std::vector<std::uint8_t> typeZero = patternVdp(8, 1);
  typeZero[0] = 0;
  const Case cases[] = {{"PartOfAHeader", {20, 0, 0}}, {"LengthBeyondTheLargest", tooLong}, {"TypeZero", typeZero}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A valid VDP follows the broken one, so that index 3 shows the reader does not search for the
    // next good header. After the three-byte tail, that VDP's first byte is taken as the high byte
    // of the length, which then exceeds what the file holds.
    Vdps vdps{versionVdp(), patternVdp(3, 2), c.tail, patternVdp(3, 4)};
    DataFileReader r(write(vdps), kWindow);
    expectVdp(r, 1, vdps[1]);
    EXPECT_EQ(r.GetVDP(2), nullptr);
    EXPECT_EQ(r.GetVDP(3), nullptr);
  }
}

TEST_F(DataFileReaderTest, OpeningFailuresThrowTheMessageWithThePath) {
  struct Case { const char* label; std::string path; const char* message; };
  testsupport::writeBytes(m_folder.path() + "/empty", {});
  // A folder can be opened for reading, so it gets past the first message and is refused for not
  // being a regular file.
  std::filesystem::create_directory(m_folder.path() + "/folder");
  const Case cases[] = {
      {"Missing", m_folder.path() + "/missing.vrs", "Can't open file: "},
      {"Empty", m_folder.path() + "/empty", "File is empty: "},
      {"Folder", m_folder.path() + "/folder", "Can't create file mapping: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      DataFileReader r(c.path, kWindow);
      // Reached only when the constructor returns without throwing.
      ADD_FAILURE() << "no exception";
    } catch (const VornException& e) {
      EXPECT_EQ(std::string(e.what()), c.message + c.path);
    }
  }
}

// A recording replaced while it is played back: the reader must stop with
// none, never fault on a window the file no longer covers.
TEST_F(DataFileReaderTest, AFileTruncatedUnderTheReaderGivesNoneAndNoFault) {
  Vdps vdps = manyVdps(600);
  // The file is written again at full size in each round, then cut to nothing or to a point past
  // the first window.
  for (std::uint64_t keep : {std::uint64_t(0), std::uint64_t(1'000'000)}) {
    SCOPED_TRACE(keep);
    DataFileReader r(write(vdps), kWindow);
    expectVdp(r, 3, vdps[3]);
    std::filesystem::resize_file(m_path, keep);
    std::size_t read = 4;
    while (read < vdps.size() && r.GetVDP(read)) ++read;
    // The reader may still return VDPs from the window it had loaded before the cut, so the exact
    // stopping point is left open.
    EXPECT_LT(read, vdps.size());
    EXPECT_EQ(r.GetVDP(vdps.size() - 1), nullptr);
  }
}

TEST(FileView, AWindowOfEightKibibytesHoldsThreeGranules) {
  testsupport::TempFolder folder;
  std::string path = folder.path() + "/f";
  testsupport::writeBytes(path, std::vector<std::uint8_t>(5 * kGranule, 1));
  FileMapping mapping;
  ASSERT_TRUE(mapping.Open(path, true));
  FileView view;
  ASSERT_TRUE(view.Attach(&mapping, kWindow, kGranule + 100));
  EXPECT_EQ(view.GetWindowSize(), 3 * kGranule);
  EXPECT_EQ(view.GetViewOffset(), kGranule);
  EXPECT_EQ(view.GetOffset(), kGranule + 100);
  ASSERT_TRUE(view.Seek(kGranule + 2000, 16));
  // The range lies inside the loaded window, so the current pointer moves and the window does not.
  EXPECT_EQ(view.GetViewOffset(), kGranule);
  // An offset beyond the five granules is refused before the old window is dropped, so the view is
  // still attached for the next check.
  EXPECT_FALSE(view.Attach(&mapping, kWindow, 6 * kGranule));
  EXPECT_FALSE(view.MapAt(5 * kGranule - 8, 16));  // past the end: never partly there
}

TEST(FileView, AWritableWindowNeverReachesPastAFileThatShrank) {
  testsupport::TempFolder folder;
  std::string path = folder.path() + "/f";
  testsupport::writeBytes(path, std::vector<std::uint8_t>(8 * kGranule, 1));
  FileMapping mapping;
  ASSERT_TRUE(mapping.Open(path, false));
  FileView view;
  ASSERT_TRUE(view.Attach(&mapping, kWindow, 0));
  view.GetPointer()[0] = 7;
  // Keeps the first granule, which holds the byte just written through the shared mapping.
  std::filesystem::resize_file(path, kGranule);
  // The window covers three granules from 0, so this offset forces a move; the size read again is
  // one granule and the move is refused.
  EXPECT_FALSE(view.Seek(4 * kGranule, 16));
  EXPECT_EQ(testsupport::readBytes(path)[0], 7);
}
