#include "dos/replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "dos/path.h"
#include "dos/sys.h"

namespace dos {
namespace {

// How many symbolic links a name may pass through, as the host allows.
constexpr int kMaxLinks = 40;
// How often a writer looks the name up again after finding, with the lock
// in hand, that another writer has replaced the file. Each such round means
// another writer finished, so this is only reached when something outside
// this program keeps replacing the file.
constexpr int kMaxLockRounds = 10000;
// How much new content goes to the host between two starts of writeback.
constexpr std::uintmax_t kWritebackStep = 8 << 20;

// The contents of the symbolic link `path`, of any length.
bool read_link(const std::string& path, std::string* target) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = sys().readlink(path.c_str(), &buf[0], buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      *target = buf;
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// Follows `path` through symbolic links to a name that is not one. A
// relative link target counts from the link's own directory, as the host
// resolves it. Returns false when a name cannot be examined (it does not
// exist, or the links loop).
bool resolve_links(std::string path, std::string* resolved) {
  for (int links = 0;; ++links) {
    struct stat st;
    if (sys().lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
      *resolved = path;
      return true;
    }
    std::string target;
    if (links == kMaxLinks || !read_link(path, &target)) return false;
    path = (!target.empty() && target[0] == '/') ? target : host_dir(path) + target;
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the exclusive lock on `fd`, waiting as long as another writer holds
// it, and then records the file's status.
bool lock(int fd, struct stat* st) {
  int rc;
  do {
    rc = sys().flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 && sys().fstat(fd, st) == 0;
}

int close_keeping_errno(int fd) {
  int saved = errno;
  int rc = sys().close(fd);
  errno = saved;
  return rc;
}

// Syncs the directory `dir` so that a rename in it survives a crash. A
// directory that cannot be opened for reading (write and search permission
// only) or that the file system cannot sync is left as it is: the rename is
// done either way, and nothing better can be had.
bool sync_dir(const std::string& dir) {
  int fd = sys().open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno == EACCES;
  int rc;
  do {
    rc = sys().fsync(fd);
  } while (rc != 0 && errno == EINTR);
  bool ok = rc == 0 || errno == EINVAL;
  close_keeping_errno(fd);
  return ok;
}

}  // namespace

// ---- LockedFile ------------------------------------------------------------

LockedFile::LockedFile() : fd_(-1), st_() {}

LockedFile::~LockedFile() { close(); }

void LockedFile::close() {
  if (fd_ >= 0) close_keeping_errno(fd_);
  fd_ = -1;
  name_.clear();
}

bool LockedFile::open(const char* dos_path) {
  close();
  const std::string path = host_path(dos_path);
  for (int round = 0; round < kMaxLockRounds; ++round) {
    std::string name;
    struct stat st;
    // The type is checked before the open as well as after it, so that a
    // device is never opened; O_NONBLOCK keeps a FIFO swapped in between
    // from making the open wait.
    if (!resolve_links(path, &name) || sys().stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return false;
    }
    int fd = sys().open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) return false;
    if (sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !lock(fd, &st)) {
      close_keeping_errno(fd);
      return false;
    }
    // The name must still lead to the file just locked: a writer that held
    // the lock before may have renamed its new file over it.
    struct stat now;
    if (sys().lstat(name.c_str(), &now) == 0 && same_file(now, st)) {
      fd_ = fd;
      name_ = name;
      st_ = st;
      return true;
    }
    close_keeping_errno(fd);
  }
  errno = EAGAIN;
  return false;
}

int LockedFile::reopen() const { return fd_ < 0 ? -1 : sys().dup(fd_); }

// ---- Replacement -----------------------------------------------------------

Replacement::Replacement()
    : fd_(-1), buf_(nullptr), used_(0), failed_(false), size_limit_(RLIM_INFINITY), size_(0),
      synced_(0) {}

Replacement::~Replacement() {
  discard();
  std::free(buf_);
}

bool Replacement::create(const LockedFile& target) {
  discard();
  if (buf_ == nullptr) {
    buf_ = static_cast<char*>(std::malloc(kBufSize));
    if (buf_ == nullptr) return false;
  }
  struct rlimit limit;
  size_limit_ = sys().getrlimit(RLIMIT_FSIZE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
  std::string name = host_dir(target.name()) + ".prfmod-XXXXXX";
  int fd = sys().mkstemp(&name[0]);
  if (fd < 0) return false;
  fd_ = fd;
  name_.swap(name);  // no allocation once the file exists: discard must find it
  used_ = 0;
  size_ = 0;
  synced_ = 0;
  failed_ = false;
  return true;
}

void Replacement::discard() {
  if (fd_ >= 0) close_keeping_errno(fd_);
  fd_ = -1;
  if (!name_.empty()) {
    int saved = errno;
    sys().unlink(name_.c_str());
    errno = saved;
  }
  name_.clear();
  used_ = 0;
}

bool Replacement::write_fd(const char* data, std::size_t len) {
  // Writing past the file-size limit would raise SIGXFSZ, which ends the
  // process unless it is caught; refuse such a write instead.
  if (size_limit_ != RLIM_INFINITY && (size_ > size_limit_ || len > size_limit_ - size_)) {
    errno = EFBIG;
    return false;
  }
  while (len > 0) {
    ssize_t n = sys().write(fd_, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uintmax_t>(n);
  }
  return true;
}

bool Replacement::flush() {
  if (failed_ || fd_ < 0) return false;
  if (used_ > 0 && !write_fd(buf_, used_)) failed_ = true;
  used_ = 0;
  if (!failed_ && size_ - synced_ >= kWritebackStep) {
    // The disk writes what has come so far while the copy goes on, so that
    // the final fsync has little left to wait for. Only a hint: fsync
    // reports any error.
    (void)sys().sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(size_ - synced_),
                                SYNC_FILE_RANGE_WRITE);
    synced_ = size_;
  }
  return !failed_;
}

bool Replacement::write_through(const char* data, std::size_t len) {
  if (failed_ || fd_ < 0) return false;
  while (len > 0) {
    if (used_ == kBufSize && !flush()) return false;
    if (used_ == 0 && len >= kBufSize) {
      // A block larger than the buffer goes to the host without a copy.
      if (!write_fd(data, len)) failed_ = true;
      return !failed_;
    }
    std::size_t take = kBufSize - used_ < len ? kBufSize - used_ : len;
    std::memcpy(buf_ + used_, data, take);
    used_ += take;
    data += take;
    len -= take;
  }
  return true;
}

bool Replacement::write_many_line_ends(std::uintmax_t count) {
  static const char kEnds[] =
      "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
      "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
  constexpr std::uintmax_t kPairs = (sizeof kEnds - 1) / 2;
  while (count > 0) {
    std::uintmax_t n = count < kPairs ? count : kPairs;
    if (!write(kEnds, static_cast<std::size_t>(n * 2))) return false;
    count -= n;
  }
  return true;
}

bool Replacement::commit(const LockedFile& target) {
  // Taken first: a shortage of memory must stop the commit before the
  // rename, not after it.
  const std::string dir = host_dir(target.name());
  if (!flush()) return false;
  const struct stat& st = target.status();
  // Owner and group follow where the host allows: only a privileged process
  // can give a file away, and an ordinary one may still set the group. The
  // mode is set afterwards, since a change of owner clears set-id bits.
  if (sys().fchown(fd_, st.st_uid, st.st_gid) != 0) (void)sys().fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
  int rc;
  do {
    rc = sys().fchmod(fd_, st.st_mode & 07777);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  do {
    rc = sys().fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  int fd = fd_;
  fd_ = -1;
  // The data is on the disk already; a close cut short by a signal has
  // released the descriptor all the same.
  if (sys().close(fd) != 0 && errno != EINTR) return false;
  if (sys().rename(name_.c_str(), target.name().c_str()) != 0) return false;
  name_.clear();  // the temporary name is gone: nothing to discard
  return sync_dir(dir);
}

}  // namespace dos
