/*
 * Checks what a client settles as it starts: whether differing program versions raise a question,
 * the floating-point mode of a thread, the text an operation exception hands out, and the lock
 * that admits one client per namespace. The first three are called directly with fixed inputs. The
 * last runs two applications in one process, the fixture's and a second with its own frame, so the
 * prompts of each can be told apart.
 */
#include "vorncontrol/core/ClientStartup.h"

#include "vornlib/os/PresenceLock.h"

#include "ClientFixture.h"

#include <thread>

using namespace clienttest;

TEST(ClientStartup, OnlyMajorMinorAndBuildAreCompared) {
  struct Case {
    VersionInfo::Version client, server;
    const char* question;
  };
  // The first pair differs only in the fourth number, 4 against 9, and yields no question. The
  // others ask whether the client is the older or the newer side.
  const Case cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 9}, ""},
      {{1, 2, 3, 0}, {1, 3, 0, 0},
       "Warning! You are running different versions of VornControl (1.2.3) and Server (1.3.0). Are you sure you "
       "want to continue?"},
      {{2, 0, 0, 0}, {1, 0, 0, 0},
       "Warning! You are running different versions of VornControl (2.0.0) and Server (1.0.0). Are you sure you "
       "want to continue?"},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionQuestion(c.client, c.server), c.question);
  // A server program that is not there asks nothing.
  EXPECT_EQ(VersionQuestionForFiles("/proc/self/exe", "/nonexistent/SynaptraServer"), "");
  EXPECT_EQ(VersionQuestionForFiles("/proc/self/exe", ""), "");
}

TEST(ClientStartup, FlushToZeroIsSetOnTheCallingThreadOnly) {
  std::thread gui([] {
    SetFlushToZero();
    EXPECT_TRUE(IsFlushToZeroSet());
    // Volatile keeps the product from being computed at compile time, where the thread's mode
    // would not apply.
    volatile float tiny = 1e-38f;
    volatile float result = tiny * 1e-3f;  // a denormal without the bit
    EXPECT_EQ(result, 0.0f);
  });
  gui.join();
  std::thread other([] { EXPECT_FALSE(IsFlushToZeroSet()); });
  other.join();
}

TEST(COperationException, CopiesItsMessageCutToTheBuffer) {
  const COperationException e("Disk full");
  char buffer[16];
  EXPECT_FALSE(e.GetErrorMessage(nullptr, 16));
  EXPECT_FALSE(e.GetErrorMessage(buffer, 0));
  ASSERT_TRUE(e.GetErrorMessage(buffer, 5));
  EXPECT_STREQ(buffer, "Disk");
  ASSERT_TRUE(e.GetErrorMessage(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Disk full");
  // One byte holds only the terminator: the call reports failure, yet empties the buffer.
  EXPECT_FALSE(e.GetErrorMessage(buffer, 1));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(COperationException(nullptr).GetErrorMessage(buffer, sizeof buffer));
}

namespace {

class SingleInstance : public ClientFixture {};

}  // namespace

TEST_F(SingleInstance, ASecondClientOfTheNamespaceIsRefusedAndTheFirstKeepsRunning) {
  ASSERT_TRUE(m_app->AcquireSingleInstance());
  RecordingFrame secondFrame;
  {
    CVornControlApp second(secondFrame, kReplyPolls);
    EXPECT_FALSE(second.AcquireSingleInstance());
  }
  EXPECT_EQ(secondFrame.prompts, std::vector<std::string>{"An instance of VornControl is already running."});
  EXPECT_TRUE(m_frame.prompts.empty());
  EXPECT_TRUE(os::PresenceLock::exists("VornControl"));
  // Destroying the first application releases the lock; the refused one, already gone, left it in
  // place.
  m_app.reset();
  EXPECT_FALSE(os::PresenceLock::exists("VornControl"));
}
