// Host layer: the one table through which prfmod makes every system call
// that can fail. Production code calls dos::sys().read(...) and so on; a
// test swaps one entry for a function that fails (a full disk, a refused
// rename) and calls reset_sys() afterwards. Entries have the signatures and
// the errno conventions of the POSIX calls they are named after.
#ifndef PRFMOD_DOS_SYS_H_
#define PRFMOD_DOS_SYS_H_

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace dos {

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*flock)(int fd, int operation);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*mkstemp)(char* name_template);  // opens with O_CLOEXEC as well
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  // Reads directory entries (struct dirent64 records) from the open
  // directory `fd` at its offset: the bytes stored, 0 at the end, -1 on error.
  ssize_t (*getdents64)(int fd, void* buf, size_t count);
  ssize_t (*readlink)(const char* path, char* buf, size_t size);
  int (*dup)(int fd);  // the new descriptor is close-on-exec
  int (*getrlimit)(int resource, struct rlimit* limit);
  // Linux's sync_file_range(2): starts writing a range of a file to the disk.
  int (*sync_file_range)(int fd, off_t offset, off_t nbytes, unsigned int flags);
};

// The live table. Never null.
SysCalls& sys();

// Puts the real system calls back into the table.
void reset_sys();

}  // namespace dos

#endif  // PRFMOD_DOS_SYS_H_
