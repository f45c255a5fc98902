#pragma once
// What a wait on one or several objects ended with. Shared by every waitable
// object of the layer (events, semaphores, timers, named mutexes).

namespace os {

inline constexpr int kInfinite = -1;

struct WaitResult {
  enum class Kind {
    Signalled,  // the object at `index` is signalled (and consumed where it consumes)
    Abandoned,  // the mutex at `index` was held by a process that died
    Timeout,
    Failed,
  };
  Kind kind = Kind::Failed;
  int index = -1;  // the object concerned for Signalled and Abandoned, else -1

  static constexpr WaitResult signalled(int i) { return {Kind::Signalled, i}; }
  static constexpr WaitResult abandoned(int i) { return {Kind::Abandoned, i}; }
  static constexpr WaitResult timeout() { return {Kind::Timeout, -1}; }
  static constexpr WaitResult failed() { return {Kind::Failed, -1}; }
  bool operator==(const WaitResult&) const = default;
};

inline const char* toString(WaitResult::Kind k) {
  switch (k) {
    case WaitResult::Kind::Signalled: return "signalled";
    case WaitResult::Kind::Abandoned: return "abandoned";
    case WaitResult::Kind::Timeout: return "time-out";
    case WaitResult::Kind::Failed: return "failed";
  }
  return "unknown wait result";
}

}  // namespace os
