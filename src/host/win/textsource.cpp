// The text reader's files on Windows. The descriptor is one of the C run
// time's, wrapping the Windows handle, so that the reader and the writer's
// copy (which gets its descriptor from the locked profile) look alike.
#include "host/textsource.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "host/win/calls.h"
#include "host/win/wide.h"

namespace prfmod::dos {
namespace {

// The Windows error that stands for why the last open failed.
thread_local DWORD t_open_error = 0;

int open_failed(DWORD err) {
  t_open_error = err;
  return -1;
}

}  // namespace

int open_text_source(const char* dos_path) {
  std::wstring path;
  if (!full_path(dos_path, &path)) return open_failed(GetLastError());
  // Other programs may go on reading, writing, renaming or deleting the file
  // while it is read; prfmod's own writers replace it as a whole.
  HANDLE h = open_existing(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // A folder cannot be opened so, and says only that access is denied.
    const DWORD attrs = GetFileAttributesW(path.c_str());
    const bool folder = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return open_failed(err == ERROR_ACCESS_DENIED && folder ? ERROR_DIRECTORY : err);
  }
  const DWORD type = win().GetFileType(h);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    win().CloseHandle(h);
    return open_failed(ERROR_BAD_FILE_TYPE);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    win().CloseHandle(h);
    return open_failed(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

int text_source_error() { return t_open_error; }

long read_text_source(int fd, char* buf, std::size_t len, long* wait_left_ms) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // A pipe is read only once it holds data or its writer has gone, so that
  // a writer that keeps it open without writing cannot hold the read up for
  // longer than its bound.
  if (win().GetFileType(h) == FILE_TYPE_PIPE) {
    for (;;) {
      DWORD avail = 0;
      if (!win().PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
      }
      if (avail > 0) break;
      if (*wait_left_ms <= 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      const ULONGLONG start = win().GetTickCount64();
      win().Sleep(10);
      const long waited = static_cast<long>(win().GetTickCount64() - start);
      *wait_left_ms -= waited > 0 ? waited : 1;
    }
  }
  DWORD got = 0;
  const DWORD want = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
  if (win().ReadFile(h, buf, want, &got, nullptr)) return static_cast<long>(got);
  // A pipe whose writer has gone has simply ended.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool text_source_is_sparse(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  FILE_STANDARD_INFO info;
  BY_HANDLE_FILE_INFORMATION about;
  if (win().GetFileType(h) != FILE_TYPE_DISK ||
      !win().GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) ||
      !win().GetFileInformationByHandle(h, &about)) {
    return false;
  }
  // As on every host: more than 1 MiB longer than its room on the disk.
  return (about.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0 ||
         info.EndOfFile.QuadPart > info.AllocationSize.QuadPart + (1 << 20);
}

bool rewind_text_source(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0; }

void close_text_source(int fd) { _close(fd); }

}  // namespace prfmod::dos
