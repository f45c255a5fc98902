#include "vornlib/os/Fd.h"

#include <unistd.h>

namespace os {

void Fd::reset(int fd) {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

}  // namespace os
