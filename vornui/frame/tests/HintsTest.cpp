// Hints posted from other threads, the re-shown pane's redraw hint, the data
// timer, and posting while the frame is destroyed.

#include "FramePanes.h"

#include "support/TestEnv.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using frame_test::Kind;
using frame_test::StartOffscreenApplication;
using frame_test::TestPane;

// Follows hints and other messages from the posting thread to the panes or the frame's own
// handler, and checks the data timer. Posting goes through static calls that name no frame, so a
// test posts first, then pumps the event loop until the effect shows in a pane's m_hints or in a
// counter. The fixture's frame is created and sized but not shown; a test that needs views shows
// it itself.
class Hints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartOffscreenApplication();
  }
  void SetUp() override {
    m_frame = std::make_unique<CVornMainFrame>(128);
    ASSERT_TRUE(m_frame->Create());
    m_frame->resize(1000, 800);
  }

  // Runs the event loop until done() or 10 s have passed.
  static bool PumpUntil(const std::function<bool()>& done) {
    // A timeout is not a failure here: the last done() is returned, and the caller has to assert
    // on it.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }

  // Declared before m_frame, so it is destroyed after it and the test folders outlive the frame.
  testsupport::UserFoldersForTest m_folders;
  std::unique_ptr<CVornMainFrame> m_frame;
};

TEST_F(Hints, PostsFromFourThreadsReachEveryPaneOnTheGuiThreadInOrderPerThread) {
  constexpr int kThreads = 4;
  // The sequence number travels in the low 16 bits of the argument, so this must not exceed 65536.
  // Four threads of 25000 give each pane 100000 hints.
  constexpr int kPerThread = 25000;
  std::vector<TestPane*> panes;
  for (int i = 0; i < 3; ++i) {
    panes.push_back(new TestPane(i + 1, Qt::red));
    m_frame->AddPane(panes.back(), CVornMainFrame::kLeft);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Source = thread + 1, channel = sequence number.
      for (int i = 0; i < kPerThread; ++i) CVornMainFrame::PostNotify(100 + t, t + 1, i);
    });
  // Joining before the loop runs also shows that a poster does not wait for the GUI thread;
  // otherwise this would hang.
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(PumpUntil([&] { return panes.back()->m_hints.size() >= std::size_t(kThreads * kPerThread); }));
  // One more pass lets surplus hints arrive, so that the exact count below would catch them.
  QCoreApplication::processEvents();

  for (TestPane* pane : panes) {
    ASSERT_EQ(pane->m_hints.size(), std::size_t(kThreads * kPerThread));
    // Holds the channel expected next from each source. Threads may interleave, but source 2 must
    // still count 0, 1, 2 in its own slot, next[1].
    std::vector<int> next(kThreads, 0);
    for (const frame_test::Hint& h : pane->m_hints) {
      ASSERT_TRUE(h.onGuiThread);
      ASSERT_EQ(h.sender, nullptr);
      const int source = frame_rules::HintSource(std::uint32_t(h.argument));
      ASSERT_GE(source, 1);
      ASSERT_LE(source, kThreads);
      // Thread t posts code 100 + t with source t + 1, so source 3 must carry code 102.
      ASSERT_EQ(h.code, 99 + source);
      ASSERT_EQ(frame_rules::HintChannel(std::uint32_t(h.argument)), next[source - 1]++);
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
  }
}

TEST_F(Hints, APostedHintArrivesAfterThePosterMovedOn) {
  TestPane* pane = new TestPane(1, Qt::red);
  m_frame->AddPane(pane, CVornMainFrame::kLeft);
  std::thread([] { CVornMainFrame::PostNotify(109, 3, 12); }).join();
  // The post has returned and its thread has ended, but no events have been processed yet, so the
  // pane has seen nothing.
  EXPECT_TRUE(pane->m_hints.empty());
  ASSERT_TRUE(PumpUntil([&] { return !pane->m_hints.empty(); }));
  EXPECT_EQ(pane->m_hints[0].code, 109);
  // Source in the high half, channel in the low half: 3 * 65536 + 12 = 196620.
  EXPECT_EQ(pane->m_hints[0].argument, (3u << 16) | 12u);
}

