#pragma once
// Our stand-in for the PCI bridge-chip vendor's SDK: the acquisition cards are
// found by index and opened into device objects that hardware device clients
// keep for as long as they use a card. Devices are listed from sysfs; opening
// needs the cards' driver, which this system does not have, so only devices
// of a fixture tree (a folder holding the marker file "synaptra-card") open.
//
// Compiled into the server and into every plug-in; each module keeps its own
// device root.

#include "vornlib/base/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <string>

using BridgePciStatus = std::uint32_t;
inline constexpr BridgePciStatus kBridgePciApiSuccess = 0x200;
inline constexpr BridgePciStatus kBridgePciApiFailed = 0x201;
inline constexpr BridgePciStatus kBridgePciNullParam = 0x202;
// End of the enumeration: no device at this index.
inline constexpr BridgePciStatus kBridgePciInvalidDeviceInfo = 0x206;
inline constexpr BridgePciStatus kBridgePciNoDriver = 0x20F;

// Device key, 36 bytes:
//   offset size field
//   4      1    domain         (0xFF = any)
//   5      1    bus
//   6      1    slot
//   7      1    function
//   8      2    vendor id      (0xFFFF = any)
//   10     2    device id
//   12     2    sub-vendor id
//   14     2    sub-device id
//   16     1    revision
// The other bytes are the SDK's own and not used here.
namespace bridgepci_key {
constexpr std::size_t kDomain = 4;
constexpr std::size_t kBus = 5;
constexpr std::size_t kSlot = 6;
constexpr std::size_t kFunction = 7;
constexpr std::size_t kVendorId = 8;
constexpr std::size_t kDeviceId = 10;
constexpr std::size_t kSubVendorId = 12;
constexpr std::size_t kSubDeviceId = 14;
constexpr std::size_t kRevision = 16;
constexpr std::size_t kBytes = 36;
constexpr std::uint8_t kAny8 = 0xFF;
constexpr std::uint16_t kAny16 = 0xFFFF;
}  // namespace bridgepci_key

struct BridgePciKey {
  std::uint8_t bytes[bridgepci_key::kBytes] = {};

  // Every field "any": matches every device.
  static BridgePciKey Any();

  std::uint8_t Domain() const { return bytes[bridgepci_key::kDomain]; }
  std::uint8_t Bus() const { return bytes[bridgepci_key::kBus]; }
  std::uint8_t Slot() const { return bytes[bridgepci_key::kSlot]; }
  std::uint8_t Function() const { return bytes[bridgepci_key::kFunction]; }
  std::uint16_t VendorId() const { return byteorder::loadLe16(bytes + bridgepci_key::kVendorId); }
  std::uint16_t DeviceId() const { return byteorder::loadLe16(bytes + bridgepci_key::kDeviceId); }
  std::uint16_t SubVendorId() const { return byteorder::loadLe16(bytes + bridgepci_key::kSubVendorId); }
  std::uint16_t SubDeviceId() const { return byteorder::loadLe16(bytes + bridgepci_key::kSubDeviceId); }
  std::uint8_t Revision() const { return bytes[bridgepci_key::kRevision]; }

  void SetDomain(std::uint8_t v) { bytes[bridgepci_key::kDomain] = v; }
  void SetBus(std::uint8_t v) { bytes[bridgepci_key::kBus] = v; }
  void SetSlot(std::uint8_t v) { bytes[bridgepci_key::kSlot] = v; }
  void SetFunction(std::uint8_t v) { bytes[bridgepci_key::kFunction] = v; }
  void SetVendorId(std::uint16_t v) { byteorder::storeLe16(bytes + bridgepci_key::kVendorId, v); }
  void SetDeviceId(std::uint16_t v) { byteorder::storeLe16(bytes + bridgepci_key::kDeviceId, v); }
  void SetSubVendorId(std::uint16_t v) { byteorder::storeLe16(bytes + bridgepci_key::kSubVendorId, v); }
  void SetSubDeviceId(std::uint16_t v) { byteorder::storeLe16(bytes + bridgepci_key::kSubDeviceId, v); }
  void SetRevision(std::uint8_t v) { bytes[bridgepci_key::kRevision] = v; }
};
static_assert(sizeof(BridgePciKey) == bridgepci_key::kBytes);

// An opened card: its key and its sysfs folder. Plain data, so an owner may
// copy it into an array of its own and hand out pointers into that.
struct BridgePciDevice {
  BridgePciKey key;
  std::string path;
};

// Fills key with the index-th device (in folder-name order) that matches the
// key's fields other than "any". kBridgePciInvalidDeviceInfo past the last
// one, also when the device root does not exist; kBridgePciApiFailed when the
// root cannot be listed. Index 0 takes a fresh listing of the root; later
// indices read that listing, so one enumeration sees one set of devices and a
// device folder that cannot be read is logged once.
BridgePciStatus BridgePci_DeviceFind(BridgePciKey* key, std::uint16_t index);

// Opens the device at the key's domain, bus, slot and function into device.
// kBridgePciNoDriver for every device that is not a fixture card.
BridgePciStatus BridgePci_DeviceOpen(const BridgePciKey* key, BridgePciDevice* device);

// The folder that lists the devices, for the whole module; null or empty
// restores "/sys/bus/pci/devices".
void BridgePci_SetDeviceRoot(const char* path);
