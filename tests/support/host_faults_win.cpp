// The host faults on Windows, over the table of Windows calls.
#include <windows.h>

#include "host/win/calls.h"
#include "support/host_faults.h"

namespace testing_support {
namespace {

ReadFilter g_filter;
int* g_path_calls;

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  FileId id;
  id.volume = info.dwVolumeSerialNumber;
  // The cast comes before the shift because the high half is only 32 bits wide: high 1 and low 2
  // give 0x100000002.
  id.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return id;
}

BOOL WINAPI filtered_read(HANDLE h, LPVOID buf, DWORD len, LPDWORD got, LPOVERLAPPED ov) {
  ReadCall call;
  call.want = len;
  call.handle = reinterpret_cast<std::intptr_t>(h);
  const std::int64_t take = g_filter(call);
  if (take < 0) {
    SetLastError(ERROR_CRC);
    return FALSE;
  }
  // The Windows function is called directly, since the table's entry now leads to this hook. The
  // length is the smaller of the filter's answer and `len`, so the buffer cannot be overrun.
  return ReadFile(h, buf, static_cast<DWORD>(take) < len ? static_cast<DWORD>(take) : len, got, ov);
}

// Shared by the refusing hooks: counts the call and sets the error. Hooks that return BOOL pass
// its FALSE on; the others must return the failure value of the call they replace.
BOOL refuse() {
  ++*g_path_calls;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

HANDLE WINAPI refuse_create(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  refuse();
  // CreateFileW signals failure with this value, so a null handle would pass for success.
  return INVALID_HANDLE_VALUE;
}
DWORD WINAPI refuse_get_attributes(LPCWSTR) {
  refuse();
  // Zero would read as a file with no attribute bits set, not as a failure.
  return INVALID_FILE_ATTRIBUTES;
}
BOOL WINAPI refuse_delete(LPCWSTR) { return refuse(); }
BOOL WINAPI refuse_set_attributes(LPCWSTR, DWORD) { return refuse(); }
BOOL WINAPI refuse_replace(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) { return refuse(); }
BOOL WINAPI refuse_move(LPCWSTR, LPCWSTR, DWORD) { return refuse(); }
HANDLE WINAPI refuse_find(LPCWSTR, LPWIN32_FIND_DATAW) {
  refuse();
  return INVALID_HANDLE_VALUE;
}
HANDLE WINAPI refuse_find_stream(LPCWSTR, STREAM_INFO_LEVELS, LPVOID, DWORD) {
  refuse();
  return INVALID_HANDLE_VALUE;
}

}  // namespace

std::int64_t ReadCall::offset() const {
  LARGE_INTEGER at = {};
  // A move of zero from the current position reports the offset and leaves it alone.
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle), LARGE_INTEGER{}, &at, FILE_CURRENT)) return -1;
  return at.QuadPart;
}

FileId ReadCall::file() const {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info) ? id_of(info) : FileId();
}

bool file_id_of(const std::string& path, FileId* id) {
  // Access 0 is enough to query the identity, sharing everything keeps out of the way of other
  // openers, and FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be opened.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (ok) *id = id_of(info);
  return ok;
}

void filter_reads(ReadFilter filter) {
  g_filter = filter;
  prfmod::dos::win().ReadFile = filtered_read;
}

void refuse_path_calls(int* count) {
  // Set before the hooks go in, as each of them counts through this pointer.
  g_path_calls = count;
  prfmod::dos::WinCalls& t = prfmod::dos::win();
  t.CreateFileW = refuse_create;
  t.GetFileAttributesW = refuse_get_attributes;
  t.SetFileAttributesW = refuse_set_attributes;
  t.DeleteFileW = refuse_delete;
  t.ReplaceFileW = refuse_replace;
  t.MoveFileExW = refuse_move;
  t.FindFirstFileW = refuse_find;
  t.FindFirstStreamW = refuse_find_stream;
}

void reset_host_calls() { prfmod::dos::reset_win(); }

}  // namespace testing_support
