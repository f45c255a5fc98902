#include "vornlib/base/CrashHandler.h"

#include "vornlib/os/CrashReport.h"
#include "vornlib/os/OsLog.h"
#include "vornlib/os/Process.h"
#include "vornlib/os/UserFolders.h"

#include <cstring>
#include <exception>
#include <new>

namespace {

constexpr const char* kSupportAddress = "support@korvan.com";

// Our programs have no extension to cut: the name is the file name as it is.
std::string programName() {
  auto path = os::programPath();
  if (!path) return "unknown";
  auto slash = path->find_last_of('/');
  return slash == std::string::npos ? path.value() : path->substr(slash + 1);
}

[[noreturn]] void OnAllocationFailure() {
  os::reportFatalErrorAndExit("allocation failure", __builtin_return_address(0));
}

// Runs as a plain function, not in a signal handler, so what() may be read;
// it is copied into a fixed buffer, since memory may be what ran out.
[[noreturn]] void OnTerminate() {
  char reason[512] = "terminate called";
  if (std::exception_ptr e = std::current_exception()) {
    const char* what = "not a standard exception";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    std::strncat(reason, ": uncaught exception: ", sizeof reason - std::strlen(reason) - 1);
    std::strncat(reason, what, sizeof reason - std::strlen(reason) - 1);
  }
  os::reportFatalErrorAndExit(reason, __builtin_return_address(0));
}

}  // namespace

std::string CrashMessage(const std::string& programName, const std::string& dataFolder) {
  return programName + " program encountered an error and needs to close.\n\nError information is being saved to\n\n" +
         dataFolder + "/Korvan.\n\nPlease report the problem to Korvan technical support: " + kSupportAddress + ".";
}

void InstallCrashHandlers() {
  os::CrashReportSetup setup;
  setup.programName = programName();
  auto data = os::userDataFolder();
  std::string dataFolder = data ? data.value() : std::string();
  // Created now: the handler writes into it and does nothing else.
  if (data && os::makeFolders(dataFolder + "/Korvan")) setup.folder = dataFolder + "/Korvan";
  else OS_WARN("Crash reports cannot be written: no data folder");
  setup.message = CrashMessage(setup.programName, dataFolder);
  if (auto r = os::installFatalSignalHandlers(setup); !r) OS_WARN("Crash handlers: %s", os::toString(r.error()));
  std::set_new_handler(OnAllocationFailure);
  std::set_terminate(OnTerminate);
  if (auto r = os::installShutdownSignalHandlers(); !r) OS_WARN("Shutdown signals: %s", os::toString(r.error()));
}

void InstallSignalHandlers() {
  if (auto r = os::installAlternateSignalStack(); !r) OS_WARN("Alternate signal stack: %s", os::toString(r.error()));
  std::set_terminate(OnTerminate);
}

bool ShutdownRequested() { return os::shutdownRequested(); }

int ShutdownDescriptor() { return os::shutdownDescriptor(); }
