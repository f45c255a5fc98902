#pragma once
// The chassis cards that the server hands out to hardware device clients: one
// enumeration per process (its result is kept even when it fails), checks of
// the cards found, and the cards of one type in chassis-slot order. The
// application object owns the one instance and answers its device clients'
// GetChassisBoards through it.

#include "vornus/engine/ChassisEnumerator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Shown in the chassis messages that ask the user to get in touch.
inline constexpr const char* kChassisSupportAddress = "support@korvan.example";

struct ChassisCard {
  std::uint32_t cardType = 0;          // PCIe models under their PCI twin's id
  BridgePciDevice* handle = nullptr;   // null when the card did not open
  std::uint32_t pciSlot = 0;
  bool pcie = false;
};

// What the enumeration found about one card, in card-number order.
struct ChassisCardDetail {
  int number = 0;
  std::uint16_t deviceId = 0;
  std::uint32_t pciSlot = 0;
  BridgePciDevice* handle = nullptr;
};

// The table built from the cards found, or the message that refuses the
// chassis (then cards is empty).
struct ChassisTable {
  std::vector<ChassisCard> cards;
  bool pcie = false;
  std::string refusal;
};

// Checks the device ids, records PCIe models under their PCI twins, refuses a
// bad id or a mix of PCI and PCIe models, and sorts by PCI slot, highest
// first, keeping the order found among equal slotBytes.
ChassisTable BuildChassisTable(const std::vector<ChassisCardDetail>& details);

class ChassisBoards {
 public:
  using ShowMessage = std::function<void(const std::string&)>;
  using LogMessage = std::function<void(const std::string&)>;

  static constexpr const char* kNotDetectedMessage =
      "Synaptra chassis not detected: shut down Synaptra, check power and connections, and restart. "
      "If chassis power was off, you must restart the computer.";
  static constexpr const char* kNotRespondingMessage =
      "Synaptra chassis not detected, or one or more cards failed to respond: shut down Synaptra, "
      "check power and connections, and restart. If chassis power was off, you must restart the computer.";
  static constexpr const char* kPcieLogMessage = "PCIe chassis detected";
  static constexpr int kMinimumCards = 3;

  ChassisBoards(ShowMessage showMessage, LogMessage log);
  ~ChassisBoards();
  ChassisBoards(const ChassisBoards&) = delete;
  ChassisBoards& operator=(const ChassisBoards&) = delete;

  // The first call enumerates; a refused chassis shows its message and
  // gives -1, and leaves no cards for later calls. cardType 0: 0 (enumerates
  // only). Otherwise up to capacity opened cards of that type, highest PCI
  // slot first, their slot bytes in slotBytes when given; -1 when one of them did
  // not open. Any thread may call.
  int GetChassisBoards(std::uint32_t cardType, ChassisEnumerator** enumerator, BridgePciDevice** handles,
                       int capacity, std::uint8_t* slotBytes);

 private:
  // First call only; returns false with the message when the chassis is refused.
  bool EnumerateOnce(std::string& message, bool& pcie);
  std::vector<ChassisCardDetail> OpenCards();
  int TakeCards(std::uint32_t cardType, BridgePciDevice** handles, int capacity, std::uint8_t* slotBytes) const;

  ShowMessage m_showMessage;
  LogMessage m_log;
  std::mutex m_lock;
  bool m_enumerated = false;
  std::unique_ptr<ChassisEnumerator> m_enumerator;
  std::vector<ChassisCard> m_cards;
};
