#pragma once
// The per-user namespace that every named object of the system lives in.
// Shared memory is "/synaptra.<uid>.<ns>.<name>"; files (holder locks, presence
// locks, waiter FIFOs) live in the namespace folder. <ns> comes from
// SYNAPTRA_NAMESPACE so tests and a running system never meet.

#include "vornlib/os/Result.h"

#include <string>
#include <string_view>

namespace os {

enum class NamespaceError {
  InvalidNamespace,   // SYNAPTRA_NAMESPACE breaks the naming rule
  InvalidName,        // object name breaks the naming rule
  FolderUnusable,     // namespace folder cannot be created or opened
  ForeignOwner,       // folder or object belongs to another user, or is open to others
};
const char* toString(NamespaceError e);

inline constexpr std::size_t kMaxNamespaceLength = 32;
// Names that come from outside input (pool names in packets and files).
inline constexpr std::size_t kMaxOutsideNameLength = 64;
// Object names are an outside name plus the suffix of the object kind ("E123").
inline constexpr std::size_t kMaxObjectNameLength = kMaxOutsideNameLength + 16;

bool isValidNamespaceName(std::string_view ns);
bool isValidOutsideName(std::string_view name);
bool isValidObjectName(std::string_view name);

class Namespace {
 public:
  // The namespace of this process: SYNAPTRA_NAMESPACE, "default" when unset.
  static Result<Namespace, NamespaceError> current();
  static Result<Namespace, NamespaceError> named(std::string ns);

  const std::string& name() const { return m_name; }
  std::string shmPrefix() const;  // "/synaptra.<uid>.<ns>."
  std::string shmName(std::string_view object) const;
  // The namespace folder, created 0700 when missing; refused when it belongs to
  // another user or others may enter it.
  Result<std::string, NamespaceError> folder() const;
  std::string folderPath() const;  // without creating or checking it

 private:
  explicit Namespace(std::string n) : m_name(std::move(n)) {}
  std::string m_name;
};

// For main(): logs and exits with code 2 when SYNAPTRA_NAMESPACE is invalid.
Namespace currentNamespaceOrExit();

}  // namespace os
