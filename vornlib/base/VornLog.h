#pragma once
// The module's process log: a ring of the most recent 2000 stored entries,
// each stamped with the local time of day, and a list of subscribers (the
// messages panes) that receive every message, stored or not.
//
// Any thread may log. An entry is atomic: the location recorded by SetLocation
// is kept per thread, and one lock covers storing into the ring, so file, line
// and message never mix between threads and no two threads write one slot.
// Subscribers are called on the logging thread after the store, with no lock
// held, so a subscriber may log itself.
//
// Subscriber rules:
// - OnMessage may run on several threads at once and must be safe for that.
// - AddSubscriber and RemoveSubscriber may be called from any thread, also from
//   inside OnMessage. When RemoveSubscriber returns, no call to that subscriber
//   runs on another thread and none will start, so the caller may destroy it.
//   It therefore waits for calls in progress: OnMessage must not wait for a
//   thread that may be removing a subscriber.
// - A subscriber added while a message is being delivered may or may not
//   receive that message.
// - An exception thrown by OnMessage is dropped; the other subscribers still
//   receive the message.
//
// The entry accessors return pointers into the ring, valid as long as the log.
// A slot is rewritten when the ring laps it, 2000 stored entries later; a
// reader racing that lap may see a mixed text (always terminated), never a
// pointer outside the ring. Read newest first: every entry up to it is complete.
// Readers on other threads than the loggers (the panes) take copies instead:
// CopyEntry and CopyEntries copy under the ring lock, so a copy is always one
// whole entry.

#include "vornlib/os/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class VornLogSubscriber {
 public:
  // Pointers are valid only during the call. slot and newest are those of the
  // entry when it was stored, or the log's current ones when it was not.
  virtual void OnMessage(int level, const char* file, int line, const os::LocalTime* time,
                         const char* message, int slot, int newest) = 0;

 protected:
  ~VornLogSubscriber() = default;
};

// One stored entry; the texts are always terminated.
struct VornLogEntry {
  int level = 0;
  char time[24] = {};
  char code[32] = {};
  char message[1024] = {};
};

class VornLog {
 public:
  static constexpr int kFileChars = 511;
  static constexpr int kMessageChars = 1023;
  static constexpr std::size_t kTimeBytes = sizeof(VornLogEntry::time);
  static constexpr std::size_t kCodeBytes = sizeof(VornLogEntry::code);
  static_assert(sizeof(VornLogEntry::message) == kMessageChars + 1);

  VornLog();
  ~VornLog();
  VornLog(const VornLog&) = delete;
  VornLog& operator=(const VornLog&) = delete;

  // Records file (first 511 characters), line and level for this thread's next
  // Log on this log. Does nothing while disabled.
  void SetLocation(const char* file, int line, int level);
  // Appends with this thread's recorded level; returns 0. Does nothing while
  // disabled.
  int Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // SetLocation and Log in one call, leaving the recorded location alone: what
  // VORN_LOG and the OS layer's warnings use, so that an argument that logs
  // itself cannot swap the location of its own message.
  int LogAt(const char* file, int line, int level, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  // Formats, stamps, stores when level <= threshold, notifies; returns 0.
  int Append(int level, const char* format, va_list args);

  void AddSubscriber(VornLogSubscriber* subscriber);
  void RemoveSubscriber(VornLogSubscriber* subscriber);
  // Restarts numbering; the slots keep their texts.
  void Clear();

  // i is an entry number; the slot is i mod 2000 (never negative).
  int GetEntryLevel(int i) const;
  const char* GetEntryTime(int i) const;
  const char* GetEntryCode(int i) const;
  const char* GetEntryMessage(int i) const;
  // The entry in slot i mod 2000, copied under the ring lock.
  VornLogEntry CopyEntry(int i) const;
  // Appends copies of the entries numbered first to last that are still kept
  // when copied (newest - 1999 to newest), oldest first, taken under the ring
  // lock; returns how many were appended.
  int CopyEntries(int first, int last, std::vector<VornLogEntry>& out) const;

  // Public for the messages panes. Atomic because panes read and set them on
  // their own thread while others log.
  std::atomic<bool> enabled{true};
  std::atomic<int> threshold{0};
  // Entries stored since construction or Clear, minus 1; -1 when empty.
  std::atomic<int> newest{-1};
  static constexpr int size = 2000;

 private:
  using Entry = VornLogEntry;
  struct SubscriberNode;
  struct Delivery;

  int Emit(const char* file, int line, int level, const char* format, va_list args);
  void Store(int level, const char* time, const char* message, std::size_t length, int& slot,
             int& stored);
  void Notify(const Delivery& d);
  void Unlink(SubscriberNode* node);
  const Entry& EntryAt(int i) const;

  std::unique_ptr<Entry[]> m_entries;
  mutable std::mutex m_ringLock;

  std::mutex m_subscribersLock;
  std::condition_variable m_subscriberIdle;
  SubscriberNode* m_head = nullptr;
  SubscriberNode* m_tail = nullptr;
  std::atomic<int> m_liveSubscribers{0};
};

// The module's log: the first VornLog constructed in the module, until it is
// destroyed; null when there is none.
VornLog* GetVornLog();

// The entry's time text "%02d:%02d:%02d.%02d". The hundredths come from
// second + millisecond * 0.001 in double precision, so they can be one less
// than millisecond / 10 (13:05:01.130 gives "13:05:01.12").
void FormatVornLogTime(const os::LocalTime& time, char* out, std::size_t outSize);

// Logs on the module's log with this file and line; nothing when the module
// has no log.
#define VORN_LOG(level, ...)                                                  \
  do {                                                                        \
    if (::VornLog* vorn_log_ = ::GetVornLog())                                \
      vorn_log_->LogAt(__FILE__, __LINE__, (level), __VA_ARGS__);             \
  } while (0)
