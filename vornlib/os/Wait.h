#pragma once
// One wait over events, semaphores, timers and descriptors (sockets), with a
// time-out in milliseconds (kInfinite: none). The lowest index that is
// signalled wins; auto-reset events, semaphores and timers are consumed by
// the wait that returns them, manual-reset events and descriptors are not.

#include "vornlib/os/Event.h"
#include "vornlib/os/Semaphore.h"
#include "vornlib/os/Timer.h"
#include "vornlib/os/WaitResult.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace os {

// Poll interest for a raw descriptor; the caller reads or writes it.
enum FdInterest : unsigned { kReadable = 1, kWritable = 2 };

inline constexpr std::size_t kMaxWaitItems = 64;

class WaitItem {
 public:
  WaitItem(SyncObject& object) : m_sync(&object) {
    assert(object.m_record && "wait on a moved-from event or semaphore");
  }
  WaitItem(Timer& timer) : m_timer(&timer) {}
  // Signalled when the descriptor is ready for `interest`, or has an error or
  // hang-up the caller must see.
  static WaitItem descriptor(int fd, unsigned interest) { return WaitItem(fd, interest); }

 private:
  friend struct WaitAccess;
  WaitItem(int fd, unsigned interest) : m_fd(fd), m_interest(interest) {}

  SyncObject* m_sync = nullptr;
  Timer* m_timer = nullptr;
  int m_fd = -1;
  unsigned m_interest = 0;
};

WaitResult waitForMultiple(std::span<const WaitItem> items, int timeoutMs);
WaitResult waitForMultiple(std::initializer_list<WaitItem> items, int timeoutMs);
WaitResult waitForSingle(const WaitItem& item, int timeoutMs);

// Opt-in, for the calling thread (off by default): before a wait on events
// and semaphores only goes to sleep, spin up to maxNs for one of them, so a
// setter of a busy stream finds nobody asleep and skips the wake-up write.
// Adaptive: a spin that goes unanswered shrinks the next one (to nothing on
// an idle stream, until a wait is answered within maxNs again), so an idle
// or slow stream wastes little. On a machine of one or two cores the spin
// yields often. 0 turns it off.
void setWaitSpin(std::int64_t maxNs);
std::int64_t waitSpin();

}  // namespace os
