/*
 * Exercises a log that formats messages, keeps the latest 2000 in a ring of slots and passes each
 * one to its subscribers. Entry numbers grow past the ring size, and an entry's slot is its number
 * modulo 2000. Recorder captures what subscribers receive, while the getters and copy functions
 * show what was stored. Later tests run several threads against one log to check subscriber
 * lifetime, entry numbering and whole copies. The first live log also becomes the module log, so
 * each test must destroy its logs before the next one starts.
 */
#include "vornlib/base/VornLog.h"

#include "vornlib/os/OsLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One delivery as a subscriber saw it. The strings and the time are copied, so checks can run
// after OnMessage has returned.
struct Call {
  int level;
  std::string file;
  int line;
  os::LocalTime time;
  std::string message;
  int slot;
  int newest;
};

// Keeps deliveries in arrival order. The lock covers only the append; tests read calls directly,
// once the logging calls they made have returned.
class Recorder : public VornLogSubscriber {
 public:
  void OnMessage(int level, const char* file, int line, const os::LocalTime* time,
                 const char* message, int slot, int newest) override {
    std::lock_guard lock(m_lock);
    calls.push_back({level, file, line, *time, message, slot, newest});
  }
  std::vector<Call> calls;

 private:
  std::mutex m_lock;
};

// Logs through the two-call form, location first and text second. Passing the message through "%s"
// keeps a percent sign in it from being read as a format.
void logAt(VornLog& log, const char* file, int line, int level, const char* message) {
  log.SetLocation(file, line, level);
  log.Log("%s", message);
}

// "hh:mm:ss.cc"
bool isTimeText(const char* t) {
  // Each d stands for one digit and any other character must match itself. A text that is too
  // short fails at its terminator, which is neither a digit nor a separator, so the loop doesn't
  // read past the end.
  const char* shape = "dd:dd:dd.dd";
  for (; *shape; ++shape, ++t) {
    bool digit = *t >= '0' && *t <= '9';
    if (*shape == 'd' ? !digit : *t != *shape) return false;
  }
  return *t == '\0';
}

}  // namespace

TEST(VornLog, StartsEnabledAndEmptyWithBlankSlots) {
  VornLog log;
  EXPECT_TRUE(log.enabled);
  EXPECT_EQ(log.threshold, 0);
  // -1 means that nothing is stored yet; the first entry then gets number 0.
  EXPECT_EQ(log.newest, -1);
  EXPECT_EQ(log.size, 2000);
  // The first and last slots stand for the whole ring.
  for (int i : {0, 1999}) {
    EXPECT_EQ(log.GetEntryLevel(i), 0);
    EXPECT_STREQ(log.GetEntryTime(i), "");
    EXPECT_STREQ(log.GetEntryCode(i), "");
    EXPECT_STREQ(log.GetEntryMessage(i), "");
  }
}

TEST(VornLog, StoredEntryCarriesLevelTimeMessageAndEmptyCode) {
  VornLog log;
  Recorder r;
  log.AddSubscriber(&r);
  log.SetLocation("src/Pool.cpp", 42, 0);
  // The level 0 given to SetLocation equals the default threshold 0, so this entry is stored as
  // well as delivered.
  EXPECT_EQ(log.Log("pool %s has %d blocks", "Main", 16), 0);

  ASSERT_EQ(r.calls.size(), 1u);
  const Call& c = r.calls[0];
  EXPECT_EQ(c.level, 0);
  EXPECT_EQ(c.file, "src/Pool.cpp");
  EXPECT_EQ(c.line, 42);
  EXPECT_EQ(c.message, "pool Main has 16 blocks");
  EXPECT_EQ(c.slot, 0);
  EXPECT_EQ(c.newest, 0);

  EXPECT_EQ(log.newest, 0);
  EXPECT_STREQ(log.GetEntryMessage(0), "pool Main has 16 blocks");
  EXPECT_STREQ(log.GetEntryCode(0), "");
  char expected[VornLog::kTimeBytes];
  // Formats the time the subscriber received, so the stored text has to come from the same clock
  // reading and not from a second one.
  FormatVornLogTime(c.time, expected, sizeof expected);
  EXPECT_STREQ(log.GetEntryTime(0), expected);
  EXPECT_TRUE(isTimeText(log.GetEntryTime(0))) << log.GetEntryTime(0);
  log.RemoveSubscriber(&r);
}

