#pragma once
// Who holds a named object. Each holder keeps a shared open-file-description
// lock on byte 0 of the object's holder file "r.<name>" in the namespace
// folder; the handle an object is bound to also locks byte 1. The
// kernel drops the lock when a holder dies, so "all holders are dead" is exact:
// no pid is ever mistaken for a live holder after reuse. Create, open and close
// run under the namespace's lifetime lock, so the last holder's removal never
// races with a new opener.

#include "vornlib/os/Fd.h"
#include "vornlib/os/Namespace.h"

#include <string>

namespace os {

enum class HolderError { Namespace, InvalidName, ForeignOwner, Failed };
const char* toString(HolderError e);

// Exclusive flock on "<folder>/.lifetime" for the duration of a create, open or
// close of any object of the namespace, and while a waiter's FIFO is made.
class LifetimeLock {
 public:
  static Result<LifetimeLock, HolderError> take(const Namespace& ns);
  // The same, for a namespace folder that exists already.
  static Result<LifetimeLock, HolderError> takeInFolder(const std::string& folder);
  LifetimeLock(LifetimeLock&&) = default;
  LifetimeLock& operator=(LifetimeLock&&) = default;
  const std::string& folder() const { return m_folder; }

 private:
  LifetimeLock(Fd fd, std::string folder) : m_fd(std::move(fd)), m_folder(std::move(folder)) {}
  Fd m_fd;  // the flock goes with the descriptor
  std::string m_folder;
};

class HolderLock {
 public:
  HolderLock() = default;
  // Under `lifetime`: opens "<prefix><name>" and reports in `alone` whether no
  // one else holds it. The caller then calls hold() (or drops the object).
  static Result<HolderLock, HolderError> open(const LifetimeLock& lifetime, const std::string& fileName,
                                              bool& alone);
  // Takes the shared lock (from the exclusive probe lock of open()); `bind`
  // also the binder's byte.
  bool hold(bool bind = false);
  // Someone other than this handle holds the object; asks without taking a lock.
  bool othersHold() const;
  // Another handle holds the binder's byte: the handle the object is bound to lives.
  bool binderHolds() const;
  // Under the lifetime lock: true when this was the last holder (the caller
  // removes the object); the holder file is removed then too.
  bool releaseIsLast();
  bool valid() const { return m_fd.valid(); }
  const std::string& path() const { return m_path; }

 private:
  Fd m_fd;
  std::string m_path;
};

// Probe of a holder or presence file: does anyone hold a lock on it? Takes none.
bool fileIsHeld(const std::string& path);

}  // namespace os
