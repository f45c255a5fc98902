#pragma once
// A loaded shared library (plug-ins, timing modules). Only absolute paths are
// loaded, so nothing is ever picked up from the current folder or a search
// path; RTLD_LOCAL keeps each module's copy of the core library's statics.

#include "vornlib/os/Result.h"

#include <string>
#include <vector>

namespace os {

enum class ModuleError {
  RelativePath,
  NotFound,
  Unsafe,          // writable by group or others, or owned by someone else
  LoadFailed,
  SymbolNotFound,
  Failed,
};
const char* toString(ModuleError e);

struct ModuleFailure {
  ModuleError error = ModuleError::Failed;
  std::string text;  // dlerror or errno text, with the path
};

class Module {
 public:
  enum class Check { None, Safety };

  Module() = default;
  Module(Module&& o) noexcept;
  Module& operator=(Module&& o) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();

  // Check::Safety refuses what isSafeToLoad refuses.
  static Result<Module, ModuleFailure> open(const std::string& path, Check check = Check::None);

  Result<void*, ModuleFailure> symbol(const char* name) const;
  const std::string& path() const { return m_path; }
  bool valid() const { return m_handle != nullptr; }
  void close();

 private:
  void* m_handle = nullptr;
  std::string m_path;
};

// A module file, and the folders that hold it and its target, must belong to
// us or root and must not be writable by group or others: anyone who can
// replace the file runs code in the server. Logs the reason when refused.
Result<void, ModuleFailure> isSafeToLoad(const std::string& path);

// Absolute paths of the "*.so" files of a folder, sorted by name. Unsafe files
// are left out with a warning; an unsafe folder yields nothing.
Result<std::vector<std::string>, ModuleFailure> listModules(const std::string& folder);

// Full path of the file (program or shared library) that holds the code or
// data at address; for the core library, which every module links statically,
// that is the calling module's own file.
Result<std::string, ModuleError> moduleFileOf(const void* address);

}  // namespace os
