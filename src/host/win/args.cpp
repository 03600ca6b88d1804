#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "host/args.h"
#include "host/win/wide.h"

namespace prfmod::dos {

void host_arguments(int* argc, char*** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  // Kept for the rest of the run: the program holds on to argv to the end.
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  args.assign(static_cast<std::size_t>(count), std::string());
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    ok = to_utf8(wide[i], std::wcslen(wide[i]), &args[static_cast<std::size_t>(i)]);
  }
  LocalFree(wide);
  if (!ok) return;
  pointers.clear();
  for (std::string& a : args) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
}

const std::string* host_command_line() {
  static std::string line;
  const wchar_t* wide = GetCommandLineW();
  if (wide == nullptr || !to_utf8(wide, std::wcslen(wide), &line)) return nullptr;
  return &line;
}

// _isatty() also says yes for NUL and other character devices; only a
// console has a console mode.
bool error_stream_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string host_error_text(int err) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(err), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out;
  if (n == 0 || !to_utf8(text, n, &out)) out = "Windows error " + std::to_string(err);
  if (text != nullptr) LocalFree(text);
  // The system's texts end with a line end and often a full stop.
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

// A write to a pipe whose reader has gone fails here with an error already.
void ignore_broken_pipes() {}

}  // namespace prfmod::dos
