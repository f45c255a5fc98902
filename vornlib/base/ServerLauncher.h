#pragma once
// Whether the acquisition server runs, and starting it. The client calls these
// before it opens a pool. The presence tests only probe: they never take the
// lock, so a probe cannot make a server that is starting at that moment
// believe another one already runs.

#include <chrono>
#include <string>

namespace os {
class Child;
}

inline constexpr const char* kServerProgramName = "SynaptraServer";
// 21 checks with 20 pauses between them: about 10 s for the server to come up.
inline constexpr int kServerStartChecks = 21;
inline constexpr std::chrono::milliseconds kServerStartPause{500};

// "VornusIsRunning": held by the server once it is fully up.
bool IsServerRunning();
// "VornusIsClient": the server runs as a VornNet client.
bool IsServerNetClient();
// "VornusIsDisplayingDevSettingsDlg": a device-settings dialog is open in it.
bool IsServerShowingDeviceSettings();

// Full path of the server program, found as ProgramLocator::FindProgram finds
// programs; the empty text when it is not installed.
std::string GetServerProgramPath();

// Starts GetServerProgramPath() with no arguments and waits for it to run.
bool StartServer();
// The same with the program and the pause between checks given. False at once
// when the program cannot be started; else true as soon as IsServerRunning,
// false after the last check. `started`, when given, receives the program.
bool StartServer(const std::string& programPath, std::chrono::milliseconds pause, os::Child* started = nullptr);
