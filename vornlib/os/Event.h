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
  // Like createNamed, and a new event is bound to this handle (a reader's
  // event): once this handle closes or its process dies, setting it through
  // any other handle reports NoHolders, however many others hold it. An
  // existing event is opened unbound (logged).
  static Result<Event, SyncError> createBound(std::string_view name, Reset reset, bool initiallySet);

  // Sets the event and wakes its waiters. A named event also reports
  // NoHolders when no other handle of it is alive any more, or when the
  // handle it is bound to is gone, so that a writer drops it: a closed binder
  // is seen at the next set; the holders are asked on the first set, on every
  // 1024th, whenever a dead waiter was found, and for a bound event at the
  // first set after 100 ms without asking. The event is set either way.
  Result<void, SyncError> set();
  void reset();
  Reset resetKind() const;

  Event(Event&& o) noexcept
      : SyncObject(std::move(o)),
        m_sets(o.m_sets.load(std::memory_order_relaxed)),
        m_askedAtMs(o.m_askedAtMs.load(std::memory_order_relaxed)) {}
  Event& operator=(Event&& o) noexcept {
    SyncObject::operator=(std::move(o));
    m_sets.store(o.m_sets.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_askedAtMs.store(o.m_askedAtMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

 private:
  explicit Event(SyncObject&& o) : SyncObject(std::move(o)) {}
  bool holderCheckDue();

  std::atomic<std::uint32_t> m_sets{0};
  std::atomic<std::int64_t> m_askedAtMs{0};
};

}  // namespace os
