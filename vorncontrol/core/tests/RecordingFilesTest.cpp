/*
 * Checks how recording files are numbered and named, and the bytes of the packet that describes
 * the comment channel. The naming helpers build on one another: a date option turns the prefix
 * into a base, and the number is one past the highest found in the folder unless the caller gives
 * one. The numbering tests fill temporary folders with tiny files, as the names alone matter.
 */
#include "vorncontrol/core/RecordingFiles.h"
#include "vorncontrol/core/VornControlVrcOptions.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(RecordingFiles, NumberingGoesOnFromTheLastThreeCharactersOfTheHighestName) {
  struct Case {
    std::vector<const char*> files;
    int highest;
  };
  // Parsing stops at the first character that is no digit, so "12a" counts as 12. In the same row
  // "dat042.KV2" is passed over, as the extension is compared with case; otherwise the result
  // would be 42.
  const Case cases[] = {
      {{"dat001.kv2", "dat017.kv2", "datX.kv2"}, 17},
      {{}, 0},
      {{"dat1234.kv2"}, 234},
      // Another extension, another prefix; "dat3" ends in "at3", not a number.
      {{"dat009.kvx", "other500.kv2", "dat3.kv2"}, 0},
      {{"dat12a.kv2", "dat042.KV2"}, 12},
  };
  for (const Case& c : cases) {
    testsupport::TempFolder dir;
    for (const char* f : c.files) touch(std::filesystem::path(dir.path()) / f);
    const auto before = std::filesystem::current_path();
    EXPECT_EQ(recording_files::FindHighestFileNumber("dat", dir.path()), c.highest)
        << (c.files.empty() ? "none" : c.files.front());
    EXPECT_EQ(std::filesystem::current_path(), before) << "the current directory is left alone";
  }
  // A missing folder counts like an empty one.
  EXPECT_EQ(recording_files::FindHighestFileNumber("dat", "/nonexistent/folder"), 0);
}

TEST(RecordingFiles, CommentChannelDescriptionByteForByte) {
  const VdpBuffer vdp = recording_files::BuildCommentChannelDescription(7);
  ASSERT_EQ(vdp.size(), 4256u);
  // Bytes not set below must be zero, the padding behind the texts included.
  std::vector<std::uint8_t> expected(4256, 0);
  const auto text = [&](std::size_t at, const char* s) { std::copy(s, s + std::strlen(s), &expected[at]); };
  expected[0] = 215;
  expected[1] = 7;
  // The length, low byte first, in 16-bit words: 2120 * 2 = 4240 bytes, and 16 of header make
  // 4256.
  expected[2] = 2120 & 0xFF;
  expected[3] = 2120 >> 8;
  expected[4] = 1;
  text(16, "Comments");
  expected[80] = 7;
  expected[84] = 1;
  expected[88] = 1;
  expected[92] = 1;
  text(96, "Synaptra (non-Synaptra data)");
  text(160, "User comments");
  EXPECT_EQ(std::vector<std::uint8_t>(vdp.data(), vdp.data() + vdp.size()), expected);
}

TEST(RecordingFiles, DatePartsOfGeneratedNames) {
  // Day and month differ and have one digit, so the cases show both their order and the leading
  // zero.
  const recording_files::Date date{2024, 3, 5};
  const std::pair<int, const char*> cases[] = {
      {0, "dat"},         {1, "dat030524"},   {2, "dat050324"},   {3, "dat03052024"},  {4, "dat05032024"},
      {5, "dat-030524-"}, {6, "dat-050324-"}, {7, "dat-03052024-"}, {8, "dat-05032024-"}, {9, "dat"},
      {-1, "dat"}};
  for (const auto& [option, base] : cases) EXPECT_EQ(recording_files::FileBase("dat", option, date), base) << option;
}

TEST(RecordingFiles, GeneratedNamesGoOnAfterTheFilesOfTheTypesWritten) {
  using recording_files::GenerateFileNames;
  testsupport::TempFolder dir;
  for (const char* f : {"dat050324007.kvx", "dat050324012.kv2", "dat050324abc.kvx", "dat0503241234.kvx"})
    touch(std::filesystem::path(dir.path()) / f);
  struct Case {
    int types;
    std::optional<std::uint32_t> specified;
    const char* kvx;
    std::uint32_t next;
  };
  // The second row looks at .kv2 files alone: the highest is 012, so 013 follows although a .kvx
  // file counts as 234. A given number is used as it is, and 1234 keeps its four digits.
  const Case cases[] = {
      {VornControlVrcOptions::kFilesKvxAndKv2, std::nullopt, "dat050324235.kvx", 236},  // 1234 counts as 234
      {VornControlVrcOptions::kFilesKv2Only, std::nullopt, "dat050324013.kvx", 14},
      {VornControlVrcOptions::kFilesKvxOnly, 41, "dat050324041.kvx", 42},
      {VornControlVrcOptions::kFilesKvxAndKv2, 1234, "dat0503241234.kvx", 1235},
  };
  for (const Case& c : cases) {
    const auto names = GenerateFileNames("dat050324", c.types, dir.path(), c.specified);
    EXPECT_EQ(names.kvx, c.kvx) << c.types;
    // Both names share the number, whichever types are written.
    EXPECT_EQ(names.kv2, std::string(c.kvx, std::strlen(c.kvx) - 4) + ".kv2");
    EXPECT_EQ(names.nextSequence, c.next);
  }
  std::filesystem::remove(std::filesystem::path(dir.path()) / "dat0503241234.kvx");
  // Now 007 is the highest .kvx and 012 the highest .kv2; the larger of the two decides.
  EXPECT_EQ(GenerateFileNames("dat050324", VornControlVrcOptions::kFilesKvxAndKv2, dir.path(), std::nullopt).kvx,
            "dat050324013.kvx");
}
