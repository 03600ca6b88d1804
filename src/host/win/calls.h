// Windows host layer: the one table through which prfmod makes every Windows
// call that can fail, so that a test can make a write, a flush or the
// replacement fail and check that the profile is untouched. Production code
// calls dos::win().WriteFile(...) and so on; a test swaps an entry and calls
// reset_win() afterwards. Entries have the signatures and the
// GetLastError conventions of the functions they are named after.
#ifndef PRFMOD_HOST_WIN_CALLS_H_
#define PRFMOD_HOST_WIN_CALLS_H_

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <string>

namespace prfmod::dos {

// The class of SetFileInformationByHandle for a rename with flags (Windows
// 10 1709 and later), which mingw-w64's headers give only to builds for
// those systems alone.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

struct WinCalls {
  HANDLE(WINAPI* CreateFileW)
  (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
   HANDLE templ);
  BOOL(WINAPI* ReadFile)(HANDLE h, LPVOID buf, DWORD len, LPDWORD got, LPOVERLAPPED ov);
  BOOL(WINAPI* WriteFile)(HANDLE h, LPCVOID buf, DWORD len, LPDWORD put, LPOVERLAPPED ov);
  BOOL(WINAPI* FlushFileBuffers)(HANDLE h);
  BOOL(WINAPI* CloseHandle)(HANDLE h);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR name);
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR name);
  BOOL(WINAPI* SetFileAttributesW)(LPCWSTR name, DWORD attributes);
  BOOL(WINAPI* GetFileInformationByHandle)(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info);
  BOOL(WINAPI* LockFileEx)(HANDLE h, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED ov);
  BOOL(WINAPI* SetFileInformationByHandle)(HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD len);
  BOOL(WINAPI* ReplaceFileW)
  (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude, LPVOID reserved);
  BOOL(WINAPI* MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
  DWORD(WINAPI* GetSecurityInfo)
  (HANDLE h, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
   PSECURITY_DESCRIPTOR* sd);
  DWORD(WINAPI* SetSecurityInfo)
  (HANDLE h, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl, PACL sacl);
  HANDLE(WINAPI* FindFirstStreamW)(LPCWSTR name, STREAM_INFO_LEVELS level, LPVOID data, DWORD flags);
  BOOL(WINAPI* FindNextStreamW)(HANDLE h, LPVOID data);
  HANDLE(WINAPI* FindFirstFileW)(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
  BOOL(WINAPI* FindNextFileW)(HANDLE h, LPWIN32_FIND_DATAW data);
  BOOL(WINAPI* FindClose)(HANDLE h);
  // A second handle to an open file, with access of its own.
  HANDLE(WINAPI* ReOpenFile)(HANDLE h, DWORD access, DWORD share, DWORD flags);
  DWORD(WINAPI* GetFileType)(HANDLE h);
  BOOL(WINAPI* GetFileInformationByHandleEx)
  (HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD len);
  BOOL(WINAPI* PeekNamedPipe)
  (HANDLE h, LPVOID buf, DWORD len, LPDWORD got, LPDWORD avail, LPDWORD left);
  DWORD(WINAPI* GetFullPathNameW)(LPCWSTR name, DWORD len, LPWSTR buf, LPWSTR* file_part);
  DWORD(WINAPI* GetTempPathW)(DWORD len, LPWSTR buf);
  BOOL(WINAPI* FileTimeToLocalFileTime)(const FILETIME* utc, LPFILETIME local);
  // The clock and the pause of the writers' bounded wait for each other.
  ULONGLONG(WINAPI* GetTickCount64)();
  void(WINAPI* Sleep)(DWORD ms);
};

// The live table. Never null.
WinCalls& win();

// Puts the real Windows functions back into the table.
void reset_win();

// Opens the existing file `path` with `access` and `flags`, sharing it with
// everyone, as every open of a profile does. A name that holds no file is
// looked at again for a few milliseconds before that counts: where the
// system cannot rename atomically, a writer's replacement leaves the name
// empty for an instant (see host/win/replace.cpp). Returns
// INVALID_HANDLE_VALUE with the last error set.
HANDLE open_existing(const std::wstring& path, DWORD access, DWORD flags);

// The errno value that stands for the Windows error `error`, for the parts
// of the host layer whose contracts speak errno.
int errno_of(DWORD error);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_WIN_CALLS_H_
