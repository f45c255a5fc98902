/*
 * Looks through the chassis once, on the first request, and answers later requests from the table
 * kept then. OpenCards gathers the details, BuildChassisTable turns them into a sorted table or a
 * refusal, and TakeCards hands out handles by card type. The lock m_lock covers the enumeration
 * and the table, while messages are passed on after it is released. A refused chassis is not tried
 * again.
 */
#include "vornus/engine/ChassisBoards.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace {

// Both ends belong to the range. An id outside it refuses the whole chassis; an id inside it that
// recordedCard does not list is kept under its own number.
constexpr std::uint16_t kLowestDeviceId = 0x1001;
constexpr std::uint16_t kHighestDeviceId = 0x2020;

std::string badDeviceIdMessage(int number, int deviceId) {
  char text[256];
  std::snprintf(text, sizeof text, "Error: Bad device ID: board %d, device ID = %d. Please contact %s.", number,
                deviceId, kChassisSupportAddress);
  return text;
}

std::string mixedChassisMessage() {
  return std::string(
             "Error: Detected an unsupported mix of PCI and PCIe modules in chassis. Please shut down Synaptra, "
             "correct the problem, and restart. For assistance, contact ") +
         kChassisSupportAddress + ".";
}

enum class Bus { Pci, Pcie, Other };

// PCIe models are recorded under their PCI twin's id.
ChassisCard recordedCard(const ChassisCardDetail& d, Bus& bus) {
  ChassisCard card{d.deviceId, d.handle, d.pciSlot, false};
  // A 0x2002 card is recorded as 0x1001, so a request for 0x1001 finds both models. Cases that
  // break go on to be marked as PCIe below; the others return at once.
  switch (d.deviceId) {
    case 0x2002: card.cardType = 0x1001; break;
    case 0x2004: card.cardType = 0x2005; break;
    case 0x2019: card.cardType = 0x1002; break;
    // Keeps its own id, but still counts as PCIe.
    case 0x2020: break;
    case 0x1001:
    case 0x1002:
    case 0x1003:
    case 0x2005: bus = Bus::Pci; return card;
    default: bus = Bus::Other; return card;
  }
  card.pcie = true;
  bus = Bus::Pcie;
  return card;
}

}  // namespace

ChassisTable BuildChassisTable(const std::vector<ChassisCardDetail>& details) {
  ChassisTable table;
  bool pci = false;
  for (const ChassisCardDetail& d : details) {
    if (d.deviceId < kLowestDeviceId || d.deviceId > kHighestDeviceId)
      return {{}, false, badDeviceIdMessage(d.number, d.deviceId)};
    Bus bus = Bus::Other;
    table.cards.push_back(recordedCard(d, bus));
    // A card of bus Other sets neither flag, so it may share a chassis with either kind.
    pci = pci || bus == Bus::Pci;
    table.pcie = table.pcie || bus == Bus::Pcie;
  }
  if (pci && table.pcie) return {{}, false, mixedChassisMessage()};
  // Highest slot first, and the stable sort keeps cards with equal values in the order they were
  // listed. Callers receive handles in this order.
  std::stable_sort(table.cards.begin(), table.cards.end(),
                   [](const ChassisCard& a, const ChassisCard& b) { return a.pciSlot > b.pciSlot; });
  return table;
}

ChassisBoards::ChassisBoards(ShowMessage showMessage, LogMessage log)
    : m_showMessage(std::move(showMessage)), m_log(std::move(log)) {}

ChassisBoards::~ChassisBoards() = default;

// Card type 0 only triggers the enumeration and leaves the output arguments alone. Otherwise the
// result is the number of handles written, or -1 when the chassis is refused or a wanted card has
// no handle.
int ChassisBoards::GetChassisBoards(std::uint32_t cardType, ChassisEnumerator** enumerator,
                                    BridgePciDevice** handles, int capacity, std::uint8_t* slotBytes) {
  // Without an array nothing may be written, so the capacity becomes 0 and the fill below covers
  // an empty range. A negative capacity is treated there as 0 as well.
  if (!handles) capacity = 0;
  if (cardType != 0) {
    if (enumerator) *enumerator = nullptr;
    std::fill(handles, handles + std::max(capacity, 0), nullptr);
  }
  std::string message;
  bool pcie = false;
  bool refused = false;
  int taken = 0;
  {
    std::lock_guard lock(m_lock);
    // Only the call that enumerates can report a refusal. Later calls find an empty table and
    // return 0.
    if (!m_enumerated) refused = !EnumerateOnce(message, pcie);
    if (!refused && cardType != 0) {
      taken = TakeCards(cardType, handles, capacity, slotBytes);
      if (taken >= 0 && enumerator) *enumerator = m_enumerator.get();
    }
  }
  // Shown without the lock: a message box may run an event loop that calls
  // back in here.
  if (!message.empty() && m_showMessage) m_showMessage(message);
  if (pcie && m_log) m_log(kPcieLogMessage);
  return refused ? -1 : taken;
}

bool ChassisBoards::EnumerateOnce(std::string& message, bool& pcie) {
  // Set before the attempt, so a failure also counts as done and its message appears once.
  m_enumerated = true;
  m_enumerator = std::make_unique<ChassisEnumerator>();
  const int count = m_enumerator->GetCardCount();
  if (count < 0) {
    message = kNotDetectedMessage;
    return false;
  }
  if (count < kMinimumCards) {
    message = kNotRespondingMessage;
    return false;
  }
  ChassisTable table = BuildChassisTable(OpenCards());
  // A refused chassis keeps no cards, so later calls hand out none of it.
  if (!table.refusal.empty()) {
    message = std::move(table.refusal);
    return false;
  }
  pcie = table.pcie;
  m_cards = std::move(table.cards);
  return true;
}

std::vector<ChassisCardDetail> ChassisBoards::OpenCards() {
  std::vector<ChassisCardDetail> details;
  for (int number = 1; number <= m_enumerator->GetCardCount(); ++number) {
    BridgePciDevice* handle = m_enumerator->Open(number);
    ChassisCardInfo info;
    if (handle && m_enumerator->GetCardInfo(handle, &info) == 1) {
      details.push_back({number, info.subDeviceId, info.bus, handle});
      continue;
    }
    if (handle) continue;
    // A card that did not open is kept without a handle, under its own ids,
    // so that asking for its type fails instead of silently giving fewer cards.
    const ChassisCardEntry& entry = m_enumerator->GetEntries()[std::size_t(number - 1)];
    assert(entry.number == number && "cards are numbered from 1 in list order");
    details.push_back({number, entry.key.SubDeviceId(), entry.key.Bus(), nullptr});
  }
  return details;
}

// Needs the caller's lock, as it takes none itself. On -1 some handles may already be written, so
// the array must not be used.
int ChassisBoards::TakeCards(std::uint32_t cardType, BridgePciDevice** handles, int capacity,
                             std::uint8_t* slotBytes) const {
  int taken = 0;
  for (const ChassisCard& card : m_cards) {
    // Tested before the handle, so a card beyond the capacity cannot cause a failure: with room
    // for two, a third matching card without a handle still gives 2.
    if (taken >= capacity) break;
    if (card.cardType != cardType) continue;
    if (!card.handle) return -1;
    // Uses the same index as the handle below, which is why the count goes up only there.
    if (slotBytes) slotBytes[taken] = std::uint8_t(card.pciSlot);
    handles[taken++] = card.handle;
  }
  return taken;
}
