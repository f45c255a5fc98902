#include "vornlib/os/Event.h"

#include "vornlib/os/WaitRecord.h"

namespace os {

namespace rec = wait_record;

namespace {

constexpr unsigned kEventKinds =
    1u << static_cast<unsigned>(rec::Kind::AutoEvent) | 1u << static_cast<unsigned>(rec::Kind::ManualEvent);
// Asking the holders is a system call; often enough that a writer notices a
// dead reader within a moment of data, rare enough that setting stays cheap.
constexpr std::uint32_t kHolderCheckEvery = 1024;

SyncObject::Params paramsOf(Event::Reset reset, bool initiallySet) {
  auto kind = reset == Event::Reset::Auto ? rec::Kind::AutoEvent : rec::Kind::ManualEvent;
  return {static_cast<std::uint32_t>(kind), initiallySet ? 1u : 0u, 1u, kEventKinds};
}

}  // namespace

Result<Event, SyncError> Event::create(Reset reset, bool initiallySet) {
  auto o = makeLocal(paramsOf(reset, initiallySet));
  if (!o) return Unexpected{o.error()};
  return Event(std::move(o.value()));
}

Result<Event, SyncError> Event::createNamed(std::string_view name, Reset reset, bool initiallySet) {
  auto o = makeNamed(name, OpenMode::OpenOrCreate, paramsOf(reset, initiallySet));
  if (!o) return Unexpected{o.error()};
  return Event(std::move(o.value()));
}

Result<Event, SyncError> Event::openNamed(std::string_view name) {
  auto o = makeNamed(name, OpenMode::OpenExisting, paramsOf(Reset::Auto, false));
  if (!o) return Unexpected{o.error()};
  return Event(std::move(o.value()));
}

bool Event::holderCheckDue() {
  // Not a read-modify-write: a count lost between two setting threads only
  // moves the next check.
  std::uint32_t n = m_sets.load(std::memory_order_relaxed);
  m_sets.store(n + 1, std::memory_order_relaxed);
  return n % kHolderCheckEvery == 0;
}

Result<void, SyncError> Event::set() {
  // Asked before the change: a waiter woken by this set may end at once.
  bool gone = isNamed() && holderCheckDue() && holdersGone();
  // Already set: whoever set it woke the waiters that slept then.
  if (rec::state(m_record).exchange(1) == 0 && rec::announced(m_record).load() != 0 && wakeAnnounced())
    gone = gone || holdersGone();
  if (gone) return Unexpected{SyncError::NoHolders};
  return {};
}

void Event::reset() { rec::state(m_record).store(0); }

Event::Reset Event::resetKind() const {
  return rec::kindOf(m_record) == rec::Kind::ManualEvent ? Reset::Manual : Reset::Auto;
}

}  // namespace os
