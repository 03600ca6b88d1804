// Host layer: the one table through which prfmod makes every system call
// that can fail. Production code calls dos::sys().read(...) and so on; a
// test swaps one entry for a function that fails (a full disk, a refused
// rename) and calls reset_sys() afterwards. Entries have the signatures and
// the errno conventions of the POSIX calls they are named after.
//
// Beside the table: the owning descriptor type, the retry on EINTR, and the
// one way a file is opened by its path for reading.
#ifndef PRFMOD_HOST_POSIX_SYS_H_
#define PRFMOD_HOST_POSIX_SYS_H_

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <string>

#include "host/fd.h"

namespace prfmod::dos {

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  int (*fsync)(int fd);
  // Syncs the whole file system that holds the open file `fd`.
  int (*syncfs)(int fd);
  int (*linkat)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
  int (*renameat)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath);
  int (*unlinkat)(int dirfd, const char* path, int flags);
  int (*faccessat)(int dirfd, const char* path, int mode, int flags);
  // An unnamed file in memory (memfd_create(2)).
  int (*memfd_create)(const char* name, unsigned int flags);
  ssize_t (*readlink)(const char* path, char* buf, size_t size);
  ssize_t (*readlinkat)(int dirfd, const char* path, char* buf, size_t size);
  int (*flock)(int fd, int operation);
  // fcntl(2) for the commands that take an int or nothing (F_GETFL,
  // F_SETFL, F_DUPFD_CLOEXEC).
  int (*fcntl)(int fd, int cmd, int arg);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  ssize_t (*flistxattr)(int fd, char* list, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
  off_t (*lseek)(int fd, off_t offset, int whence);
  // Reads directory entries (struct dirent64 records) from the open
  // directory `fd` at its offset: the bytes stored, 0 at the end, -1 on error.
  ssize_t (*getdents64)(int fd, void* buf, size_t count);
  int (*getrlimit)(int resource, struct rlimit* limit);
  // Linux's sync_file_range(2): starts writing a range of a file to the disk.
  int (*sync_file_range)(int fd, off_t offset, off_t nbytes, unsigned int flags);
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  int (*nanosleep)(const struct timespec* duration, struct timespec* left);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
  // Linux's statx(2).
  int (*statx)(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st);
  // Returns 0 or an error number, and sets no errno.
  int (*pthread_sigmask)(int how, const sigset_t* set, sigset_t* old);
  // Null when the moment cannot be told in local time.
  struct tm* (*localtime_r)(const time_t* t, struct tm* out);
};

// The live table. Never null.
SysCalls& sys();

// Puts the real system calls back into the table.
void reset_sys();

// Calls `call` again as long as it fails with EINTR; returns its last
// result. Only for calls that may simply be repeated (never close).
template <typename Call>
auto retry_eintr(Call call) -> decltype(call()) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc == -1 && errno == EINTR);
  return rc;
}

// The monotonic clock in milliseconds, through the table.
long long monotonic_ms();

// The path under /proc through which the kernel reaches the open file `fd`.
std::string proc_fd_path(int fd);

// Opens, for reading, the file that the host path `path` names, following
// symbolic links as the kernel does, so that its protections for links
// apply. Only a regular file, or a FIFO when `fifo_ok`, is ever opened: the
// type is read from a reference that opens nothing, and the file is then
// opened through that reference, so no device swapped in meanwhile can be
// opened (opening one can have effects of its own). The descriptor is
// close-on-exec and non-blocking (a FIFO without a writer does not make the
// open wait). Returns no descriptor, with errno set, when the path names no
// such file (EISDIR for a directory, ENODEV for any other kind) or the file
// cannot be opened.
Fd open_for_reading(const char* path, bool fifo_ok);

// Whether two file statuses describe one file (device and inode), whatever
// names led to them.
bool same_file(const struct stat& a, const struct stat& b);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_POSIX_SYS_H_
