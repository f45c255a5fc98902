// Removes the namespaces of this user whose holders are all dead: shared memory
// and namespace folders that crashed programs or killed tests left behind.
// Namespaces that a live process still holds are left alone, and so are the
// tests' folders under /tmp that changed within the last hour.

#include "vornlib/os/SharedMemory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> runtimeBases() {
  std::vector<std::string> bases;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR")) bases.push_back(x);
  bases.push_back("");  // the fallback under /tmp
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/tmp", ec))
    if (e.path().filename().string().rfind("synaptra-test-", 0) == 0) bases.push_back(e.path().string());
  return bases;
}

void useBase(const std::string& base) {
  if (base.empty()) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
}

// Whether nothing in the folder changed for an hour: a test that still runs
// writes its files there, though it may hold no namespace (yet).
bool untouchedForAnHour(const std::string& folder) {
  const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code ec;
  if (fs::last_write_time(folder, ec) > limit || ec) return false;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code tec;
    if (it->last_write_time(tec) > limit || tec) return false;
  }
  return !ec;
}

std::set<std::string> namespacesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

int main() {
  // "synaptra.<uid>." without the namespace part.
  std::string probe = os::Namespace::named("x").value().shmPrefix();
  std::string shmPrefix = probe.substr(1, probe.size() - 3);
  std::set<std::string> shmSpaces;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/dev/shm", ec)) {
    std::string n = e.path().filename().string();
    if (n.rfind(shmPrefix, 0) != 0) continue;
    auto dot = n.find('.', shmPrefix.size());
    if (dot != std::string::npos) shmSpaces.insert(n.substr(shmPrefix.size(), dot - shmPrefix.size()));
  }

  std::set<std::string> live;
  int removed = 0;
  for (const std::string& base : runtimeBases()) {
    useBase(base);
    auto any = os::Namespace::named("default");
    std::string parent = fs::path(any.value().folderPath()).parent_path().string();
    for (const std::string& n : namespacesIn(parent)) {
      auto ns = os::Namespace::named(n);
      if (!ns) continue;
      if (os::removeNamespaceIfDead(ns.value())) ++removed;
      else live.insert(n);
    }
    if (base.rfind("/tmp/synaptra-test-", 0) == 0 && namespacesIn(parent).empty() && untouchedForAnHour(base))
      fs::remove_all(base, ec);
  }
  // Shared memory of namespaces with no folder left anywhere.
  for (const std::string& n : shmSpaces) {
    if (live.count(n)) continue;
    auto ns = os::Namespace::named(n);
    if (!ns) continue;
    std::string prefix = ns.value().shmPrefix().substr(1);
    for (auto& e : fs::directory_iterator("/dev/shm", ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) fs::remove(e.path(), ec);
  }
  std::printf("synaptra-nsclean: %d dead namespaces removed, %zu in use\n", removed, live.size());
  return 0;
}
