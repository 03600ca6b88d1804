// Error numbers on Windows: the last Windows error, or errno after a call
// of the C run time.
#include "host/hosterror.h"

#include <windows.h>

#include <cerrno>

#include "prfmod/status.h"

namespace prfmod::dos {

int last_error() {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : errno;
}

int code_of_error(int err, int denied) {
  switch (static_cast<DWORD>(err)) {
    case ERROR_FILE_NOT_FOUND: return PRFMOD_NO_FILE;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return PRFMOD_NO_FOLDER;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return denied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return PRFMOD_NO_SPACE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return PRFMOD_NO_MEMORY;
    case ERROR_TOO_MANY_LINKS: return PRFMOD_HARD_LINKS;
    case ERROR_DIRECTORY:
    case ERROR_BAD_FILE_TYPE: return PRFMOD_NOT_REGULAR;
    case ERROR_TIMEOUT: return PRFMOD_LOCK_TIMEOUT;
    default: break;
  }
  // errno values the host layer sets itself.
  switch (err) {
    case ENOENT: return PRFMOD_NO_FILE;
    case EACCES: return denied;
    case ENOSPC: return PRFMOD_NO_SPACE;
    case ENOMEM: return PRFMOD_NO_MEMORY;
    default: return PRFMOD_HOST_ERROR;
  }
}

bool folder_missing(const char*) { return false; }

}  // namespace prfmod::dos
