/*
 * Loads shared libraries from absolute paths and finds modules in a folder or by an address inside
 * them. Failures in loading, checking and scanning go through fail, which logs the text and also
 * returns it, so a caller that logs it again repeats the message. isSafeToLoad examines the folder
 * and the resolved target; Module::open runs it on request, and listModules runs it on each
 * candidate. A Module owns its dlopen handle, passes it on when moved and closes it when
 * destroyed, so pointers from symbol() must not be used after that.
 */
#include "vornlib/os/Module.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

namespace os {

const char* toString(ModuleError e) {
  switch (e) {
    case ModuleError::RelativePath: return "not an absolute path";
    case ModuleError::NotFound: return "no such module";
    case ModuleError::Unsafe: return "writable by others or owned by another user";
    case ModuleError::LoadFailed: return "cannot load module";
    case ModuleError::SymbolNotFound: return "no such symbol";
    case ModuleError::Failed: return "module failure";
  }
  return "unknown module error";
}

namespace {

Unexpected<ModuleFailure> fail(ModuleError e, std::string text) {
  OS_WARN("%s", text.c_str());
  return Unexpected{ModuleFailure{e, std::move(text)}};
}

std::string dlText() {
  // dlerror clears the pending error as it returns it, so a second call would lose the text; null
  // means none was pending.
  const char* e = ::dlerror();
  return e ? e : "unknown dynamic loader error";
}

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  // Expects an absolute path. "/opt/x/a.so" gives "/opt/x"; "/a.so" has its only slash at 0, where
  // substr would give an empty string instead of the root folder.
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool endsWithSo(const std::string& name) {
  // The size test keeps the subtraction from wrapping around and leaves out a file named just
  // ".so".
  return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

// Owner us or root, no write bit for group or others.
Result<void, ModuleFailure> checkEntry(const std::string& path, bool wantFolder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, because building the message may change errno.
    int err = errno;
    return fail(err == ENOENT ? ModuleError::NotFound : ModuleError::Failed,
                "Cannot examine module path " + path + ": " + errnoText(err));
  }
  if (wantFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return fail(ModuleError::Unsafe, "Not loading " + path + ": not a " + (wantFolder ? "folder" : "file"));
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return fail(ModuleError::Unsafe, "Not loading from " + path + ": owned by user " + std::to_string(st.st_uid));
  // This refuses a shared folder such as /tmp as well, even with its sticky bit set.
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return fail(ModuleError::Unsafe, "Not loading from " + path + ": writable by group or others");
  return {};
}

}  // namespace

// The source is left with a null handle, so its destructor does not close the library that now
// belongs here.
Module::Module(Module&& o) noexcept : m_handle(std::exchange(o.m_handle, nullptr)), m_path(std::move(o.m_path)) {}

Module& Module::operator=(Module&& o) noexcept {
  // Without this test a move onto itself would close the handle and then keep null.
  if (this != &o) {
    close();
    m_handle = std::exchange(o.m_handle, nullptr);
    m_path = std::move(o.m_path);
  }
  return *this;
}

Module::~Module() { close(); }

void Module::close() {
  if (!m_handle) return;
  // The handle is cleared before the call, so closing again does nothing. The loader counts
  // references: the library can be unmapped only when its last handle is closed.
  if (::dlclose(std::exchange(m_handle, nullptr)) != 0)
    OS_WARN("Cannot unload module %s: %s", m_path.c_str(), dlText().c_str());
}

Result<Module, ModuleFailure> Module::open(const std::string& path, Check check) {
  if (path.empty() || path[0] != '/')
    return fail(ModuleError::RelativePath, "Refusing to load the module \"" + path + "\": not an absolute path");
  if (check == Check::Safety) {
    auto safe = isSafeToLoad(path);
    if (!safe) return Unexpected{safe.error()};
  }
  // dlopen reports its failures only as text, so a missing file is told apart here. Other access
  // errors fall through to dlopen, which gives its own reason.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT)
    return fail(ModuleError::NotFound, "Cannot load module " + path + ": " + errnoText(ENOENT));
  Module m;
  // RTLD_NOW resolves the functions the library needs right away, so a missing one fails here and
  // not at its first call.
  m.m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.m_handle) return fail(ModuleError::LoadFailed, "Cannot load module " + path + ": " + dlText());
  m.m_path = path;
  return m;
}

Result<void*, ModuleFailure> Module::symbol(const char* name) const {
  if (!m_handle) return fail(ModuleError::Failed, std::string("No module loaded to look up ") + name);
  ::dlerror();
  // The dlerror call above discards an older error, which would otherwise be taken for a failure
  // of this lookup.
  void* p = ::dlsym(m_handle, name);
  // A symbol may legitimately be null; only dlerror tells a missing one apart.
  if (const char* e = ::dlerror())
    return fail(ModuleError::SymbolNotFound, "Module " + m_path + " has no symbol " + name + ": " + e);
  return p;
}

Result<void, ModuleFailure> isSafeToLoad(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return fail(ModuleError::RelativePath, "Refusing to check the module \"" + path + "\": not an absolute path");
  auto folder = checkEntry(folderOf(path), true);
  if (!folder) return folder;
  // A link is judged by what it leads to as well as by where it sits.
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) {
    int err = errno;
    return fail(err == ENOENT ? ModuleError::NotFound : ModuleError::Failed,
                "Cannot resolve module path " + path + ": " + errnoText(err));
  }
  std::string target(real);
  // For /opt/plug/a.so linked to /usr/lib/b.so, this checks /opt/plug, then /usr/lib, then the
  // file b.so itself.
  if (target != path) {
    auto targetFolder = checkEntry(folderOf(target), true);
    if (!targetFolder) return targetFolder;
  }
  return checkEntry(target, false);
}

Result<std::vector<std::string>, ModuleFailure> listModules(const std::string& folder) {
  if (folder.empty() || folder[0] != '/')
    return fail(ModuleError::RelativePath, "Refusing to scan the folder \"" + folder + "\": not an absolute path");
  // Drops one trailing slash, so "/opt/m/" becomes "/opt/m", but leaves the root folder "/" as it
  // is.
  std::string base = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  auto safe = checkEntry(base, true);
  if (!safe) return Unexpected{safe.error()};
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return fail(ModuleError::Failed, "Cannot scan module folder " + base + ": " + errnoText(errno));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if (endsWithSo(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(dir);
  // readdir returns entries in no set order; sorting gives callers the same order on every run.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const auto& n : names) {
    std::string p = (base == "/" ? "" : base) + "/" + n;
    // A refused file has been logged by then and is skipped, without failing the whole scan.
    if (isSafeToLoad(p)) paths.push_back(std::move(p));
  }
  return paths;
}

Result<std::string, ModuleError> moduleFileOf(const void* address) {
  Dl_info info {};
  // Unlike the other loader calls, dladdr returns 0 on failure.
  if (::dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0]) return Unexpected{ModuleError::NotFound};
  // The main program may be named as it was started; its real path is in /proc.
  if (info.dli_fname[0] != '/') {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned count.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return Unexpected{ModuleError::Failed};
    return std::string(buf, std::size_t(n));
  }
  return std::string(info.dli_fname);
}

}  // namespace os
