/*
 * Checks how ChassisEnumerator lists, counts, opens and describes the cards in a device tree. Its
 * constructor already enumerates, so the device root has to be set before one is made; Enumerate()
 * starts over on the root then in force. Cards are numbered from 1 in address order, Open() takes
 * such a number and stores the opened object in the card's entry, and GetCardInfo() recognises
 * only objects opened that way.
 */
#include "vornus/engine/ChassisEnumerator.h"

#include "support/PciFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

using testsupport::PciCard;
using testsupport::PciTree;

namespace {

std::vector<std::uint16_t> listedIds(const ChassisEnumerator& e) {
  std::vector<std::uint16_t> ids;
  for (const ChassisCardEntry& entry : e.GetEntries()) ids.push_back(entry.key.SubDeviceId());
  return ids;
}

std::vector<int> listedNumbers(const ChassisEnumerator& e) {
  std::vector<int> numbers;
  for (const ChassisCardEntry& entry : e.GetEntries()) numbers.push_back(entry.number);
  return numbers;
}

// The order matches ListCase::counts. Models that are not named here count under one of these four
// types; a 0x2019 card, for example, adds to 0x1002.
std::array<int, 4> typeCounts(const ChassisEnumerator& e) {
  return {e.GetTypeCount(0x1001), e.GetTypeCount(0x1002), e.GetTypeCount(0x1003), e.GetTypeCount(0x2020)};
}

// PciCard takes the sub-device id ahead of both vendors, so the arguments change places here.
PciCard foreign(const std::string& address, std::uint16_t vendor, std::uint16_t subVendor, std::uint16_t sub) {
  return {address, sub, vendor, subVendor};
}

struct ListCase {
  const char* label;
  std::vector<PciCard> devices;
  int count;
  std::array<int, 4> counts;  // 0x1001, 0x1002, 0x1003, 0x2020
  std::vector<std::uint16_t> ids;  // listed, in card-number order
};

class ChassisEnumeratorListing : public ::testing::TestWithParam<ListCase> {};

TEST_P(ChassisEnumeratorListing, ListsAndCountsOnlyOurCards) {
  const ListCase& c = GetParam();
  PciTree tree(c.devices);
  ChassisEnumerator e;
  EXPECT_EQ(e.GetCardCount(), c.count);
  EXPECT_EQ(typeCounts(e), c.counts);
  EXPECT_EQ(listedIds(e), c.ids);
  std::vector<int> numbers;
  // Numbers run from 1 without gaps, since a device that is left out takes none: in
  // OtherSubVendorGetsNoNumber the card on bus 3 is number 1.
  for (int n = 1; n <= int(c.ids.size()); ++n) numbers.push_back(n);
  EXPECT_EQ(listedNumbers(e), numbers);
  // Enumerating again starts from nothing instead of adding to the list.
  EXPECT_EQ(e.Enumerate(), c.count);
  EXPECT_EQ(typeCounts(e), c.counts);
  EXPECT_EQ(listedIds(e), c.ids);
}

// Each of the eight models falls under exactly one type: 2 + 2 + 3 + 1. Two functions at one
// domain, bus and slot count as one card, but the same bus and slot in another domain is a second
// card. Ids that lie between the models, such as 0x1004 and 0x2003, are left out.
INSTANTIATE_TEST_SUITE_P(
    Trees, ChassisEnumeratorListing,
    ::testing::Values(
        ListCase{"NoDevices", {}, 0, {0, 0, 0, 0}, {}},
        ListCase{"OnlyOtherDevices",
                 {foreign("0000:00:00.0", 0x8086, 0x8086, 0x1001), foreign("0000:00:1f.3", 0x8086, 0x1028, 0x2019)},
                 0, {0, 0, 0, 0}, {}},
        ListCase{"ThreeCardsInBusOrder",
                 {{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x2019}, {"0000:05:00.0", 0x2020}},
                 3, {1, 1, 0, 1}, {0x1001, 0x2019, 0x2020}},
        ListCase{"EveryModelCountsWithItsTwin",
                 {{"0000:01:00.0", 0x1001}, {"0000:02:00.0", 0x1002}, {"0000:03:00.0", 0x1003},
                  {"0000:04:00.0", 0x2002}, {"0000:05:00.0", 0x2004}, {"0000:06:00.0", 0x2005},
                  {"0000:07:00.0", 0x2019}, {"0000:08:00.0", 0x2020}},
                 8, {2, 2, 3, 1}, {0x1001, 0x1002, 0x1003, 0x2002, 0x2004, 0x2005, 0x2019, 0x2020}},
        ListCase{"SameCardTwiceAtOneBusAndSlot",
                 {{"0000:03:00.0", 0x1001}, {"0000:03:00.1", 0x1001}, {"0000:04:00.0", 0x1002}},
                 2, {1, 1, 0, 0}, {0x1001, 0x1002}},
        ListCase{"SameBusAndSlotInAnotherDomain",
                 {{"0000:03:00.0", 0x1001}, {"0001:03:00.0", 0x1001}},
                 2, {2, 0, 0, 0}, {0x1001, 0x1001}},
        ListCase{"OtherSubVendorGetsNoNumber",
                 {foreign("0000:02:00.0", 0x10B5, 0x10B5, 0x1001), {"0000:03:00.0", 0x1002}},
                 1, {0, 1, 0, 0}, {0x1002}},
        ListCase{"OtherVendor",
                 {foreign("0000:02:00.0", 0x1234, 0x1030, 0x1001), {"0000:03:00.0", 0x1003}},
                 1, {0, 0, 1, 0}, {0x1003}},
        ListCase{"IdsOutsideTheModels",
                 {{"0000:01:00.0", 0x1000}, {"0000:02:00.0", 0x1004}, {"0000:03:00.0", 0x2003},
                  {"0000:04:00.0", 0x2021}, {"0000:05:00.0", 0x2020}},
                 1, {0, 0, 0, 1}, {0x2020}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ChassisEnumerator, MissingRootFindsNoCardsAndNoArray) {
  testsupport::TempFolder temp;
  BridgePci_SetDeviceRoot((temp.path() + "/absent").c_str());
  ChassisEnumerator e;
  // A root that does not exist counts as a chassis without cards, 0, whereas a root that cannot be
  // listed gives -1, as the next test shows.
  EXPECT_EQ(e.GetCardCount(), 0);
  EXPECT_EQ(e.Open(1), nullptr);
  // The root setting outlives this test but its temporary folder does not, so the path is taken
  // back before other tests run.
  BridgePci_SetDeviceRoot(nullptr);
}

TEST(ChassisEnumerator, FailedListingEmptiesTheListAndCountsMinusOne) {
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002}});
  ChassisEnumerator e;
  ASSERT_EQ(e.GetCardCount(), 2);

