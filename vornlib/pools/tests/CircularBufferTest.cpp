/*
 * Checks the counters a CircularBuffer keeps in 24 caller-owned bytes, and the assertion texts it
 * raises when asked for too much.
 */
#include "vornlib/pools/CircularBuffer.h"

#include "vornlib/base/VornException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct alignas(8) Fields {
  std::byte bytes[24]{};
};

std::string assertionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const VornAssertion& a) {
    return a.what();
  }
  return "no assertion";
}

}  // namespace

TEST(CircularBuffer, CommitWriteDropsTheOldestWhenFullAndReportsTheWrap) {
  Fields f;
  CircularBuffer b(f.bytes);
  b.Init(10);
  EXPECT_FALSE(b.CommitWrite(7));
  EXPECT_EQ(b.Free(), 3u);
  EXPECT_TRUE(b.CommitWrite(5));  // drops 2, next wraps to 2
  EXPECT_EQ(b.Available(), 10u);
  EXPECT_EQ(b.Oldest(), 2u);
  EXPECT_EQ(b.Next(), 2u);
  EXPECT_EQ(b.Total(), 12u);
  // Nine taken from position 2 come to 11, which wraps to 1 in a buffer of ten.
  b.Pop(9);
  EXPECT_EQ(b.Oldest(), 1u);
  EXPECT_EQ(b.Available(), 1u);
}

TEST(CircularBuffer, BrokenRequirementsRaiseTheirAssertions) {
  Fields f;
  CircularBuffer b(f.bytes);
  b.Init(4);
  EXPECT_EQ(assertionText([&] { b.CommitWrite(5); }), "Assertion \"items <= Size()\" failed");
  EXPECT_EQ(assertionText([&] { b.Pop(1); }), "Assertion \"items <= Available()\" failed");
  // Still 0, so neither the refused write nor the refused pop moved the count.
  EXPECT_EQ(b.Available(), 0u);
}
