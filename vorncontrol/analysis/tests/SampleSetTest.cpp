/*
 * Drives sample sets through their life cycle: configuration, collection, threaded analysis,
 * reset, repeat, history and storage of options. A channel's collection state goes from 0 to 1 at
 * the start and to 2 at the stop, and its analysis state reaches 3 when done; channel 0 addresses
 * all channels or the overall state. Most tests use a probe set whose analyse callback they can
 * replace, so they decide what an analysis thread does and how long it takes. Analysis runs on
 * other threads, so tests wait for AreAnalysesRunning or a flag of their own before they check its
 * outcome.
 */
#include "AnalysisFixture.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornException.h"
#include "vornui/core/SettingsExchange.h"

#include <gtest/gtest.h>

namespace analysistest {
namespace {

using Blocks = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

class SampleSetTest : public AnalysisFixture {};

TEST_F(SampleSetTest, InitNeedsSourceChannelsAndCapacity) {
  struct Case {
    const char* name;
    std::uint8_t source;
    std::uint16_t channels, trodality;
    std::uint32_t capacity;
    bool ok;
    int trodalityAfter;
  };
  const Case cases[] = {
      {"no capacity", kSPKC, 4, 1, 0, false, 0},  {"no channels", kSPKC, 0, 1, 100, false, 0},
      {"no source", 0, 4, 1, 100, false, 0},      {"trodality 0 is 1", kSPKC, 4, 0, 100, true, 1},
      {"trodality 4", kSPKC, 8, 4, 100, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set for each row, so that a refused configuration can't inherit values from an
    // accepted one.
    ProbeSet set(*m_app);
    set.Configure(c.source, c.channels, c.trodality, c.capacity);
    EXPECT_EQ(set.Init(), c.ok);
    // Rows that Init refuses hold a filler 0 for the trodality, which isn't compared.
    if (c.ok) {
      EXPECT_EQ(set.GetTrodality(), c.trodalityAfter);
    }
  }
}

TEST_F(SampleSetTest, CollectionStartsOnceAndLeavesLockedChannelsIdle) {
  auto set = MakeProbe(4);
  set->StartCollection(2, false);
  const double started = set->GetChannelStartTime(2);
  ASSERT_GT(started, 0);
  EXPECT_EQ(set->GetCollectionState(2), 1);
  EXPECT_EQ(set->GetCollectionState(0), 1);
  // Already collecting: nothing changes.
  set->StartCollection(2, false);
  // A second start that went through would take a new start time; the equal value shows that the
  // call left the running collection alone.
  EXPECT_EQ(set->GetChannelStartTime(2), started);
  // Channel 5 is one past the end of this four-channel set. Such a number is an assertion failure,
  // not a quiet refusal.
  EXPECT_THROW(set->StartCollection(5, false), VornAssertion);
  EXPECT_THROW((void)set->GetCollectionState(5), VornAssertion);

  set->Reset(0);
  m_app->LockedChannels()[kSPKC] = {3, 4};
  // A start for all channels skips the locked ones without an error, so 1 collects while 3 and 4
  // stay at 0.
  set->StartCollection(0, false);
  EXPECT_EQ(set->GetCollectionState(1), 1);
  EXPECT_EQ(set->GetCollectionState(3), 0);
  EXPECT_EQ(set->GetCollectionState(4), 0);
  // Only the locked channels collect when forced; the rest stay idle, and
  // the overall state ignores the locked ones.
  set->Reset(0);
  set->StartCollection(3, true);
  // Channel 3 is at 1 here, but being locked it doesn't count, so the overall state comes from the
  // idle channels and stays 0.
  set->UpdateOverallState(false);
  EXPECT_EQ(set->GetCollectionState(3), 1);
  EXPECT_EQ(set->GetCollectionState(0), 0);
  EXPECT_EQ(set->GetAnalysisState(0), 0);
  // A locked channel is not stopped either.
  EXPECT_FALSE(set->StopCollection(3, false));
  EXPECT_EQ(m_lines.Count("Cannot stop collection on locked channel 3"), 1);
}

TEST_F(SampleSetTest, OverallStateFromTheChannels) {
  struct Case {
    const char* name;
    std::vector<int> collection, analysis;
    bool allowIdle;
    int overallCollection, overallAnalysis;
  };
  // One collecting channel makes the overall collection state 1; otherwise one collected channel
  // is enough for 2. The analysis state is 3 when all channels are analysed, and 1 for a mixture
  // unless idle channels are allowed. With every channel idle in collection, the overall analysis
  // state is 0 even though the channels themselves say 3.
  const Case cases[] = {
      {"idle allowed: analysed and idle give 3", {2, 2, 2, 2}, {3, 0, 3, 0}, true, 2, 3},
      {"idle not allowed: 1", {2, 2, 2, 2}, {3, 0, 3, 0}, false, 2, 1},
      {"one collecting", {1, 2, 2, 2}, {0, 3, 3, 3}, false, 1, 1},
      {"unit finding counts as running", {2, 2, 2, 2}, {3, 2, 3, 3}, false, 2, 1},
      {"none analysed", {2, 2, 0, 0}, {0, 0, 0, 0}, false, 2, 0},
      {"all analysed", {2, 2, 2, 2}, {3, 3, 3, 3}, false, 2, 3},
      {"all idle", {0, 0, 0, 0}, {3, 3, 3, 3}, false, 0, 0},
  };
  auto set = MakeProbe(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint16_t ch = 1; ch <= 4; ++ch) {
      // Channels count from 1 and the table's vectors from 0.
      set->SetChannelCollectionState(ch, c.collection[ch - 1u]);
      set->SetChannelAnalysisState(ch, c.analysis[ch - 1u]);
    }
    set->UpdateOverallState(c.allowIdle);
    EXPECT_EQ(set->GetCollectionState(0), c.overallCollection);
    EXPECT_EQ(set->GetAnalysisState(0), c.overallAnalysis);
  }
  EXPECT_GE(m_safe.MessageCount(kMsgSnapshotStateChanged), int(std::size(cases)));
}

// Splits channels 1 to channels into runs of size, the last one cut short: 65 channels in fours
// give 1-4, 5-8 and so on to 61-64, then 65-65.
Blocks expectedBlocks(std::uint16_t channels, std::uint16_t size) {
  Blocks b;
  // The 32-bit counter can't wrap when a step goes past the largest 16-bit channel number.
  for (std::uint32_t first = 1; first <= channels; first += size)
    b.emplace_back(std::uint16_t(first), std::uint16_t(std::min<std::uint32_t>(channels, first + size - 1)));
  return b;
}

TEST_F(SampleSetTest, AnalysisThreadBlocksByChannelCount) {
  struct Case {
    std::uint16_t channels;
    std::size_t threads;
    std::uint16_t blockSize;
  };
  // Blocks grow with the channel count to limit the threads: 65 channels make 16 blocks of 4 and
  // one of 1, 129 make 16 of 8 and one of 1, and 300 make 18 of 16 and one of 12.
  const Case cases[] = {{64, 64, 1}, {65, 17, 4}, {129, 17, 8}, {300, 19, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    auto set = MakeProbe(c.channels);
    ASSERT_TRUE(set->CreateAnalysisThread(0));
    const Blocks blocks = set->GetAnalysisBlocks();
    EXPECT_EQ(blocks.size(), c.threads);
    EXPECT_EQ(blocks, expectedBlocks(c.channels, c.blockSize));
    // The flags below are set by the analysis threads, so they are read only after the last one
    // has ended.
    ASSERT_TRUE(WaitUntil([&] { return !set->AreAnalysesRunning(); }));
    for (std::uint16_t ch = 1; ch <= c.channels; ++ch) ASSERT_TRUE(set->IsChannelAnalysed(ch)) << ch;
  }
  // A run that finished collecting, by its span: 63 gives one-channel
  // threads, 64 blocks of 4.
  auto set = MakeProbe(300);
  // Channels 10 to 73 are 64 channels, one thread each, although the set itself has 300: the span
  // decides, not the size of the set.
  ASSERT_TRUE(set->CreateAnalysisThreads(10, 73));
  EXPECT_EQ(set->GetAnalysisBlocks().size(), 64u);
  ASSERT_TRUE(WaitUntil([&] { return !set->AreAnalysesRunning(); }));
  ASSERT_TRUE(set->CreateAnalysisThreads(10, 74));
  Blocks fours;
  // The blocks start at the first channel of the run, not at multiples of four: 10-13, 14-17 and
  // so on to 70-73, which leaves 74 alone.
  for (std::uint16_t first = 10; first <= 70; first += 4) fours.emplace_back(first, std::uint16_t(first + 3));
  fours.emplace_back(74, 74);
  EXPECT_EQ(set->GetAnalysisBlocks(), fours);
}

TEST_F(SampleSetTest, EndedThreadsAreReapedAtTheNextStart) {
  auto set = MakeProbe(8);
  // Ended threads stay in the block list until the next start. Without the reaping, the second
  // cycle would already list 16 blocks instead of 8.
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_TRUE(set->CreateAnalysisThread(0));
    EXPECT_EQ(set->GetAnalysisBlocks().size(), 8u);
    ASSERT_TRUE(WaitUntil([&] { return !set->AreAnalysesRunning(); }));
  }
  // A start for a single channel also clears out the eight ended threads, leaving just its own
  // block.
  ASSERT_TRUE(set->CreateAnalysisThread(3));
  EXPECT_EQ(set->GetAnalysisBlocks(), (Blocks{{3, 3}}));
}

TEST_F(SampleSetTest, GangedTrodeChannelsAfterTheFirstAreOnlyMarked) {
  m_safe.m_options.m_bGangTrodes = true;
  auto set = MakeProbe(8, 100, 4);
  // The analysis thread increments this plain int; the test reads it only after the wait for that
  // thread.
  int analysed = 0;
  set->analyse = [&](std::uint16_t) { return ++analysed, true; };
  // With four channels to a trode, 6 is the second channel of 5-8. It gets state 3 at once, with
  // no thread and no call to analyse.
  ASSERT_TRUE(set->CreateAnalysisThread(6));
  EXPECT_TRUE(set->GetAnalysisBlocks().empty());
  EXPECT_TRUE(set->IsChannelAnalysed(6));
  EXPECT_EQ(set->GetAnalysisState(6), 3);
  // Channel 5 leads its trode, so it does get a thread, and that makes the single call counted
  // below.
  ASSERT_TRUE(set->CreateAnalysisThread(5));
  ASSERT_TRUE(WaitUntil([&] { return set->IsChannelAnalysed(5) && !set->AreAnalysesRunning(); }));
  EXPECT_EQ(analysed, 1);
}

TEST_F(SampleSetTest, HistoryRing) {
  auto set = MakeProbe(2);
  set->SetHistoryCapacity(3);
  const SampleSetHistory* history = set->GetHistory(1);
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(history->IsEmpty());
  // Five entries in a ring of three go to slots 0, 1, 2, 0 and 1, so the next write goes to slot 2
  // and the newest entry, with gain 5 and threshold -1, sits in slot 1.
  for (int i = 1; i <= 5; ++i) set->AddHistoryEntry(1, 1.0f, float(i), -0.1f, -0.2f * float(i));
  EXPECT_EQ(history->Next(), 2u);
  EXPECT_EQ(history->Oldest(), 0u);
  EXPECT_TRUE(history->IsWrapped());
  EXPECT_FLOAT_EQ(set->GetLatestHistoryEntry(1).newGain, 5.0f);
  EXPECT_FLOAT_EQ(history->At(1).newGain, 5.0f);
  EXPECT_FLOAT_EQ(set->GetLatestHistoryEntry(1).newThreshold, -1.0f);
  EXPECT_EQ(m_safe.PostedCount(sampleset_hint::kHistoryChanged, kSPKC, 1), 5);
  // The other channel's ring is untouched; no history, no entries.
  EXPECT_TRUE(set->GetHistory(2)->IsEmpty());
  set->SetHistoryCapacity(0);
  EXPECT_EQ(set->GetHistory(1), nullptr);
  // With the history off, adding an entry must simply return; there is no ring to write to.
  set->AddHistoryEntry(1, 1, 2, 3, 4);
}

TEST_F(SampleSetTest, SetSizeKeepsDataOnlyAtTheSameSize) {
  auto set = MakeProbe(2, 100);
  set->StartCollection(0, false);
  // Moves the write position on without storing samples, since only the count matters here.
  set->Ring(1).CommitWrite(40);
  set->SetSize(100);
  EXPECT_EQ(set->GetCount(1), 40u);
  EXPECT_EQ(set->GetCollectionState(1), 1);
  // A different size empties the rings and sets the channels back to idle, so a collection in
  // progress is lost.
  set->SetSize(50);
  EXPECT_EQ(set->GetCount(1), 0u);
  EXPECT_EQ(set->GetCollectionState(1), 0);
  EXPECT_EQ(set->GetSampleSetSize(), 50u);
  EXPECT_EQ(set->Ring(2).Size(), 50u);
}

TEST_F(SampleSetTest, RepeatStartsOnlyWhenDueAndCollected) {
  auto set = MakeProbe(2);
  set->SetRepeatCollection(true, 0.001);
  set->StartCollection(0, false);
  set->CheckRepeat(0);  // collecting: no restart
  EXPECT_EQ(set->GetCollectionState(0), 1);
  // Stopping without an analysis matters here: an analysis would set a new repeat time, and the
  // check below could then restart the collection.
  ASSERT_TRUE(set->StopCollection(0, false));
  const double due = GetSeconds() + 0.002;
  while (GetSeconds() < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // StartCollection cleared the repeat times; a new one comes with an analysis.
  set->CheckRepeat(0);
  EXPECT_EQ(set->GetCollectionState(0), 2);
  // Setting the repeat again after the stop gives the channels a due time, which the earlier start
  // had cleared.
  set->SetRepeatCollection(true, 0.001);
  const double again = GetSeconds() + 0.002;
  while (GetSeconds() < again) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  set->CheckRepeat(0);
  EXPECT_EQ(set->GetCollectionState(0), 1);
  // Not due yet: nothing.
  set->StopCollection(0, false);
  // An hour ahead, so the due time can't pass while the test runs.
  set->SetRepeatCollection(true, 3600);
  set->CheckRepeat(0);
  EXPECT_EQ(set->GetCollectionState(0), 2);
}

// An analysis that waits for ticks no one runs (a thousand waits of up to
// 10 s each): the reset stops it, every wait gives up at once, and the
// channels its block had not finished stay at 0.
TEST_F(SampleSetTest, ResetStopsAnAnalysisStuckInRequestWaits) {
  Define();
  // 65 channels are the fewest here that give blocks of four: channel 1 holds up 2 to 4 on its own
  // thread, while 65 has a thread to itself.
  auto set = MakeProbe(65);
  std::atomic<bool> waiting{false};
  std::atomic<int> ticks{0};
  set->analyse = [&](std::uint16_t ch) {
    if (ch != 1) return true;
    waiting = true;
    // Adds up the waits that saw a tick. The total must stay 0, as the reset has to end the waits
    // without one.
    for (int i = 0; i < 1000; ++i) ticks += m_app->WaitForDataTick();
    return true;
  };
  set->StartCollection(0, false);
  // The second argument starts the analysis once the collection has stopped.
  ASSERT_TRUE(set->StopCollection(0, true));
  ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
  // Channel 65's block is not touched by a reset of channel 1's trode.
  ASSERT_TRUE(WaitUntil([&] { return set->IsChannelAnalysed(65); }));
  set->Reset(1);
  EXPECT_EQ(ticks.load(), 0);
  // The callback still returns true for channel 1 after its waits give up, but a result that
  // arrives after the reset must not mark the channel as analysed.
  for (std::uint16_t ch = 1; ch <= 4; ++ch) {
    EXPECT_EQ(set->GetAnalysisState(ch), 0) << ch;
    EXPECT_FALSE(set->IsChannelAnalysed(ch)) << ch;
  }
  EXPECT_TRUE(set->IsChannelAnalysed(65));
  set->Reset(0);
  EXPECT_TRUE(set->GetAnalysisBlocks().empty());
  EXPECT_EQ(set->GetAnalysisState(0), 0);
}

// The same in the threshold request: another analysis holds its settings
// lock while it waits for a tick.
TEST_F(SampleSetTest, ResetStopsAnAnalysisWaitingForTheSettingsLock) {
  Define();
  auto set = MakeProbe(2);
  // sent starts as true, so the false expected at the end can only come from a SetThreshold call
  // that returned and failed.
  std::atomic<bool> entered{false}, sent{true};
  set->analyse = [&](std::uint16_t) {
    entered = true;
    sent = m_app->SetThreshold(kSPKT, 1, -0.1f, true);
    return true;
  };
  // Another analysis holds the settings lock waiting for a tick.
  auto holder = MakeProbe(2);
  holder->analyse = [&](std::uint16_t) {
    return m_app->SetThreshold(kSPKT, 2, -0.1f, true);
  };
  // The holder must go first, and its request must be seen, before the second analysis starts.
  // Otherwise the second could take the lock itself and wait for a tick instead.
  ASSERT_TRUE(holder->CreateAnalysisThread(1));
  // Its request is out: it holds the lock and waits for the tick.
  ASSERT_TRUE(WaitUntil([&] {
    // This local sent is the list of commands sent so far and hides the flag of the same name.
    const std::vector<Sent> sent = Sends();
    return std::find(sent.begin(), sent.end(), cmd(vdp_param::THRESHOLD, kSPKT, 2)) != sent.end();
  }));
  ASSERT_TRUE(set->CreateAnalysisThread(1));
  // entered is set just before the request, so the analysis is at or about to reach the lock when
  // the reset comes.
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  // The waiting set is reset while the holder still has the lock. Resetting the holder first would
  // free it and let the waiting request go ahead.
  set->Reset(0);
  holder->Reset(0);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(set->GetAnalysisState(1), 0);
}

TEST_F(SampleSetTest, OptionsRoundTripThroughTheContinuousLayout) {
  Define();
  ContMgr& mgr = m_app->GetContMgr();
  ContSampleSet* set = mgr.GetSampleSet(kSPKC);
  ASSERT_NE(set, nullptr);
  // A reference to the live options: the assignments below change the set that SaveLayout writes,
  // and o serves later as the expected side.
  SampleSet::Options& o = *set->GetOptions();
  o.m_dCollectForSecs = 2.5;
  o.m_dSpikeCollectTimeoutSecs = 12.0;
  o.m_bRepeatCollection = true;
  o.m_dSecsBeforeRepeat = 7.5;
  o.m_eGainAlgo = 1;
  o.m_fAutoGainSigmas = 2.5f;
  o.m_fThreshSigmas = 5.0f;
  o.m_iThreshSign = 2;
  o.m_bAutoThrUseMAD = true;
  o.m_fTrackThreshSmoothingWeight = 0.25f;
  SettingsDocument document;
  {
    // The inner scope ends the storing exchange before the document is opened for loading.
    SettingsExchange store = SettingsExchange::ForStoring(document);
    mgr.SaveLayout(store);
  }
  // A second manager starts without the edited set, so what it finds after loading has come
  // through the document.
  ContMgr loaded(*m_app);
  SettingsExchange load = SettingsExchange::ForLoading(document);
  loaded.LoadLayout(load);
  ContSampleSet* copy = loaded.Find(kSPKC);
  ASSERT_NE(copy, nullptr);
  const SampleSet::Options& c = *copy->GetOptions();
  EXPECT_EQ(c.m_idSrc, kSPKC);
  EXPECT_EQ(c.m_wNumChannels, kChannels);
  EXPECT_EQ(c.m_uiSampleSetSize, o.m_uiSampleSetSize);
  // The fractions used, such as 2.5, 7.5 and 0.25, are exact in binary, so plain equality works
  // for doubles and floats alike.
  EXPECT_EQ(c.m_dCollectForSecs, 2.5);
  EXPECT_EQ(c.m_dSpikeCollectTimeoutSecs, 12.0);
  EXPECT_TRUE(c.m_bRepeatCollection);
  EXPECT_EQ(c.m_dSecsBeforeRepeat, 7.5);
  EXPECT_EQ(c.m_eGainAlgo, 1);
  EXPECT_EQ(c.m_fAutoGainSigmas, 2.5f);
  EXPECT_EQ(c.m_fThreshSigmas, 5.0f);
  EXPECT_EQ(c.m_iThreshSign, 2);
  EXPECT_TRUE(c.m_bAutoThrUseMAD);
  EXPECT_EQ(c.m_fTrackThreshSmoothingWeight, 0.25f);
  // The test leaves these two flags as the set had them, so they are compared with the source set
  // and not with fixed values.
  EXPECT_EQ(c.m_bDoAutoGain, o.m_bDoAutoGain);
  EXPECT_EQ(c.m_bDoAutoThresh, o.m_bDoAutoThresh);
}

}  // namespace
}  // namespace analysistest
