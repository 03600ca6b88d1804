// The text reader's files on POSIX hosts.
#include "host/textsource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/path.h"
#include "host/posix/sys.h"

namespace prfmod::dos {
namespace {

// How much longer than the room a file takes on its disk its length may
// be before its content is judged ahead of its copy: what block rounding,
// metadata and a compressing file system may give an ordinary file.
constexpr off_t kSparseSlack = 1 << 20;

thread_local int t_open_error = 0;

}  // namespace

int open_text_source(const char* dos_path) {
  // The descriptor stays non-blocking: a FIFO opens without waiting for a
  // writer, and each read waits for data only as long as its bound allows.
  Fd fd = open_for_reading(host_path(dos_path).c_str(), true);
  if (!fd) {
    t_open_error = errno;
    return -1;
  }
  return fd.release();
}

int text_source_error() { return t_open_error; }

long read_text_source(int fd, char* buf, std::size_t len, long* wait_left_ms) {
  for (;;) {
    const ssize_t n = sys().read(fd, buf, len);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (*wait_left_ms <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    struct pollfd p = {fd, POLLIN, 0};
    const long long start = monotonic_ms();
    const int rc = sys().poll(&p, 1, static_cast<int>(std::min<long>(*wait_left_ms, INT_MAX)));
    if (rc < 0 && errno != EINTR) return -1;
    const long long waited = monotonic_ms() - start;
    *wait_left_ms = rc == 0 ? 0 : static_cast<long>(std::max<long long>(0, *wait_left_ms - waited));
  }
}

bool text_source_is_sparse(int fd) {
  struct stat st;
  if (sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  if (st.st_size > static_cast<off_t>(st.st_blocks) * 512 + kSparseSlack) return true;
  // Asking for the first hole moves the reading position; it is put back.
  const off_t at = sys().lseek(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  const off_t hole = sys().lseek(fd, 0, SEEK_HOLE);
  (void)sys().lseek(fd, at, SEEK_SET);
  return hole >= 0 && hole < st.st_size;
}

bool rewind_text_source(int fd) { return sys().lseek(fd, 0, SEEK_SET) == 0; }

void close_text_source(int fd) { sys().close(fd); }

}  // namespace prfmod::dos
