#pragma once
// Counting semaphores with a maximum, named (shared by the processes of the
// namespace) or process-local. Releasing one that nobody waits on is a
// compare-and-swap and a load: no system call. A wait takes one count.

#include "vornlib/os/SyncObject.h"

namespace os {

class Semaphore : public SyncObject {
 public:
  static Result<Semaphore, SyncError> create(std::uint32_t initial, std::uint32_t maximum);
  // Opens the semaphore of that name, or creates it with these counts when
  // there is none (an existing one keeps its own; see created()).
  static Result<Semaphore, SyncError> createNamed(std::string_view name, std::uint32_t initial,
                                                  std::uint32_t maximum);
  // Opens an existing semaphore whatever its counts; NotFound when there is none.
  static Result<Semaphore, SyncError> openNamed(std::string_view name);

  // Adds n and returns the count before; TooMany (and no change) when the
  // count would pass the maximum.
  Result<std::uint32_t, SyncError> release(std::uint32_t n = 1);

 private:
  explicit Semaphore(SyncObject&& o) : SyncObject(std::move(o)) {}
};

}  // namespace os