TEST(VornLog, EntryAfterTheRingIsFullGoesToSlotZero) {
  VornLog log;
  Recorder r;
  // Entries 0 to 1999 fill every slot once. The recorder joins afterwards, so it sees just the
  // entry that wraps.
  for (int i = 0; i < 2000; ++i) log.LogAt("f.cpp", i, 0, "m%d", i);
  log.AddSubscriber(&r);
  log.LogAt("f.cpp", 2000, 0, "m%d", 2000);

  EXPECT_EQ(log.newest, 2000);
  EXPECT_STREQ(log.GetEntryMessage(2000), "m2000");
  // Number 2000 lands in slot 2000 % 2000 = 0 and overwrites m0. Numbers 0 and 2000 now read the
  // same slot, while slot 1 still holds m1.
  EXPECT_STREQ(log.GetEntryMessage(0), "m2000");
  EXPECT_STREQ(log.GetEntryMessage(1), "m1");
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].slot, 0);
  EXPECT_EQ(r.calls[0].newest, 2000);
  log.RemoveSubscriber(&r);
}

TEST(VornLog, LevelAboveTheThresholdReachesEverySubscriberButIsNotStored) {
  VornLog log;
  Recorder a, b;
  logAt(log, "f.cpp", 1, 0, "stored");
  log.AddSubscriber(&a);
  log.AddSubscriber(&b);

  // Level 1 is above threshold 0, so the message is delivered but takes no number. Subscribers get
  // the slot and number of the last stored entry, here 0 and 0.
  logAt(log, "f.cpp", 2, 1, "debug");
  for (Recorder* r : {&a, &b}) {
    ASSERT_EQ(r->calls.size(), 1u);
    EXPECT_EQ(r->calls[0].level, 1);
    EXPECT_EQ(r->calls[0].message, "debug");
    EXPECT_EQ(r->calls[0].slot, 0);
    EXPECT_EQ(r->calls[0].newest, 0);
  }
  EXPECT_EQ(log.newest, 0);
  EXPECT_STREQ(log.GetEntryMessage(1), "");

  // Raising the threshold affects messages logged from now on. This one takes number 1, since the
  // unstored message used none up.
  log.threshold = 1;
  logAt(log, "f.cpp", 3, 1, "debug shown");
  EXPECT_EQ(log.newest, 1);
  EXPECT_STREQ(log.GetEntryMessage(1), "debug shown");
  EXPECT_EQ(log.GetEntryLevel(1), 1);
  log.RemoveSubscriber(&a);
  log.RemoveSubscriber(&b);
}

TEST(VornLog, MessageAboveTheThresholdBeforeAnyStoreHasSlotMinusOne) {
  VornLog log;
  Recorder r;
  log.AddSubscriber(&r);
  // With nothing stored there is no last entry to point to, so a subscriber must be ready for slot
  // -1 and not use it as an index.
  logAt(log, "f.cpp", 1, 1, "early debug");
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].slot, -1);
  EXPECT_EQ(r.calls[0].newest, -1);
  EXPECT_EQ(log.newest, -1);
  log.RemoveSubscriber(&r);
}

TEST(VornLog, EmptyMessageReachesNobody) {
  VornLog log;
  Recorder r;
  log.AddSubscriber(&r);
  // An empty result is dropped whether the message was empty from the start or became empty
  // through formatting, as in the next call.
  logAt(log, "f.cpp", 1, 0, "");
  log.LogAt("f.cpp", 2, 0, "%s", "");
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(log.newest, -1);
  log.RemoveSubscriber(&r);
}

TEST(VornLog, DisabledLogKeepsTheLocationAndCallsNobody) {
  VornLog log;
  Recorder r;
  log.AddSubscriber(&r);
  log.SetLocation("first.cpp", 10, 0);
  log.enabled = false;
  log.SetLocation("second.cpp", 20, 1);
  EXPECT_EQ(log.Log("ignored"), 0);
  EXPECT_EQ(log.LogAt("third.cpp", 30, 0, "ignored"), 0);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(log.newest, -1);

  log.enabled = true;
  log.Log("after");
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].file, "first.cpp");
  EXPECT_EQ(r.calls[0].line, 10);
  EXPECT_EQ(r.calls[0].level, 0);
  log.RemoveSubscriber(&r);
}

