/*
 * Checks the counting rules of process-local and named semaphores, then their use between
 * processes. A release adds to the count and reports the count before it, or is refused as a whole
 * when it would pass the maximum; a successful wait takes one. Tests read the count by draining it
 * with takeAll, so that check comes last for a semaphore.
 */
#include "vornlib/os/Semaphore.h"

#include "vornlib/os/Event.h"
#include "vornlib/os/Wait.h"

#include "support/SyncHelper.h"
#include "support/TestNamespace.h"

#include <cstdint>
#include <string>
#include <vector>

using os::Semaphore;
using os::SyncError;
using os::WaitResult;
using testsupport::ChildProcess;
using testsupport::kGenerousMs;

namespace {

// A wait with timeout 0 takes one count or gives up at once, so the number of successes is the
// count. The semaphore is left at zero.
int takeAll(Semaphore& s) {
  int n = 0;
  while (os::waitForSingle(s, 0) == WaitResult::signalled(0)) ++n;
  return n;
}

}  // namespace

class SemaphoreTest : public testsupport::NamespacedTest {};

// previous is the count before the release. It is compared only for accepted releases, so its 0 in
// refused rows means nothing.
struct Release {
  std::uint32_t n;
  bool accepted;
  std::uint32_t previous;
};
struct CountCase {
  const char* label;
  std::uint32_t initial;
  std::uint32_t maximum;
  std::vector<Release> releases;
  int countAfter;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }
class SemaphoreCounts : public testsupport::NamespacedTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SemaphoreCounts, WaitsTakeWhatWasReleasedUpToTheMaximum) {
  const CountCase& c = GetParam();
  auto local = Semaphore::create(c.initial, c.maximum);
  auto shared = Semaphore::createNamed("Sem", c.initial, c.maximum);
  ASSERT_TRUE(local.ok());
  ASSERT_TRUE(shared.ok());
  // Both kinds must behave alike; each starts from its own initial count and goes through the same
  // releases.
  for (Semaphore* s : {&local.value(), &shared.value()}) {
    SCOPED_TRACE(s->isNamed() ? "named" : "process-local");
    for (const Release& r : c.releases) {
      auto got = s->release(r.n);
      ASSERT_EQ(got.ok(), r.accepted) << "release " << r.n;
      if (got.ok()) EXPECT_EQ(got.value(), r.previous);
      else EXPECT_EQ(got.error(), SyncError::TooMany);
    }
    EXPECT_EQ(takeAll(*s), c.countAfter);
  }
}

// In the third row 1 + 3 would pass the maximum 3, so the count stays 1; releasing 2 then reports
// 1 and fills it to 3, and one more is refused. In the last row 2 + 0xffffffff wraps to 1 in 32
// bits, which a plain sum would wrongly accept.
INSTANTIATE_TEST_SUITE_P(
    Counts, SemaphoreCounts,
    ::testing::Values(CountCase{"InitialCountOnly", 2, 5, {}, 2},
                      CountCase{"ReleaseOfNAddsN", 0, 5, {{3, true, 0}, {2, true, 3}}, 5},
                      CountCase{"PastTheMaximumIsRefusedAndChangesNothing", 1, 3,
                                {{3, false, 0}, {2, true, 1}, {1, false, 0}}, 3},
                      CountCase{"HugeReleaseDoesNotWrapAround", 2, 4, {{0xffffffffu, false, 0}}, 2}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SemaphoreTest, InvalidCountsAreRefused) {
  // The pairs are a maximum of zero and an initial count above the maximum.
  for (auto [initial, maximum] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {3, 2}}) {
    auto s = Semaphore::create(initial, maximum);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), SyncError::InvalidArgument);
    auto n = Semaphore::createNamed("Bad", initial, maximum);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), SyncError::InvalidArgument);
  }
}

TEST_F(SemaphoreTest, OpenOnlyTakesTheCountsOfTheExistingSemaphore) {
  auto made = Semaphore::createNamed("Slots", 1, 2);
  ASSERT_TRUE(made.ok());
  auto opened = Semaphore::openNamed("Slots");
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened->created());
  // The count is 1 and the maximum 2, so this refusal shows that the opener got the stored
  // maximum. It must also leave the count at 1.
  EXPECT_FALSE(opened->release(2).ok());
  EXPECT_EQ(takeAll(*opened), 1);
  EXPECT_EQ(Semaphore::openNamed("Missing").error(), SyncError::NotFound);
}

TEST_F(SemaphoreTest, ReleasingTwoWakesExactlyTwoOfThreeWaitingProcesses) {
  auto s = Semaphore::createNamed("Jobs", 0, 10);
  auto quit = os::Event::createNamed("Quit", os::Event::Reset::Manual, false);
  auto woken = Semaphore::createNamed("Woken", 0, 100);
  ASSERT_TRUE(s.ok() && quit.ok() && woken.ok());
  std::vector<ChildProcess> procs;
  for (int i = 0; i < 3; ++i)
    procs.push_back(testsupport::startSyncHelper({"consume", "s", "Jobs", "Quit", "Woken"}));
  // Releasing before all three wait would not show that one of them stays asleep.
  ASSERT_TRUE(testsupport::waitUntilAnnounced(*s, 3));
  ASSERT_TRUE(s->release(2).ok());
  // Both wake-ups are confirmed before Quit is set, so that Quit can only end the process that got
  // nothing.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(os::waitForSingle(*woken, kGenerousMs), WaitResult::signalled(0));
  ASSERT_TRUE(quit->set().ok());
  int takers = 0;
  // An exit code of 0 marks a process that took a count.
  for (ChildProcess& p : procs) takers += p.waitExit(kGenerousMs) == 0;
  EXPECT_EQ(takers, 2);
  EXPECT_EQ(takeAll(*s), 0);
}