TEST_F(Hints, OtherPostedMessagesGoToTheFramesHandler) {
  struct Recording : CVornMainFrame {
    Recording() : CVornMainFrame(128) {}
    std::vector<std::tuple<int, std::uintptr_t, std::intptr_t>> got;
    bool OnPostedMessage(int id, std::uintptr_t w, std::intptr_t l) override {
      got.emplace_back(id, w, l);
      return true;
    }
  };
  // Posts name no frame, so the fixture's one goes first and Recording is left as the one to
  // receive them.
  m_frame.reset();
  auto frame = std::make_unique<Recording>();
  ASSERT_TRUE(CVornMainFrame::PostFrameMessage(1065, 7, -3));
  ASSERT_TRUE(PumpUntil([&] { return !frame->got.empty(); }));
  // The negative value checks that the sign survives the trip.
  EXPECT_EQ(frame->got[0], std::make_tuple(1065, std::uintptr_t(7), std::intptr_t(-3)));
}

TEST_F(Hints, AReShownPaneGetsRedrawAllFromItselfOnly) {
  m_frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
  auto* shown = new TestPane(1, Qt::red);
  auto* other = new TestPane(2, Qt::green);
  m_frame->AddPane(shown, CVornMainFrame::kLeft);
  m_frame->AddPane(other, CVornMainFrame::kRight);
  ASSERT_TRUE(PumpUntil([&] { return shown->GetView() && other->GetView(); }));
  // Made on the first show: no hint for that.
  EXPECT_TRUE(shown->m_hints.empty());

  shown->GetDockingPane()->hide();
  QCoreApplication::processEvents();
  shown->GetDockingPane()->show();
  QCoreApplication::processEvents();
  // Comparing the whole list also rules out a second redraw hint for the same show.
  ASSERT_EQ(shown->Codes(), std::vector<int>{19});
  EXPECT_EQ(shown->m_hints[0].sender, shown);
  EXPECT_EQ(shown->m_hints[0].argument, reinterpret_cast<std::uintptr_t>(shown));
  EXPECT_TRUE(other->m_hints.empty());
}

TEST_F(Hints, DataTimerRestartedWithoutKillFirstReplacesItself) {
  int first = 0, second = 0;
  // No events run between the two starts, so the first callback has no chance to fire before it is
  // replaced; first must stay 0.
  m_frame->StartDataTimer(5, [&] { ++first; }, false);
  m_frame->StartDataTimer(5, [&] { ++second; }, false);
  ASSERT_TRUE(PumpUntil([&] { return second >= 10; }));
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(m_frame->IsDataTimerRunning());
  EXPECT_EQ(m_frame->DataTimerPeriod(), 5);
  // Counts by interval, so timers of the frame with other periods do not disturb the result; a
  // leftover first timer would make it 2.
  int frameTimers = 0;
  for (QTimer* t : m_frame->findChildren<QTimer*>())
    if (t->isActive() && t->interval() == 5) ++frameTimers;
  EXPECT_EQ(frameTimers, 1);

  // Kill-first restarts with the new period and callback.
  int third = 0;
  m_frame->StartDataTimer(7, [&] { ++third; }, true);
  const int secondBefore = second;
  ASSERT_TRUE(PumpUntil([&] { return third >= 3; }));
  EXPECT_EQ(second, secondBefore);
  EXPECT_EQ(m_frame->DataTimerPeriod(), 7);

  m_frame->KillDataTimer();
  EXPECT_FALSE(m_frame->IsDataTimerRunning());
}

TEST_F(Hints, PostsWhileTheFrameIsDestroyedAreLostNotDelivered) {
  std::atomic<bool> stop{false};
  std::atomic<long> accepted{0}, lost{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) {
        // The return value tells whether a frame took the message, which sorts each attempt into
        // one of the two counters.
        if (CVornMainFrame::PostFrameMessage(CVornMainFrame::kPostedNotify, 0, 13)) ++accepted;
        else ++lost;
      }
    });
  auto* pane = new TestPane(1, Qt::red);
  m_frame->AddPane(pane, CVornMainFrame::kLeft);
  // Waits until hints are flowing, so that the frame is destroyed in the middle of the stream.
  PumpUntil([&] { return pane->m_hints.size() > 100; });
  m_frame.reset();
  // Use EXPECT, not ASSERT, until the threads are joined: an early return would destroy joinable
  // threads, which terminates the process.
  EXPECT_EQ(CVornMainFrame::Instance(), nullptr);
  // Every poster now finds no frame.
  const long lostBefore = lost.load();
  PumpUntil([&] { return lost.load() > lostBefore + 1000; });
  stop = true;
  for (std::thread& th : threads) th.join();
  EXPECT_GT(accepted.load(), 0);
  EXPECT_GT(lost.load(), lostBefore);
  // Nothing is left queued for the dead frame.
  QCoreApplication::processEvents();
  EXPECT_FALSE(CVornMainFrame::PostFrameMessage(CVornMainFrame::kPostedNotify, 0, 13));
}

}  // namespace
