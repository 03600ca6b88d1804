/*
 * Holds one table of Windows function pointers that win() hands out by reference, so an entry
 * swapped there changes later calls made through it. Opening an existing file goes through that
 * table too, its clock and pause included, and a separate mapping turns Windows errors into errno
 * values.
 */
#include "host/win/calls.h"

#include <cerrno>

namespace prfmod::dos {
namespace {

WinCalls real_calls() {
  // Filled by position, so the order must match the fields of WinCalls; FlushFileBuffers and
  // CloseHandle share a signature, and swapping them would still compile.
  return WinCalls{::CreateFileW,
                  ::ReadFile,
                  ::WriteFile,
                  ::FlushFileBuffers,
                  ::CloseHandle,
                  ::DeleteFileW,
                  ::GetFileAttributesW,
                  ::SetFileAttributesW,
                  ::GetFileInformationByHandle,
                  ::LockFileEx,
                  ::SetFileInformationByHandle,
                  ::ReplaceFileW,
                  ::MoveFileExW,
                  ::GetSecurityInfo,
                  ::SetSecurityInfo,
                  ::FindFirstStreamW,
                  ::FindNextStreamW,
                  ::FindFirstFileW,
                  ::FindNextFileW,
                  ::FindClose,
                  ::ReOpenFile,
                  ::GetFileType,
                  ::GetFileInformationByHandleEx,
                  ::PeekNamedPipe,
                  ::GetFullPathNameW,
                  ::GetTempPathW,
                  ::FileTimeToLocalFileTime,
                  ::GetTickCount64,
                  ::Sleep};
}

WinCalls table = real_calls();

}  // namespace

WinCalls& win() { return table; }

void reset_win() { table = real_calls(); }

HANDLE open_existing(const std::wstring& path, DWORD access, DWORD flags) {
  constexpr ULONGLONG kVanishedMs = 20;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ULONGLONG deadline = 0;
  for (;;) {
    HANDLE h = win().CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    // Only a missing name is worth another try; success and other errors return at once.
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return h;
    const ULONGLONG now = win().GetTickCount64();
    // Zero means no miss yet. A first miss at tick 1000 sets 1020, and the first miss seen from
    // then on is final.
    if (deadline == 0) deadline = now + kVanishedMs;
    if (now >= deadline) {
      // The clock was called after the failed open, so the error is set again for the caller.
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    win().Sleep(1);
  }
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    // Unlisted errors, even 0, become EIO.
    default: return EIO;
  }
}

}  // namespace prfmod::dos
