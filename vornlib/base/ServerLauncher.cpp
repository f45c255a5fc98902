/*
 * Probes named presence locks to tell the server's state, and starts the server by spawning its
 * program and then polling the first of those locks until it appears or the checks run out.
 */
#include "vornlib/base/ServerLauncher.h"

#include "vornlib/base/ProgramLocator.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/os/Process.h"

#include <thread>

bool IsServerRunning() { return os::PresenceLock::exists("VornusIsRunning"); }

bool IsServerNetClient() { return os::PresenceLock::exists("VornusIsClient"); }

bool IsServerShowingDeviceSettings() { return os::PresenceLock::exists("VornusIsDisplayingDevSettingsDlg"); }

// Computed at each call and handed back by value, so no shared text is
// rewritten under a caller on another thread.
std::string GetServerProgramPath() { return ProgramLocator().FindProgram(kServerProgramName); }

bool StartServer() { return StartServer(GetServerProgramPath(), kServerStartPause); }

bool StartServer(const std::string& programPath, std::chrono::milliseconds pause, os::Child* started) {
  if (programPath.empty()) return false;
  auto child = os::Child::spawn(programPath, {});
  if (!child) return false;
  // Handed over before the wait, so the caller holds the process even when the checks run out and
  // the result is false.
  if (started) *started = std::move(child.value());
  for (int check = 1; check <= kServerStartChecks; ++check) {
    // Tests the lock, not the child, so a server that was already up gives true at the first
    // check.
    if (IsServerRunning()) return true;
    if (check < kServerStartChecks) std::this_thread::sleep_for(pause);
  }
  return false;
}
