/*
 * Holds the message behind a shared pointer, so copies of an exception share one text and copying
 * allocates nothing.
 */
#include "vornlib/base/VornException.h"

// A null message becomes the empty text, since a std::string must not be built from null.
VornException::VornException(const char* message, const char* file, int line)
    : m_message(std::make_shared<const std::string>(message ? message : "")),
      m_file(file),
      m_line(line) {}

VornException::VornException(const std::string& message, const char* file, int line)
    : m_message(std::make_shared<const std::string>(message)), m_file(file), m_line(line) {}

VornException::VornException(const VornException& other) noexcept = default;
VornException& VornException::operator=(const VornException& other) noexcept = default;
VornException::~VornException() = default;

// The pointer stays valid while any copy sharing the text lives.
const char* VornException::what() const noexcept { return m_message->c_str(); }

VornAssertion::VornAssertion(const char* message, const char* file, int line)
    : VornException(message, file, line) {}

void ThrowVornException(const VornException& e) { throw VornException(e); }
