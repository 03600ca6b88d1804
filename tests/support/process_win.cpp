// Child processes on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "support/process.h"

namespace testing_support {
namespace {

// Converts in two calls, the first only to learn the length. The byte count is passed, so no
// terminator is counted: "é", two bytes, gives n = 1. Empty text returns early, as
// MultiByteToWideChar fails on a length of 0.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

// Appends `arg` to a command line so that the child's argument splitting
// (CommandLineToArgvW and the C run time alike) gives it back unchanged:
// quoted, with the backslashes before a quote doubled.
void append_quoted(std::wstring* line, const std::wstring& arg) {
  if (!line->empty()) *line += L' ';
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // The extra backslash escapes the quote itself: one backslash before a quote becomes three.
    // Before other characters the count stays the same.
    line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  // The closing quote comes next, so `a b\` must end in two backslashes, or the quote would be
  // taken as text.
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

// Owns `h`. The loop ends when ReadFile fails, as it does once the last write handle of the pipe
// is closed.
void drain(HANDLE h, std::string* out) {
  char buf[65536];
  DWORD got;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out->append(buf, got);
  CloseHandle(h);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
  ProcessResult result;
  std::wstring line;
  append_quoted(&line, wide(program));
  for (const std::string& a : args) append_quoted(&line, wide(a));

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return result;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                          0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi;
  const std::wstring dir = wide(cwd);
  // The program is found from the quoted first word of `line`, which must be writable because
  // CreateProcessW may change it.
  const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  // While this process held a write end, drain would never see the end of the pipe.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    ADD_FAILURE() << "cannot start " << program << " (error " << GetLastError() << ")";
    return result;
  }
  // Both pipes at once, so a child that writes much to one never blocks.
  std::thread err_reader(drain, err_read, &result.err);
  drain(out_read, &result.out);
  err_reader.join();
  // Waiting comes after draining: a child blocked on a full pipe would never exit. No deadline
  // applies.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(pi.hProcess, &code)) result.status = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

}  // namespace testing_support
