/*
 * Tests finding and opening PCI devices on folder trees built for the purpose, where a card is a
 * folder named by its address with its ids in small files. A walk asks for index 0, 1 and so on
 * until a status other than success; kBridgePciInvalidDeviceInfo is the normal end, and other
 * codes mean failure. The device root outlives a single call, so tests that set it by hand reset
 * it with nullptr.
 */
#include "vornus/engine/framework/BridgePci.h"

#include "support/PciFixture.h"
#include "vornlib/base/VornLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using testsupport::PciCard;
using testsupport::PciTree;

namespace {

// Every device of the current root, in index order, and the status that ended
// the walk.
std::vector<BridgePciKey> findAll(BridgePciStatus& last, BridgePciKey pattern = BridgePciKey::Any()) {
  std::vector<BridgePciKey> found;
  for (std::uint16_t index = 0;; ++index) {
    // The key is pattern and result in one, so each round needs a fresh copy. Passing the found
    // key on would search for the fields of that device.
    BridgePciKey key = pattern;
    last = BridgePci_DeviceFind(&key, index);
    if (last != kBridgePciApiSuccess) return found;
    found.push_back(key);
  }
}

}  // namespace

TEST(BridgePci, FindListsDevicesInFolderNameOrderWithTheirFiles) {
  // The cards are given out of order to show that the walk sorts them: 0000:03, then 0000:09, then
  // 0002:05. After the address come the subsystem device, vendor, subsystem vendor and revision.
  PciTree tree({{"0000:09:00.0", 0x2020, 0x10B5, 0x1030, 0x02},
                {"0000:03:01.2", 0x1001, 0x8086, 0x1234, 0x11},
                {"0002:05:1f.7", 0x2019, 0x10B5, 0x1030, 0xAB}});
  BridgePciStatus last = 0;
  const auto found = findAll(last);
  EXPECT_EQ(last, kBridgePciInvalidDeviceInfo);
  // ASSERT, because the lines below index into the vector.
  ASSERT_EQ(found.size(), 3u);

  EXPECT_EQ(found[0].Domain(), 0x00);
  EXPECT_EQ(found[0].Bus(), 0x03);
  EXPECT_EQ(found[0].Slot(), 0x01);
  EXPECT_EQ(found[0].Function(), 2);
  EXPECT_EQ(found[0].VendorId(), 0x8086);
  // The device id is not among the values given above; the fixture supplies it.
  EXPECT_EQ(found[0].DeviceId(), 0x9056);
  EXPECT_EQ(found[0].SubVendorId(), 0x1234);
  EXPECT_EQ(found[0].SubDeviceId(), 0x1001);
  EXPECT_EQ(found[0].Revision(), 0x11);

  EXPECT_EQ(found[1].Bus(), 0x09);
  EXPECT_EQ(found[1].SubDeviceId(), 0x2020);

  EXPECT_EQ(found[2].Domain(), 0x02);
  EXPECT_EQ(found[2].Bus(), 0x05);
  // Address parts are hexadecimal: "1f.7" is slot 31, function 7.
  EXPECT_EQ(found[2].Slot(), 0x1F);
  EXPECT_EQ(found[2].Function(), 7);
  EXPECT_EQ(found[2].SubDeviceId(), 0x2019);
  EXPECT_EQ(found[2].Revision(), 0xAB);
}

TEST(BridgePci, KeyFieldsThatAreSetSelectDevices) {
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002}, {"0000:05:00.0", 0x1001}});
  BridgePciKey pattern = BridgePciKey::Any();
  pattern.SetSubDeviceId(0x1001);
  BridgePciStatus last = 0;
  const auto found = findAll(last, pattern);
  EXPECT_EQ(last, kBridgePciInvalidDeviceInfo);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Bus(), 3);
  // The index counts matches, not folders: bus 5 is the third card in the tree but the second to
  // fit the pattern.
  EXPECT_EQ(found[1].Bus(), 5);
}

TEST(BridgePci, MissingRootEndsTheEnumerationAtOnce) {
  testsupport::TempFolder temp;
  BridgePci_SetDeviceRoot((temp.path() + "/no-such-folder").c_str());
  BridgePciKey key = BridgePciKey::Any();
  // A missing root gives the same status as the end of a list, so a machine without that folder
  // simply has no devices.
  EXPECT_EQ(BridgePci_DeviceFind(&key, 0), kBridgePciInvalidDeviceInfo);
  BridgePci_SetDeviceRoot(nullptr);
}

TEST(BridgePci, RootThatCannotBeListedIsAFailure) {
  testsupport::TempFolder temp;
  const std::string file = temp.path() + "/not-a-folder";
  // The temporary stream closes at the end of the statement, so the file is complete before it
  // becomes the root.
  std::ofstream(file) << "x";
  BridgePci_SetDeviceRoot(file.c_str());
  BridgePciKey key = BridgePciKey::Any();
  const BridgePciStatus status = BridgePci_DeviceFind(&key, 0);
  EXPECT_NE(status, kBridgePciApiSuccess);
  // A caller must be able to tell a root it cannot list from one that holds no devices.
  EXPECT_NE(status, kBridgePciInvalidDeviceInfo);
  // The checks above are EXPECTs, so this reset is reached even when one of them fails.
  BridgePci_SetDeviceRoot(nullptr);
}

TEST(BridgePci, NullKeyIsRefused) {
  EXPECT_EQ(BridgePci_DeviceFind(nullptr, 0), kBridgePciNullParam);
  BridgePciDevice device;
  EXPECT_EQ(BridgePci_DeviceOpen(nullptr, &device), kBridgePciNullParam);
}

