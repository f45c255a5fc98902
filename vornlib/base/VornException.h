#pragma once
// Failures that the library's callers cannot be expected to test for.
// VornException marks an operational failure (a file that cannot be opened,
// sized or mapped), VornAssertion a broken consistency check. Catchers at the
// edge of a thread or a user action take both as std::exception and show what().

#include <exception>
#include <memory>
#include <string>

class VornException : public std::exception {
 public:
  // file is not copied: pass a text that lives as long as the program (__FILE__).
  VornException(const char* message, const char* file, int line);
  VornException(const std::string& message, const char* file, int line);
  VornException(const VornException& other) noexcept;
  VornException& operator=(const VornException& other) noexcept;
  ~VornException() override;

  const char* what() const noexcept override;
  const char* GetFile() const noexcept { return m_file; }
  int GetLine() const noexcept { return m_line; }

 private:
  // Shared and immutable, so that copying an exception while it is thrown or
  // caught cannot fail for want of memory.
  std::shared_ptr<const std::string> m_message;
  const char* m_file;
  int m_line;
};

class VornAssertion : public VornException {
 public:
  VornAssertion(const char* message, const char* file, int line);
};

// Throws a copy of e, as a VornException.
[[noreturn]] void ThrowVornException(const VornException& e);

// A consistency check: throws VornAssertion "Assertion \"<expr>\" failed" with
// the source text of the condition, the file and the line.
#define VORN_ASSERT(expr)                                                      \
  do {                                                                         \
    if (!(expr))                                                               \
      throw ::VornAssertion("Assertion \"" #expr "\" failed", __FILE__, __LINE__); \
  } while (0)