TEST(VornLog, LongFileNameIsCutTo511Characters) {
  VornLog log;
  Recorder r;
  log.AddSubscriber(&r);
  std::string file(600, 'f');
  // A repeating alphabet instead of one letter makes a cut that dropped characters from the front
  // or middle show up in the comparison.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = char('a' + i % 26);
  logAt(log, file.c_str(), 7, 0, "two-call form");
  log.LogAt(file.c_str(), 8, 0, "one-call form");
  ASSERT_EQ(r.calls.size(), 2u);
  // Both forms must cut at the same place: of the 600 characters the first 511 stay.
  for (const Call& c : r.calls) EXPECT_EQ(c.file, file.substr(0, 511));
  log.RemoveSubscriber(&r);
}

TEST(VornLog, LongMessageIsCutTo1023Characters) {
  VornLog log;
  Recorder r;
  log.AddSubscriber(&r);
  std::string text(3000, 'x');
  // Index 1022 is the last character that survives a cut to 1023, so this mark shows that the cut
  // falls neither earlier nor on it.
  text[1022] = 'L';
  log.LogAt("f.cpp", 1, 0, "%s", text.c_str());
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].message, text.substr(0, 1023));
  EXPECT_EQ(std::strlen(log.GetEntryMessage(0)), 1023u);
  EXPECT_EQ(log.GetEntryMessage(0)[1022], 'L');
  log.RemoveSubscriber(&r);
}

TEST(VornLog, ClearRestartsNumberingAtSlotZeroAndKeepsTheTexts) {
  VornLog log;
  for (int i = 0; i < 5; ++i) log.LogAt("f.cpp", i, 0, "old %d", i);
  // Clear resets the numbering alone. The new entry takes number 0 and overwrites "old 0", while
  // slot 1 still reads "old 1" until it is written again.
  log.Clear();
  EXPECT_EQ(log.newest, -1);
  log.LogAt("f.cpp", 9, 0, "new");
  EXPECT_EQ(log.newest, 0);
  EXPECT_STREQ(log.GetEntryMessage(0), "new");
  EXPECT_STREQ(log.GetEntryMessage(1), "old 1");
}

TEST(VornLog, NegativeEntryNumberReadsInsideTheRing) {
  VornLog log;
  for (int i = 0; i < 2000; ++i) log.LogAt("f.cpp", i, 0, "m%d", i);
  // Negative numbers wrap to the end of the ring: -1 reads slot 1999 and -2000 reads slot 0. A
  // plain C++ remainder would give -1 for the first and index outside the array.
  EXPECT_STREQ(log.GetEntryMessage(-1), "m1999");
  EXPECT_STREQ(log.GetEntryMessage(-2000), "m0");
}

TEST(VornLog, NewestStepsBackBeforeItOverflowsAndSlotsKeepRotating) {
  VornLog log;
  Recorder r;
  log.AddSubscriber(&r);
  // Sets the counter directly, as reaching this number by logging would take over two billion
  // calls.
  log.newest = INT_MAX - 1;
  log.LogAt("f.cpp", 1, 0, "last before the limit");
  log.LogAt("f.cpp", 2, 0, "first after it");
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].newest, INT_MAX);
  // INT_MAX is 2147483647, which gives slot 1647, so the next entry has to go to slot 1648.
  EXPECT_EQ(r.calls[0].slot, INT_MAX % 2000);
  EXPECT_EQ(r.calls[1].slot, INT_MAX % 2000 + 1);
  // The number drops back instead of overflowing, but stays at 2000 or more and keeps its
  // remainder. Staying that high tells readers that the ring is full, and the remainder keeps
  // older entries reachable by counting down from newest.
  EXPECT_GE(r.calls[1].newest, log.size);
  EXPECT_EQ(r.calls[1].newest % 2000, r.calls[1].slot);
  EXPECT_EQ(log.newest, r.calls[1].newest);
  EXPECT_STREQ(log.GetEntryMessage(log.newest), "first after it");
  EXPECT_STREQ(log.GetEntryMessage(log.newest - 1), "last before the limit");
  log.RemoveSubscriber(&r);
}

