#pragma once
// Lets a worker thread give up the waits it makes inside the application's
// requests (the settings locks, the wait for the next data tick, the
// sort-enable echo) once its owner asks it to stop: a reset on the GUI
// thread must not wait out a tick that its own waiting holds back.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class WaitCancel {
 public:
  // From now until destruction, this thread's waits give up once stop is set.
  explicit WaitCancel(const std::atomic<bool>& stop);
  ~WaitCancel();
  WaitCancel(const WaitCancel&) = delete;
  WaitCancel& operator=(const WaitCancel&) = delete;

  // Whether this thread's waits are to give up now.
  static bool Requested();

 private:
  const std::atomic<bool>* m_previous;
};

// Locks m unless this thread's waits are given up first; true when locked.
template <typename Mutex>
bool LockUnlessCancelled(std::unique_lock<Mutex>& lock) {
  while (!lock.try_lock()) {
    if (WaitCancel::Requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
