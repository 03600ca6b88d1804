/*
 * Fills the table of system calls with the host's own functions, through thin wrappers where a
 * signature or a flag differs, and refills it from the same list on reset.
 */
#include "dos/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace dos {
namespace {

// ::open is variadic, so its address does not fit the table's three-argument pointer.
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int sys_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int sys_mkstemp(char* name_template) { return ::mkostemp(name_template, O_CLOEXEC); }
int sys_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
// The 0 is the lowest descriptor number allowed, so the lowest free one is taken; close-on-exec is
// set in the same step, leaving no gap for a fork and exec in another thread.
int sys_dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int sys_getrlimit(int resource, struct rlimit* limit) {
  // glibc declares the parameter as an enum in C++, which an int does not convert to by itself.
  return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}

SysCalls real_calls() {
  // Entries are matched by position, so their order must follow the members of SysCalls; swapping
  // two of the same type, such as close and fsync, would still compile.
  return SysCalls{sys_open,  ::read,      ::write,       ::close,     ::fstat,   sys_stat,
                  sys_lstat, ::fsync,     ::rename,      ::unlink,    ::flock,   ::fchmod,
                  ::fchown,  sys_mkstemp, ::lseek,       sys_fstatat, ::getdents64,
                  ::readlink, sys_dup,    sys_getrlimit, ::sync_file_range};
}

SysCalls table = real_calls();

}  // namespace

SysCalls& sys() { return table; }

// Overwrites the entries in place, so references obtained from sys() earlier stay valid and see
// the real calls again.
void reset_sys() { table = real_calls(); }

}  // namespace dos
