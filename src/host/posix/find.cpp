#include "host/posix/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/path.h"
#include "host/posix/attrib.h"
#include "host/posix/sys.h"
#include "text/search.h"

namespace prfmod::dos {
namespace {

// The record holds a path the host would take (PATH_MAX bytes with its NUL)
// split in two, and any name the host can list.
static_assert(sizeof(ffblk{}.ff_reserved.where) == PATH_MAX + 1, "directory part, pattern and two NULs");
static_assert(sizeof(ffblk{}.ff_name) == NAME_MAX + 1, "room for any host name");

void describe(ffblk* fh, const char* name, int attrib, const struct stat& st) {
  fh->ff_attrib = static_cast<signed char>(attrib);
  pack_dos_time(st.st_mtime, &fh->ff_ftime, &fh->ff_fdate);
  // DOS has no room for a larger size; the largest it can say is still true
  // in that the file is at least that large.
  if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    fh->ff_fsize = 0;
  } else if (st.st_size > INT32_MAX) {
    fh->ff_fsize = INT32_MAX;
  } else {
    fh->ff_fsize = static_cast<int32_t>(st.st_size);
  }
  std::strcpy(fh->ff_name, name);
}

// The entries of an open directory, read from the descriptor's offset on.
// Reopening a directory for every call means most calls want only a few
// entries, so the first read is small and each further one twice as large.
class Listing {
 public:
  explicit Listing(int fd) : fd_(fd) {}

  // The next entry, or null at the end of the directory (errno 0) or on a
  // failed read (errno set).
  const struct dirent64* next() {
    if (pos_ == end_ && !fill()) return nullptr;
    const auto* e = reinterpret_cast<const struct dirent64*>(buf_ + pos_);
    pos_ += e->d_reclen;
    return e;
  }

 private:
  static constexpr std::size_t kFirstRead = 1024;
  static constexpr std::size_t kRoom = 32 * 1024;

  bool fill() {
    errno = 0;
    ssize_t got = sys().getdents64(fd_, buf_, want_);
    // EINVAL: the next entry is larger than the room offered.
    while (got < 0 && errno == EINVAL && want_ < kRoom) {
      want_ *= 2;
      got = sys().getdents64(fd_, buf_, want_);
    }
    if (got <= 0) return false;
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    if (want_ < kRoom) want_ *= 2;
    return true;
  }

  int fd_;
  std::size_t want_ = kFirstRead;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  alignas(struct dirent64) char buf_[kRoom];
};

// Reads on in the open directory `fd` until an entry matches the record's
// pattern and mask, recording the listing offset reached as it goes.
int scan(int fd, const char* pattern, ffblk* fh) {
  Listing listing(fd);
  for (;;) {
    const struct dirent64* e = listing.next();
    if (e == nullptr) {
      if (errno == 0) errno = ENOENT;
      return -1;
    }
    fh->ff_reserved.position = e->d_off;
    const char* name = e->d_name;
    if (std::strlen(name) >= sizeof fh->ff_name) continue;
    if (!name_matches(pattern, name)) continue;
    struct stat st;
    if (!entry_status_at(fd, name, &st)) continue;
    const int attrib = attributes_of(name, st);
    if (!mask_admits(fh->ff_reserved.mask, attrib)) continue;
    describe(fh, name, attrib, st);
    return 0;
  }
}

}  // namespace

void pack_dos_time(std::time_t t, uint16_t* ftime, uint16_t* fdate) {
  struct tm tm;
  const bool known = sys().localtime_r(&t, &tm) != nullptr;
  const long year = known ? tm.tm_year + 1900L : (t < 0 ? 0 : 9999);
  if (year < 1980) {
    *ftime = 0;
    *fdate = 1 << 5 | 1;
  } else if (year > 2107) {
    *ftime = 23 << 11 | 59 << 5 | 29;
    *fdate = 127 << 9 | 12 << 5 | 31;
  } else {
    *ftime = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    *fdate = static_cast<uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  }
}

// Reopens the record's directory at the offset it reached and scans on. The
// directory is closed again whatever happens, keeping the errno that tells
// why a search failed.
int search_directory(ffblk* fh, const char* dir, const char* pattern) {
  const int fd = sys().open(*dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result = -1;
  if (sys().lseek(fd, fh->ff_reserved.position, SEEK_SET) != static_cast<off_t>(-1)) {
    result = scan(fd, pattern, fh);
  }
  const int saved = errno;
  sys().close(fd);
  errno = saved;
  return result;
}

}  // namespace prfmod::dos