  testsupport::TempFolder temp;
  const std::string file = temp.path() + "/devices";
  std::ofstream(file) << "";
  // The root changes under an enumerator that already holds two cards, so the checks below also
  // show that a failed listing drops the earlier result instead of keeping it.
  BridgePci_SetDeviceRoot(file.c_str());
  EXPECT_EQ(e.Enumerate(), -1);
  EXPECT_EQ(e.GetCardCount(), -1);
  EXPECT_TRUE(e.GetEntries().empty());
  EXPECT_EQ(typeCounts(e), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(e.Open(1), nullptr);
}

TEST(ChassisEnumerator, MalformedDeviceFolderIsSkipped) {
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002}, {"0000:05:00.0", 0x1003}});
  // This value cannot be read as a number, so only this folder is passed over; the listing goes on
  // and still reaches bus 5.
  tree.write("0000:04:00.0", "subsystem_device", "0xzz\n");
  ChassisEnumerator e;
  EXPECT_EQ(e.GetCardCount(), 2);
  EXPECT_EQ(listedIds(e), (std::vector<std::uint16_t>{0x1001, 0x1003}));
}

TEST(ChassisEnumerator, OpenedCardsReportWhatTheirFilesSay) {
  PciTree tree({{"0000:03:00.0", 0x1001, 0x10B5, 0x1030, 0x0B},
                {"0007:04:00.0", 0x2019, 0x10B5, 0x1030, 0x21},
                {"0000:c5:00.0", 0x2020, 0x10B5, 0x1030, 0x03}});
  struct Expected {
    std::uint16_t subDeviceId;
    std::uint8_t domain, bus, revision;
    std::string folder;
  };
  // Listed by card number, which follows the domain first and then the bus: 0000:c5 comes before
  // 0007:04 although its bus is higher, and although the tree was given the other way round.
  const Expected expected[] = {{0x1001, 0, 0x03, 0x0B, tree.folder("0000:03:00.0")},
                               {0x2020, 0, 0xC5, 0x03, tree.folder("0000:c5:00.0")},
                               {0x2019, 7, 0x04, 0x21, tree.folder("0007:04:00.0")}};
  ChassisEnumerator e;
  ASSERT_EQ(e.GetCardCount(), 3);
  for (int number = 1; number <= 3; ++number) {
    SCOPED_TRACE(number);
    const Expected& x = expected[number - 1];
    BridgePciDevice* device = e.Open(number);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(e.GetLastOpenStatus(), kBridgePciApiSuccess);
    EXPECT_EQ(device->path, x.folder);
    EXPECT_EQ(e.GetEntries()[std::size_t(number - 1)].device, device);
    ChassisCardInfo info;
    ASSERT_EQ(e.GetCardInfo(device, &info), 1);
    EXPECT_EQ(info.subDeviceId, x.subDeviceId);
    EXPECT_EQ(info.domain, x.domain);
    EXPECT_EQ(info.bus, x.bus);
    EXPECT_EQ(info.revision, x.revision);
    // The current entry is the very element of the list that belongs to this card, not a copy,
    // hence the comparison of addresses.
    EXPECT_EQ(e.GetCurrentEntry(), &e.GetEntries()[std::size_t(number - 1)]);
  }
  // Opening again hands out the same object; earlier ones stay valid.
  BridgePciDevice* first = e.GetEntries()[0].device;
  EXPECT_EQ(e.Open(1), first);
  ChassisCardInfo info;
  EXPECT_EQ(e.GetCardInfo(first, &info), 1);
  EXPECT_EQ(info.bus, 0x03);
}

