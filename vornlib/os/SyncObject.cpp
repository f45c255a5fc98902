/*
 * Makes the record that holds an object's state, in heap memory of this process or in named shared
 * memory, and keeps track of the handle it is bound to. Both factories first take the waiters'
 * folder from the current namespace, then fill in or check the record; wakeAnnounced() needs both.
 * The binding word in the record turns to gone when the binder closes or holdersGone() finds it
 * dead, and the other handles read it there.
 */
#include "vornlib/os/SyncObject.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/WaitRecord.h"

#include <unistd.h>

#include <utility>

namespace os {

namespace rec = wait_record;

const char* toString(SyncError e) {
  switch (e) {
    case SyncError::InvalidName: return "invalid object name";
    case SyncError::InvalidArgument: return "invalid count";
    case SyncError::Namespace: return "namespace unusable";
    case SyncError::NotFound: return "no such object";
    case SyncError::WrongKind: return "object of another kind";
    case SyncError::NoMemory: return "not enough memory";
    case SyncError::TooMany: return "count would pass the maximum";
    case SyncError::NoHolders: return "no other holder is alive";
    case SyncError::Failed: return "synchronisation object failed";
  }
  return "unknown synchronisation error";
}

namespace {

SyncError fromShm(ShmError e) {
  switch (e) {
    case ShmError::InvalidName: return SyncError::InvalidName;
    case ShmError::Namespace: return SyncError::Namespace;
    case ShmError::ForeignOwner: return SyncError::Failed;
    case ShmError::NotFound: return SyncError::NotFound;
    // A size that does not fit is reported like a record that fails the kind check in makeNamed():
    // the name belongs to something else.
    case ShmError::SizeMismatch: return SyncError::WrongKind;
    case ShmError::NoMemory: return SyncError::NoMemory;
    case ShmError::Failed: return SyncError::Failed;
  }
  return SyncError::Failed;
}

struct Place {
  Namespace ns;
  std::string folder;
};

Result<Place, SyncError> currentPlace() {
  auto ns = Namespace::current();
  if (!ns) return Unexpected{SyncError::Namespace};
  auto folder = ns->folder();
  if (!folder) return Unexpected{SyncError::Namespace};
  return Place{std::move(ns.value()), std::move(folder.value())};
}

}  // namespace

SyncObject::SyncObject(SyncObject&& o) noexcept { *this = std::move(o); }

SyncObject& SyncObject::operator=(SyncObject&& o) noexcept {
  if (this == &o) return *this;
  // Must come first: unbind() writes through the old m_record, whose memory m_local or m_shm gives
  // up in the moves below.
  unbind();
  m_record = std::exchange(o.m_record, nullptr);
  m_local = std::move(o.m_local);
  m_shm = std::move(o.m_shm);
  m_folder = std::move(o.m_folder);
  // The source is left with pid 0, so its destructor does not mark the record gone while this
  // handle still holds it.
  m_binderPid = std::exchange(o.m_binderPid, 0);
  return *this;
}

SyncObject::~SyncObject() { unbind(); }

void SyncObject::unbind() {
  // A child that got this handle through fork has another pid, so destroying its copy leaves the
  // shared record alone while the parent may still use it.
  if (m_binderPid != 0 && m_binderPid == ::getpid() && m_record) rec::binding(m_record).store(rec::kBinderGone);
  m_binderPid = 0;
}

bool SyncObject::boundElsewhere() const {
  return m_binderPid == 0 && rec::binding(m_record).load(std::memory_order_relaxed) == rec::kBound;
}

bool SyncObject::binderGone() const {
  return m_binderPid == 0 && rec::binding(m_record).load(std::memory_order_relaxed) == rec::kBinderGone;
}

// When the binder was killed and two clients remain, othersHold() is still true, and it is the
// second test that finds the loss. The store then makes boundElsewhere() false, so later calls no
// longer report it from here; binderGone() does.
bool SyncObject::holdersGone() {
  if (!isNamed()) return false;
  if (!m_shm.othersHold()) return true;
  if (!boundElsewhere() || m_shm.binderHolds()) return false;
  rec::binding(m_record).store(rec::kBinderGone);
  return true;
}

int SyncObject::announcedWaiters() const { return m_record ? rec::announcedCount(m_record) : 0; }

bool SyncObject::wakeAnnounced() { return rec::wakeAnnounced(m_record, m_folder); }

Result<SyncObject, SyncError> SyncObject::makeLocal(const Params& p) {
  // The record functions work on these bytes just as on a shared mapping, so the array, 64 + 64 *
  // 8 = 576 bytes, must satisfy their size and alignment.
  static_assert(sizeof(LocalRecord) >= rec::kBytes && alignof(LocalRecord) >= rec::kAlignment);
  auto place = currentPlace();
  if (!place) return Unexpected{place.error()};
  SyncObject o;
  o.m_local = std::make_unique<LocalRecord>();
  o.m_record = o.m_local->bytes;
  o.m_folder = std::move(place->folder);
  rec::init(o.m_record, static_cast<rec::Kind>(p.kind), p.state, p.maximum);
  return o;
}

Result<SyncObject, SyncError> SyncObject::makeNamed(std::string_view name, OpenMode mode, const Params& p,
                                                    bool bind) {
  if (!isValidObjectName(name)) return Unexpected{SyncError::InvalidName};
  auto place = currentPlace();
  if (!place) return Unexpected{place.error()};
  auto init = [&p, bind](void* data, std::size_t) {
    rec::init(static_cast<std::byte*>(data), static_cast<rec::Kind>(p.kind), p.state, p.maximum,
              bind ? rec::kBound : rec::kUnbound);
  };
  auto shmMode = mode == OpenMode::OpenOrCreate ? SharedMemory::Mode::OpenOrCreate : SharedMemory::Mode::OpenExisting;
  auto shm = SharedMemory::open(place->ns, name, rec::kBytes, shmMode, init,
                                bind ? SharedMemory::Bind::IfCreated : SharedMemory::Bind::No);
  if (!shm) return Unexpected{fromShm(shm.error())};
  auto* bytes = static_cast<std::byte*>(shm->data());
  // The mask has one bit for each kind: a handle type that takes kinds 0 and 1 passes 3, and a
  // record of kind 2 is refused.
  if (!rec::isValid(bytes, shm->size(), p.acceptedKinds)) return Unexpected{SyncError::WrongKind};
  // Not an error: the caller gets the handle with m_binderPid left at 0, so closing it does not
  // mark the record.
  if (bind && !shm->bound()) OS_WARN("%.*s existed already: not bound to this handle", int(name.size()), name.data());
  SyncObject o;
  if (shm->bound()) o.m_binderPid = ::getpid();
  o.m_shm = std::move(shm.value());
  o.m_record = bytes;
  o.m_folder = std::move(place->folder);
  return o;
}

}  // namespace os