TEST(VornLog, SubscribersAreCalledInOrderOfRegistrationAndDuplicatesTwice) {
  VornLog log;
  std::vector<char> order;
  struct Tag : VornLogSubscriber {
    Tag(char n, std::vector<char>& o) : name(n), out(o) {}
    void OnMessage(int, const char*, int, const os::LocalTime*, const char*, int, int) override {
      out.push_back(name);
    }
    char name;
    std::vector<char>& out;
  } a('a', order), b('b', order);
  log.AddSubscriber(&a);
  log.AddSubscriber(&b);
  log.AddSubscriber(&a);
  log.LogAt("f.cpp", 1, 0, "one");
  // Removes one registration, the earliest. The list a, b, a becomes b, a, so the two messages
  // produce "aba" and then "ba".
  log.RemoveSubscriber(&a);
  log.LogAt("f.cpp", 2, 0, "two");
  EXPECT_EQ(std::string(order.begin(), order.end()), "ababa");
  // The second registration of a needs its own removal, or the log would keep a pointer to it.
  log.RemoveSubscriber(&a);
  log.RemoveSubscriber(&b);
}

TEST(VornLog, ThrowingSubscriberDoesNotKeepTheMessageFromTheOthers) {
  VornLog log;
  struct Thrower : VornLogSubscriber {
    void OnMessage(int, const char*, int, const os::LocalTime*, const char*, int, int) override {
      throw std::runtime_error("pane failed");
    }
  } thrower;
  Recorder r;
  // The thrower is registered first, so the recorder is reached only if the exception is stopped
  // per subscriber and not around the whole delivery loop.
  log.AddSubscriber(&thrower);
  log.AddSubscriber(&r);
  EXPECT_NO_THROW(log.LogAt("f.cpp", 1, 0, "still delivered"));
  EXPECT_EQ(r.calls.size(), 1u);
  log.RemoveSubscriber(&thrower);
  log.RemoveSubscriber(&r);
}

TEST(VornLog, SubscriberMayLogFromInsideOnMessage) {
  VornLog log;
  struct Echo : VornLogSubscriber {
    explicit Echo(VornLog& l) : log(l) {}
    void OnMessage(int, const char*, int, const os::LocalTime*, const char* message, int,
                   int) override {
      seen.push_back(message);
      // Logging again here re-enters OnMessage on the same thread, which would deadlock if
      // delivery held a plain mutex. The size check lets only the first message echo, which ends
      // the recursion.
      if (seen.size() == 1) log.LogAt("echo.cpp", 1, 0, "echo of %s", message);
    }
    VornLog& log;
    std::vector<std::string> seen;
  } echo(log);
  log.AddSubscriber(&echo);
  log.LogAt("f.cpp", 1, 0, "hello");
  // The outer text is pushed before the nested call is made, so it comes first. Both messages are
  // stored, as numbers 0 and 1.
  EXPECT_EQ(echo.seen, (std::vector<std::string>{"hello", "echo of hello"}));
  EXPECT_EQ(log.newest, 1);
  log.RemoveSubscriber(&echo);
}

TEST(VornLog, SubscriberMayRemoveItselfFromInsideOnMessage) {
  VornLog log;
  struct Once : VornLogSubscriber {
    explicit Once(VornLog& l) : log(l) {}
    void OnMessage(int, const char*, int, const os::LocalTime*, const char*, int, int) override {
      ++calls;
      // Changes the subscriber list while it is being walked, and from inside the very call that a
      // removal on another thread would wait for. Waiting here would never end.
      log.RemoveSubscriber(this);
    }
    VornLog& log;
    int calls = 0;
  } once(log);
  Recorder after;
  log.AddSubscriber(&once);
  log.AddSubscriber(&after);
  log.LogAt("f.cpp", 1, 0, "first");
  log.LogAt("f.cpp", 2, 0, "second");
  EXPECT_EQ(once.calls, 1);
  // The subscriber registered behind the removed one must not be skipped: it receives "first" as
  // well as "second".
  EXPECT_EQ(after.calls.size(), 2u);
  log.RemoveSubscriber(&after);
}