TEST(ChassisEnumerator, OpenOfANumberNotListedGivesNull) {
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002}});
  ChassisEnumerator e;
  // Card numbers are not indexes: with two cards 1 and 2 are valid, 0 is not, and 3 is the first
  // past the end.
  for (int number : {0, -1, 3, 1000}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(e.Open(number), nullptr);
  }
}

TEST(ChassisEnumerator, CardWithoutDriverDoesNotOpenAndKeepsTheStatus) {
  PciTree tree({{"0000:03:00.0", 0x1001, 0x10B5, 0x1030, 1, false}, {"0000:04:00.0", 0x1002}});
  ChassisEnumerator e;
  EXPECT_EQ(e.Open(1), nullptr);
  // The status belongs to the latest Open alone, so the success of card 2 below replaces this
  // failure. The entry of the card that failed keeps a null device.
  EXPECT_NE(e.GetLastOpenStatus(), kBridgePciApiSuccess);
  EXPECT_EQ(e.GetEntries()[0].device, nullptr);
  EXPECT_NE(e.Open(2), nullptr);
  EXPECT_EQ(e.GetLastOpenStatus(), kBridgePciApiSuccess);
}

TEST(ChassisEnumerator, CardInfoOfAnObjectNotOpenedHereIsMinusOne) {
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002}});
  ChassisEnumerator e;
  BridgePciDevice* opened = e.Open(2);
  ASSERT_NE(opened, nullptr);
  // A card is recognised by the address of its object, so equal contents are not enough.
  BridgePciDevice copy = *opened;  // same contents, another object

  // Values that neither card has: if info were written to in spite of the -1, it would show.
  const ChassisCardInfo sentinel{0xBEEF, 9, 9, 9};
  for (const BridgePciDevice* device : {static_cast<const BridgePciDevice*>(&copy),
                                        static_cast<const BridgePciDevice*>(nullptr)}) {
    ChassisCardInfo info = sentinel;
    // Card 1 was never opened: a null object must not be taken for it.
    EXPECT_EQ(e.GetCardInfo(device, &info), -1);
    EXPECT_EQ(info.subDeviceId, sentinel.subDeviceId);
    EXPECT_EQ(info.bus, sentinel.bus);
  }
}

}  // namespace
