// Paths on Windows: the host's own rules. Backslash and slash separate, and
// drive letters and UNC names are what Windows makes of them.
#include "host/path.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "host/win/calls.h"
#include "host/win/wide.h"

namespace prfmod::dos {
namespace {

// Turns UTF-8 paths into the absolute UTF-16 paths handed to Windows, and finds where their
// directory part ends. full_path converts through to_wide, lets Windows resolve the result,
// refuses devices and only then adds a long-path prefix. The two conversions fail on malformed
// text instead of putting substitute characters into a name.
bool is_separator(char c) { return c == '\\' || c == '/'; }

bool starts_with(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, std::wcslen(prefix), prefix) == 0;
}

}  // namespace

void to_host_spelling(char*, std::size_t) {}

std::string host_path(const char* dos_path) { return dos_path; }

std::size_t host_dir_length(const char* path, std::size_t len) {
  // Counts the last separator in: "a\b" gives 2, "C:name" gives 2, and a bare "name" gives 0.
  std::size_t end = len;
  while (end > 0 && !is_separator(path[end - 1])) --end;
  // "C:name" lies in the current directory of drive C.
  if (end == 0 && len >= 2 && path[1] == ':') end = 2;
  return end;
}

bool to_wide(const char* utf8, std::wstring* out) {
  out->clear();
  // The conversion call reports a length of zero as an error, so empty text has to succeed here.
  if (*utf8 == '\0') return true;
  const int len = static_cast<int>(std::strlen(utf8));
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, len, nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, len, &(*out)[0], n) == n;
}

bool to_utf8(const wchar_t* wide, std::size_t len, std::string* out) {
  out->clear();
  if (len == 0) return true;
  const int wlen = static_cast<int>(len);
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wlen, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wlen, &(*out)[0], n, nullptr, nullptr) == n;
}

bool full_path(const char* dos_path, std::wstring* out) {
  std::wstring wide;
  if (!to_wide(dos_path, &wide) || wide.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = win().GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (n == 0) return false;
    // On success n leaves out the terminator; when the buffer is too small, n is the size needed
    // with it, so the loop grows the buffer and asks again.
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  // Windows resolves a bare device name such as NUL to \\.\NUL, so this test must follow the call.
  if (starts_with(full, L"\\\\.\\")) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (full.size() >= MAX_PATH && !starts_with(full, L"\\\\?\\")) {
    // substr(1) keeps one of the two leading backslashes: \\srv\share becomes \\?\UNC\srv\share.
    full = starts_with(full, L"\\\\") ? L"\\\\?\\UNC" + full.substr(1) : L"\\\\?\\" + full;
  }
  *out = full;
  return true;
}

std::wstring directory_of(const std::wstring& path) {
  const std::wstring::size_type slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace prfmod::dos
