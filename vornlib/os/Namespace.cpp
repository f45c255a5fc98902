/*
 * Derives shared-memory names and a private folder from the effective user id and a namespace
 * name. A Namespace is made by named, directly or through current, which checks the name first, so
 * the part that goes into paths holds neither slash nor dot. folder creates and checks the base
 * and then the namespace level, while folderPath only builds the same string.
 */
#include "vornlib/os/Namespace.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

const char* toString(NamespaceError e) {
  switch (e) {
    case NamespaceError::InvalidNamespace: return "invalid namespace name";
    case NamespaceError::InvalidName: return "invalid object name";
    case NamespaceError::FolderUnusable: return "namespace folder unusable";
    case NamespaceError::ForeignOwner: return "owned by another user";
  }
  return "unknown namespace error";
}

namespace {

// Spelled out because isalnum depends on the locale and is undefined for negative char values.
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// '/' is not among them, so a name stays a single path component.
bool isNameChar(char c) {
  return isAlnum(c) || c == ' ' || c == '_' || c == '.' || c == ',' || c == '-';
}

bool allNameChars(std::string_view s) {
  for (char c : s)
    if (!isNameChar(c)) return false;
  return true;
}

// Creates one folder level 0700, or accepts an existing one of ours that
// nobody else may enter.
bool ensurePrivateFolder(const std::string& path, NamespaceError& err) {
  // Creating first and accepting EEXIST leaves no gap between a test and the creation, so two
  // processes that start together can both go on.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    OS_WARN("Cannot create folder %s: %s", path.c_str(), errnoText(errno).c_str());
    err = NamespaceError::FolderUnusable;
    return false;
  }
  struct stat st {};
  // lstat does not follow links, so a link under this name fails the folder test even when it
  // leads to a folder.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    OS_WARN("Namespace folder %s is not a folder", path.c_str());
    err = NamespaceError::FolderUnusable;
    return false;
  }
  // 077 covers all group and other bits: mode 0700 passes, while 0750 leaves 050 and is refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    OS_WARN("Namespace folder %s belongs to another user or is open to others", path.c_str());
    err = NamespaceError::ForeignOwner;
    return false;
  }
  return true;
}

std::string runtimeBase() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // An empty or relative value is passed over, since the folder would then depend on the current
  // one. The fallback carries the user id because /tmp is shared by all users.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/synaptra";
  return "/tmp/synaptra-" + std::to_string(::geteuid());
}

}  // namespace

bool isValidNamespaceName(std::string_view ns) {
  if (ns.empty() || ns.size() > kMaxNamespaceLength) return false;
  for (char c : ns)
    if (!isAlnum(c) && c != '_' && c != '-') return false;
  return true;
}

bool isValidOutsideName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxOutsideNameLength && allNameChars(name);
}

bool isValidObjectName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxObjectNameLength && allNameChars(name);
}

Result<Namespace, NamespaceError> Namespace::current() {
  const char* env = std::getenv("SYNAPTRA_NAMESPACE");
  // Only an unset variable means "default"; one that is set but empty is passed on and fails the
  // name check.
  return named(env ? std::string(env) : std::string("default"));
}

Result<Namespace, NamespaceError> Namespace::named(std::string ns) {
  if (!isValidNamespaceName(ns)) return Unexpected{NamespaceError::InvalidNamespace};
  return Namespace(std::move(ns));
}

std::string Namespace::shmPrefix() const {
  // User 1000 in namespace "a" gets "/synaptra.1000.a."; the closing dot keeps this from also
  // matching names of namespace "ab".
  return "/synaptra." + std::to_string(::geteuid()) + "." + m_name + ".";
}

std::string Namespace::shmName(std::string_view object) const {
  return shmPrefix() + std::string(object);
}

std::string Namespace::folderPath() const { return runtimeBase() + "/" + m_name; }

Result<std::string, NamespaceError> Namespace::folder() const {
  NamespaceError err{};
  std::string base = runtimeBase();
  // mkdir makes one level at a time, so the base has to exist before the namespace folder.
  if (!ensurePrivateFolder(base, err)) return Unexpected{err};
  std::string path = base + "/" + m_name;
  if (!ensurePrivateFolder(path, err)) return Unexpected{err};
  return path;
}

Namespace currentNamespaceOrExit() {
  auto ns = Namespace::current();
  if (!ns) {
    std::fprintf(stderr,
                 "SYNAPTRA_NAMESPACE must be 1 to 32 letters, digits, '_' or '-'.\n");
    std::exit(2);
  }
  return ns.value();
}

}  // namespace os
