#pragma once
// What the event, semaphore and wait tests share: starting sync_helper, and
// waiting until another thread or process really sleeps in a wait.

#include "support/ChildProcess.h"
#include "vornlib/os/SyncObject.h"

#include <string>
#include <vector>

namespace testsupport {

inline constexpr int kGenerousMs = 10000;

ChildProcess startSyncHelper(const std::vector<std::string>& args);

// Until `count` waiters are announced in the object's record, or 10 s passed.
// Yields in between: the record is the real object, there is nothing to sleep on.
bool waitUntilAnnounced(const os::SyncObject& object, int count);

}  // namespace testsupport