TEST(VornLog, RemoveSubscriberReturnsOnlyAfterACallInProgressEnds) {
  VornLog log;
  // Stays inside OnMessage until the test opens release. entered tells the test that the delivery
  // has begun, and finished is set as the last step of the call.
  struct Blocking : VornLogSubscriber {
    void OnMessage(int, const char*, int, const os::LocalTime*, const char*, int, int) override {
      entered.count_down();
      release.wait();
      finished = true;
    }
    std::latch entered{1};
    std::latch release{1};
    std::atomic<bool> finished{false};
  } blocking;
  log.AddSubscriber(&blocking);
  std::thread logger([&] { log.LogAt("f.cpp", 1, 0, "slow"); });
  blocking.entered.wait();

  std::atomic<bool> finishedWhenRemoved{false};
  std::latch removing{1};
  // Needs a thread of its own, because RemoveSubscriber blocks until the delivery ends and the
  // delivery ends only when the main thread opens release.
  std::thread remover([&] {
    removing.count_down();
    log.RemoveSubscriber(&blocking);
    // Read straight after the removal returns. A removal that didn't wait for the delivery would
    // find false here.
    finishedWhenRemoved = blocking.finished.load();
  });
  removing.wait();
  blocking.release.count_down();
  remover.join();
  logger.join();
  EXPECT_TRUE(finishedWhenRemoved);
}

TEST(VornLog, SubscribersComeAndGoWhileThreadsLog) {
  VornLog log;
  // Marks a live subscriber. The test overwrites it before deleting the object, so a delivery that
  // arrives after the removal finds another value and counts as broken.
  constexpr int kAlive = 0x600d;
  struct Checked final : VornLogSubscriber {
    void OnMessage(int, const char*, int, const os::LocalTime*, const char*, int, int) override {
      if (alive != kAlive) ++*broken;
      ++delivered;
    }
    int alive = kAlive;
    // Points to a counter outside the subscriber, so the count outlives each deleted object.
    std::atomic<int>* broken;
    std::atomic<int> delivered{0};
  };
  std::atomic<int> broken{0};
  std::atomic<bool> stop{false};
  // Holds the main thread until all four loggers are running, so subscribers come and go under
  // load from the first round.
  std::latch running(4);
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&, t] {
      running.count_down();
      for (int i = 0; !stop; ++i) log.LogAt("f.cpp", t, 0, "t%d i%d", t, i);
    });
  running.wait();
  for (int round = 0; round < 2000; ++round) {
    auto* s = new Checked;
    s->broken = &broken;
    log.AddSubscriber(s);
    // Remove only once deliveries reach it, so removal meets calls in flight.
    while (s->delivered == 0) std::this_thread::yield();
    // Once this returns no delivery may still be using s; that is what permits the delete two
    // lines below without further synchronisation.
    log.RemoveSubscriber(s);
    s->alive = 0;
    delete s;
  }
  stop = true;
  for (auto& t : loggers) t.join();
  EXPECT_EQ(broken, 0);
}

