/*
 * Checks how a failed VORN_ASSERT turns into a VornAssertion, and that a VornException keeps its
 * message, file and line through construction, copying and rethrowing. checkChannel supplies the
 * failing condition for several tests.
 */
#include "vornlib/base/VornException.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void checkChannel(int chid) { VORN_ASSERT(chid > 0); }

}  // namespace

TEST(VornException, FailedCheckThrowsAssertionWithTheConditionText) {
  try {
    checkChannel(0);
    FAIL() << "no exception";
  } catch (const VornAssertion& e) {
    EXPECT_STREQ(e.what(), "Assertion \"chid > 0\" failed");
    EXPECT_STREQ(e.GetFile(), __FILE__);
    EXPECT_GT(e.GetLine(), 0);
  }
}

TEST(VornException, PassingCheckThrowsNothing) { EXPECT_NO_THROW(checkChannel(1)); }

TEST(VornException, ConditionWithQuotesKeepsItsSourceText) {
  const char* name = "Main";
  try {
    VORN_ASSERT(std::string(name) == "Spare");
    FAIL() << "no exception";
  } catch (const VornAssertion& e) {
    // The condition's own quotes appear as written, with no backslashes added.
    EXPECT_STREQ(e.what(), "Assertion \"std::string(name) == \"Spare\"\" failed");
  }
}

TEST(VornException, AssertionIsCaughtAsVornExceptionAndAsStdException) {
  EXPECT_THROW(checkChannel(-1), VornException);
  EXPECT_THROW(checkChannel(-1), std::exception);
}

TEST(VornException, CopyKeepsTextFileAndLine) {
  VornException original(std::string("Can't size file: ") + "a.kv2", "Mapped.cpp", 71);
  VornException copy(original);
  EXPECT_STREQ(copy.what(), "Can't size file: a.kv2");
  // Compares the two pointers, not the characters, so the copy has to share the original's file
  // name.
  EXPECT_EQ(copy.GetFile(), original.GetFile());
  EXPECT_EQ(copy.GetLine(), 71);
}

TEST(VornException, ThrowVornExceptionThrowsACopyAsVornException) {
  VornAssertion original("Assertion \"x\" failed", "A.cpp", 3);
  try {
    ThrowVornException(original);
  } catch (const VornAssertion&) {
    FAIL() << "thrown as the derived type";
  } catch (const VornException& e) {
    EXPECT_STREQ(e.what(), "Assertion \"x\" failed");
    EXPECT_STREQ(e.GetFile(), "A.cpp");
    EXPECT_EQ(e.GetLine(), 3);
  }
}

TEST(VornException, RunTimeMessageOfAnyLengthStaysWhole) {
  std::string path = "/data/" + std::string(300, 'p');
  std::string expected = "Can't open file: " + path;
  // The concatenated string dies at the end of this statement, so what() has to read from the
  // exception's own storage.
  VornException e("Can't open file: " + path, __FILE__, __LINE__);
  EXPECT_EQ(std::string(e.what()), expected);
}

TEST(VornException, NullMessageGivesAnEmptyText) {
  VornException e(static_cast<const char*>(nullptr), __FILE__, __LINE__);
  EXPECT_STREQ(e.what(), "");
}
