/*
 * Makes, opens and releases semaphores whose count is an atomic number in the shared record. The
 * factories have makeLocal or makeNamed build the SyncObject and move it into the Semaphore;
 * release() then raises the count without a lock and wakes announced waiters when needed.
 */
#include "vornlib/os/Semaphore.h"

#include "vornlib/os/WaitRecord.h"

namespace os {

namespace rec = wait_record;

namespace {

constexpr unsigned kSemaphoreKinds = 1u << static_cast<unsigned>(rec::Kind::Semaphore);

SyncObject::Params paramsOf(std::uint32_t initial, std::uint32_t maximum) {
  return {static_cast<std::uint32_t>(rec::Kind::Semaphore), initial, maximum, kSemaphoreKinds};
}

// A maximum of 0 is refused, as such a semaphore could not be released even once.
bool validCounts(std::uint32_t initial, std::uint32_t maximum) { return maximum >= 1 && initial <= maximum; }

}  // namespace

Result<Semaphore, SyncError> Semaphore::create(std::uint32_t initial, std::uint32_t maximum) {
  if (!validCounts(initial, maximum)) return Unexpected{SyncError::InvalidArgument};
  auto o = makeLocal(paramsOf(initial, maximum));
  if (!o) return Unexpected{o.error()};
  return Semaphore(std::move(o.value()));
}

Result<Semaphore, SyncError> Semaphore::createNamed(std::string_view name, std::uint32_t initial,
                                                    std::uint32_t maximum) {
  if (!validCounts(initial, maximum)) return Unexpected{SyncError::InvalidArgument};
  auto o = makeNamed(name, OpenMode::OpenOrCreate, paramsOf(initial, maximum));
  if (!o) return Unexpected{o.error()};
  return Semaphore(std::move(o.value()));
}

Result<Semaphore, SyncError> Semaphore::openNamed(std::string_view name) {
  // The counts 0 and 1 just fill the parameters; an existing semaphore keeps its own.
  auto o = makeNamed(name, OpenMode::OpenExisting, paramsOf(0, 1));
  if (!o) return Unexpected{o.error()};
  return Semaphore(std::move(o.value()));
}

Result<std::uint32_t, SyncError> Semaphore::release(std::uint32_t n) {
  if (n == 0) return Unexpected{SyncError::InvalidArgument};
  // The maximum is fixed when the record is made; read once per release.
  const std::uint32_t maximum = rec::u32(m_record, rec::kMaximum).load(std::memory_order_relaxed);
  std::uint32_t c = rec::state(m_record).load();
  do {
    // Compared by subtraction so that c + n cannot wrap: with maximum 5 and count 3, n = 3 exceeds
    // the 2 left and is refused. A failed exchange reloads c, so the check runs again on the fresh
    // count.
    if (c > maximum || n > maximum - c) return Unexpected{SyncError::TooMany};
  } while (!rec::state(m_record).compare_exchange_weak(c, c + n));
  // From a count above 0, every sleeper was woken by the release that left 0.
  if (c == 0 && rec::announced(m_record).load() != 0) wakeAnnounced();
  return c;
}

}  // namespace os
