// Catching what the test process itself writes to standard output: file
// descriptor 1 goes to a temporary file for a while.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

#include "support/process.h"
#include "support/scratch.h"

namespace testing_support {
namespace {

#if defined(_WIN32)
// A new temporary file, open for writing as text, as standard output is;
// its name goes to `*path`.
int make_temporary(std::string* path) {
  wchar_t dir[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  wchar_t wname[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"prf", 0, wname) == 0 ||
      WideCharToMultiByte(CP_UTF8, 0, wname, -1, name, sizeof name, nullptr, nullptr) == 0) {
    return -1;
  }
  *path = name;
  return _wopen(wname, _O_WRONLY | _O_TRUNC | _O_TEXT);
}

void remove_file(const std::string& path) {
  wchar_t wname[MAX_PATH + 1];
  if (MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wname, MAX_PATH + 1) > 0) DeleteFileW(wname);
}
#else
int make_temporary(std::string* path) {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/prfmod-stdout-XXXXXX";
  const int fd = mkstemp(templ.data());
  if (fd >= 0) *path = templ;
  return fd;
}

void remove_file(const std::string& path) { unlink(path.c_str()); }
#endif

}  // namespace

StdoutCapture::StdoutCapture() : saved_fd_(-1) {
  std::fflush(stdout);
  const int fd = make_temporary(&path_);
  if (fd < 0) {
    ADD_FAILURE() << "no temporary file for standard output";
    return;
  }
  saved_fd_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

StdoutCapture::~StdoutCapture() { stop(); }

std::string StdoutCapture::text() {
  stop();
  return text_;
}

void StdoutCapture::stop() {
  if (saved_fd_ < 0) return;
  std::fflush(stdout);
  dup2(saved_fd_, 1);
  close(saved_fd_);
  saved_fd_ = -1;
  text_ = read_file(path_);
  remove_file(path_);
}

}  // namespace testing_support
