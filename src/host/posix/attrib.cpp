#include "host/posix/attrib.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "host/posix/sys.h"

namespace prfmod::dos {
namespace {

bool is_dot_or_dotdot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// DOS sees a file as read-only when its owner may not write it, whoever
// asks (access(2) would tell root yes for every file).
bool is_read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

}  // namespace

int attributes_of(const char* name, const struct stat& st) {
  int attrib = 0;
  if (is_read_only(st)) attrib |= kReadOnly;
  if (name[0] == '.' && !is_dot_or_dotdot(name)) attrib |= kHidden;
  if (S_ISDIR(st.st_mode)) {
    attrib |= kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    if (st.st_mode & S_IXUSR) attrib |= kArchive;
  } else {
    attrib |= kSystem;
  }
  return attrib;
}

bool entry_status_at(int dirfd, const char* name, struct stat* st) {
  if (sys().fstatat(dirfd, name, st, 0) == 0) return true;
  const int follow_errno = errno;
  if (sys().fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st->st_mode)) {
    return true;
  }
  errno = follow_errno;
  return false;
}

}  // namespace prfmod::dos
