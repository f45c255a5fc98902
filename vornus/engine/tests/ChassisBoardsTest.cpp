/*
 * Checks how ChassisBoards finds the cards of a chassis and hands them out by type, on device
 * trees built for each test. The first call to GetChassisBoards enumerates, applies the chassis
 * rules and shows a message if it refuses; later calls answer from that outcome, with 0 cards
 * after a refusal. take() makes such a call with junk-filled outputs and Observed collects the
 * messages, so a test sees what was returned, what was left untouched and what was said. The rules
 * that turn card ids into types or a refusal are also checked alone, through BuildChassisTable.
 */
#include "vornus/engine/ChassisBoards.h"

#include "support/PciFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::PciCard;
using testsupport::PciTree;

namespace {

// The three refusals differ by cause: this one is for a device listing that fails, the next for
// fewer than three usable cards, the last for PCI and PCIe models found together.
const std::string kNotDetected =
    "Synaptra chassis not detected: shut down Synaptra, check power and connections, and restart. If chassis "
    "power was off, you must restart the computer.";
const std::string kNotResponding =
    "Synaptra chassis not detected, or one or more cards failed to respond: shut down Synaptra, check power and "
    "connections, and restart. If chassis power was off, you must restart the computer.";
const std::string kMixed =
    "Error: Detected an unsupported mix of PCI and PCIe modules in chassis. Please shut down Synaptra, correct "
    "the problem, and restart. For assistance, contact support@korvan.example.";

// Records what the boards show and log; any thread may call.
struct Observed {
  std::mutex lock;
  std::vector<std::string> shown;
  std::vector<std::string> logged;
  // Declared last because its callbacks write to the members above, which are therefore
  // constructed before it and destroyed after it. The callbacks hold this, so an Observed has to
  // stay where it was made.
  ChassisBoards boards{[this](const std::string& m) { std::lock_guard l(lock); shown.push_back(m); },
                       [this](const std::string& m) { std::lock_guard l(lock); logged.push_back(m); }};
};

// An address that is neither null nor an object, used only for comparison and never dereferenced.
// It tells an element the call left alone from one it set to null.
BridgePciDevice* const kJunk = reinterpret_cast<BridgePciDevice*>(std::uintptr_t(0x1));

struct Taken {
  int result = 0;
  ChassisEnumerator* enumerator = nullptr;
  std::vector<BridgePciDevice*> handles;
  std::vector<std::uint8_t> slotBytes;
};

// Asks for up to capacity cards of one type; the arrays start out full of
// junk, so whatever the call leaves in them shows.
Taken take(ChassisBoards& boards, std::uint32_t cardType, int capacity = 8) {
  Taken t;
  t.enumerator = reinterpret_cast<ChassisEnumerator*>(std::uintptr_t(0x1));
  // One element more than the capacity passed on: with capacity 8, element 8 lies outside what the
  // call may write, and finding junk there afterwards shows that the limit was kept.
  t.handles.assign(std::size_t(capacity) + 1, kJunk);
  t.slotBytes.assign(std::size_t(capacity) + 1, 0xEE);
  t.result = boards.GetChassisBoards(cardType, &t.enumerator, t.handles.data(), capacity, t.slotBytes.data());
  return t;
}

std::vector<std::uint8_t> busesOf(const Taken& t) {
  std::vector<std::uint8_t> buses;
  // A result of 0 or -1 gives an empty list. The handles are dereferenced, so only the elements
  // the call filled may be read; those behind them are null or junk.
  for (int i = 0; i < t.result; ++i) buses.push_back(t.handles[std::size_t(i)]->key.Bus());
  return buses;
}

struct FirstCallCase {
  const char* label;
  std::vector<PciCard> devices;
  bool rootIsAFile;
  int firstResult;                 // first call, asking for 0x1001 cards
  std::string message;             // shown by it; empty for none
  int laterResult;                 // a later call for 0x1001
};

class ChassisBoardsFirstCall : public ::testing::TestWithParam<FirstCallCase> {};

TEST_P(ChassisBoardsFirstCall, ChecksTheChassisOnceAndKeepsTheOutcome) {
  const FirstCallCase& c = GetParam();
  PciTree tree(c.devices);
  testsupport::TempFolder temp;
  if (c.rootIsAFile) {
    std::ofstream(temp.path() + "/devices") << "";
    // Set after the tree is built, so that the root in force at the first call is a regular file,
    // which cannot be listed as a folder. This is a failed listing, as opposed to a folder without
    // cards.
    BridgePci_SetDeviceRoot((temp.path() + "/devices").c_str());
  }
  Observed o;
  const Taken first = take(o.boards, 0x1001);
  EXPECT_EQ(first.result, c.firstResult);
  EXPECT_EQ(o.shown, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
  if (first.result < 0) {
    // A refused call clears what the caller passed: the enumerator and all 8 handles within the
    // capacity become null, so leftover values cannot be mistaken for cards.
    EXPECT_EQ(first.enumerator, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(first.handles[std::size_t(i)], nullptr) << i;
  }
  EXPECT_EQ(first.handles[8], kJunk) << "wrote past the capacity";

  // A refusal is reported once: the first call gives -1 with the message, a later one gives 0 and
  // shows nothing. After a success both calls give the same 2 cards.
  const Taken later = take(o.boards, 0x1001);
  EXPECT_EQ(later.result, c.laterResult);
  EXPECT_EQ(o.shown.size(), c.message.empty() ? 0u : 1u) << "a later call showed a message";
  EXPECT_EQ(o.boards.GetChassisBoards(0, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_TRUE(o.logged.empty());
}

const std::vector<PciCard> kThreePci = {{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002}, {"0000:05:00.0", 0x1001}};

// Three distinct cards pass and two do not. TwoCardsAndForeignDevices lists five devices but still
// fails: one has another sub-vendor, 0x1004 is not one of the models, and 03:00.1 shares bus and
// slot with 03:00.0, which leaves two.
INSTANTIATE_TEST_SUITE_P(
    Chassis, ChassisBoardsFirstCall,
    ::testing::Values(
        FirstCallCase{"ListingFails", {}, true, -1, kNotDetected, 0},
        FirstCallCase{"NoCards", {}, false, -1, kNotResponding, 0},
        FirstCallCase{"TwoCards", {{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1001}}, false, -1, kNotResponding, 0},
        FirstCallCase{"TwoCardsAndForeignDevices",
                      {{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1001}, {"0000:05:00.0", 0x1001, 0x10B5, 0x10B5},
                       {"0000:06:00.0", 0x1004}, {"0000:03:00.1", 0x1001}},
                      false, -1, kNotResponding, 0},
        FirstCallCase{"MixOfPciAndPcie",
                      {{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002}, {"0000:05:00.0", 0x2019}},
                      false, -1, kMixed, 0},
        // 0x2005 counts as a PCI model here, next to PCIe 0x2002.
        FirstCallCase{"MixThroughModel2005",
                      {{"0000:03:00.0", 0x2005}, {"0000:04:00.0", 0x2002}, {"0000:05:00.0", 0x2002}},
                      false, -1, kMixed, 0},
        FirstCallCase{"ThreePciCards", kThreePci, false, 2, "", 2}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ChassisBoards, CardTypeZeroOnlyEnumerates) {
  PciTree tree(kThreePci);
  Observed o;
  ChassisEnumerator* e = reinterpret_cast<ChassisEnumerator*>(std::uintptr_t(0x1));
  BridgePciDevice* handle = kJunk;
  // Both outputs keep what they were given, unlike in a request for a real type, which sets the
  // enumerator and nulls the unused handles.
  EXPECT_EQ(o.boards.GetChassisBoards(0, &e, &handle, 1, nullptr), 0);
  EXPECT_EQ(e, reinterpret_cast<ChassisEnumerator*>(std::uintptr_t(0x1)));
  EXPECT_EQ(handle, kJunk);
  EXPECT_TRUE(o.shown.empty());
  EXPECT_EQ(take(o.boards, 0x1002).result, 1);
}

TEST(ChassisBoards, HandsOutCardsOfOneTypeHighestSlotFirst) {
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002}, {"0000:07:00.0", 0x1001},
                {"0000:06:00.0", 0x1003}, {"0000:05:00.0", 0x1001}});
  Observed o;
  const Taken t = take(o.boards, 0x1001);
  ASSERT_EQ(t.result, 3);
  // The bus number decides, highest first, whatever the order in the tree. slotBytes is written
  // only for the cards returned, while the handles behind them are set to null.
  EXPECT_EQ(busesOf(t), (std::vector<std::uint8_t>{7, 5, 3}));
  EXPECT_EQ(std::vector<std::uint8_t>(t.slotBytes.begin(), t.slotBytes.begin() + 3), (std::vector<std::uint8_t>{7, 5, 3}));
  EXPECT_EQ(t.slotBytes[3], 0xEE);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(t.handles[std::size_t(i)], nullptr) << i;

  // The handles are the enumerator's opened cards.
  ASSERT_NE(t.enumerator, nullptr);
  ChassisCardInfo info;
  ASSERT_EQ(t.enumerator->GetCardInfo(t.handles[0], &info), 1);
  EXPECT_EQ(info.subDeviceId, 0x1001);
  EXPECT_EQ(info.bus, 7);

  EXPECT_EQ(busesOf(take(o.boards, 0x1003)), (std::vector<std::uint8_t>{6}));
  // A type that is absent from an accepted chassis is no error: the answer is 0, not -1, and no
  // message is shown.
  EXPECT_EQ(take(o.boards, 0x2020).result, 0);
  EXPECT_TRUE(o.shown.empty());
  EXPECT_TRUE(o.logged.empty());
}

TEST(ChassisBoards, CapacityLimitsTheCardsTaken) {
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:05:00.0", 0x1001}, {"0000:04:00.0", 0x1001}});
  Observed o;
  const Taken two = take(o.boards, 0x1001, 2);
  ASSERT_EQ(two.result, 2);
  // Ordering comes before the limit: of the cards at 3, 5 and 4 the two highest are taken, not the
  // first two found.
  EXPECT_EQ(busesOf(two), (std::vector<std::uint8_t>{5, 4}));
  EXPECT_EQ(two.handles[2], kJunk);
  EXPECT_EQ(take(o.boards, 0x1001, 0).result, 0);

  BridgePciDevice* handle = nullptr;
  EXPECT_EQ(o.boards.GetChassisBoards(0x1001, nullptr, &handle, 1, nullptr), 1) << "slotBytes are optional";
  EXPECT_EQ(handle->key.Bus(), 5);
}

TEST(ChassisBoards, EqualSlotsKeepTheOrderFound) {
  PciTree tree({{"0000:04:00.0", 0x1001}, {"0000:04:01.0", 0x1001}, {"0000:06:00.0", 0x1001},
                {"0000:04:02.0", 0x1001}});
  Observed o;
  const Taken t = take(o.boards, 0x1001);
  ASSERT_EQ(t.result, 4);
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(t.handles[std::size_t(i)]->path.substr(tree.root().size() + 1));
  // Only the bus counts for the order. 04:00, 04:01 and 04:02 tie and keep their ascending order
  // although buses run downwards, so the sort has to be stable.
  EXPECT_EQ(order, (std::vector<std::string>{"0000:06:00.0", "0000:04:00.0", "0000:04:01.0", "0000:04:02.0"}));
}

TEST(ChassisBoards, PcieModelsAnswerUnderTheirPciTwins) {
  PciTree tree({{"0000:02:00.0", 0x2002}, {"0000:03:00.0", 0x2004}, {"0000:04:00.0", 0x2019},
                {"0000:05:00.0", 0x2020}});
  Observed o;
  struct Ask {
    std::uint32_t cardType;
    std::vector<std::uint8_t> buses;
  };
  // A PCIe card is known only under its twin's type: 0x2002 answers to 0x1001, 0x2004 to 0x2005
  // and 0x2019 to 0x1002, and asking by those three ids finds nothing. 0x2020 keeps its own id.
  const Ask asks[] = {{0x1001, {2}}, {0x2005, {3}}, {0x1002, {4}}, {0x2020, {5}},
                      {0x2002, {}},  {0x2004, {}},  {0x2019, {}},  {0x1003, {}}};
  for (const Ask& a : asks) {
    SCOPED_TRACE(a.cardType);
    const Taken t = take(o.boards, a.cardType);
    EXPECT_EQ(t.result, int(a.buses.size()));
    EXPECT_EQ(busesOf(t), a.buses);
  }
  // Eight requests leave a single line, so it belongs to the enumeration and not to each request.
  EXPECT_EQ(o.logged, std::vector<std::string>{"PCIe chassis detected"});
  EXPECT_TRUE(o.shown.empty());
}

TEST(ChassisBoards, CardThatDidNotOpenFailsOnlyItsOwnType) {
  PciTree tree({{"0000:03:00.0", 0x1001, 0x10B5, 0x1030, 1, false}, {"0000:04:00.0", 0x1002},
                {"0000:05:00.0", 0x1002}, {"0000:06:00.0", 0x1001}});
  Observed o;
  // Bus 6 opens and bus 3 does not, and that one failure makes the whole request -1 with no
  // enumerator. It is not kept as a refusal of the chassis: the requests below still succeed.
  const Taken t = take(o.boards, 0x1001);
  EXPECT_EQ(t.result, -1);
  EXPECT_EQ(t.enumerator, nullptr);
  EXPECT_TRUE(o.shown.empty());
  EXPECT_EQ(busesOf(take(o.boards, 0x1002)), (std::vector<std::uint8_t>{5, 4}));
  // The 0x1001 card that opened sits in a higher slot: asking for one card
  // stops before the failed one is reached.
  EXPECT_EQ(busesOf(take(o.boards, 0x1001, 1)), (std::vector<std::uint8_t>{6}));
}

TEST(ChassisBoards, NeverEnumeratesASecondTime) {
  PciTree tree(kThreePci);
  Observed o;
  ASSERT_EQ(take(o.boards, 0x1001).result, 2);
  tree.add({"0000:09:00.0", 0x1001});
  EXPECT_EQ(take(o.boards, 0x1001).result, 2);

  PciTree two({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1001}});
  Observed refused;
  ASSERT_EQ(take(refused.boards, 0x1001).result, -1);
  // A third card would make this chassis acceptable, yet the refusal stands: the later call
  // answers 0 and shows nothing more.
  two.add({"0000:05:00.0", 0x1001});
  EXPECT_EQ(take(refused.boards, 0x1001).result, 0);
  EXPECT_EQ(refused.shown.size(), 1u);
}

TEST(ChassisBoards, ThreadsCallingAtOnceShareOneEnumeration) {
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1001}});
  Observed o;
  std::atomic<int> refusals{0}, empties{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      const int r = take(o.boards, 0x1001).result;
      (r < 0 ? refusals : empties)++;
    });
  for (std::thread& t : threads) t.join();
  // Two cards make a refusal, which is what tells the threads apart: the one whose call settles
  // the outcome gets -1, the three others 0. All threads are joined by now, so shown can be read
  // without its lock.
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(empties, 3);
  EXPECT_EQ(o.shown, std::vector<std::string>{kNotResponding});
}

