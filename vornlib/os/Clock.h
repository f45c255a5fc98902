#pragma once
// The layer's clock. The high-resolution counter is CLOCK_MONOTONIC in
// nanoseconds (frequency 1 GHz); tick counts come from the same clock, so the
// two never disagree. Local time is the calendar record that log entries and
// their subscribers receive.

#include <cstdint>

namespace os {

// Local date and time of day, field for field what log subscribers expect.
struct LocalTime {
  std::uint16_t year = 0;          // e.g. 2024
  std::uint16_t month = 0;         // 1 to 12
  std::uint16_t dayOfWeek = 0;     // 0 Sunday to 6 Saturday
  std::uint16_t day = 0;           // 1 to 31
  std::uint16_t hour = 0;          // 0 to 23
  std::uint16_t minute = 0;        // 0 to 59
  std::uint16_t second = 0;        // 0 to 59 (60 in a leap second)
  std::uint16_t milliseconds = 0;  // 0 to 999
};

inline constexpr std::int64_t kCounterFrequency = 1'000'000'000;

// Counts per second of counterNow(): kCounterFrequency, or 0 when the
// monotonic clock is not available.
std::int64_t counterFrequency();
// Monotonic nanoseconds from an arbitrary zero; only differences mean anything.
std::int64_t counterNow();
// Milliseconds of the same clock.
std::uint64_t tickCountMs();
// Now, in the current time zone. All fields zero when the clock fails.
LocalTime localTimeNow();

}  // namespace os
