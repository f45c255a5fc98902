#pragma once
// An owned waitable object: what a VornThread keeps in its wait list and
// closes when it is replaced or abandoned. A pool's reader event, a periodic
// timer, a semaphore or a descriptor (socket, pipe) each become one.

#include "vornlib/os/Event.h"
#include "vornlib/os/Fd.h"
#include "vornlib/os/Semaphore.h"
#include "vornlib/os/Timer.h"
#include "vornlib/os/Wait.h"

#include <memory>
#include <variant>

class WaitHandle {
 public:
  static std::unique_ptr<WaitHandle> Of(os::Event event);
  static std::unique_ptr<WaitHandle> Of(os::Semaphore semaphore);
  static std::unique_ptr<WaitHandle> Of(os::Timer timer);
  // Signalled while the descriptor is ready for `interest` (os::kReadable,
  // os::kWritable); the owner reads or writes it.
  static std::unique_ptr<WaitHandle> Of(os::Fd descriptor, unsigned interest);

  WaitHandle(const WaitHandle&) = delete;
  WaitHandle& operator=(const WaitHandle&) = delete;

  os::WaitItem Item();
  // Null when the handle holds another kind of object.
  os::Event* GetEvent() { return std::get_if<os::Event>(&m_object); }
  os::Semaphore* GetSemaphore() { return std::get_if<os::Semaphore>(&m_object); }
  os::Timer* GetTimer() { return std::get_if<os::Timer>(&m_object); }
  int GetDescriptor() const;

 private:
  struct Descriptor {
    os::Fd fd;
    unsigned interest;
  };
  using Object = std::variant<os::Event, os::Semaphore, os::Timer, Descriptor>;
  // Built in place: moving a whole variant in trips a false uninitialised-use
  // warning of g++ 12 under the sanitizers.
  template <class T, class... Args>
  explicit WaitHandle(std::in_place_type_t<T> kind, Args&&... args) : m_object(kind, std::forward<Args>(args)...) {}

  Object m_object;
};

using WaitHandlePtr = std::unique_ptr<WaitHandle>;
