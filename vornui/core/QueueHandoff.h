#pragma once
// Qt is not built with ThreadSanitizer, so the locks of its event queue are
// invisible to it: what a thread wrote before it posted an event looks
// unordered with the receiver's reads. The poster releases and the receiver
// acquires the posted item's address, which tells ThreadSanitizer of the
// order Qt's queue gives; in other builds both do nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace queue_handoff {

inline void Posting([[maybe_unused]] const void* item) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(item));
#endif
}

inline void Received([[maybe_unused]] const void* item) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(item));
#endif
}

}  // namespace queue_handoff