TEST(VornLog, EntriesOfManyThreadsStayIntact) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100000;
  constexpr int kTotal = kThreads * kPerThread;
  VornLog log;
  // Odd sequence numbers log at level 1, so the threshold has to be 1 for every entry to be stored
  // and numbered.
  log.threshold = 1;

  // Every entry encodes its thread t and sequence s: file "src/t<t>/s<s>.cpp",
  // line t*kPerThread+s, level s&1, message "T<t> S<s>".
  struct Checker : VornLogSubscriber {
    void OnMessage(int level, const char* file, int line, const os::LocalTime*,
                   const char* message, int slot, int newest) override {
      int t = -1, s = -1;
      char expectedFile[64];
      if (std::sscanf(message, "T%d S%d", &t, &s) != 2 || t < 0 || t >= kThreads || s < 0 ||
          s >= kPerThread) {
        ++mismatches;
        return;
      }
      std::snprintf(expectedFile, sizeof expectedFile, "src/t%d/s%d.cpp", t, s);
      // Compares everything delivered with what the message text encodes. The location comes from
      // a separate SetLocation call, so it matches only if threads don't see each other's
      // locations. The last condition demands that each thread's messages arrive in the order it
      // logged them.
      bool ok = std::strcmp(file, expectedFile) == 0 && line == t * kPerThread + s &&
                level == (s & 1) && newest >= 0 && newest < kTotal && slot == newest % 2000 &&
                lastSeq[t] == s - 1;
      if (!ok) {
        ++mismatches;
        return;
      }
      lastSeq[t] = s;  // only thread t writes it
      // Written without a lock: each entry number should be delivered once, so the threads write
      // different elements.
      byNumber[newest] = t * kPerThread + s;
      ++calls;
    }
    std::vector<int> byNumber = std::vector<int>(kTotal, -1);
    // One -1 per thread, so that sequence 0 is accepted as the first. Raising kThreads without
    // extending this list leaves a 0, and that thread's entries would all be rejected.
    int lastSeq[kThreads] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::atomic<int> calls{0};
    std::atomic<int> mismatches{0};
  } checker;
  log.AddSubscriber(&checker);

  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Releases all threads together, so their logging overlaps from the start.
      start.arrive_and_wait();
      char file[64];
      for (int s = 0; s < kPerThread; ++s) {
        std::snprintf(file, sizeof file, "src/t%d/s%d.cpp", t, s);
        log.SetLocation(file, t * kPerThread + s, s & 1);
        log.Log("T%d S%d", t, s);
      }
    });
  for (auto& th : threads) th.join();
  log.RemoveSubscriber(&checker);

  EXPECT_EQ(checker.mismatches, 0);
  EXPECT_EQ(checker.calls, kTotal);
  EXPECT_EQ(log.newest, kTotal - 1);
  std::vector<char> seen(kTotal, 0);
  for (int code : checker.byNumber) {
    // A -1 left in place means that this number reached no subscriber. Together with the duplicate
    // check below, it proves that numbers and messages pair up one to one.
    ASSERT_GE(code, 0) << "an entry number was never delivered";
    EXPECT_EQ(seen[code]++, 0) << "entry delivered twice: " << code;
  }
  // Only the last 2000 entries, 798000 to 799999, are still in the ring. Their texts are rebuilt
  // from the delivered codes: 250001 splits into thread 2 and sequence 50001, which is level 1.
  for (int i = kTotal - log.size; i < kTotal; ++i) {
    int code = checker.byNumber[i];
    char expected[32];
    std::snprintf(expected, sizeof expected, "T%d S%d", code / kPerThread, code % kPerThread);
    ASSERT_STREQ(log.GetEntryMessage(i), expected) << "entry " << i;
    ASSERT_EQ(log.GetEntryLevel(i), code % kPerThread & 1) << "entry " << i;
  }
}

TEST(VornLog, FirstInstanceBecomesTheModuleLogAndLaterOnesNeverReplaceIt) {
  // Holds only while no log is alive anywhere in the process. A static log, or one leaked by
  // another test, would fail here.
  ASSERT_EQ(GetVornLog(), nullptr);
  {
    VornLog first;
    EXPECT_EQ(GetVornLog(), &first);
    {
      VornLog second;
      EXPECT_EQ(GetVornLog(), &first);
    }
    // Destroying a log that never became the module log must leave the pointer alone; only the end
    // of the first one clears it.
    EXPECT_EQ(GetVornLog(), &first);
  }
  EXPECT_EQ(GetVornLog(), nullptr);
}

TEST(VornLog, MacroLogsWithItsFileAndLineOnTheModuleLog) {
  VornLog log;
  Recorder r;
  log.AddSubscriber(&r);
  // Has to stay directly above the macro call, as it works out that call's line number.
  int line = __LINE__ + 1;
  VORN_LOG(0, "value %d", 5);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].file, __FILE__);
  EXPECT_EQ(r.calls[0].line, line);
  EXPECT_EQ(r.calls[0].message, "value 5");
  EXPECT_EQ(log.newest, 0);
  log.RemoveSubscriber(&r);
}

