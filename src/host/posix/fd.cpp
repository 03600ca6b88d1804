// The owner of a descriptor on POSIX hosts: it closes through the table of
// system calls, so a test sees each close.
#include "host/fd.h"

#include <cerrno>

#include "host/posix/sys.h"

namespace prfmod::dos {

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    sys().close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

}  // namespace prfmod::dos
