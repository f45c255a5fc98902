#pragma once
// Names of threads as ps, top and debuggers show them. The kernel keeps at
// most 15 bytes of a name; a longer one is cut, never refused.

#include "vornlib/os/Result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

enum class ThreadNameError { Failed };
const char* toString(ThreadNameError e);

inline constexpr std::size_t kMaxThreadNameBytes = 15;

// The name cut to kMaxThreadNameBytes, never inside a UTF-8 sequence.
std::string kernelThreadName(std::string_view name);

// Names the calling thread.
Result<void, ThreadNameError> setThreadName(std::string_view name);
std::string threadNameOfCallingThread();

}  // namespace os
