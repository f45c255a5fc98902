/*
 * Runs channel map files through the parser and checks the return code, the messages shown and the
 * requests sent. A child process plays the receiver: it is armed for a number of requests, answers
 * them and prints each one as hex, which the tests compare with requests built here byte by byte.
 * Cases that must fail arm nothing and check that the pool's count of written VDPs has not moved.
 * The last test calls the reading step directly with random content.
 */
#include "vornlib/files/ChannelMapFile.h"

#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/ConfigAPIRequestSender.h"
#include "vornlib/pools/DataPool.h"

#include "support/ChildProcess.h"
#include "support/HexText.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Inputs = std::vector<std::int32_t>;

constexpr int kReplyPolls = 10000;

std::string hex(const Bytes& b) { return testsupport::hexText(b); }

// Appends the low byte first: 253 in two bytes becomes fd 00.
void putLe(Bytes& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A Cmd request (type 22, source 0, subtype 10, channel and time 0), padded
// to whole units of 16 bytes.
Bytes cmdRequest(std::uint16_t parameter, std::uint16_t words, const Bytes& payload) {
  // Bytes 0 and 1 are type and source, 2 to 3 the length in words, 4 to 5 the parameter, and 6 the
  // subtype; the resize to 16 zeroes the remaining header bytes. The length is the caller's and
  // does not count the padding added at the end.
  Bytes b{22, 0};
  putLe(b, words, 2);
  putLe(b, parameter, 2);
  b.push_back(10);
  b.resize(16, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  b.resize((b.size() + 15) / 16 * 16, 0);
  return b;
}

// The payload is a 32-bit count followed by one 32-bit input per output, both counted in 16-bit
// words. Two channels give 2 * 2 + 2 = 6 words, so 12 payload bytes after the 16 of the header,
// padded from 28 to 32.
Bytes remapping(const Inputs& inputs) {
  Bytes payload;
  putLe(payload, std::uint32_t(inputs.size()), 4);
  for (std::int32_t in : inputs) putLe(payload, std::uint32_t(in), 4);
  return cmdRequest(253, std::uint16_t(2 * inputs.size() + 2), payload);
}

Bytes fileName(const std::string& path) {
  Bytes payload(path.begin(), path.end());
  payload.push_back(0);
  // The terminating zero counts, and an odd byte count is rounded up to a whole word: a path of 4
  // characters takes 5 bytes and so 3 words, an empty one takes 1 word.
  return cmdRequest(101, std::uint16_t((path.size() + 2) / 2), payload);
}

// In these lists the position is the output channel and the value its input, both counted from 0,
// whereas the map files count from 1.
Inputs identity(int n) {
  Inputs v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// Identity with the (1-based) channels a and b swapped.
Inputs swapped(int n, int a, int b) {
  Inputs v = identity(n);
  std::swap(v[std::size_t(a - 1)], v[std::size_t(b - 1)]);
  return v;
}

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// The mapping 1=2, 2=1 in the first 16000 bytes, then a line that would
// fail the parse: 17000 bytes in all.
std::string longerThanRead() {
  std::string s = "1=2\r\n2=1\r\n" + repeat(";" + std::string(97, 'x') + "\r\n", 159) + ";" + std::string(87, 'x') +
                  "\r\n";
  // Starts at offset 16000, the first byte that must not be read. If the limit grew by a whole
  // line, this one would be parsed and the case would fail.
  s += "hello\r\n";
  while (s.size() < 17000) s += ";\r\n";
  return s.substr(0, 17000);
}

class ChannelMapFileTest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override {
    // The order matters: the pool is open before the responder starts, and its ready line is
    // awaited before the API and the sender are built on the pool.
    ASSERT_TRUE(m_config.Open("Config", 1 << 16, true, true));
    m_child.emplace("config_responder", std::vector<std::string>{});
    ASSERT_EQ(m_child->readLine(), "ready");
    m_api.emplace(&m_config, kReplyPolls);
    m_sender.emplace(*m_api, m_requestLock);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/synaptra-cmf-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    m_folder = pattern;
  }
  void TearDown() override {
    // The overload with an error code keeps a failed cleanup from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }
  std::string WriteFile(const std::string& content) {
    const std::string path = m_folder + "/map.cmf";
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the path is returned. Each call overwrites the same file.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  ChannelMapServices Services(int channels, int family) {
    ChannelMapServices s;
    s.channelCount = channels;
    s.hardwareFamily = family;
    // The callback captures the fixture and the request pointer refers to its member, so the
    // returned services must not outlive the test.
    s.showMessage = [this](const std::string& text) { m_messages.push_back(text); };
    s.requests = &*m_sender;
    return s;
  }
  // Arms the responder for `count` requests, runs fn, and returns the
  // requests as the responder received them.
  std::vector<std::string> Answered(int count, const std::function<void()>& fn) {
    // All commands are written before fn runs, because fn occupies this thread and nothing could
    // be armed between its requests.
    for (int i = 0; i < count; ++i) m_child->writeLine("echo 0");
    fn();
    std::vector<std::string> seen;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(m_child->readLine(), "armed");
      const std::string line = m_child->readLine();
      EXPECT_EQ(line.rfind("request ", 0), 0u) << line;
      // Drops the 8 characters of the prefix. The minimum keeps substr from throwing when the line
      // is shorter than that, so the check above reports the bad line instead.
      seen.push_back(line.substr(std::min<std::size_t>(line.size(), 8)));
      EXPECT_EQ(m_child->readLine(), "answered");
    }
    return seen;
  }

  // Members are destroyed in reverse order: the sender goes before the lock and the API it was
  // built from, and the pool goes last.
  DataPool m_config;
  std::optional<testsupport::ChildProcess> m_child;
  // Both once the pool is open.
  std::optional<ConfigAPI> m_api;
  std::recursive_mutex m_requestLock;
  std::optional<ConfigAPIRequestSender> m_sender;
  std::string m_folder;
  std::vector<std::string> m_messages;
};

// One map file and what must come of it. The label becomes part of the test's name, so it may hold
// only letters and digits and must be unique.
struct CmfCase {
  const char* label;
  std::string content;
  int channels;
  int family;
  int result;
  std::vector<std::string> messages;
  Inputs inputs;  // sent when the result is 0
};
// Without this, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CmfCase& c, std::ostream* os) { *os << c.label; }

class ChannelMapFiles : public ChannelMapFileTest, public ::testing::WithParamInterface<CmfCase> {};

TEST_P(ChannelMapFiles, SendTheMapAndThePathOnlyWhenEveryCheckPasses) {
  const CmfCase& c = GetParam();
  const std::string path = WriteFile(c.content);
  const std::uint64_t before = m_config.GetVDPsWritten();
  // Starts at a value that no case expects, so a parse that did not run cannot pass.
  int result = 1;
  auto parse = [&] { result = ParseChannelMapFile(nullptr, path, Services(c.channels, c.family)); };
  // No request is expected from a failing case, so the responder is not armed and there is nothing
  // to read back from it.
  if (c.result != 0) {
    parse();
    EXPECT_EQ(m_config.GetVDPsWritten(), before) << "nothing is sent after a failure";
  } else {
    const std::vector<std::string> sent = Answered(2, parse);
    // Stops before the indexing below if the count is wrong. The map must arrive first and the
    // path second.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], hex(remapping(c.inputs)));
    EXPECT_EQ(sent[1], hex(fileName(path)));
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(m_messages, c.messages);
}

const std::string kSwap = "1=2\r\n2=1\r\n";
const char* kInputOneUnmapped = "Channel mapping error: Input channel 1 was not mapped to any output channel";

// Lines read output=input, and a line ends at a carriage return and line feed together. Without
// strict, an output that is not named keeps its own input: on two channels, 1=2 alone gives input
// 2 to both outputs and leaves input 1 unmapped, hence -5. With strict, the same line leaves
// output 2 unmapped instead. Failures within the map give -5 and an unusable channel count gives
// -3. Some failures show no message, so their empty lists are checked too.
INSTANTIATE_TEST_SUITE_P(
    Files, ChannelMapFiles,
    ::testing::Values(
        CmfCase{"SwapOfTwoChannels", kSwap, 2, 0, 0, {}, {1, 0}},
        CmfCase{"OneLineLeavesAnInputUnmapped", "1=2\r\n", 2, 0, -5, {kInputOneUnmapped}, {}},
        CmfCase{"StrictLeavesAnOutputUnmapped", "strict\r\n1=2\r\n", 2, 0, -5,
                {"Channel mapping error: Output channel 2 was not mapped to any input channel"}, {}},
        CmfCase{"StrictRefusesAnInputTwice", "strict\r\n1=1\r\n2=1\r\n", 2, 0, -5,
                {"Error on line 3 of channel mapping file: input channel 1 has already been assigned to an output "
                 "channel."}, {}},
        CmfCase{"StrictRefusesAnOverwrite", "strict\r\n1=1\r\n1=2\r\n", 2, 0, -5,
                {"Error on line 3 of channel mapping file: mapping input channel 2 to output channel 1 would "
                 "overwrite a previous mapping to this output channel."}, {}},
        CmfCase{"StrictRangeRefusesAnOverwrite", "strict\r\n2=3\r\n1..2=1..2\r\n", 4, 0, -5,
                {"Error on line 3 of channel mapping file: mapping input channel 2 to output channel 2 would "
                 "overwrite a previous mapping to this output channel."}, {}},
        CmfCase{"StrictAfterAMapping", "1=2\r\nstrict\r\n", 2, 0, -5,
                {"Channel mapping error: You cannot specify 'strict' after you have already defined one or more "
                 "mappings."}, {}},
        CmfCase{"StrictTwiceBeforeAnyMapping", "strict\r\nstrict\r\n" + kSwap, 2, 0, 0, {}, {1, 0}},
        CmfCase{"LaterLineOverwritesWithoutStrict", "1=3\r\n1=2\r\n2=1\r\n", 3, 0, 0, {}, {1, 0, 2}},
        CmfCase{"RangesInOrder", "// two blocks swapped\r\n1..2=3..4\r\n3..4=1..2\r\n", 4, 0, 0, {}, {2, 3, 0, 1}},
        CmfCase{"RangeOfOneChannel", "5..5=7..7\r\n", 8, 0, -5,
                {"Error on line 1 of channel mapping file: In a mapping range, first channel number must be less "
                 "than last channel number: 5 .. 5 = 7 .. 7."}, {}},
        CmfCase{"RangesOfDifferentLength", ";\r\n1..4=5..7\r\n", 8, 0, -5,
                {"Error on line 2 of channel mapping file: : In a range mapping, the number of input channels must "
                 "be same as the number of output channels: 1 .. 4 (4 chans) = 5 .. 7 (3 chans)."}, {}},
        CmfCase{"RangeOutOfRange", "1..5=1..5\r\n", 4, 0, -5,
                {"Error on line 1 of channel mapping file: Channel number out of range in mapping: 1 .. 5 = 1 .. 5\n"},
                {}},
        CmfCase{"OutputOutOfRange", "\r\n3=1\r\n", 2, 0, -5,
                {"Error on line 2 of channel mapping file: Channel number out of range in mapping: input = 1, output "
                 "= 3\n"}, {}},
        CmfCase{"NegativeChannel", "1=-2\r\n", 2, 0, -5,
                {"Error on line 1 of channel mapping file: Channel number out of range in mapping: input = -2, "
                 "output = 1\n"}, {}},
        CmfCase{"HugeNumberStaysOutOfRange", "99999999999=1\r\n", 2, 0, -5,
                {"Error on line 1 of channel mapping file: Channel number out of range in mapping: input = 1, output "
                 "= 2147483647\n"}, {}},
        CmfCase{"SpacesAreRemoved", " 1 = 2 \r\n 2 =1\r\n", 2, 0, 0, {}, {1, 0}},
        CmfCase{"LastLineNeedsNoLineEnd", "1=2\r\n2=1", 2, 0, 0, {}, {1, 0}},
        CmfCase{"CharactersAfterTheSecondNumberAreIgnored", "4=3\r\n3=4abc", 4, 0, 0, {}, {0, 1, 3, 2}},
        CmfCase{"LineFeedsAloneMakeOneLine", "1=2\n2=1\n", 2, 0, -5, {kInputOneUnmapped}, {}},
        CmfCase{"CarriageReturnAloneEndsTheReading", kSwap + "\rhello\r\n", 2, 0, 0, {}, {1, 0}},
        CmfCase{"OnlyTheFirst16000BytesAreRead", longerThanRead(), 2, 0, 0, {}, {1, 0}},
        CmfCase{"UnreadableLineIsQuoted", "1=2\r\n  hel lo\r\n2=1\r\n", 2, 0, -5,
                {"Line 2 of channel mapping file could not be parsed ('hello'): ignoring remainder of cmf file."}, {}},
        CmfCase{"UnreadableLongLineIsSilent", kSwap + std::string(33, 'x') + "\r\n", 2, 0, -5, {}, {}},
        CmfCase{"LineBeyondTheLineLimitIsUnreadable", kSwap + std::string(300, '1') + "=1\r\n", 2, 0, -5, {}, {}},
        CmfCase{"SpacesDoNotCountTowardsTheLineLimit", "1=2" + std::string(300, ' ') + "\r\n2=1\r\n", 2, 0, 0, {},
                {1, 0}},
        CmfCase{"LongCommentIsAComment", "/" + std::string(400, 'x') + "\r\n" + kSwap, 2, 0, 0, {}, {1, 0}},
        CmfCase{"LongFileOfLineFeedsIsUnreadable", repeat("1=1\n", 100), 2, 0, -5, {}, {}},
        CmfCase{"NothingButCommentsAndStrict", "; a\r\n// b\r\n\r\nstrict\r\nxy\r\n", 2, 0, -5, {}, {}},
        CmfCase{"NoAcquisitionChannels", kSwap, 0, 0, -3, {}, {}},
        CmfCase{"MoreChannelsThanAMapHolds", kSwap, 514, 0, -3,
                {"The topology has 514 acquisition channels; a channel mapping can hold at most 513."}, {}},
        CmfCase{"LargestMap", "513=1\r\n1=513\r\n", 513, 0, 0, {}, swapped(513, 1, 513)},
        CmfCase{"MapAcrossChannel64WarnsOnceInFamilyTwo", "1=65\r\n65=1\r\n2=66\r\n66=2\r\n", 128, 2, 0,
                {"Channel mapping warning: At least one channel in the mapping maps from the lower 64 channels to "
                 "the upper 64 - you should not change the programmable analog referencing from the defaults (REFA) "
                 "for such a mapping."},
                [] {
                  // Channels 1 and 65 are swapped here, then channels 2 and 66 through their
                  // indices 1 and 65. Both pairs cross the boundary, yet one warning is expected.
                  Inputs v = swapped(128, 1, 65);
                  std::swap(v[1], v[65]);
                  return v;
                }()},
        CmfCase{"MapAcrossChannel64InOtherFamilies", "1=65\r\n65=1\r\n", 128, 1, 0, {}, swapped(128, 1, 65)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ChannelMapFileTest, FileThatCannotBeReadGivesMinusOneAndItsPath) {
  // A folder exists under its name but has no content to read, so it must end like the missing
  // file.
  fs::create_directory(m_folder + "/folder.cmf");
  for (const std::string& path : {m_folder + "/missing.cmf", m_folder + "/folder.cmf"}) {
    SCOPED_TRACE(path);
    // Both paths run in one fixture, so the message of the first must not count for the second.
    m_messages.clear();
    EXPECT_EQ(ParseChannelMapFile(nullptr, path, Services(2, 0)), -1);
    EXPECT_EQ(m_messages, std::vector<std::string>{"Error opening channel mapping file '" + path + "'."});
  }
  EXPECT_EQ(m_config.GetVDPsWritten(), 0u);
}

TEST_F(ChannelMapFileTest, ClearSendsAnEmptyMapAndAnEmptyPath) {
  const std::vector<std::string> sent = Answered(2, [&] { ClearChannelMap(*m_sender); });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], hex(remapping({})));
  EXPECT_EQ(sent[1], hex(fileName("")));
  // Literal bytes check the helpers as well, since the comparisons above would share any mistake
  // in them. 16 is type 22, 0200 is two words, fd00 is parameter 253 and 0a is subtype 10; the
  // count of 0 and its padding fill the second unit.
  EXPECT_EQ(sent[0], "16000200fd000a00" "0000000000000000" "00000000000000000000000000000000");
}

// Junk never crashes the parser, and what passes is a permutation.
TEST_F(ChannelMapFileTest, JunkIsRefusedOrGivesAPermutation) {
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 random(20240611);
  // Characters listed twice, such as the equals sign and the line end, are drawn twice as often,
  // which lets more rounds get past the first line. About one character in eight is replaced by an
  // arbitrary byte below.
  const std::string alphabet = "0123456789=..=\r\n\r\n  /;strict-+\t";
  int passed = 0;
  for (int round = 0; round < 400; ++round) {
    std::string content(random() % 400, '\0');
    for (char& ch : content)
      ch = random() % 8 == 0 ? char(random() % 256) : alphabet[random() % alphabet.size()];
    const std::string path = WriteFile(content);
    const int n = 1 + int(random() % 6);
    const channel_map::Result r = channel_map::ReadFile(path, n, 2, [](const std::string&) {});
    // The file exists and the channel count is 1 to 6, so the codes for an unreadable file and for
    // a bad count must not appear.
    ASSERT_TRUE(r.code == 0 || r.code == -5) << r.code;
    if (r.code != 0) continue;
    ++passed;
    // Sorted, the inputs must equal the identity, which holds only if each input occurs exactly
    // once.
    Inputs sorted = r.inputs;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, identity(n));
  }
  EXPECT_EQ(m_config.GetVDPsWritten(), 0u);
  // The number of accepted files is recorded in the test report and not asserted; it shows how
  // many rounds reached the permutation check.
  RecordProperty("passed", passed);
}

}  // namespace
