/*
 * Puts a check in front of the system call table's entries that take a path. fence_path_calls
 * keeps a copy of the table and swaps in the fenced functions; each asks the check, then calls the
 * copied entry or fails with EACCES. The check and the copy are global, so one fence stands at a
 * time.
 */
#include "support/path_fence.h"

#include <fcntl.h>

#include <cerrno>

#include "host/posix/sys.h"

namespace testing_support {
namespace {

PathCheck g_allow;
prfmod::dos::SysCalls g_inner;  // the entries behind the fence

int refuse() {
  errno = EACCES;
  return -1;
}

int fenced_open(const char* path, int flags, mode_t mode) {
  return g_allow(AT_FDCWD, path) ? g_inner.open(path, flags, mode) : refuse();
}
int fenced_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return g_allow(dirfd, path) ? g_inner.openat(dirfd, path, flags, mode) : refuse();
}
int fenced_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return g_allow(dirfd, path) ? g_inner.fstatat(dirfd, path, st, flags) : refuse();
}
ssize_t fenced_readlink(const char* path, char* buf, size_t size) {
  return g_allow(AT_FDCWD, path) ? g_inner.readlink(path, buf, size) : refuse();
}
int fenced_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  // The && stops at the first refused path, so the check sees `to` only when `from` has passed.
  return g_allow(from_dir, from) && g_allow(to_dir, to) ? g_inner.renameat(from_dir, from, to_dir, to)
                                                        : refuse();
}
int fenced_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return g_allow(from_dir, from) && g_allow(to_dir, to) ? g_inner.linkat(from_dir, from, to_dir, to, flags)
                                                        : refuse();
}
int fenced_unlinkat(int dirfd, const char* path, int flags) {
  return g_allow(dirfd, path) ? g_inner.unlinkat(dirfd, path, flags) : refuse();
}

}  // namespace

void fence_path_calls(PathCheck allow) {
  g_allow = allow;
  prfmod::dos::SysCalls& t = prfmod::dos::sys();
  // Copied before the entries are replaced, so that the copy leads past the fence. The table must
  // be reset before a fence is put up again, or the copy would hold the fenced functions and they
  // would call themselves.
  g_inner = t;
  t.open = fenced_open;
  t.openat = fenced_openat;
  t.fstatat = fenced_fstatat;
  t.readlink = fenced_readlink;
  t.renameat = fenced_renameat;
  t.linkat = fenced_linkat;
  t.unlinkat = fenced_unlinkat;
}

}  // namespace testing_support
