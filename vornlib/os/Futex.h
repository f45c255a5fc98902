#pragma once
// Sleeping on a 32-bit word of memory that may be shared between processes.
// A waiter sleeps only while the word still holds the value it last saw, so a
// change made (and woken) before it fell asleep is never missed.

#include <cstdint>

namespace os {

// Sleeps while *word equals expected, at most timeoutMs (negative: no limit).
// Returns when woken, when the word differs, on time-out or on a signal; the
// caller looks at the word again either way.
void futexWait(std::uint32_t* word, std::uint32_t expected, int timeoutMs);
// Wakes up to count sleepers of the word, in any process that maps it.
void futexWake(std::uint32_t* word, int count);

}  // namespace os
