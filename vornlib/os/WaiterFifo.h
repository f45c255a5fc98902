#pragma once
// Private to the layer. Each waiting thread sleeps on a FIFO of its own,
// "w.<tid>.<nonce>" in the namespace folder; its 64-bit key (tid and nonce)
// is what it announces in the records it waits on. The nonce is new for each
// FIFO, so a reused tid never matches a stale announcement.

#include "vornlib/os/Fd.h"

#include <cstdint>
#include <string>

namespace os {

// Keys never use bit 63: it marks a slot that is being released.
inline constexpr std::uint64_t kReleasingMark = std::uint64_t{1} << 63;

class WaiterFifo {
 public:
  WaiterFifo() = default;
  WaiterFifo(const WaiterFifo&) = delete;
  WaiterFifo& operator=(const WaiterFifo&) = delete;
  ~WaiterFifo();

  // The calling thread's FIFO in `folder`, made on first use (and again after
  // a fork or for another folder); nullptr when it cannot be made (logged once).
  static WaiterFifo* forThisThread(const std::string& folder);

  std::uint64_t key() const { return m_key; }
  int fd() const { return m_read.get(); }
  // Empties the FIFO; called before the states are checked, so a wake-up
  // written after the check is still there for poll.
  void drain();

 private:
  bool make(const std::string& folder);
  void remove();

  Fd m_read;
  Fd m_write;  // our own writer: without one, poll reports POLLHUP once a setter closes
  std::string m_path;
  std::string m_folder;
  std::uint64_t m_key = 0;
  int m_pid = 0;
};

std::string waiterFifoPath(const std::string& folder, std::uint64_t key);

enum class WakeOutcome {
  Woken,   // a byte is in the FIFO (written now, or the FIFO was already full)
  Dead,    // nobody reads that FIFO any more: its waiter died
  Failed,  // could not tell (logged once)
};

// Writes one byte to the FIFO of `key`. Open write ends are kept per key.
WakeOutcome wakeWaiter(const std::string& folder, std::uint64_t key);

// Without writing: is the waiter of `key` gone? (Used to reclaim slots.)
bool waiterIsGone(const std::string& folder, std::uint64_t key);

}  // namespace os
