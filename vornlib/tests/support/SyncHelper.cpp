/*
 * Starts the helper program and polls a sync object until its announced waiters reach a wanted
 * number.
 */
#include "support/SyncHelper.h"

#include "support/TestNamespace.h"

#include <chrono>
#include <thread>

namespace testsupport {

ChildProcess startSyncHelper(const std::vector<std::string>& args) {
  return ChildProcess::start(helperPath("sync_helper"), args);
}

bool waitUntilAnnounced(const os::SyncObject& object, int count) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
  // Waits for exact equality, so more waiters than count also keep it polling.
  while (object.announcedWaiters() != count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace testsupport
