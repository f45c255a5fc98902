// The writer's file, its adapter for packet streams and its log lines.

#include "kv2libs/kv2writer/DataWriterFromIWriter.h"
#include "kv2libs/kv2writer/FILELog.h"
#include "kv2libs/kv2writer/FileWriterNonMfc.h"
#include "kv2libs/kv2writer/KV2FileException.h"
#include "support/KV2Recording.h"
#include "support/KV2TestReader.h"
#include "support/TestEnv.h"
#include "vornlib/base/OperationException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <regex>

namespace {

using kv2test::Bytes;

// The log's lines while it lives, from a stream of its own.
class CapturedLog {
 public:
  // The log's stream is shared by the whole process. The old one is saved before the new one takes
  // its place, so nested captures must end in the reverse order of their start.
  CapturedLog() : m_old(Output2FILE::Stream()), m_file(std::tmpfile()) { Output2FILE::Stream() = m_file; }
  ~CapturedLog() {
    // The old stream goes back before the file is closed, so the log does not point at a closed
    // file in between.
    Output2FILE::Stream() = m_old;
    std::fclose(m_file);
  }
  // Flushes, then reads from the start up to the end of the file. Stopping there leaves the
  // position behind the last line, and C allows writing after reading once the end was met, so
  // logging can go on after a call.
  std::string Text() {
    std::fflush(m_file);
    std::string text;
    std::rewind(m_file);
    for (int c; (c = std::fgetc(m_file)) != EOF;) text.push_back(char(c));
    return text;
  }

 private:
  std::FILE* m_old;
  std::FILE* m_file;
};

TEST(FileWriterNonMfc, OpenInAMissingFolderLogsTheSystemErrorAndThrowsAFileException) {
  testsupport::TempFolder dir;
  CapturedLog log;
  FileWriterNonMfc file;
  const std::string path = dir.path() + "/missing/rec.kv2";
  try {
    file.Open(path.c_str());
    // Reached when Open returns normally. An exception of another type is not caught here and
    // fails the test as well.
    FAIL() << "no exception";
  } catch (const KV2FileException& e) {
    EXPECT_EQ(e.GetOsError(), ENOENT);
    EXPECT_EQ(e.GetPath(), path);
  }
  EXPECT_NE(log.Text().find("FileWriterNonMfc::Open: unable to open file '" + path + "',  last error " +
                            std::to_string(ENOENT)),
            std::string::npos);
  EXPECT_FALSE(file.IsOpen());
}

TEST(FileWriterNonMfc, ANullPathThrowsTheOperationException) {
  FileWriterNonMfc file;
  try {
    file.Open(nullptr);
    FAIL() << "no exception";
  } catch (const COperationException& e) {
    EXPECT_EQ(e.Message(), "Unable to open file with null path");
  }
}

TEST(FileWriterNonMfc, CountsEveryWrittenByteRewritesIncludedAndWritesNothingForZeroBytes) {
  testsupport::TempFolder dir;
  const std::string path = dir.path() + "/f.kv2";
  FileWriterNonMfc file;
  ASSERT_TRUE(file.Open(path.c_str()));
  const Bytes data(1152, 0xAB);
  file.Write(data.data(), 1152);
  file.Write(data.data(), 0);
  EXPECT_EQ(file.GetTotal(), 1152u);
  // The rewrite covers bytes 16 to 207 of a file of 1152. The total grows to 1152 + 192 = 1344 and
  // the position stands at 16 + 192 = 208, while the file keeps its size.
  file.Seek(16);
  file.Write(data.data(), 192);
  EXPECT_EQ(file.GetTotal(), 1344u);
  EXPECT_EQ(file.Tell(), 208u);
  // Flushed first, because the file system is asked for the size and cannot count bytes the writer
  // still holds.
  file.Flush();
  EXPECT_EQ(std::filesystem::file_size(path), 1152u);
  // Cut where the position is.
  file.SetEndOfFile();
  EXPECT_EQ(std::filesystem::file_size(path), 208u);
  file.Close();
  // Closing also resets the total and the path, so the object holds nothing of the old file.
  EXPECT_EQ(file.GetTotal(), 0u);
  EXPECT_TRUE(file.GetPath().empty());
}

TEST(FileWriterNonMfc, EveryOperationOnAClosedFileThrowsInvalidFile) {
  FileWriterNonMfc file;
  CapturedLog log;
  const std::uint8_t b = 0;
  // Runs one operation and gives the cause of its exception. An operation that throws nothing
  // yields OsError, which differs from the expected InvalidFile, so a missing exception fails too.
  auto cause = [](auto&& op) {
    try {
      op();
    } catch (const KV2FileException& e) {
      return e.GetCause();
    }
    return KV2FileException::Cause::OsError;
  };
  EXPECT_EQ(cause([&] { file.Write(&b, 1); }), KV2FileException::Cause::InvalidFile);
  EXPECT_EQ(cause([&] { file.Tell(); }), KV2FileException::Cause::InvalidFile);
  EXPECT_EQ(cause([&] { file.Seek(0); }), KV2FileException::Cause::InvalidFile);
  EXPECT_EQ(cause([&] { file.Flush(); }), KV2FileException::Cause::InvalidFile);
  // The refused write of one byte was not counted.
  EXPECT_EQ(file.GetTotal(), 0u);
  const std::string text = log.Text();
  EXPECT_NE(text.find("attempt to write to file with invalid handle."), std::string::npos);
  EXPECT_NE(text.find("attempt to get position of a file with invalid handle."), std::string::npos);
  EXPECT_NE(text.find("attempt to seek in a file with invalid handle."), std::string::npos);
  EXPECT_NE(text.find("attempt to flush a file with invalid handle. file name:"), std::string::npos);
}

TEST(DataWriterFromIWriter, WritesEachPacketAsItsWholePaddedRecord) {
  testsupport::TempFolder dir;
  const std::string path = dir.path() + "/f";
  FileWriterNonMfc file;
  ASSERT_TRUE(file.Open(path.c_str()));
  DataWriterFromIWriter adapter(file);
  // 3 payload words: 16 + 6 bytes, padded to 32.
  Bytes b = kv2test::Event(VDPTYPE_DIGITAL, 1, 2, 3, 4);
  // The record is brought to its full 32 bytes, and the low byte of its word count is set to 3, so
  // the adapter must work out the padded length from the count.
  b.resize(32);
  b[2] = 3;
  EXPECT_TRUE(adapter.Write(kv2test::H(b)));
  file.Close();
  EXPECT_EQ(kv2test::ReadFileBytes(path), b);
}

TEST(FILELog, LinesCarryTimeLevelAndThreadAndEachLevelPastDebugOneMoreTab) {
  CapturedLog log;
  FILE_LOG(logERROR) << "e";
  FILE_LOG(logDEBUG) << "d";
  FILE_LOG(logDEBUG2) << "two";
  FILE_LOG(logDEBUG4) << "four";
  const std::string text = log.Text();
  // Level names are padded to six characters, so the columns line up. The first group is the
  // level, the second the tabs, the third the text.
  const std::regex line(R"(\d\d:\d\d:\d\d\.\d\d\d (ERROR |DEBUG |DEBUG2|DEBUG4) \[ *\d+\] - (\t*)(e|d|two|four)\n)");
  std::vector<std::string> lines;
  // Only the tabs are kept. The iterator skips what does not match, so a malformed line shows up
  // as a count below four.
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) lines.push_back((*it)[2]);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "\t\t");
  EXPECT_EQ(lines[3], "\t\t\t\t");
  EXPECT_EQ(std::string(FILELog::ToString(logWARNING)), "WARN  ");
}

}  // namespace
