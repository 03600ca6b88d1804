// The owner of a descriptor on Windows: a descriptor of the C run time,
// which owns the Windows handle under it.
#include "host/fd.h"

#include <io.h>

#include <cerrno>

namespace prfmod::dos {

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    _close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

}  // namespace prfmod::dos