TEST(VornLog, MacroDoesNothingWithoutAModuleLog) {
  ASSERT_EQ(GetVornLog(), nullptr);
  // The log is created only after this call, so newest at -1 shows that the message was dropped
  // and not held back for a later log.
  VORN_LOG(0, "nobody hears this %d", 1);
  VornLog log;
  EXPECT_EQ(log.newest, -1);
}

TEST(VornLog, WarningsOfTheOsLayerGoToTheModuleLog) {
  VornLog log;
  Recorder r;
  log.AddSubscriber(&r);
  int line = __LINE__ + 1;
  // The warning names no log, so it can arrive here only through the module log, with the location
  // of this call.
  OS_WARN("mapping %s failed: %d", "MainM", 12);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].message, "mapping MainM failed: 12");
  EXPECT_EQ(r.calls[0].file, __FILE__);
  EXPECT_EQ(r.calls[0].line, line);
  EXPECT_EQ(log.newest, 0);
  log.RemoveSubscriber(&r);
}

struct TimeCase {
  const char* label;
  os::LocalTime time;
  const char* text;
};

// GoogleTest finds this by argument lookup and prints the label in failures instead of the raw
// bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.label; }

class VornLogTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(VornLogTime, HundredthsFollowTheDoublePrecisionRule) {
  char out[VornLog::kTimeBytes];
  // Hundredths are cut and not rounded: 999 ms gives 99 and 9 ms gives 00. The row with 130 ms
  // expects 12, one less than the integer division 130 / 10, so replacing the calculation with
  // integer arithmetic would break it.
  FormatVornLogTime(GetParam().time, out, sizeof out);
  EXPECT_STREQ(out, GetParam().text);
}

