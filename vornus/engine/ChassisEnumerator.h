#pragma once
// Lists the acquisition cards of the chassis on the PCI bus, counts them by
// card type and opens a card on request. The server keeps one for the life of
// the process; opened device objects stay in its array and are never closed,
// because hardware device clients keep pointers to them.
//
// Used only from the server's main thread; no locking.

#include "vornus/engine/framework/BridgePci.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct ChassisCardEntry {
  int number = 0;                      // 1 for the first card found
  BridgePciDevice* device = nullptr;   // into the device array; null until opened
  BridgePciKey key;
};

struct ChassisCardInfo {
  std::uint16_t subDeviceId = 0;
  std::uint8_t domain = 0;
  std::uint8_t bus = 0;
  std::uint8_t revision = 0;
};

class ChassisEnumerator {
 public:
  static constexpr std::uint16_t kVendorId = 0x10B5;
  static constexpr std::uint16_t kSubVendorId = 0x1030;

  // Enumerates at once.
  ChassisEnumerator();
  ChassisEnumerator(const ChassisEnumerator&) = delete;
  ChassisEnumerator& operator=(const ChassisEnumerator&) = delete;

  // Card count; 0 when none; -1 when the SDK failed (the list is then empty).
  // Frees the device array: objects handed out before are gone.
  int Enumerate();
  // The opened device object of card number, or null (no such card, or the
  // open failed; GetLastOpenStatus tells why).
  BridgePciDevice* Open(int number);
  // 1 and out filled when a card has that device object; -1 and out unchanged
  // otherwise.
  int GetCardInfo(const BridgePciDevice* device, ChassisCardInfo* out);

  int GetCardCount() const { return m_cardCount; }
  // Cards counted under one of 0x1001, 0x1002, 0x1003 or 0x2020 (each with its
  // PCIe twins); 0 for any other id.
  int GetTypeCount(std::uint16_t cardType) const;
  const std::vector<ChassisCardEntry>& GetEntries() const { return m_entries; }
  const ChassisCardEntry* GetCurrentEntry() const { return m_current; }
  BridgePciStatus GetLastOpenStatus() const { return m_lastOpenStatus; }

  // The counting type of a sub-device id: 0x1001, 0x1002, 0x1003 or 0x2020;
  // 0 for an id that is not one of our cards.
  static std::uint16_t CountingType(std::uint16_t subDeviceId);

 private:
  static int TypeIndex(std::uint16_t countingType);
  bool IsListed(const BridgePciKey& key) const;
  ChassisCardEntry* FindEntry(int number);

  BridgePciStatus m_lastOpenStatus = kBridgePciApiSuccess;
  std::vector<ChassisCardEntry> m_entries;
  ChassisCardEntry* m_current = nullptr;
  // card count + 1 objects, indexed by card number.
  std::unique_ptr<BridgePciDevice[]> m_devices;
  // Cards counted under 0x1001, 0x1002, 0x1003 and 0x2020.
  std::array<int, 4> m_typeCounts{};
  int m_cardCount = 0;
};
