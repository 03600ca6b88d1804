// The text reader's files on POSIX hosts.
#include "dos/textsource.h"

#include <fcntl.h>

#include <cerrno>

#include "dos/path.h"
#include "dos/sys.h"

namespace prfmod::dos {
namespace {

thread_local int t_open_error = 0;

}  // namespace

int open_text_source(const char* dos_path) {
  // A FIFO opens without waiting for a writer; reads from it must wait.
  Fd fd = open_for_reading(host_path(dos_path).c_str(), true);
  if (!fd) {
    t_open_error = errno;
    return -1;
  }
  const int flags = sys().fcntl(fd.get(), F_GETFL, 0);
  if (flags >= 0) (void)sys().fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

int text_source_error() { return t_open_error; }

long read_text_source(int fd, char* buf, std::size_t len) {
  return static_cast<long>(retry_eintr([&] { return sys().read(fd, buf, len); }));
}

void close_text_source(int fd) { sys().close(fd); }

}  // namespace prfmod::dos
