// Error numbers on POSIX hosts: errno.
#include "host/hosterror.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "host/path.h"
#include "host/posix/sys.h"
#include "prfmod/status.h"

namespace prfmod::dos {

// Maps errno to the program's status codes and tells whether a path's folder is missing;
// last_error() must run before another call overwrites errno.
int last_error() { return errno; }

int code_of_error(int err, int denied) {
  switch (err) {
    case ENOENT: return PRFMOD_NO_FILE;
    case ENOTDIR: return PRFMOD_NO_FOLDER;
    // A refusal has no fixed code: the caller's `denied` comes back.
    case EACCES:
    case EPERM:
    case EROFS: return denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return PRFMOD_NO_SPACE;
    case ENOMEM: return PRFMOD_NO_MEMORY;
    case EMLINK: return PRFMOD_HARD_LINKS;
    case EISDIR:
    case ENODEV:
    case ENXIO: return PRFMOD_NOT_REGULAR;
    case EWOULDBLOCK: return PRFMOD_LOCK_TIMEOUT;
    case ESTALE: return PRFMOD_REPLACED;
    default: return PRFMOD_HOST_ERROR;
  }
}

bool folder_missing(const char* dos_path) {
  // Kept so that this look-up leaves the caller's errno alone.
  const int saved = errno;
  const std::string dir = host_dir(host_path(dos_path));
  struct stat st;
  // A path without a folder part is never missing one; ENOTDIR means a plain file stands where a
  // folder should.
  const bool missing = !dir.empty() && sys().fstatat(AT_FDCWD, dir.c_str(), &st, 0) != 0 &&
                       (errno == ENOENT || errno == ENOTDIR);
  errno = saved;
  return missing;
}

}  // namespace prfmod::dos
