#pragma once
// Auto-reset and manual-reset events, named (shared by the processes of the
// namespace) or process-local. Setting one that nobody waits on is an atomic
// exchange and a load: no system call. Wait on them with os::waitForMultiple.

#include "vornlib/os/SyncObject.h"

namespace os {

class Event : public SyncObject {
 public:
  enum class Reset { Auto, Manual };

  static Result<Event, SyncError> create(Reset reset, bool initiallySet);
  // Opens the event of that name, or creates it with these parameters when
  // there is none (an existing event keeps its own; see created()).
  static Result<Event, SyncError> createNamed(std::string_view name, Reset reset, bool initiallySet);
  // Opens an existing event whatever its parameters; NotFound when there is none.
  static Result<Event, SyncError> openNamed(std::string_view name);

  // Sets the event and wakes its waiters. A named event also reports
  // NoHolders when no other handle of it is alive any more, so that a writer
  // drops it: the holders are asked on the first set, on every 1024th, and
  // whenever a dead waiter was found; the event is set either way.
  Result<void, SyncError> set();
  void reset();
  Reset resetKind() const;

  Event(Event&& o) noexcept : SyncObject(std::move(o)), m_sets(o.m_sets.load(std::memory_order_relaxed)) {}
  Event& operator=(Event&& o) noexcept {
    SyncObject::operator=(std::move(o));
    m_sets.store(o.m_sets.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

 private:
  explicit Event(SyncObject&& o) : SyncObject(std::move(o)) {}
  bool holderCheckDue();

  std::atomic<std::uint32_t> m_sets{0};
};

}  // namespace os
