#include "host/posix/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace prfmod::dos {
namespace {

int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int sys_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int sys_fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int sys_getrlimit(int resource, struct rlimit* limit) {
  return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}

int sys_statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
  return ::statx(dirfd, path, flags, mask, st);
}

// Called through a function of its own, so the loader binds it only when
// a directory search first needs it rather than at every start.
struct tm* sys_localtime_r(const time_t* t, struct tm* out) {
  return ::localtime_r(t, out);
}

SysCalls real_calls() {
  SysCalls t;
  t.open = sys_open;
  t.openat = sys_openat;
  t.read = ::read;
  t.pread = ::pread;
  t.write = ::write;
  t.close = ::close;
  t.fstat = ::fstat;
  t.fstatat = sys_fstatat;
  t.fsync = ::fsync;
  t.syncfs = ::syncfs;
  t.linkat = ::linkat;
  t.renameat = ::renameat;
  t.unlinkat = ::unlinkat;
  t.faccessat = ::faccessat;
  t.memfd_create = ::memfd_create;
  t.readlink = ::readlink;
  t.readlinkat = ::readlinkat;
  t.flock = ::flock;
  t.fcntl = sys_fcntl;
  t.fchmod = ::fchmod;
  t.fchown = ::fchown;
  t.flistxattr = ::flistxattr;
  t.fgetxattr = ::fgetxattr;
  t.fsetxattr = ::fsetxattr;
  t.fremovexattr = ::fremovexattr;
  t.lseek = ::lseek;
  t.getdents64 = ::getdents64;
  t.getrlimit = sys_getrlimit;
  t.sync_file_range = ::sync_file_range;
  t.clock_gettime = ::clock_gettime;
  t.nanosleep = ::nanosleep;
  t.poll = ::poll;
  t.statx = sys_statx;
  t.pthread_sigmask = ::pthread_sigmask;
  t.localtime_r = sys_localtime_r;
  return t;
}

SysCalls table = real_calls();

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

SysCalls& sys() { return table; }

void reset_sys() { table = real_calls(); }

long long monotonic_ms() {
  struct timespec ts = {};
  (void)sys().clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Fd open_for_reading(const char* path, bool fifo_ok) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  Fd ref(sys().open(path, O_PATH | O_CLOEXEC, 0));
  struct stat st;
  if (!ref || sys().fstat(ref.get(), &st) != 0) return Fd();
  if (!S_ISREG(st.st_mode) && !(fifo_ok && S_ISFIFO(st.st_mode))) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    return Fd();
  }
  // Through /proc the kernel opens the very file the reference holds. Where
  // /proc is missing the path is opened again, and the result must be the
  // same file; only there could a device swapped in between be opened.
  Fd fd(sys().open(proc_fd_path(ref.get()).c_str(), kFlags, 0));
  if (!fd && errno == ENOENT) fd.reset(sys().open(path, kFlags, 0));
  struct stat now;
  if (!fd || sys().fstat(fd.get(), &now) != 0) return Fd();
  if (!same_file(now, st)) {
    errno = EAGAIN;
    return Fd();
  }
  return fd;
}

}  // namespace prfmod::dos
