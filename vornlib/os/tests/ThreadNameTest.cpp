/*
 * Checks that a thread name is cut to what the kernel keeps and that setting one affects only the
 * calling thread. Linux allows 15 bytes and a terminator, and the cut must not split a UTF-8
 * character.
 */
#include "vornlib/os/ThreadName.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

struct CutCase {
  const char* label;
  std::string name;
  std::string kernelName;
};
class ThreadNameCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(ThreadNameCut, KeepsAtMostFifteenBytesAndWholeCharacters) {
  EXPECT_EQ(os::kernelThreadName(GetParam().name), GetParam().kernelName);
}

// In the Utf8 row 14 letters and a two-byte character make 16 bytes; the whole character is
// dropped and 14 bytes stay.
INSTANTIATE_TEST_SUITE_P(Edges, ThreadNameCut,
                         ::testing::Values(CutCase{"Short", "Emulo", "Emulo"},
                                           CutCase{"Fifteen", "abcdefghijklmno", "abcdefghijklmno"},
                                           CutCase{"Long", "PoolMonitorOfMain", "PoolMonitorOfMa"},
                                           // "\xc3\xa9" is one character; it would straddle byte 15.
                                           CutCase{"Utf8", "abcdefghijklmn\xc3\xa9", "abcdefghijklmn"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ThreadName, NamesOnlyTheCallingThread) {
  const std::string before = os::threadNameOfCallingThread();
  std::string inside;
  // The name is read back inside the thread, as it ends with it; join comes before inside is used
  // here.
  std::thread([&] {
    ASSERT_TRUE(os::setThreadName("SynaptraWorkerThread").ok());
    inside = os::threadNameOfCallingThread();
  }).join();
  EXPECT_EQ(inside, "SynaptraWorkerT");
  EXPECT_EQ(os::threadNameOfCallingThread(), before);
}
