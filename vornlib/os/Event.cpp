#include "vornlib/os/Event.h"

#include "vornlib/os/WaitRecord.h"

#include <time.h>

namespace os {

namespace rec = wait_record;

namespace {

constexpr unsigned kEventKinds =
    1u << static_cast<unsigned>(rec::Kind::AutoEvent) | 1u << static_cast<unsigned>(rec::Kind::ManualEvent);
// Asking the holders is a system call; often enough that a writer notices a
// dead reader within a moment of data, rare enough that setting stays cheap.
constexpr std::uint32_t kHolderCheckEvery = 1024;
// A writer that sets a bound event seldom (one request a minute) still drops
// it soon after its reader died; one system call per event and interval.
constexpr std::int64_t kBinderCheckMs = 100;

// The coarse clock is a read of the vDSO page, a few ns: cheap enough for every set.
std::int64_t coarseNowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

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

Result<Event, SyncError> Event::createBound(std::string_view name, Reset reset, bool initiallySet) {
  auto o = makeNamed(name, OpenMode::OpenOrCreate, paramsOf(reset, initiallySet), true);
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
  const bool byCount = n % kHolderCheckEvery == 0;
  if (!byCount && !boundElsewhere()) return false;
  const std::int64_t now = coarseNowMs();
  if (!byCount && now - m_askedAtMs.load(std::memory_order_relaxed) < kBinderCheckMs) return false;
  m_askedAtMs.store(now, std::memory_order_relaxed);
  return true;
}

Result<void, SyncError> Event::set() {
  // Asked before the change: a waiter woken by this set may end at once.
  bool gone = isNamed() && (binderGone() || (holderCheckDue() && holdersGone()));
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
