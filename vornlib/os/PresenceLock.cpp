/*
 * Holds and probes named presences as locks on files in a namespace folder. create() and close()
 * both take the LifetimeLock of that namespace before they open or release the holder file, and
 * keep it until they return. exists() skips that step and only asks whether the file is held.
 */
#include "vornlib/os/PresenceLock.h"

namespace os {

const char* toString(PresenceError e) {
  switch (e) {
    case PresenceError::InvalidName: return "invalid presence name";
    case PresenceError::Namespace: return "namespace unusable";
    case PresenceError::ForeignOwner: return "owned by another user";
    case PresenceError::Failed: return "presence lock failed";
  }
  return "unknown presence error";
}

namespace {

std::string fileName(std::string_view name) { return "p." + std::string(name); }

PresenceError fromHolder(HolderError e) {
  switch (e) {
    case HolderError::ForeignOwner: return PresenceError::ForeignOwner;
    case HolderError::InvalidName: return PresenceError::InvalidName;
    case HolderError::Namespace: return PresenceError::Namespace;
    case HolderError::Failed: return PresenceError::Failed;
  }
  return PresenceError::Failed;
}

}  // namespace

// close() must come first: it needs the old m_nsName to find the namespace of the old holder, and
// the two moves overwrite both.
PresenceLock& PresenceLock::operator=(PresenceLock&& o) noexcept {
  if (this != &o) {
    close();
    m_holder = std::move(o.m_holder);
    m_nsName = std::move(o.m_nsName);
  }
  return *this;
}

PresenceLock::~PresenceLock() { close(); }

Result<PresenceLock, PresenceError> PresenceLock::create(std::string_view name, bool& alreadyExisted) {
  if (!isValidObjectName(name)) return Unexpected{PresenceError::InvalidName};
  auto ns = Namespace::current();
  if (!ns) return Unexpected{PresenceError::Namespace};
  auto lifetime = LifetimeLock::take(ns.value());
  if (!lifetime) return Unexpected{fromHolder(lifetime.error())};
  bool alone = false;
  auto holder = HolderLock::open(lifetime.value(), fileName(name), alone);
  if (!holder) return Unexpected{fromHolder(holder.error())};
  if (!holder->hold()) return Unexpected{PresenceError::Failed};
  // Written only on success, so after an error the caller's variable keeps its earlier value.
  alreadyExisted = !alone;
  PresenceLock p;
  p.m_holder = std::move(holder.value());
  p.m_nsName = ns->name();
  return p;
}

bool PresenceLock::exists(std::string_view name) {
  if (!isValidObjectName(name)) return false;
  auto ns = Namespace::current();
  if (!ns) return false;
  return fileIsHeld(ns->folderPath() + "/" + fileName(name));
}

void PresenceLock::close() {
  if (!m_holder.valid()) return;
  // The name stored by create() leads back to the namespace the lock was made in, whatever
  // current() would answer now.
  auto ns = Namespace::named(m_nsName);
  if (!ns) {
    m_holder = HolderLock();
    return;
  }
  auto lifetime = LifetimeLock::take(ns.value());
  m_holder.releaseIsLast();
}

}  // namespace os