namespace {

os::LocalTime at(int h, int m, int s, int ms) {
  os::LocalTime t;
  t.hour = std::uint16_t(h);
  t.minute = std::uint16_t(m);
  t.second = std::uint16_t(s);
  t.milliseconds = std::uint16_t(ms);
  return t;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Rows, VornLogTime,
    ::testing::Values(TimeCase{"Midnight", at(0, 0, 0, 0), "00:00:00.00"},
                      TimeCase{"HundredthsOneLess", at(13, 5, 1, 130), "13:05:01.12"},
                      TimeCase{"HundredthsExact", at(13, 5, 1, 120), "13:05:01.12"},
                      TimeCase{"LastMillisecondOfTheDay", at(23, 59, 59, 999), "23:59:59.99"},
                      TimeCase{"MillisecondsBelowTen", at(9, 30, 0, 9), "09:30:00.00"}),
    [](const auto& info) { return std::string(info.param.label); });

namespace {

// One request to CopyEntries for numbers first to last, both included, with the number of the
// oldest entry expected back and how many follow it.
struct CopyCase {
  const char* name;
  int logged;  // entries "E0", "E1", ... stored
  int first;
  int last;
  int firstCopied;  // -1: nothing copied
  int count;
};

class VornLogCopies : public ::testing::TestWithParam<CopyCase> {};

}  // namespace

TEST_P(VornLogCopies, CopyOnlyTheEntriesStillKeptOldestFirst) {
  const CopyCase& c = GetParam();
  VornLog log;
  for (int i = 0; i < c.logged; ++i) logAt(log, "f.cpp", i, 0, ("E" + std::to_string(i)).c_str());

  // One entry is already in the vector; it must survive, which is why the copied entries are
  // checked from index 1 on.
  std::vector<VornLogEntry> out(1);  // appended after what is there
  std::strcpy(out[0].message, "before");
  ASSERT_EQ(log.CopyEntries(c.first, c.last, out), c.count);
  ASSERT_EQ(out.size(), std::size_t(c.count) + 1);
  EXPECT_STREQ(out[0].message, "before");
  for (int k = 0; k < c.count; ++k) {
    EXPECT_EQ(out[k + 1].message, "E" + std::to_string(c.firstCopied + k)) << k;
    EXPECT_TRUE(isTimeText(out[k + 1].time));
  }
}

// After 2500 entries the ring holds numbers 500 to 2499. Asking for 0 to 2499 therefore gives 2000
// entries starting at E500, and 499 to 500 gives E500 alone. Bounds outside what exists are
// clamped: 4 to 50 with ten entries stops at 9 and gives six, and -5 to 2 starts at 0 and gives
// three.
INSTANTIATE_TEST_SUITE_P(
    Ranges, VornLogCopies,
    ::testing::Values(CopyCase{"Empty", 0, 0, -1, -1, 0}, CopyCase{"All", 10, 0, 9, 0, 10},
                      CopyCase{"PastNewestStopsAtNewest", 10, 4, 50, 4, 6},
                      CopyCase{"LappedEntriesAreLeftOut", 2500, 0, 2499, 500, 2000},
                      CopyCase{"OneLappedOneKept", 2500, 499, 500, 500, 1},
                      CopyCase{"FirstAfterLast", 10, 5, 4, -1, 0},
                      CopyCase{"NegativeFirst", 3, -5, 2, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VornLog, CopyEntryAddressesTheSlotAndCarriesTheLevel) {
  VornLog log;
  log.threshold = 1;
  logAt(log, "f.cpp", 1, 0, "normal");
  logAt(log, "f.cpp", 2, 1, "debug");
  // 2001 % 2000 is slot 1. Unlike CopyEntries, a single copy goes by slot and doesn't ask whether
  // number 2001 was ever logged.
  VornLogEntry e = log.CopyEntry(2001);
  EXPECT_EQ(e.level, 1);
  EXPECT_STREQ(e.message, "debug");
  EXPECT_STREQ(e.code, "");
  EXPECT_STREQ(e.time, log.GetEntryTime(1));
  EXPECT_STREQ(log.CopyEntry(0).message, "normal");
  log.Clear();
  std::vector<VornLogEntry> out;
  // The texts are still in their slots, but with newest back at -1 the range 0 to 1 lies wholly
  // beyond it.
  EXPECT_EQ(log.CopyEntries(0, 1, out), 0) << "cleared entries are no longer addressed";
}

// A slot rewritten while it is copied must never give a text of two entries:
// each message is one letter repeated a length that the letter fixes.
TEST(VornLog, CopiesAreWholeEntriesWhileThreadsLapTheRing) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 60000;
  VornLog log;
  // A gives 1 character, B 41 and Z 1001, so even the longest stays below the cut at 1023
  // characters.
  auto lengthOf = [](char letter) { return 1 + (letter - 'A') * 40; };
  auto whole = [&](const char* m) {
    std::size_t n = std::strlen(m);
    if (n == 0) return true;  // a slot not yet written
    // The length alone exposes a new text ended by an old terminator; the loop below finds letters
    // of two entries mixed within the right length.
    if (m[0] < 'A' || m[0] > 'Z' || n != std::size_t(lengthOf(m[0]))) return false;
    for (std::size_t i = 1; i < n; ++i)
      if (m[i] != m[0]) return false;
    return true;
  };

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::atomic<long> copied{0};
  std::thread reader([&] {
    std::vector<VornLogEntry> out;
    while (!done.load()) {
      // Read once per pass while writers move on, so the entries addressed below may be replaced
      // before or during their copy.
      int newest = log.newest.load();
      // Steps of 7 sample the whole ring in each pass. Until the ring has filled, newest - i can
      // be negative.
      for (int i = 0; i < log.size; i += 7)
        if (!whole(log.CopyEntry(newest - i).message)) ++mixed;
      out.clear();
      log.CopyEntries(newest - 300, newest, out);
      for (const auto& e : out)
        if (!whole(e.message)) ++mixed;
      // The count can fall short of the 301 numbers asked for, when writers lap some of them or
      // few are stored yet.
      copied += long(out.size());
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t)
    writers.emplace_back([&, t] {
      std::string text;
      for (int s = 0; s < kPerWriter; ++s) {
        // Neighbouring entries get different letters and so different lengths. Thread 1 at s = 7
        // gives 29 % 26 = 3, the letter D repeated 121 times.
        char letter = char('A' + (s * kWriters + t) % 26);
        text.assign(std::size_t(lengthOf(letter)), letter);
        logAt(log, "w.cpp", s, 0, text.c_str());
      }
    });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  // Shows that the reader really copied ranges while it ran; otherwise zero mixed texts would mean
  // little.
  EXPECT_GT(copied, 0);
}
