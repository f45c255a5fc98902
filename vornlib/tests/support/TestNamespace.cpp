/*
 * Gives a test its own namespace name and runtime folder through two environment variables, and
 * puts the earlier values back afterwards. SecondNamespace sets up another one beside it but
 * leaves the first in force, and Env hands the second's settings on as text.
 */
#include "support/TestNamespace.h"

#include "support/ChildProcess.h"

#include "vornlib/os/SharedMemory.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace testsupport {

namespace {

// The process id separates test programs running at once, the counter the namespaces within one:
// "t4711_0", then "t4711_1".
std::string uniqueName() {
  static std::atomic<int> counter{0};
  return "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// The flag tells a variable that was unset from one that was set but empty.
void restore(const char* var, bool had, const std::string& old) {
  if (had) ::setenv(var, old.c_str(), 1);
  else ::unsetenv(var);
}

}  // namespace

TestNamespace::TestNamespace() : m_name(uniqueName()) {
  if (const char* v = std::getenv("SYNAPTRA_NAMESPACE")) m_hadNs = true, m_oldNs = v;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR")) m_hadRuntime = true, m_oldRuntime = v;
  char tmpl[] = "/tmp/synaptra-test-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  m_runtime = dir ? dir : "/tmp";
  ::setenv("SYNAPTRA_NAMESPACE", m_name.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
}

TestNamespace::~TestNamespace() {
  // Looked up by the stored name, so this doesn't depend on what the environment says now.
  if (auto ns = os::Namespace::named(m_name)) {
    os::removeDeadObjects(ns.value());
    os::removeNamespaceIfDead(ns.value());
  }
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_runtime, ec);
  restore("SYNAPTRA_NAMESPACE", m_hadNs, m_oldNs);
  restore("XDG_RUNTIME_DIR", m_hadRuntime, m_oldRuntime);
}

SecondNamespace::Saved::Saved()
    : ns(std::getenv("SYNAPTRA_NAMESPACE") ? std::getenv("SYNAPTRA_NAMESPACE") : ""),
      runtime(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "") {}

void SecondNamespace::Saved::Restore() const {
  ::setenv("SYNAPTRA_NAMESPACE", ns.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// Building m_ns has switched both variables to the second namespace; this switches them back.
SecondNamespace::SecondNamespace() { m_saved.Restore(); }

// The second namespace is cleaned up as from inside it; its destructor then
// puts the test's own back.
SecondNamespace::~SecondNamespace() {
  ::setenv("SYNAPTRA_NAMESPACE", m_ns.name().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", m_ns.runtimeDir().c_str(), 1);
}

// In NAME=value form, for a process that should run in the second namespace while this one stays
// in the first.
std::vector<std::string> SecondNamespace::Env() const {
  return {"SYNAPTRA_NAMESPACE=" + m_ns.name(), "XDG_RUNTIME_DIR=" + m_ns.runtimeDir()};
}

std::string helperPath(const char* name) { return std::string(helperDir()) + "/" + name; }

}  // namespace testsupport
