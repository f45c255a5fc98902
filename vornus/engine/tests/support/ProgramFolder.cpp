/*
 * Lays out a private program folder under /tmp, copies the server and modules into it, and starts
 * the server with settings and data paths inside that folder. The destructor removes the whole
 * tree, so programs started from it should have ended by then.
 */
#include "support/ProgramFolder.h"

#include "support/EngineFixture.h"
#include "vornlib/os/PresenceLock.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace enginetest {

namespace fs = std::filesystem;

namespace {

void install(const std::string& built, const std::string& target) {
  // A new file, never one rewritten in place: the old one may still be mapped.
  std::error_code ec;
  // The error is ignored because the target usually doesn't exist yet; a failed copy below throws.
  fs::remove(target, ec);
  fs::copy_file(built, target);
  // The server skips plug-ins that group or others could change.
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace

ProgramFolder::ProgramFolder() {
  // mkdtemp() writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/synaptra-program-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_folder = pattern;
  // Parents come before children, since create_directory() makes one level only.
  for (const char* sub : {"/bin", "/bin/DeviceClients", "/config", "/data"}) {
    fs::create_directory(m_folder + sub);
    fs::permissions(m_folder + sub, fs::perms::owner_all, fs::perm_options::replace);
  }
  install(SYNAPTRA_TEST_SERVER, m_folder + "/bin/SynaptraServer");
  m_env = {"XDG_CONFIG_HOME=" + ConfigFolder(), "XDG_DATA_HOME=" + DataFolder()};
}

ProgramFolder::~ProgramFolder() {
  std::error_code ec;
  fs::remove_all(m_folder, ec);
}

void ProgramFolder::InstallPlugin(const std::string& built, const std::string& as) {
  install(built, PluginFolder() + "/" + as);
}

void ProgramFolder::InstallBeside(const std::string& built, const std::string& as) {
  install(built, BinFolder() + "/" + as);
}

testsupport::ChildProcess ProgramFolder::StartServer(const std::vector<std::string>& args) const {
  return testsupport::ChildProcess(BinFolder() + "/SynaptraServer", args, m_env);
}

bool ProgramFolder::WaitForLine(testsupport::ChildProcess& program, const std::string& text,
                                std::vector<std::string>* seen, int lineTimeoutMs) {
  // An empty string from readLine() ends the wait. The time-out starts anew with each line, so
  // steady other output can keep this going longer than lineTimeoutMs. Lines read here are
  // consumed: a later call continues after the match.
  for (std::string line = program.readLine(lineTimeoutMs); !line.empty(); line = program.readLine(lineTimeoutMs)) {
    if (seen) seen->push_back(line);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool ProgramFolder::WaitForServer(int timeoutMs) {
  return waitFor([] { return os::PresenceLock::exists("VornusIsRunning"); }, timeoutMs);
}

}  // namespace enginetest