struct TableCase {
  const char* label;
  std::vector<std::uint16_t> ids;  // cards 1, 2, ... in slotBytes 10, 11, ...
  std::string refusal;
  std::vector<std::uint32_t> types;  // recorded, highest slot first
  bool pcie;
};

class ChassisTableRules : public ::testing::TestWithParam<TableCase> {};

TEST_P(ChassisTableRules, RecordsOrRefusesEachModel) {
  const TableCase& c = GetParam();
  std::vector<ChassisCardDetail> details;
  // Slots rise with the board number, so the table, which puts the highest slot first, gives the
  // types in the reverse order of the ids.
  for (std::size_t i = 0; i < c.ids.size(); ++i) details.push_back({int(i) + 1, c.ids[i], std::uint32_t(10 + i), nullptr});
  const ChassisTable table = BuildChassisTable(details);
  EXPECT_EQ(table.refusal, c.refusal);
  std::vector<std::uint32_t> types;
  for (const ChassisCard& card : table.cards) types.push_back(card.cardType);
  EXPECT_EQ(types, c.types);
  EXPECT_EQ(table.pcie, c.pcie);
}

// An id between 0x1001 and 0x2020 need not be a known model: 0x1500 is recorded as it is and makes
// no mix with either kind. One id outside that range (0x1000 is 4096, 0x2021 is 8225) refuses the
// whole table, so the good boards 1 and 3 of IdBelowRange are dropped too.
INSTANTIATE_TEST_SUITE_P(
    Models, ChassisTableRules,
    ::testing::Values(
        TableCase{"PciModelsAsTheyAre", {0x1001, 0x1002, 0x1003, 0x2005}, "", {0x2005, 0x1003, 0x1002, 0x1001}, false},
        TableCase{"PcieModelsUnderTwins", {0x2002, 0x2004, 0x2019, 0x2020}, "", {0x2020, 0x1002, 0x2005, 0x1001}, true},
        TableCase{"OtherIdInRangeAsItIs", {0x1500, 0x1001}, "", {0x1001, 0x1500}, false},
        TableCase{"OtherIdBesidePcie", {0x1500, 0x2020}, "", {0x2020, 0x1500}, true},
        TableCase{"IdBelowRange",
                  {0x1001, 0x1000, 0x1001},
                  "Error: Bad device ID: board 2, device ID = 4096. Please contact support@korvan.example.",
                  {},
                  false},
        TableCase{"IdAboveRange",
                  {0x2021},
                  "Error: Bad device ID: board 1, device ID = 8225. Please contact support@korvan.example.",
                  {},
                  false},
        TableCase{"Mix", {0x2020, 0x1003}, kMixed, {}, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
