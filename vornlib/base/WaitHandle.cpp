/*
 * Wraps an event, semaphore, timer or descriptor in one owning variant and turns whichever it
 * holds into a wait item.
 */
#include "vornlib/base/WaitHandle.h"

WaitHandlePtr WaitHandle::Of(os::Event event) { return WaitHandlePtr(new WaitHandle(std::in_place_type<os::Event>, std::move(event))); }

WaitHandlePtr WaitHandle::Of(os::Semaphore semaphore) {
  return WaitHandlePtr(new WaitHandle(std::in_place_type<os::Semaphore>, std::move(semaphore)));
}

WaitHandlePtr WaitHandle::Of(os::Timer timer) { return WaitHandlePtr(new WaitHandle(std::in_place_type<os::Timer>, std::move(timer))); }

WaitHandlePtr WaitHandle::Of(os::Fd descriptor, unsigned interest) {
  return WaitHandlePtr(new WaitHandle(std::in_place_type<Descriptor>, Descriptor{std::move(descriptor), interest}));
}

os::WaitItem WaitHandle::Item() {
  if (auto* e = std::get_if<os::Event>(&m_object)) return *e;
  if (auto* s = std::get_if<os::Semaphore>(&m_object)) return *s;
  if (auto* t = std::get_if<os::Timer>(&m_object)) return *t;
  // Last kind left, so std::get throws if Object gains a kind without a branch above. The item
  // carries only the descriptor's number; the handle keeps ownership.
  const Descriptor& d = std::get<Descriptor>(m_object);
  return os::WaitItem::descriptor(d.fd.get(), d.interest);
}

// -1 for the other kinds, where the other getters give null.
int WaitHandle::GetDescriptor() const {
  const auto* d = std::get_if<Descriptor>(&m_object);
  return d ? d->fd.get() : -1;
}