// Describes one way to spoil a folder. With no file named, the address itself is the fault; with a
// file named, empty text removes that file and other text replaces its content.
struct BadFolderCase {
  const char* label;
  std::string address;
  std::string file;  // written over the good card's file; empty: remove
  std::string text;
};

class BridgePciBadFolder : public ::testing::TestWithParam<BadFolderCase> {};

// The bad folder sits between two good cards; it is skipped, logged once per
// enumeration, and the cards around it keep their places.
TEST_P(BridgePciBadFolder, IsSkippedWithOneLogLine) {
  const BadFolderCase& c = GetParam();
  PciTree tree({{"0000:02:00.0", 0x1001}, {"0000:0a:00.0", 0x1003}});
  tree.add({c.address, 0x1002});
  if (c.text.empty() && !c.file.empty())
    std::filesystem::remove(tree.folder(c.address) + "/" + c.file);
  else if (!c.file.empty())
    tree.write(c.address, c.file, c.text);

  VornLog log;
  const int before = log.newest;
  BridgePciStatus last = 0;
  const auto found = findAll(last);
  EXPECT_EQ(last, kBridgePciInvalidDeviceInfo);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].SubDeviceId(), 0x1001);
  EXPECT_EQ(found[1].SubDeviceId(), 0x1003);
  // The walk makes three calls, for indices 0, 1 and 2, yet one line is logged: the folder is
  // reported when the listing is taken, not at each call.
  EXPECT_EQ(log.newest - before, 1);
}

// Several rows sit just past a limit: slot 0x20 after 0x1f, function 8 after 7, revision 0x100
// after 0xff. The labels become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgePciBadFolder,
    ::testing::Values(BadFolderCase{"NameIsNoAddress", "junk", "", ""},
                      BadFolderCase{"SlotOutOfRange", "0000:05:20.0", "", ""},
                      BadFolderCase{"FunctionOutOfRange", "0000:05:00.8", "", ""},
                      BadFolderCase{"DomainWiderThanAByte", "10000:05:00.0", "", ""},
                      BadFolderCase{"VendorMissing", "0000:05:00.0", "vendor", ""},
                      BadFolderCase{"VendorNotHex", "0000:05:00.0", "vendor", "garbage\n"},
                      BadFolderCase{"VendorWithoutPrefix", "0000:05:00.0", "vendor", "10b5\n"},
                      BadFolderCase{"VendorTooWide", "0000:05:00.0", "vendor", "0x10b55\n"},
                      BadFolderCase{"SubDeviceBlank", "0000:05:00.0", "subsystem_device", "\n"},
                      BadFolderCase{"RevisionTooWide", "0000:05:00.0", "revision", "0x100\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BridgePci, LaterIndicesReadTheListingTakenAtIndexZero) {
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002}});
  BridgePciKey key = BridgePciKey::Any();
  ASSERT_EQ(BridgePci_DeviceFind(&key, 0), kBridgePciApiSuccess);
  // A device appearing halfway through an enumeration does not shift it.
  tree.add({"0000:01:00.0", 0x1003});
  key = BridgePciKey::Any();
  ASSERT_EQ(BridgePci_DeviceFind(&key, 1), kBridgePciApiSuccess);
  // Without the stored listing the new card on bus 1 would move the others up, and index 1 would
  // give bus 3 a second time.
  EXPECT_EQ(key.Bus(), 4);
  key = BridgePciKey::Any();
  EXPECT_EQ(BridgePci_DeviceFind(&key, 2), kBridgePciInvalidDeviceInfo);
  key = BridgePciKey::Any();
  // Asking for index 0 again takes a new listing, in which the added card sorts first.
  ASSERT_EQ(BridgePci_DeviceFind(&key, 0), kBridgePciApiSuccess);
  EXPECT_EQ(key.Bus(), 1);
}

TEST(BridgePci, OnlyFixtureCardsOpen) {
  // The last value, false, makes the second card one that is listed but has no driver to open it.
  PciTree tree({{"0000:03:00.0", 0x1001}, {"0000:04:00.0", 0x1002, 0x10B5, 0x1030, 1, false}});
  BridgePciStatus last = 0;
  const auto found = findAll(last);
  ASSERT_EQ(found.size(), 2u);

  BridgePciDevice device;
  ASSERT_EQ(BridgePci_DeviceOpen(&found[0], &device), kBridgePciApiSuccess);
  EXPECT_EQ(device.path, tree.folder("0000:03:00.0"));
  EXPECT_EQ(device.key.SubDeviceId(), 0x1001);

  // A fresh object, so that the path left by the first open cannot hide a write made by the
  // refused one.
  BridgePciDevice untouched;
  EXPECT_EQ(BridgePci_DeviceOpen(&found[1], &untouched), kBridgePciNoDriver);
  EXPECT_TRUE(untouched.path.empty());

  std::filesystem::remove_all(tree.folder("0000:03:00.0"));
  // A key found earlier is no guarantee: opening depends on the folder as it is now.
  EXPECT_NE(BridgePci_DeviceOpen(&found[0], &device), kBridgePciApiSuccess);
}

// This machine has no card driver: whatever the real bus lists, nothing opens.
TEST(BridgePci, DevicesOfTheRealBusNeverOpen) {
  // With nullptr the search goes back to the default root, the real bus.
  BridgePci_SetDeviceRoot(nullptr);
  BridgePciStatus last = 0;
  const auto found = findAll(last);
  EXPECT_EQ(last, kBridgePciInvalidDeviceInfo);
  // What is found depends on the machine; with no devices the loop does not run and the test still
  // passes.
  for (const BridgePciKey& key : found) {
    BridgePciDevice device;
    EXPECT_NE(BridgePci_DeviceOpen(&key, &device), kBridgePciApiSuccess);
  }
}
