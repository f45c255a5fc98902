/*
 * Walks the SDK's device list, keeps the cards with the expected vendor and sub-vendor ids and
 * numbers them from 1 in the order found. Construction runs the walk, which fills the entries, the
 * counts by type and an array with room for the cards' device objects. Opening a card fills its
 * slot in that array, and the slot's address is then what identifies the card when its information
 * is asked for.
 */
#include "vornus/engine/ChassisEnumerator.h"

#include <algorithm>

ChassisEnumerator::ChassisEnumerator() { Enumerate(); }

// PCIe ids fold into the id of their PCI model, for example 0x2004 and 0x2005 into 0x1003; 0x2020
// stands for itself.
std::uint16_t ChassisEnumerator::CountingType(std::uint16_t subDeviceId) {
  switch (subDeviceId) {
    case 0x1001:
    case 0x2002:
      return 0x1001;
    case 0x1002:
    case 0x2019:
      return 0x1002;
    case 0x1003:
    case 0x2004:
    case 0x2005:
      return 0x1003;
    case 0x2020:
      return 0x2020;
    default:
      return 0;
  }
}

// Index of a counting type in m_typeCounts; -1 for any other id.
int ChassisEnumerator::TypeIndex(std::uint16_t countingType) {
  switch (countingType) {
    case 0x1001: return 0;
    case 0x1002: return 1;
    case 0x1003: return 2;
    case 0x2020: return 3;
    default: return -1;
  }
}

int ChassisEnumerator::GetTypeCount(std::uint16_t cardType) const {
  const int i = TypeIndex(cardType);
  return i < 0 ? 0 : m_typeCounts[std::size_t(i)];
}

bool ChassisEnumerator::IsListed(const BridgePciKey& key) const {
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const ChassisCardEntry& e) {
    return e.key.Domain() == key.Domain() && e.key.Bus() == key.Bus() && e.key.Slot() == key.Slot();
  });
}

int ChassisEnumerator::Enumerate() {
  m_entries.clear();
  m_current = nullptr;
  m_devices.reset();
  m_typeCounts.fill(0);
  m_cardCount = 0;

  // The SDK's index is 16 bits; a bus with more devices than that ends there.
  BridgePciStatus status = kBridgePciInvalidDeviceInfo;
  for (unsigned index = 0; index <= 0xFFFF; ++index) {
    BridgePciKey key = BridgePciKey::Any();
    status = BridgePci_DeviceFind(&key, std::uint16_t(index));
    if (status != kBridgePciApiSuccess) break;
    if (IsListed(key)) continue;  // a card seen through a second function
    if (key.VendorId() != kVendorId || key.SubVendorId() != kSubVendorId) continue;
    const std::uint16_t type = CountingType(key.SubDeviceId());
    if (type == 0) continue;
    ++m_typeCounts[std::size_t(TypeIndex(type))];
    ++m_cardCount;
    m_entries.push_back({m_cardCount, nullptr, key});
  }
  // The walk ends normally with the invalid-device status, or with success after the last index;
  // another status discards what was found so far.
  if (status != kBridgePciInvalidDeviceInfo && status != kBridgePciApiSuccess) {
    m_entries.clear();
    m_typeCounts.fill(0);
    m_cardCount = -1;
    return -1;
  }
  if (m_cardCount == 0) return 0;
  // One object more than there are cards, so a card's number is its index and slot 0 stays unused.
  m_devices = std::make_unique<BridgePciDevice[]>(std::size_t(m_cardCount) + 1);
  return m_cardCount;
}

ChassisCardEntry* ChassisEnumerator::FindEntry(int number) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(),
                         [&](const ChassisCardEntry& e) { return e.number == number; });
  return it == m_entries.end() ? nullptr : &*it;
}

BridgePciDevice* ChassisEnumerator::Open(int number) {
  ChassisCardEntry* entry = FindEntry(number);
  if (!entry) return nullptr;
  // Set before the open, so a card that fails to open is still the current one.
  m_current = entry;
  BridgePciDevice device;
  m_lastOpenStatus = BridgePci_DeviceOpen(&entry->key, &device);
  if (m_lastOpenStatus != kBridgePciApiSuccess) return nullptr;
  // Written only after a successful open; a failed one leaves the slot and the entry as they were.
  m_devices[std::size_t(number)] = device;
  entry->device = &m_devices[std::size_t(number)];
  return entry->device;
}

int ChassisEnumerator::GetCardInfo(const BridgePciDevice* device, ChassisCardInfo* out) {
  // A null object would otherwise match the first card that was never opened.
  if (!device || !out) return -1;
  auto it = std::find_if(m_entries.begin(), m_entries.end(),
                         [&](const ChassisCardEntry& e) { return e.device == device; });
  if (it == m_entries.end()) return -1;
  m_current = &*it;
  *out = {it->key.SubDeviceId(), it->key.Domain(), it->key.Bus(), it->key.Revision()};
  return 1;
}
